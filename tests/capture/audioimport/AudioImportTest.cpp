// Audio files becoming carts of a source: the audio folder pass, formats and conversion, files that
// cannot be imported, a writer that holds its file, one import at a time, a failed fill, attachments and
// the linked audio of a local story.
#include "ImportAnswers.h"
#include "capturetest/ImportStation.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "base/core/GeneralServices.h"
#include "base/core/SystemInformation.h"
#include "newsdbtest/WaitedCalls.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;
using directcapture::audioScan;

namespace {

const QString kAudioIn = QStringLiteral("/audio-in");

// An audio folder source (no text input) on `folder`, polled at every tick.
std::function<void(cSourceConfiguration&)> audioFolder(const QString& folder,
                                                       std::function<void(cSourceConfiguration&)> more = {})
{
    return [folder, more](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.AudioConfiguration().SourceType = astAudioFolder;
        config.AudioConfiguration().AudioPath = folder;
        config.AudioConfiguration().AudioCheckInterval = 0;
        if (more)
            more(config);
    };
}

// One second of digital silence, then a second of tone at a quarter of full scale, as MP3.
QString mp3WithLeadingSilence(const QString& name)
{
    const QString wav = soxJoin(name + QStringLiteral(".wav"),
                                {soxSilence(name + QStringLiteral("-s.wav"), 1.0),
                                 soxTone(name + QStringLiteral("-t.wav"), 1.0, 44100, 1, 0.25)});
    const QString mp3 = audioPath(name);
    runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wav,
             QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
             QStringLiteral("128k"), mp3});
    return mp3;
}

QString placeIn(const QString& folder, const QString& file)
{
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + QFileInfo(file).fileName();
    EXPECT_TRUE(QFile::copy(file, target)) << target.toStdString();
    return target;
}

QString debugLog()
{
    return QString::fromUtf8(readFile(cvGeneral::CurrentLogFile()));
}

// Holds a file open for writing in a child process until told to close it.
struct Writer
{
    explicit Writer(const QString& path)
    {
        process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"),
                                                           QStringLiteral("import sys\n"
                                                                          "f = open(sys.argv[1], 'ab')\n"
                                                                          "print('open', flush=True)\n"
                                                                          "sys.stdin.readline()\n"
                                                                          "f.close()\n"),
                                                           path});
    }
    bool holding()
    {
        return process.waitForStarted(30000) && QTest::qWaitFor([&] { return process.canReadLine(); }, 30000);
    }
    bool close()
    {
        process.write("done\n");
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }
    QProcess process;
};

} // namespace

// Two files in the folder: one already in the source's format is stored as it is, an MP3 is converted
// with its leading silence trimmed and its level normalised. Each becomes a titled cart, a row and an
// event; the range notes the last cart; nothing is left in the temporary folders; a second pass finds
// nothing new.
TEST(AudioImport, AFolderPassFillsCartsAndSaysWhatItDid)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString folder = homeFolder() + kAudioIn;
    const QString same = placeIn(folder, soxTone(QStringLiteral("same.wav"), 0.5, 44100, 1, 0.5));
    const QByteArray sameBytes = readFile(same);
    placeIn(folder, mp3WithLeadingSilence(QStringLiteral("speech.mp3")));
    auto source = s.start(audioFolder(folder, [](cSourceConfiguration& config) {
        config.DefaultAudioCategory = 7;
        config.TextConfiguration().StoryLinkedAudioNormalisePerc = 63;
    }));

    EXPECT_EQ(audioScan(*source), CaptureSource::Tick::Ran);

    ASSERT_EQ(s.shown.audioRows.size(), 2);
    QMap<QString, qint32> cartOf;
    for (const AudioRow& row : s.shown.audioRows)
        cartOf.insert(row.title, row.cart.toInt());
    ASSERT_EQ(cartOf.keys(), (QStringList{QStringLiteral("same"), QStringLiteral("speech")}));
    EXPECT_EQ(QList<qint32>(cartOf.values()).size(), 2);
    EXPECT_EQ(s.cartsIn(9001, 9020), (QList<qint32>{9002, 9003}));
    for (const auto& [title, number] : cartOf.asKeyValueRange()) {
        SCOPED_TRACE(title.toStdString());
        const CartPtr cart = s.cart(number);
        ASSERT_TRUE(cart);
        EXPECT_EQ(cart->Title_get(), title);
        EXPECT_EQ(cart->Kind_get(), 18);
        EXPECT_EQ(cart->Category_get(), 7);
        EXPECT_TRUE(s.events().contains(QStringLiteral("Saved Audio  %1 to Cart%2").arg(title).arg(number)));
    }
    // Already in the target format: the very bytes.
    EXPECT_EQ(readFile(s.cartFile(cartOf.value(QStringLiteral("same")))), sameBytes);
    // Converted: the silence is gone and the peak stands at the source's percentage.
    const Pcm speech = readPcm(s.cartFile(cartOf.value(QStringLiteral("speech"))));
    EXPECT_EQ(speech.rate, 44100);
    EXPECT_EQ(speech.channels, 1);
    EXPECT_NEAR(speech.seconds(), 1.0, 0.1);
    EXPECT_LT(speech.onset(0.05), 0.05);
    EXPECT_NEAR(speech.peak(), 0.63, 0.02);
    EXPECT_TRUE(s.shown.progressShown.contains(true));
    EXPECT_FALSE(s.shown.progressShown.last());

    // The last cart filled, in the range, the settings file and the index cart.
    const qint32 last =
        std::max(cartOf.value(QStringLiteral("same")), cartOf.value(QStringLiteral("speech")));
    EXPECT_EQ(source->LastRecordedCart, last);
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {},
                                      source->INIFile),
              QString::number(last));
    const CartPtr index = s.cart(9000);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Title_get(), QStringLiteral("Last recorded cart:"));
    EXPECT_EQ(index->Line2_get(1), QString::number(last));
    EXPECT_EQ(index->Line3_get(1), QStringLiteral("By 'Wire'"));

    EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFile::exists(same)); // the source does not delete after import
    EXPECT_EQ(s.shown.audioStatus.last(), QString());

    // Recorded as processed: the next pass imports nothing.
    source->LastAudioScan = {};
    EXPECT_EQ(audioScan(*source), CaptureSource::Tick::Ran);
    EXPECT_EQ(s.shown.audioRows.size(), 2);
    EXPECT_EQ(s.cartsIn(9001, 9020), (QList<qint32>{9002, 9003}));
}

