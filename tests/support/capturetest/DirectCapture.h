#pragma once

// A capture source driven without a window: the station of CaptureStation.h, source 1 configured by the
// test, and a display that records what the source shows.
#include "CaptureStation.h"
#include "CartStoreWaits.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "capture/source/CaptureSource.h"
#include "net/windowmessages/WindowMessages.h"
#include "services/newsdb/CartStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace directcapture {

// One story check of the source, then what it handed to the filing queue filed and what follows each
// story done, as the program's events would do after the pass.
inline orvana::capture::CaptureSource::Tick passAndSettle(orvana::capture::CaptureSource& source)
{
    const auto tick = source.StoryCheckTick();
    if (const auto db = source.context().NewsDB)
        orvana::test::settleFiling(*db);
    return tick;
}

// One audio-scan tick of the source, then events until the pass has ended with the imports it handed on
// (they answer after the tick returned, and the pass holds the source busy until the last has answered),
// or `limitMs` passed; the tick's result.
inline orvana::capture::CaptureSource::Tick audioScan(orvana::capture::CaptureSource& source,
                                                      int limitMs = 120000)
{
    const auto tick = source.AudioScanTick();
    [[maybe_unused]] const bool ended = QTest::qWaitFor([&source] { return !source.Busy(); }, limitMs);
    return tick;
}

// Runs events until the source's audio imports and the work kept for their end are done, with what they
// handed to the stores (an import may start another in its answer), or `limitMs` passed; false then.
inline bool settleImports(orvana::capture::CaptureSource& source, int limitMs = 120000)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs) {
        if (!QTest::qWaitFor([&source] { return !source.ImportWorkWaiting(); },
                             int(std::max<qint64>(1, limitMs - waited.elapsed()))))
            return false;
        if (const auto db = source.context().NewsDB)
            orvana::test::settleFiling(*db);
        if (const auto store = source.context().PlaySysAudio)
            orvana::test::settleCarts(*store);
        if (!source.ImportWorkWaiting())
            return true;
    }
    return false;
}

using orvana::capture::CaptureSource;

using capturestation::storyText;
using capturestation::TestHost;
using capturestation::writeAt;

