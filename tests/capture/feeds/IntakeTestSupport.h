#pragma once

// What the intake's tests share: a host that records what the intake shows, a News Database of the
// test's own on either engine with a station profile beside it, and the helper programs run as the
// test's own processes.
#include "PeerProcess.h"
#include "StaticWebServer.h"
#include "capturetest/SubscriptionTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "capture/feeds/FeedIntake.h"
#include "capture/feeds/IntakeRules.h"
#include "model/cSettings.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace intaketest {

using namespace orvana;

// Records what the intake asks of its window.
class RecordingHost : public feeds::IntakeHost
{
public:
    HWND IntakeWindow() const override { return window; }
    void AddToTwitterRSSLog(const QString& text) override { recent << text; }
    void SetIntakeStatus(const QString& text) override { statuses << text; }
    void SendTwitterCaptureFailureEmail(const QString& body) override { failureEmails << body; }
    void SetPollingTimer(bool on) override { timerOn = on; }
    bool IntakeStopping() const override { return stopping; }

    HWND window = 0;
    QStringList recent;
    QStringList statuses;
    QStringList failureEmails;
    bool timerOn = true;
    bool stopping = false;
};

// One story as the tests look at it, with its attachments.
struct Attachment
{
    QString displayName;
    QString originalPath;
    QByteArray content;
};

inline const QString kProfile = QStringLiteral("Station");

// The message of a tweet of @newsdesk posted 2024-03-01 10:00 as the Twitter capture program sends it,
// with a picture when `image` names one.
inline QString tweetMessage(const QString& id, const QString& text, const QString& image = {})
{
    QString message;
    for (const auto& [k, v] :
         {std::pair{"Reference", QStringLiteral("1")},
          {"DataType", QStringLiteral("Tweet")},
          {"ScreenName", QStringLiteral("newsdesk")},
          {"TweetID", id},
          {"DatePosted", QStringLiteral("2024-03-01T10:00:00")},
          {"HasImage", image.isEmpty() ? QStringLiteral("False") : QStringLiteral("True")},
          {"ImageFilename", image},
          {"TweetText", text}})
        GeneralServices::instance().AppendParameterEx(message, QString::fromLatin1(k), v);
    return message;
}

// Sends that tweet to `window`; the window's answer (0: not taken).
inline qint32 pushTweet(HWND window, const QString& id, const QString& text, const QString& image = {})
{
    return cvGeneral::SendCopyDataAnsi(window, QString(), tweetMessage(id, text, image), 0);
}

// Sends that tweet to `window`, which takes it.
inline void sendTweet(HWND window, const QString& id, const QString& text, const QString& image = {})
{
    EXPECT_NE(pushTweet(window, id, text, image), 0);
}

// Waits until the stories handed to the filing have their outcomes and what follows them is done: each
// barrier of the database lets one more step of the work that follows an outcome (a story read back, its
// picture, the subscription's last id) reach it and come back.
inline bool settleIntake(NewsDatabase& db)
{
    bool settled = true;
    for (int step = 0; step < 5; ++step)
        settled = test::settleFiling(db) && settled;
    return settled;
}

// Runs a whole check of `intake` and waits for it, for the RSS fetchers it started and for the filing of
// what they delivered in `db`.
inline void runWholeCheck(feeds::FeedIntake& intake, NewsDatabase& db)
{
    QSignalSpy finished(&intake, &feeds::FeedIntake::checkFinished);
    intake.CheckTwitter();
    EXPECT_TRUE(finished.count() > 0 || finished.wait(60000));
    QElapsedTimer clock;
    clock.start();
    while ((intake.RunningFetchers() > 0 || intake.DeliveriesUnderWay() > 0) && clock.elapsed() < 120000)
        QTest::qWait(20);
    EXPECT_EQ(intake.RunningFetchers(), 0);
    EXPECT_EQ(intake.DeliveriesUnderWay(), 0);
    EXPECT_TRUE(settleIntake(db));
}

// The titles of the stories of `db` in the order they were filed.
inline QStringList storyTitlesInOrder(NewsDatabase& db)
{
    QStringList list;
    auto rows = test::connectionOf(db)->exec(
        QStringLiteral("SELECT \"Title\" FROM \"Stories\" ORDER BY \"Reference\""));
    while (rows.next())
        list << rows.value(0).toString();
    return list;
}