// Normalisation follows the source's percentage (0: none); MP4-family files always go through the
// converter.
TEST(AudioImport, ConversionFollowsTheSourcesSettings)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString quiet = soxTone(QStringLiteral("quiet.wav"), 1.0, 22050, 2, 0.25);
    const QString m4a = ffmpegTone(
        QStringLiteral("aac.m4a"), 1.0, 44100, 1,
        {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("96k")});
    struct Case
    {
        QString file;
        qint16 percent;
        double peak; // expected peak of the cart's audio, or < 0 when not checked
    } const cases[] = {{quiet, 0, 0.25}, {quiet, 90, 0.90}, {m4a, 63, 0.63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + " at " + std::to_string(c.percent));
        auto source = s.start(audioFolder(homeFolder() + kAudioIn, [&c](cSourceConfiguration& config) {
            config.TextConfiguration().StoryLinkedAudioNormalisePerc = c.percent;
        }));
        const qint32 cart = importAudio(*source, c.file, QString(), true, 0);
        ASSERT_GT(cart, 0);
        const Pcm pcm = readPcm(s.cartFile(cart));
        EXPECT_EQ(pcm.rate, 44100);
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_NEAR(pcm.peak(), c.peak, 0.02);
        EXPECT_EQ(s.cart(cart)->Title_get(), FileSystemServices::instance().GetBaseName(c.file));
        EXPECT_TRUE(s.leftovers().isEmpty());
    }
}

// Files that are no audio, are empty, or hold no sample: left unrecorded, their refusal logged once, read
// again only once they change (also not after a restart), and not one cart of the (full) range is erased for
// them. A good file then costs exactly its own cart and the carts cleared ahead of it.
TEST(AudioImport, FilesThatCannotBeImportedCostNoCart)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    GeneralServices::instance().DebugLevel_let(10);
    const QString folder = homeFolder() + kAudioIn;
    writeFile(QStringLiteral("audio-in/noise.mp3"), QByteArray(40000, '\x5a'));
    writeFile(QStringLiteral("audio-in/empty.m4a"), QByteArray());
    placeIn(folder, soxSilence(QStringLiteral("nothing.wav"), 0.0));
    // Crafted headers: 1 Hz (4 KB would be over half an hour of audio), and 40 channels.
    placeIn(folder, craftedWav(QStringLiteral("one-hertz.wav"), 1, 1, 16, QByteArray(4000, '\x33')));
    placeIn(folder, craftedWav(QStringLiteral("forty.wav"), 44100, 40, 16, QByteArray(8000, '\x33')));
    // A file that reads but holds nothing but silence: the conversion finds no audio.
    placeIn(folder, soxSilence(QStringLiteral("hush.mp3.wav"), 1.0, 22050, 1));
    QFile::rename(folder + QStringLiteral("/hush.mp3.wav"), folder + QStringLiteral("/hush.wav"));
    constexpr int kFiles = 6;
    s.placeCarts(9001, 9020);
    auto source = s.start(audioFolder(
        folder, [](cSourceConfiguration& config) { config.TextConfiguration().DeleteAfterImport = true; }));

    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        source->LastAudioScan = {};
        EXPECT_EQ(audioScan(*source), CaptureSource::Tick::Ran);
        EXPECT_EQ(s.cartsIn(9001, 9020).size(), 20);
        for (const qint32 n : s.cartsIn(9001, 9020))
            EXPECT_EQ(s.cart(n)->Title_get(), QStringLiteral("old")) << n;
        EXPECT_TRUE(s.shown.audioRows.isEmpty());
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), kFiles); // nothing recorded, nothing deleted
        EXPECT_TRUE(s.leftovers().isEmpty());
    }
    EXPECT_EQ(source->LastRecordedCart, 9001);
    // Each file is read once and its refusal logged once; the later passes see that it has not changed
    // and leave it without a word.
    const QString refusal = QStringLiteral(" cannot be imported; it is not taken again until it changes");
    EXPECT_EQ(debugLog().count(QStringLiteral("Failed to Read Audio Format")), 5);
    EXPECT_EQ(debugLog().count(QStringLiteral("Failed to Convert the Audio File")), 1);
    EXPECT_EQ(debugLog().count(refusal), kFiles);
    EXPECT_EQ(debugLog().count(QStringLiteral("Starting ProcessAudio")), kFiles);
    // Nor after a restart: the refusals are kept beside the source's configuration.
    source = s.install(s.reload());
    source->LastAudioScan = {};
    EXPECT_EQ(audioScan(*source), CaptureSource::Tick::Ran);
    EXPECT_EQ(debugLog().count(QStringLiteral("Starting ProcessAudio")), kFiles);
    EXPECT_EQ(debugLog().count(refusal), kFiles);
    // A file that changes is read again.
    writeFile(QStringLiteral("audio-in/noise.mp3"), QByteArray(40001, '\x5a'));
    source->LastAudioScan = {};
    audioScan(*source);
    EXPECT_EQ(debugLog().count(QStringLiteral("Failed to Read Audio Format")), 6);
    EXPECT_EQ(debugLog().count(refusal), kFiles + 1);

    placeIn(folder, soxTone(QStringLiteral("good.wav"), 0.5));
    source->LastAudioScan = {};
    audioScan(*source);
    ASSERT_EQ(s.shown.audioRows.size(), 1);
    EXPECT_EQ(s.shown.audioRows.first().cart, QStringLiteral("9002"));
    EXPECT_EQ(s.cart(9002)->Title_get(), QStringLiteral("good"));
    // 9002 was erased to be reused and three carts were cleared ahead of it; the rest stayed.
    QList<qint32> kept{9001, 9002};
    for (qint32 n = 9006; n <= 9020; ++n)
        kept << n;
    EXPECT_EQ(s.cartsIn(9001, 9020), kept);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/good.wav"))); // deleted after import
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), kFiles);
}

