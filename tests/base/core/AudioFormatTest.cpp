// The audio format value: its canonical text form, description and chooser hook.
#include "base/core/AudioFormat.h"

#include <gtest/gtest.h>

using namespace orvana;

TEST(AudioFormat, TextFormIsCanonicalAndReadsBack)
{
    struct Case
    {
        const char* stored;    // as a configuration file holds it
        const char* canonical; // as it is written again
        const char* description;
    };
    // Each case is read, written back in the fixed key order type, channels, rate, bits, bitrate,
    // tag, then described and read again.
    for (const Case& c : {
             // The expected texts show the rules. PCM (type 2) writes bitrate 0 even when 128 was
             // stored, MP3 writes bits 0 and tag 0, keys may carry spaces and capitals, unknown
             // keys such as "extra" are dropped, and missing bits or tag are written as 0. Tag 17
             // makes the PCM description IMA ADPCM.
             Case{"type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1",
                  "type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1", "PCM, 44100 Hz, 16 bit, Mono"},
             Case{"type=2;channels=2;rate=48000;bits=16;bitrate=128;tag=1",
                  "type=2;channels=2;rate=48000;bits=16;bitrate=0;tag=1", "PCM, 48000 Hz, 16 bit, Stereo"},
             Case{"type=2;channels=1;rate=22050;bits=4;bitrate=0;tag=17",
                  "type=2;channels=1;rate=22050;bits=4;bitrate=0;tag=17", "IMA ADPCM, 22050 Hz, 4 bit, Mono"},
             Case{"type=4;channels=2;rate=44100;bits=16;bitrate=128;tag=1",
                  "type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0",
                  "MP3, 128 kbit/s, 44100 Hz, Stereo"},
             Case{" TYPE = 8 ; rate=32000;channels=1;bitrate=96;extra=1",
                  "type=8;channels=1;rate=32000;bits=0;bitrate=96;tag=0",
                  "OGG Vorbis, 96 kbit/s, 32000 Hz, Mono"},
             Case{"type=16;channels=2;rate=44100;bitrate=64",
                  "type=16;channels=2;rate=44100;bits=0;bitrate=64;tag=0",
                  "WMA, 64 kbit/s, 44100 Hz, Stereo"},
             Case{"type=32;channels=1;rate=48000;bitrate=192",
                  "type=32;channels=1;rate=48000;bits=0;bitrate=192;tag=0",
                  "MP2, 192 kbit/s, 48000 Hz, Mono"},
         }) {
        AudioFormat format;
        ASSERT_TRUE(format.FormatString_let(QString::fromLatin1(c.stored))) << c.stored;
        EXPECT_EQ(format.FormatString_get(), QLatin1String(c.canonical)) << c.stored;
        EXPECT_EQ(format.Description_get(), QLatin1String(c.description)) << c.stored;
        AudioFormat again;
        ASSERT_TRUE(again.FormatString_let(format.FormatString_get()));
        // Reading the canonical text back gives an equal value.
        EXPECT_EQ(again, format);
    }

    // Texts without a type leave the format as it was.
    AudioFormat format;
    const QString before = format.FormatString_get();
    // Empty text, text without a type, type 0 and a non-numeric type are all refused, and the
    // value read before is kept.
    for (const char* bad : {"", "channels=2", "type=0;channels=2", "type=x;channels=2", "garbage"}) {
        EXPECT_FALSE(format.FormatString_let(QString::fromLatin1(bad))) << bad;
        EXPECT_EQ(format.FormatString_get(), before) << bad;
    }
}

TEST(AudioFormat, WmaFormatAndChooserHook)
{
    AudioFormat format;
    // 64 kbit/s, 44100 Hz and two channels yield a WMA format, while three channels are refused
    // below.
    EXPECT_TRUE(format.SetCompressedFormat(64, 44100, 2));
    EXPECT_EQ(format.FormatType, aftWMA);
    EXPECT_FALSE(format.CompressedFlag);
    EXPECT_FALSE(format.CompressedText.isEmpty());
    EXPECT_FALSE(format.SetCompressedFormat(64, 44100, 3));
    const std::shared_ptr<AudioFormat> copy = format.Clone();
    EXPECT_EQ(*copy, format);

    // Without a chooser (a program without windows) nothing is chosen.
    EXPECT_FALSE(format.ChooseFormat(-2, 0x7FFF));
    qint32 mask = 0;
    // The chooser gets the format itself and may change it, and it receives the type mask
    // unchanged, as the captured 0x7FFF shows.
    AudioFormat::setChooser([&mask](AudioFormat& f, qint32, qint32 typeMask) {
        mask = typeMask;
        f.Channels = 1;
        return true;
    });
    EXPECT_TRUE(format.ChooseFormat(-2, 0x7FFF));
    EXPECT_EQ(mask, 0x7FFF);
    EXPECT_EQ(format.Channels, 1);
    // An empty function clears the hook, so the next call again returns false.
    AudioFormat::setChooser({});
    EXPECT_FALSE(format.ChooseFormat());
}
