#pragma once

// A capture source with the audio import installed, on a real News Database, a real cart store (SQLite,
// in the test's home) and audio files made by sox and ffmpeg; a display that records the audio rows
// and steps the source shows.
#include "AudioFixtures.h"
#include "DirectCapture.h"

#include "capture/audioimport/AudioImport.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsStory.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QtEndian>

#include <csignal>
#include <functional>

namespace importtest {

using orvana::capture::CaptureSource;

struct AudioRow
{
    QString title;
    QString cart;
};

class ImportDisplay : public orvana::capture::ICaptureDisplay
{
public:
    void AddRecentItem(qint32 kind, qint32, const QDateTime&, const QString& title, const QString& audio,
                       const QString&) override
    {
        if (kind == CaptureSource::nitAudio)
            audioRows.append({title, audio});
    }
    void SetAudioStatus(const QString& text) override
    {
        audioStatus << text;
        if (onAudioStatus)
            onAudioStatus(text);
    }
    void SetStatusText(const QString& text) override
    {
        if (text.startsWith(QLatin1String("Requesting Audio Files...")))
            ++requests;
        else if (text.startsWith(QLatin1String("Requesting Story Files...")))
            ++storyRequests;
    }
    void ShowProgress(bool visible) override
    {
        progressShown << visible;
        if (visible && onProgressShown)
            onProgressShown();
    }
    // Called when the progress bar is shown (a conversion starts), and with each audio status.
    std::function<void()> onProgressShown;
    std::function<void(const QString&)> onAudioStatus;
    int requests = 0;      // audio files asked of the download helper
    int storyRequests = 0; // story files asked of it
    QList<AudioRow> audioRows;
    QStringList audioStatus;
    QList<bool> progressShown;
};

// Source 1 of a station whose cart store is open (see directcapture::CartStation).
struct ImportStation : directcapture::CartStation
{
    using CartStation::CartStation;

    // Loads source 1 with the configuration `setup` makes, its range and the import installed.
    std::shared_ptr<CaptureSource> start(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        writeCartRange();
        return install(load(setup));
    }

    std::shared_ptr<CaptureSource> install(std::shared_ptr<CaptureSource> source)
    {
        source->setDisplay(&shown);
        source->setMediaImport(std::make_shared<orvana::audioimport::AudioImport>(source));
        return source;
    }

    QStringList events() const
    {
        QStringList texts;
        // What was handed to the database before is written first.
        orvana::test::settleFiling(*context.NewsDB);
        auto r = orvana::test::connectionOf(*context.NewsDB)
                     ->exec(QStringLiteral("SELECT \"Text\" FROM \"EventLog\" ORDER BY \"Reference\""));
        while (r.next())
            texts << r.value(0).toString();
        return texts;
    }

    // A stored story announcing `audioFile`; its number.
    qint32 story(const QString& title, const QString& audioFile)
    {
        const orvana::NewsStoryPtr s = context.NewsDB->NewStory();
        s->Title_let(title);
        s->Body_let(QStringLiteral("Body of ") + title);
        s->OriginalAudioFile_let(audioFile);
        EXPECT_TRUE(orvana::test::saveStory(*context.NewsDB, s));
        return s->ID_get();
    }
    // The carts linked to a story, as numbers, and the name it still announces.
    QStringList storyCarts(qint32 id) const
    {
        QStringList numbers;
        if (const auto s = orvana::test::getStory(*context.NewsDB, id))
            for (qint32 i = 1; i <= s->Carts_get().Count_get(); ++i)
                numbers << s->Carts_get().Item(i)->Number_get();
        return numbers;
    }
    QString announced(qint32 id) const
    {
        const auto s = orvana::test::getStory(*context.NewsDB, id);
        return s ? s->OriginalAudioFile_get() : QStringLiteral("<none>");
    }