// A WAV file in the source's format whose header claims three hours where one second arrived: the cart
// holds the second, its file's header says so, and its length is the second.
TEST(AudioImport, ACartFileStatesTheSizeItHolds)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString folder = homeFolder() + kAudioIn;
    const QByteArray second = readFile(soxTone(QStringLiteral("second.wav"), 1.0)).mid(44);
    ASSERT_EQ(second.size(), 88200);
    const QString lying = placeIn(
        folder, craftedWav(QStringLiteral("lying.wav"), 44100, 1, 16, second, qint64(44100) * 2 * 10800));
    const QByteArray lyingBytes = readFile(lying);
    auto source = s.start(audioFolder(folder));
    EXPECT_EQ(audioScan(*source), CaptureSource::Tick::Ran);
    ASSERT_EQ(s.shown.audioRows.size(), 1);
    const qint32 cart = s.shown.audioRows.first().cart.toInt();
    const QByteArray stored = readFile(s.cartFile(cart));
    ASSERT_EQ(stored.size(), 44 + 88200);
    EXPECT_EQ(qFromLittleEndian<quint32>(stored.constData() + 4), quint32(stored.size() - 8));
    EXPECT_EQ(qFromLittleEndian<quint32>(stored.constData() + 40), quint32(88200));
    EXPECT_EQ(stored.mid(44), second) << "the audio itself is untouched";
    EXPECT_NEAR(s.cart(cart)->Length_get(), 1.0, 0.001);
    EXPECT_EQ(ffprobe(s.cartFile(cart)).value(QStringLiteral("duration")), QLatin1String("1.000000"));
    EXPECT_EQ(readFile(lying), lyingBytes) << "the imported file is never changed";
    EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
}

// A truncated MP3 (the first 100 kB of 10 s, its header still claiming them all) becomes a cart of the
// length it plays, taken as it is or converted.
TEST(AudioImport, ATruncatedFileGetsTheLengthItPlays)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString whole = ffmpegTone(QStringLiteral("ten.mp3"), 10.0, 44100, 2,
                                     {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                      QStringLiteral("-b:a"), QStringLiteral("128k")});
    const QString cut = truncatedCopy(whole, QStringLiteral("cut.mp3"), 100000);
    for (const char* format : {"type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0",
                               "type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1"}) {
        SCOPED_TRACE(format);
        auto source = s.start(audioFolder(homeFolder() + kAudioIn, [format](cSourceConfiguration& config) {
            config.TextConfiguration().StoryLinkedAudioNormalisePerc = 0;
            ASSERT_TRUE(
                config.AudioConfiguration().AudioFormatClass().FormatString_let(QString::fromLatin1(format)));
        }));
        const qint32 cart = importAudio(*source, cut, QString(), true, 0);
        ASSERT_GT(cart, 0);
        EXPECT_LT(s.cart(cart)->Length_get(), 7.0f);
        EXPECT_GT(s.cart(cart)->Length_get(), 6.0f);
    }
}