// The intake of a test: a News Database on the engine of the parameter, the station profile whose News
// data folder holds the download folder, and a message window that hands what reaches it to the intake.
class IntakeTest : public subscriptiontest::SubscriptionTest
{
protected:
    void SetUp() override
    {
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        ASSERT_NO_FATAL_FAILURE(SubscriptionTest::SetUp());

        QDir().mkpath(PlayoutProfile::profileFolder(kProfile) + QStringLiteral("/NewsData/Temp"));
        ctx.PlaySysGeneral = std::make_shared<PlayoutProfile>();
        ASSERT_TRUE(ctx.PlaySysGeneral->LoadProfile(kProfile, 0xFFFF, true, true));
        temp = QFileInfo(ctx.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation) +
                         QStringLiteral("/Temp"))
                   .canonicalFilePath();
        ASSERT_FALSE(temp.isEmpty());
        ctx.clsSettings = std::make_shared<cSettings>();
        // As the program's start sets it: pushed tweets wait in a file there until they are filed.
        ctx.CaptureProfileFolder = test::homeFolder() + QStringLiteral("/profile");

        window = std::make_unique<MessageWindow>(QStringLiteral("Intake test window"));
        host.window = window->hWnd();
        intake = std::make_unique<feeds::FeedIntake>(ctx, host);
        intake->stepIntervalMs = 20;
        intake->setHelperStartTimeoutMs(20000);
        window->onCopyData = [this](qintptr, const COPYDATASTRUCT& data) {
            return intake->CopyDataReceived(&data);
        };
    }

    void TearDown() override
    {
        intake.reset();
        window.reset();
        helpers.clear(); // each ends its program
        SubscriptionTest::TearDown();
    }

    // The stories in the order they were filed.
    QList<NewsStoryPtr> stories()
    {
        QList<NewsStoryPtr> list;
        auto rows = test::connectionOf(db())->exec(
            QStringLiteral("SELECT \"Reference\" FROM \"Stories\" ORDER BY \"Reference\""));
        QList<qint32> numbers;
        while (rows.next())
            numbers << rows.value(0).toInt();
        rows = {};
        for (const qint32 n : numbers)
            list << test::getStory(db(), n);
        return list;
    }

    QList<Attachment> attachments(qint32 story)
    {
        QList<Attachment> list;
        auto rows = test::connectionOf(db())->exec(
            QStringLiteral("SELECT \"DisplayName\", \"OriginalPath\", \"Content\" FROM \"StoryAttachments\" "
                           "WHERE \"StoryReference\" = ? ORDER BY \"Reference\""),
            {story});
        while (rows.next())
            list.append({rows.value(0).toString(), rows.value(1).toString(), rows.value(2).toByteArray()});
        return list;
    }

    QStringList eventLog()
    {
        QStringList texts;
        settleIntake(db());
        auto rows = test::connectionOf(db())->exec(
            QStringLiteral("SELECT \"Text\" FROM \"EventLog\" ORDER BY \"Reference\""));
        while (rows.next())
            texts << rows.value(0).toString();
        return texts;
    }

    QString log() const { return QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile())); }

    // Runs a whole check and waits for it, for the RSS fetchers it started and for their items' filing.
    void runCheck() { runWholeCheck(*intake, db()); }
    // Waits until the stories handed to the filing have their outcomes, and what follows them has run.
    void settle() { EXPECT_TRUE(settleIntake(db())); }

    // Starts one of the helper programs of the build and waits for its window.
    bool startHelper(const QString& program, const char* title)
    {
        auto process = std::make_unique<PeerProcess>();
        process->forwardErrors();
        process->endByTerminate();
        if (!process->startProgram(QStringLiteral(ORVANA_BUILD_DIR "/") + program,
                                   {QStringLiteral("/DEBUG")}))
            return false;
        helpers.push_back(std::move(process));
        QElapsedTimer clock;
        clock.start();
        while (FindWindow(QString::fromLatin1(title)) == 0 && clock.elapsed() < 30000)
            QTest::qWait(20);
        return FindWindow(QString::fromLatin1(title)) != 0;
    }

    void setRegistry(const QString& key, const char* name, const QString& value)
    {
        RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, key, QString::fromLatin1(name),
                                                         value);
    }

    RecordingHost host;
    std::unique_ptr<MessageWindow> window;
    std::unique_ptr<feeds::FeedIntake> intake;
    std::vector<std::unique_ptr<PeerProcess>> helpers;
    QString temp;
};

} // namespace intaketest