// Turns the diagnostic log on for the running test (the full log unless a level is given), written
// into its home.
inline void logToHome(qint32 level = 10)
{
    orvana::GeneralServices::instance().DebugLevel_let(level);
    orvana::GeneralServices::instance().DebugPath_let(orvana::test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(orvana::test::homeFolder() + QStringLiteral("/log"));
}

// What the diagnostic log holds so far: every day's file in order, as a test that moves the clock on
// may pass midnight.
inline QString logText()
{
    const QFileInfo current(cvGeneral::CurrentLogFile());
    // The day's file is "<prefix>yyyyMMdd.log"; the other days' files share the prefix.
    const QString prefix = current.fileName().chopped(int(std::char_traits<char>::length("yyyyMMdd.log")));
    QString text;
    for (const QFileInfo& day : current.dir().entryInfoList({prefix + QStringLiteral("*.log")},
                                                            QDir::Files | QDir::Hidden, QDir::Name))
        text += QString::fromUtf8(orvana::test::readFile(day.filePath()));
    return text;
}

// What the source showed.
class RecordingDisplay : public orvana::capture::ICaptureDisplay
{
public:
    void SetStatusText(const QString& text) override
    {
        if (text.startsWith(QLatin1String("Requesting Story Files...")))
            ++requests;
        status = text;
    }
    void ShowStory(const QString& body) override
    {
        ++shown;
        if (onShowStory)
            onShowStory(body);
    }
    void AddRecentItem(qint32 kind, qint32, const QDateTime&, const QString& title, const QString&,
                       const QString&) override
    {
        if (kind == CaptureSource::nitStory)
            recentTitles << title;
    }
    void SetDisplayStatus(qint32 light, const QString& text) override
    {
        lights << QString::number(light) + QLatin1Char(',') + text;
    }
    int requests = 0;   // download requests sent
    QString status;     // the status text shown last
    QStringList lights; // each light shown: "<0 red, 1 yellow, 2 green>,<text>"
    int shown = 0;      // stories saved and shown
    QStringList recentTitles;
    std::function<void(const QString&)> onShowStory;
};

// Counts the replies of the download helper the source has handled.
inline void countReplies(CaptureSource& source, int& handled)
{
    auto inner = source.ReplyWindow()->onCopyData;
    source.ReplyWindow()->onCopyData = [inner, &handled](qintptr wParam, const orvana::COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        ++handled;
        return result;
    };
}

// The station in `home` (the test's own home unless a child process works on its parent's).
struct Station : capturestation::StationBase
{
    using StationBase::StationBase;

    // Writes the source configuration (see writeConfiguration), then loads source 1.
    std::shared_ptr<CaptureSource> load(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        writeConfiguration(setup);
        return reload();
    }

    // Loads source 1 afresh from its files, as the source window's load does.
    std::shared_ptr<CaptureSource> reload()
    {
        auto source = CaptureSource::create(context);
        source->SourceNumber = 1;
        source->setDisplay(&display);
        source->LoadConfiguration();
        source->UpdateSourceRow();
        capturestation::awaitSourceRow(*source);
        source->ReadSourceSettings();
        return source;
    }

    // Kills this process right after the `killAfter`-th story it saved was shown, before its key is
    // recorded or its original deleted; 0 never. For the children of kill tests.
    void killAfterSaves(int killAfter)
    {
        display.onShowStory = [this, killAfter](const QString&) {
            if (killAfter > 0 && display.shown == killAfter)
                ::raise(SIGKILL);
        };
    }

    RecordingDisplay display;
};

// A station whose cart store (SQLite, in the station's home) is open, for the sources that fill carts:
// source 1's range is 9001..9020, clearing 3 carts ahead, with index cart 9000.
struct CartStation : Station
{
    explicit CartStation(const QString& homeFolder = orvana::test::homeFolder()) : Station(homeFolder)
    {
        context.PlaySysAudio = std::make_shared<orvana::CartStore>();
        QString reason;
        storeOpen = orvana::test::openCarts(*context.PlaySysAudio, QStringLiteral("sqlite"),
                                            home + QStringLiteral("/Cartaro"), reason);
    }

    static QString storeFolder() { return orvana::test::homeFolder() + QStringLiteral("/Cartaro"); }

    // Writes source 1's cart range, and the `more` keys, to the "Audio" section of its settings.
    void writeCartRange(std::initializer_list<std::pair<const char*, const char*>> more = {})
    {
        const QString ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        const auto write = [&](const char* key, const char* value) {
            orvana::WritePrivateProfileString(QStringLiteral("Audio"), QLatin1String(key),
                                              QLatin1String(value), ini);
        };
        for (const auto& [key, value] : {std::pair{"CaptureCartStart", "9001"},
                                         {"CaptureCartEnd", "9020"},
                                         {"CaptureCartIndex", "9000"},
                                         {"CaptureCartClearCount", "3"}})
            write(key, value);
        for (const auto& [key, value] : more)
            write(key, value);
    }

    // Carts of the store as numbers; a cart "placed" by the test has the title "old".
    void placeCarts(qint32 first, qint32 last, float length = 1.0f)
    {
        for (qint32 n = first; n <= last; ++n) {
            auto cart = orvana::Cart::create();
            cart->Title_let(QStringLiteral("old"));
            cart->Length_let(length);
            orvana::test::saveCart(*context.PlaySysAudio, QString::number(n), cart);
        }
    }
    QList<qint32> cartsIn(qint32 first, qint32 last) const
    {
        QList<qint32> numbers;
        for (qint32 n = first; n <= last; ++n)
            if (orvana::test::getCart(*context.PlaySysAudio, QString::number(n)))
                numbers << n;
        return numbers;
    }
    orvana::CartPtr cart(qint32 number) const
    {
        return orvana::test::getCart(*context.PlaySysAudio, QString::number(number));
    }
    QString cartFile(qint32 number) const
    {
        return orvana::test::cartFileName(*context.PlaySysAudio, QString::number(number));
    }

    bool storeOpen = false;
};

// ---- exactly once across kills ----
//
// A test of what survives a kill runs the capture in child processes of its own test program, on its own
// station: each child runs the program's tests named by a filter (which skip themselves unless they run
// as such a child), works on the parent's files and is killed, by itself at a chosen point
// (ORVANA_KILL_AFTER) or by the parent after a while; the parent then reads back what was filed.

// In a child: the parent's home, made this process's ORVANA_HOME; "" when this process is no child.
inline QString captureChildHome()
{
    const QString home = qEnvironmentVariable("ORVANA_CAPTURE_CHILD_HOME");
    if (!home.isEmpty())
        qputenv("ORVANA_HOME", QFile::encodeName(home));
    return home;
}

// Runs the tests `filter` of this program as a child on the running test's station, with
// ORVANA_KILL_AFTER set to `killAfter`; kills it after `killAtMs` (0: lets it end by itself). True when it
// started and ended.
inline bool runCaptureChild(const QString& filter, int killAfter, int killAtMs)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_CAPTURE_CHILD_HOME"), orvana::test::homeFolder());
    env.insert(QStringLiteral("ORVANA_KILL_AFTER"), QString::number(killAfter));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForStarted(30000))
        return false;
    if (killAtMs > 0 && child.waitForFinished(killAtMs))
        return true; // done before the kill
    if (killAtMs > 0)
        child.kill();
    return child.waitForFinished(120000);
}

// Runs the children a kill test asks for: one killed by itself at each of `killsAfter`, then
// `randomKills` killed by the parent at moments between 0.9 and 1.6 s into their run, then one that ends
// by itself. False when one of them could not be run.
inline bool runCaptureChildren(const QString& filter, std::initializer_list<int> killsAfter, int randomKills)
{
    for (const int killAfter : killsAfter)
        if (!runCaptureChild(filter, killAfter, 0))
            return false;
    QRandomGenerator random(20240506);
    for (int i = 0; i < randomKills; ++i)
        if (!runCaptureChild(filter, 0, 900 + int(random.bounded(700))))
            return false;
    return runCaptureChild(filter, 0, 0);
}

} // namespace directcapture