// A mono file imported into a stereo source keeps its level in both channels: -6 dBFS normalised to
// 80 % is -1.94 dBFS.
TEST(AudioImport, MonoIntoStereoKeepsItsLevel)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString mono = soxTone(QStringLiteral("mono.wav"), 1.0, 44100, 1, 0.5);
    auto source = s.start(audioFolder(homeFolder() + kAudioIn, [](cSourceConfiguration& config) {
        config.TextConfiguration().StoryLinkedAudioNormalisePerc = 80;
        ASSERT_TRUE(config.AudioConfiguration().AudioFormatClass().FormatString_let(
            QStringLiteral("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1")));
    }));
    const qint32 cart = importAudio(*source, mono, QString(), true, 0);
    ASSERT_GT(cart, 0);
    const Pcm pcm = readPcm(s.cartFile(cart));
    ASSERT_EQ(pcm.channels, 2);
    for (int channel = 0; channel < 2; ++channel) {
        int peak = 0;
        for (size_t i = size_t(channel); i < pcm.samples.size(); i += 2)
            peak = std::max(peak, std::abs(int(pcm.samples[i])));
        EXPECT_NEAR(20.0 * std::log10(peak / 32767.0), -1.94, 0.3) << "channel " << channel;
    }
}

// The file is read and converted on a worker: the window's timers keep firing meanwhile.
TEST(AudioImport, TheWindowsEventsRunWhileAFileIsConverted)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString long_ = ffmpegTone(QStringLiteral("long.mp3"), 120.0, 44100, 2,
                                     {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                      QStringLiteral("-b:a"), QStringLiteral("128k")});
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    QElapsedTimer took;
    took.start();
    ASSERT_GT(importAudio(*source, long_, QString(), true, 0), 0);
    const qint64 ms = took.elapsed();
    // The timer fires all through the conversion (one tick in ten is plenty on a loaded machine).
    EXPECT_GE(ticks, int(ms / 100)) << ms << " ms";
}

// Closing the source while a long file is converted stops the conversion: no cart, nothing left behind.
TEST(AudioImport, ClosingTheSourceStopsAConversion)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString long_ = ffmpegTone(QStringLiteral("long.mp3"), 600.0, 44100, 2,
                                     {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                      QStringLiteral("-b:a"), QStringLiteral("64k")});
    GeneralServices::instance().DebugLevel_let(10);
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));
    const QList<qint32> before = s.cartsIn(9001, 9020);
    // Closed once the conversion has run for a moment, as a window closes.
    s.shown.onProgressShown = [&] { QTimer::singleShot(20, [&] { source->Close(); }); };
    EXPECT_EQ(importAudio(*source, long_, QString(), true, 0), 0);
    // Said as a stop, not as a fault.
    EXPECT_TRUE(debugLog().contains(QStringLiteral("The conversion was stopped as the source closes")))
        << "the conversion was stopped, not run to its end";
    EXPECT_TRUE(debugLog().contains(QStringLiteral(
        "Exit cCopyAudioFileRVM:CopyAudioFile - Stopped as the program or the source closes")));
    EXPECT_FALSE(debugLog().contains(QStringLiteral("Unknown problem")));
    EXPECT_EQ(s.cartsIn(9001, 9020), before);
    EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
}

// A writer (a child process) holds the file open: three attempts a second apart, nothing imported and
// nothing erased; once it has closed the file, the next pass takes it.
TEST(AudioImport, AFileHeldOpenByAWriterWaitsForIt)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    GeneralServices::instance().DebugLevel_let(5);
    const QString folder = homeFolder() + kAudioIn;
    const QString held = placeIn(folder, soxTone(QStringLiteral("held.wav"), 0.5));
    s.placeCarts(9001, 9020);
    auto source = s.start(audioFolder(folder));

    Writer writer(held);
    ASSERT_TRUE(writer.holding());
    EXPECT_EQ(audioScan(*source), CaptureSource::Tick::Ran);
    EXPECT_TRUE(s.shown.audioRows.isEmpty());
    EXPECT_EQ(s.cartsIn(9001, 9020).size(), 20);
    EXPECT_EQ(debugLog().count(QStringLiteral("Failed to get exclusive access - another program has the file "
                                              "open, waiting for 1 second")),
              3);
    EXPECT_TRUE(debugLog().contains(QStringLiteral("Failed to get exclusive access - another program has "
                                                   "the file open\r\n")));
    ASSERT_TRUE(writer.close());

    source->LastAudioScan = {};
    audioScan(*source);
    ASSERT_EQ(s.shown.audioRows.size(), 1);
    EXPECT_EQ(s.cart(9002)->Title_get(), QStringLiteral("held"));
}