    // Kills this process when the import of its `killAfter`-th cart has made its commit (the cart holds
    // the audio) and has not yet noted it as the last cart; 0 never. For the children of kill tests.
    void killAfterCommit(int killAfter)
    {
        shown.onAudioStatus = [killAfter, committed = 0](const QString& text) mutable {
            if (killAfter > 0 && text.endsWith(QLatin1String(" - Storing Last Captured Cart...")) &&
                ++committed == killAfter)
                ::raise(SIGKILL);
        };
    }
    // For the children of linked-audio kill tests: below 100 kills this process as its `killAfter`-th
    // audio import starts reading (its story is filed, no cart is filled); from 100 on, once the
    // (killAfter - 100)-th import has made its commit (the cart holds the audio, the story does not hold
    // the cart yet).
    void killInLinkedImport(int killAfter)
    {
        if (killAfter >= 100) {
            killAfterCommit(killAfter - 100);
            return;
        }
        shown.onAudioStatus = [killAfter, started = 0](const QString& text) mutable {
            if (killAfter > 0 && text.endsWith(QLatin1String(" - Checking Format...")) &&
                ++started == killAfter)
                ::raise(SIGKILL);
        };
    }

    // The titles of the carts of source 1's range, in number order.
    QStringList cartTitles() const
    {
        QStringList titles;
        for (const qint32 n : cartsIn(9001, 9020))
            titles << cart(n)->Title_get();
        return titles;
    }

    // The stories by the marker of their text ("ITEM" and a digit), each with the titles of the carts
    // linked to it ("-" for none); a story filed twice shows twice.
    QMap<QString, QString> storiesWithCarts() const
    {
        QMap<QString, QString> stories;
        auto r = orvana::test::connectionOf(*context.NewsDB)
                     ->exec(QStringLiteral(
                         "SELECT \"Reference\", \"Body\" FROM \"Stories\" ORDER BY \"Reference\""));
        while (r.next()) {
            QStringList carts;
            for (const QString& number : storyCarts(r.value(0).toInt()))
                carts << cart(number.toInt())->Title_get();
            const QString marker =
                QRegularExpression(QStringLiteral("ITEM\\d")).match(r.value(1).toString()).captured();
            QString& entry = stories[marker];
            entry += (entry.isEmpty() ? QString() : QStringLiteral(" + ")) +
                     (carts.isEmpty() ? QStringLiteral("-") : carts.join(QLatin1Char(',')));
        }
        return stories;
    }

    // Files left in the user's temporary folder and the download folder.
    QStringList leftovers() const
    {
        QStringList files;
        for (const QString& folder : {orvana::test::homeFolder() + QStringLiteral("/tmp"), tempFolder()})
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                files << folder + QLatin1Char('/') + name;
        return files;
    }

    ImportDisplay shown;
};

// Stories by title with the titles of the carts linked to each ("-" for none), as one line.
inline std::string describe(const QMap<QString, QString>& stories)
{
    QStringList lines;
    for (auto it = stories.cbegin(); it != stories.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value();
    return lines.join(QStringLiteral("; ")).toStdString();
}

// The 16-bit samples of a PCM WAV file, and its sample rate.
struct Pcm
{
    std::vector<qint16> samples;
    int rate = 0;
    int channels = 0;
    double seconds() const { return rate && channels ? double(samples.size()) / rate / channels : 0.0; }
    double peak() const
    {
        int top = 0;
        for (const qint16 s : samples)
            top = std::max(top, std::abs(int(s)));
        return top / 32768.0;
    }
    // The time of the first sample above `level` (a fraction of full scale).
    double onset(double level) const
    {
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::abs(int(samples[i])) > level * 32768.0)
                return double(i / channels) / rate;
        return -1.0;
    }
};

inline Pcm readPcm(const QString& path)
{
    Pcm pcm;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return pcm;
    const QByteArray bytes = f.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            pcm.channels = qFromLittleEndian<quint16>(bytes.constData() + at + 10);
            pcm.rate = int(qFromLittleEndian<quint32>(bytes.constData() + at + 12));
        } else if (id == "data") {
            const qsizetype count = std::min<qsizetype>(size, bytes.size() - at - 8) / 2;
            pcm.samples.resize(size_t(count));
            for (qsizetype i = 0; i < count; ++i)
                pcm.samples[size_t(i)] = qFromLittleEndian<qint16>(bytes.constData() + at + 8 + 2 * i);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return pcm;
}

} // namespace importtest