// While an import waits, a second import of the same source is refused, and a reply of the download
// helper that would import audio is kept until the first has ended.
TEST(AudioImport, OneImportAtATimeAndRepliesWaitForIt)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString held = soxTone(QStringLiteral("held.wav"), 0.5);
    const QString other = soxTone(QStringLiteral("other.wav"), 0.5);
    const QString download = s.tempFolder() + QLatin1Char('/') +
                             SystemInformation::instance().ComputerName_get() + QStringLiteral("-clip.wav");
    ASSERT_TRUE(QFile::copy(soxTone(QStringLiteral("clip.wav"), 0.5), download));
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));

    QString reply;
    for (const auto& [name, value] : {std::pair{"Reference", QStringLiteral("WEBAUDIO")},
                                      {"Type", QStringLiteral("HTTP")},
                                      {"SourceFileName", QStringLiteral("http://web.example/clip.wav")},
                                      {"DestinationFileName", download}})
        GeneralServices::instance().AppendParameter(reply, QLatin1String(name), value);

    Writer writer(held);
    ASSERT_TRUE(writer.holding());
    qint32 second = -1;
    QList<qint32> cartsDuringTheWait;
    QTimer::singleShot(300, [&] {
        second = importAudio(*source, other, QString(), true, 0);
        source->HandleReply(reply.trimmed());
        cartsDuringTheWait = s.cartsIn(9001, 9020);
    });
    EXPECT_EQ(importAudio(*source, held, QString(), true, 0), 0);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(cartsDuringTheWait.isEmpty());
    ASSERT_TRUE(writer.close());

    // The kept reply is handled from the message loop once the import has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.shown.audioRows.isEmpty(); }, 10000));
    EXPECT_EQ(s.shown.audioRows.first().title, QStringLiteral("clip"));
    EXPECT_EQ(s.cartsIn(9001, 9020), (QList<qint32>{9002}));
    EXPECT_TRUE(s.events().contains(QStringLiteral("Saved Audio  clip to Cart9002")));
    EXPECT_FALSE(QFile::exists(download));
}

namespace {

// Keeps the cart store's owner busy until let go: what is handed to the store meanwhile waits behind it.
struct StoreHeld
{
    explicit StoreHeld(CartStore& store)
    {
        store.Ask<bool>(QStringLiteral("held by the test"),
                        [gate = gate](newsdb::SqlConnection&) {
                            gate->acquire();
                            return true;
                        },
                        false, nullptr, {});
    }
    ~StoreHeld() { release(); }
    StoreHeld(const StoreHeld&) = delete;
    StoreHeld& operator=(const StoreHeld&) = delete;
    void release()
    {
        if (!released)
            gate->release();
        released = true;
    }
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    bool released = false;
};

// What an answered import replied, once it did.
using ImportReply = std::shared_ptr<std::optional<std::pair<qint32, capture::AudioCapture>>>;
ImportReply askImport(CaptureSource& source, const QString& file)
{
    auto reply = std::make_shared<std::optional<std::pair<qint32, capture::AudioCapture>>>();
    source.ProcessAudio(
        file, QString(), true, 0, capture::AudioCapture(),
        [reply](qint32 cart, const capture::AudioCapture& left) { reply->emplace(cart, left); });
    return reply;
}

} // namespace

// A source that closes while its import waits for the cart store ends the import when the answer comes:
// 0, nothing refused, no cart, its temporary files gone; the file is taken again later.
TEST(AudioImport, ASourceClosedWhileItsImportWaitsForTheStoreEndsIt)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString mp3 = mp3WithLeadingSilence(QStringLiteral("waits.mp3")); // converted into a temporary file
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));
    const QList<qint32> before = s.cartsIn(9001, 9020);
    ImportReply reply;
    {
        StoreHeld held(*s.context.PlaySysAudio);
        reply = askImport(*source, mp3);
        // Read and converted; the choice of its cart waits for the store.
        EXPECT_FALSE(reply->has_value());
        EXPECT_TRUE(source->ImportRunning());
        EXPECT_FALSE(s.leftovers().isEmpty());
        source->Close();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 60000));
    EXPECT_EQ((*reply)->first, 0);
    EXPECT_FALSE((*reply)->second.refused);
    EXPECT_FALSE(source->ImportRunning());
    EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(s.cartsIn(9001, 9020), before);

    auto reopened = s.start(audioFolder(homeFolder() + kAudioIn));
    EXPECT_GT(importAudio(*reopened, mp3, QString(), true, 0), 0);
}

// While an import waits for the cart store, a second import of the source is refused and work kept for
// the end of imports waits until the first one replied.
TEST(AudioImport, ImportsOfOneSourceDoNotOverlapWhileOneWaitsForTheStore)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString first = soxTone(QStringLiteral("first.wav"), 0.5);
    const QString second = soxTone(QStringLiteral("second.wav"), 0.5);
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));
    QStringList order;
    ImportReply reply;
    {
        StoreHeld held(*s.context.PlaySysAudio);
        reply = askImport(*source, first);
        EXPECT_EQ(importAudio(*source, second, QString(), true, 0), 0);
        source->WhenNoImport([&order, reply] {
            order << (reply->has_value() ? QStringLiteral("kept work after the reply")
                                         : QStringLiteral("kept work before the reply"));
        });
        EXPECT_TRUE(order.isEmpty());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value() && !order.isEmpty(); }, 60000));
    EXPECT_EQ(order, QStringList{QStringLiteral("kept work after the reply")});
    EXPECT_GT((*reply)->first, 0);
    EXPECT_EQ(s.cartsIn(9001, 9020), QList<qint32>{(*reply)->first});
    EXPECT_EQ(s.cart((*reply)->first)->Title_get(), QStringLiteral("first"));
}

// A cart that holds a file's key without its audio file (gone, or left empty) is filled again from the
// file, in place: no second cart, and the cart filled after it stays the last one.
TEST(AudioImport, ACartFoundByItsKeyWithoutItsAudioIsFilledAgain)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString folder = homeFolder() + kAudioIn;
    ASSERT_TRUE(QDir().mkpath(folder));
    auto source = s.start(audioFolder(folder));
    struct Original
    {
        QString path;
        bool emptied; // the cart's file is left empty, else removed
        qint32 cart = 0;
        QByteArray audio;
    };
    Original originals[] = {{folder + QStringLiteral("/removed.wav"), false, 0, {}},
                            {folder + QStringLiteral("/emptied.wav"), true, 0, {}}};
    for (Original& o : originals) {
        ASSERT_TRUE(QFile::copy(soxTone(QFileInfo(o.path).fileName(), 0.5), o.path));
        capture::AudioCapture capture;
        capture.keyFromFile = true;
        o.cart = importAudio(*source, o.path, QString(), true, 0, &capture);
        ASSERT_GT(o.cart, 0);
        o.audio = readFile(s.cartFile(o.cart));
        ASSERT_FALSE(o.audio.isEmpty());
    }
    const qint32 later = importAudio(*source, soxTone(QStringLiteral("later.wav"), 0.5), QString(), true, 0);
    ASSERT_GT(later, originals[1].cart);

    for (const Original& o : originals) {
        QFile file(s.cartFile(o.cart));
        ASSERT_TRUE(o.emptied ? file.open(QIODevice::WriteOnly | QIODevice::Truncate) : file.remove());
    }
    for (const Original& o : originals) {
        SCOPED_TRACE(o.path.toStdString());
        capture::AudioCapture again;
        again.keyFromFile = true;
        EXPECT_EQ(importAudio(*source, o.path, QString(), true, 0, &again), o.cart);
        EXPECT_TRUE(readFile(s.cartFile(o.cart)) == o.audio);
        // Whole again: found, not filled a third time.
        EXPECT_EQ(importAudio(*source, o.path, QString(), true, 0, &again), o.cart);
    }
    EXPECT_EQ(s.cartsIn(9001, 9020), (QList<qint32>{originals[0].cart, originals[1].cart, later}));
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {},
                                      s.context.clsSettings->SourceIniFile(1))
                  .toInt(),
              later);
}

// The store refuses the converted file (a folder stands where the cart's audio would go): nothing is
// noted as the last cart, the temporary file goes, and every retry chooses the same cart and clears no
// further than the first attempt did. Once the store accepts, that cart is filled.
TEST(AudioImport, AFailedFillLeavesTheLastCartAndErasesNoFurther)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString mp3 = mp3WithLeadingSilence(QStringLiteral("retry.mp3"));
    s.placeCarts(9003, 9020);
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));
    const QString blocker = ImportStation::storeFolder() + QStringLiteral("/9002.wav");
    ASSERT_TRUE(QDir().mkpath(blocker));

    QList<qint32> afterFirst;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(importAudio(*source, mp3, QString(), true, 0), 0);
        EXPECT_EQ(source->LastRecordedCart, 9001);
        EXPECT_TRUE(GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {},
                                            source->INIFile)
                        .isEmpty());
        EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
        if (attempt == 1)
            afterFirst = s.cartsIn(9001, 9020);
        EXPECT_EQ(s.cartsIn(9001, 9020), afterFirst);
    }
    EXPECT_EQ(afterFirst.first(), 9006); // 9003..9005 were cleared ahead of 9002, once

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    EXPECT_EQ(importAudio(*source, mp3, QString(), true, 0), 9002);
    EXPECT_EQ(source->LastRecordedCart, 9002);
    EXPECT_EQ(s.cartsIn(9001, 9020).first(), 9002);
    EXPECT_EQ(s.cartsIn(9001, 9020).size(), afterFirst.size() + 1);
}

// Only the capture's own downloads (in the data folder's Temp, named with this computer's prefix) are
// attached and deleted; a missing story still costs the download, any other path is left alone.
TEST(AudioImport, AttachmentsAreTakenOnlyFromTheDownloadFolder)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    auto source = s.start(audioFolder(homeFolder() + kAudioIn));
    const qint32 story = s.story(QStringLiteral("Council"), QString());
    const QString temp = s.tempFolder();
    const QString own =
        temp + QLatin1Char('/') + SystemInformation::instance().ComputerName_get() + QLatin1Char('-');
    const auto attachments = [&] {
        auto r = test::connectionOf(*s.context.NewsDB)
                     ->exec(QStringLiteral(
                                "SELECT COUNT(*) FROM \"StoryAttachments\" WHERE \"StoryReference\" = ?"),
                            {story});
        return r.next() ? r.value(0).toInt() : -1;
    };
    struct Case
    {
        QString path;
        QByteArray content;
        bool attach;
        qint32 storyId;
        qint32 result;
        bool deleted;
    } const cases[] = {
        {own + QStringLiteral("a.pdf"), "PDF", true, story, story, true},
        {own + QStringLiteral("b.pdf"), "PDF", false, story, 0, true},
        {own + QStringLiteral("c.pdf"), "PDF", true, story + 100, 0, true},
        {own + QStringLiteral("d.pdf"), "", true, story, 0, false},
        {temp + QStringLiteral("/OTHERPC-e.pdf"), "PDF", true, story, 0, false},
        {homeFolder() + QStringLiteral("/f.pdf"), "PDF", true, story, 0, false},
    };
    int attached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QFile f(c.path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        EXPECT_EQ(
            attachFile(*source, c.path, QStringLiteral("http://web.example/x.pdf"), c.attach, c.storyId),
            c.result);
        EXPECT_EQ(!QFile::exists(c.path), c.deleted);
        attached += c.result > 0 ? 1 : 0;
        EXPECT_EQ(attachments(), attached);
    }
}

// A story file whose audio file lies in the audio folder: the story is filed, the audio imported and
// the story ends with the cart linked once, whether the import or the story pass linked it.
TEST(AudioImport, ALocalStoryWithLinkedAudioEndsWithOneCart)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString stories = homeFolder() + QStringLiteral("/stories");
    const QString audio = homeFolder() + kAudioIn;
    placeIn(audio, soxTone(QStringLiteral("flood.wav"), 0.5));
    QByteArray text = directcapture::storyText(QStringLiteral("FLOOD"));
    text += "<audio>flood.wav</audio>\r\n";
    ASSERT_TRUE(directcapture::writeAt(stories + QStringLiteral("/flood.txt"), text));
    auto source = s.start([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = stories;
        config.TextConfiguration().StoryLinkedAudioExtensions = QStringLiteral("wav");
        config.TextConfiguration().AudioFile.RawPrefix(QStringLiteral("<audio>"));
        config.TextConfiguration().AudioFile.RawSuffix(QStringLiteral("</audio>"));
        config.AutoAssignAudioToStories = true;
        config.AudioConfiguration().AudioPath = audio;
    });

    source->StoryCheckTick();
    ASSERT_EQ(s.storyCount(QStringLiteral("FLOOD")), 1);
    auto r =
        test::connectionOf(*s.context.NewsDB)->exec(QStringLiteral("SELECT \"Reference\" FROM \"Stories\""));
    ASSERT_TRUE(r.next());
    const qint32 id = r.value(0).toInt();
    EXPECT_EQ(s.storyCarts(id), QStringList{QStringLiteral("9002")});
    EXPECT_EQ(s.announced(id), QString());
    EXPECT_EQ(s.events().filter(QStringLiteral("Added Cart 9002 to Story ")).size(), 1);
    EXPECT_EQ(s.shown.audioRows.size(), 1);
}

// A source with no audio folder has nowhere to look for a story's audio: a file of the story's base name
// at the root of the file system is not taken.
TEST(AudioImport, AStoryOfASourceWithoutAnAudioFolderTakesNoAudio)
{
    const QString name = QStringLiteral("orvana-linked-%1").arg(QCoreApplication::applicationPid());
    const QString atRoot = QStringLiteral("/") + name + QStringLiteral(".wav");
    if (!QFile::copy(soxTone(QStringLiteral("root.wav"), 0.5), atRoot))
        GTEST_SKIP() << "the root folder cannot be written here";
    const auto removeAtRoot = qScopeGuard([&atRoot] { QFile::remove(atRoot); });
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString stories = homeFolder() + QStringLiteral("/stories");
    ASSERT_TRUE(directcapture::writeAt(stories + QLatin1Char('/') + name + QStringLiteral(".txt"),
                                       directcapture::storyText(QStringLiteral("ROOT"))));
    auto source = s.start([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = stories;
        config.TextConfiguration().StoryLinkedAudioExtensions = QStringLiteral("wav");
        config.AutoAssignAudioToStories = true;
        config.AudioConfiguration().AudioPath.clear();
    });
    source->StoryCheckTick();
    EXPECT_EQ(s.storyCount(QStringLiteral("ROOT")), 1);
    EXPECT_TRUE(s.shown.audioRows.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(atRoot));
}

// With delete-after-import, an audio file found under the name and the second of one imported before:
// of another size it is another file, imported into a cart of its own and then deleted, never deleted
// without a cart; of the same size it is the original whose deletion a stop cut off, deleted.
TEST(AudioImport, AFileOfAnImportedFilesNameAndSecondGetsItsOwnCartWhenItsSizeDiffers)
{
    for (const bool otherSize : {true, false}) {
        SCOPED_TRACE(otherSize);
        resetEnvironment();
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        GeneralServices::instance().DebugLevel_let(10);
        const QString folder = homeFolder() + kAudioIn;
        const QString first = soxTone(QStringLiteral("first.wav"), 0.5);
        const QString second = soxTone(QStringLiteral("second.wav"), otherSize ? 0.75 : 0.5);
        const QString path = folder + QStringLiteral("/clip.wav");
        QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-60);
        stamp.setTime(QTime(stamp.time().hour(), stamp.time().minute(), stamp.time().second()));
        ASSERT_TRUE(directcapture::writeAt(path, readFile(first), stamp));
        auto source = s.start(audioFolder(folder, [](cSourceConfiguration& config) {
            config.TextConfiguration().DeleteAfterImport = true;
        }));
        audioScan(*source);
        ASSERT_EQ(s.shown.audioRows.size(), 1);
        ASSERT_FALSE(QFile::exists(path));

        ASSERT_TRUE(directcapture::writeAt(path, readFile(second), stamp.addMSecs(500)));
        for (int pass = 0; pass < 2; ++pass) {
            source->LastAudioScan = {};
            audioScan(*source);
        }
        EXPECT_EQ(s.shown.audioRows.size(), otherSize ? 2 : 1);
        EXPECT_FALSE(QFile::exists(path));
        if (otherSize) {
            EXPECT_NEAR(readPcm(s.cartFile(s.shown.audioRows.last().cart.toInt())).seconds(), 0.75, 0.05);
        }
        EXPECT_EQ(debugLog().contains(QStringLiteral("Deleted ") + path +
                                      QStringLiteral(" as its cart was filled and the source deletes after "
                                                     "import (a stop came before its deletion)")),
                  !otherSize)
            << debugLog().toStdString();
    }
}

// A file of the audio folder is read only as the file found there: one reached through a link that leads
// out of the folder (as a link swapped in after the scan would) costs no cart and is not remembered as
// refused; the import of a file inside reads it through the user's private temporary folder and leaves
// nothing there.
TEST(AudioImport, AFileOfTheFolderIsReadOnlyInsideIt)
{
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    GeneralServices::instance().DebugLevel_let(10);
    const QString folder = homeFolder() + kAudioIn;
    const QString secret =
        placeIn(homeFolder() + QStringLiteral("/private"), soxTone(QStringLiteral("secret.wav"), 0.5));
    const QString inside = placeIn(folder, soxTone(QStringLiteral("inside.wav"), 0.5));
    ASSERT_TRUE(QFile::link(homeFolder() + QStringLiteral("/private"), folder + QStringLiteral("/away")));
    auto source = s.start(audioFolder(folder));

    orvana::capture::AudioCapture outside;
    outside.keyFromFile = true;
    EXPECT_EQ(importAudio(*source, folder + QStringLiteral("/away/secret.wav"), QString(), true, 0, &outside),
              0);
    EXPECT_FALSE(outside.refused);
    EXPECT_TRUE(s.cartsIn(9001, 9020).isEmpty());
    EXPECT_TRUE(debugLog().contains(QStringLiteral("Skipping ") + folder +
                                    QStringLiteral("/away/secret.wav as it is not the file that was found")))
        << debugLog().toStdString();

    orvana::capture::AudioCapture taken;
    taken.keyFromFile = true;
    EXPECT_GT(importAudio(*source, inside, QString(), true, 0, &taken), 0);
    EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFile::exists(secret));
}

// A WAV replaced by another of the same size under the same name and second is a file of its own and
// gets its own cart, with delete after import and without; the very bytes of the first put back with
// their time (as cp -p does) fill no cart again.
TEST(AudioImport, AFileReplacedUnderTheSameNameSizeAndSecondIsTakenAsNew)
{
    for (const bool deleteAfterImport : {true, false}) {
        SCOPED_TRACE(deleteAfterImport);
        resetEnvironment();
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        const QString folder = homeFolder() + kAudioIn;
        const QByteArray first = readFile(soxTone(QStringLiteral("first.wav"), 0.5, 44100, 1, 0.5, 440));
        const QByteArray second = readFile(soxTone(QStringLiteral("second.wav"), 0.5, 44100, 1, 0.5, 880));
        ASSERT_EQ(first.size(), second.size());
        ASSERT_NE(first, second);
        const QString path = folder + QStringLiteral("/clip.wav");
        QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-60);
        stamp.setTime(QTime(stamp.time().hour(), stamp.time().minute(), stamp.time().second()));
        ASSERT_TRUE(directcapture::writeAt(path, first, stamp));
        auto source = s.start(audioFolder(folder, [&](cSourceConfiguration& config) {
            config.TextConfiguration().DeleteAfterImport = deleteAfterImport;
        }));
        const auto scan = [&] {
            for (int pass = 0; pass < 2; ++pass) {
                source->LastAudioScan = {};
                audioScan(*source);
            }
        };
        scan();
        ASSERT_EQ(s.cartsIn(9001, 9020).size(), 1);

        ASSERT_TRUE(directcapture::writeAt(path, second, stamp.addMSecs(300)));
        scan();
        const QList<qint32> carts = s.cartsIn(9001, 9020);
        ASSERT_EQ(carts.size(), 2);
        EXPECT_EQ(QFile::exists(path), !deleteAfterImport);
        EXPECT_NE(readFile(s.cartFile(carts.first())), readFile(s.cartFile(carts.last())));

        ASSERT_TRUE(directcapture::writeAt(path, first, stamp));
        scan();
        EXPECT_EQ(s.cartsIn(9001, 9020).size(), 2) << "the same bytes again fill no cart";
    }
}
