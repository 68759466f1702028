// The audio format chooser on the offscreen platform.
#include "ui/audioformat/AudioFormatDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Item texts in order, so a whole list can be compared or searched.
QStringList items(QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

} // namespace

TEST(AudioFormatDialog, OffersWhatTheEncodersWriteAndReturnsTheChoice)
{
    AudioFormat start;
    // Until something is chosen, chosenFormat must return this format unchanged, and the bit rate
    // box must be disabled for it.
    start.FormatString_let(QStringLiteral("type=2;channels=1;rate=22050;bits=16;bitrate=0;tag=1"));
    AudioFormatDialog dialog(start);
    // With no type mask, every kind is offered, in this order.
    EXPECT_EQ(items(dialog.cboKind),
              (QStringList{QStringLiteral("WAV PCM 16 bit"), QStringLiteral("WAV PCM 8 bit"),
                           QStringLiteral("WAV IMA ADPCM"), QStringLiteral("MP3"), QStringLiteral("MP2"),
                           QStringLiteral("OGG Vorbis"), QStringLiteral("WMA")}));
    EXPECT_EQ(dialog.chosenFormat(), start);
    EXPECT_FALSE(dialog.cboBitRate->isEnabled());

    // MP3: the rates MPEG has among those written, bit rates by the rate.
    dialog.cboKind->setCurrentText(QStringLiteral("MP3"));
    // Changing the kind rebuilds the sample rate list, leaving only rates that kind supports.
    EXPECT_FALSE(items(dialog.cboSampleRate).contains(QStringLiteral("33075 Hz")));
    EXPECT_FALSE(items(dialog.cboSampleRate).contains(QStringLiteral("96000 Hz")));
    dialog.cboSampleRate->setCurrentText(QStringLiteral("44100 Hz"));
    dialog.cboChannels->setCurrentText(QStringLiteral("Stereo"));
    // The bit rate list depends on the sample rate: 320 kbit/s is offered at 44100 Hz and is gone
    // after switching to 22050 Hz.
    EXPECT_TRUE(items(dialog.cboBitRate).contains(QStringLiteral("320 kbit/s")));
    dialog.cboBitRate->setCurrentText(QStringLiteral("128 kbit/s"));
    EXPECT_TRUE(dialog.cboBitRate->isEnabled());
    // For this compressed choice the format string has bits=0 and tag=0, and the description joins
    // kind, bit rate, rate and channels in that order.
    EXPECT_EQ(dialog.chosenFormat().FormatString_get(),
              QStringLiteral("type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0"));
    EXPECT_EQ(dialog.lblDescription->text(), QStringLiteral("MP3, 128 kbit/s, 44100 Hz, Stereo"));
    dialog.cboSampleRate->setCurrentText(QStringLiteral("22050 Hz"));
    EXPECT_FALSE(items(dialog.cboBitRate).contains(QStringLiteral("320 kbit/s")));

    // WMA stops at 48000 Hz; the type mask keeps kinds out.
    dialog.cboKind->setCurrentText(QStringLiteral("WMA"));
    EXPECT_FALSE(items(dialog.cboSampleRate).contains(QStringLiteral("96000 Hz")));
    // Passing aftWAV as the mask leaves only the three WAV kinds.
    AudioFormatDialog wavOnly(start, aftWAV);
    EXPECT_EQ(items(wavOnly.cboKind).size(), 3);
}

TEST(AudioFormatDialog, ChooseFormatThroughTheInstalledChooser)
{
    // Makes ChooseFormat open this dialog; setChooser({}) at the end removes it again so later
    // tests do not get it.
    installAudioFormatChooser();
    AudioFormat format;
    const QString before = format.FormatString_get();

    // Cancelled: False, and the format as it was.
    QTimer::singleShot(0, [] {
        // The timer fires inside the modal loop that ChooseFormat starts, so by then the dialog is
        // the active modal widget.
        if (auto* d = qobject_cast<AudioFormatDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    EXPECT_FALSE(format.ChooseFormat(-2, 0x7FFF));
    EXPECT_EQ(format.FormatString_get(), before);

    // Chosen: True, and the chosen format taken.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<AudioFormatDialog*>(QApplication::activeModalWidget())) {
            d->cboKind->setCurrentText(QStringLiteral("OGG Vorbis"));
            d->cboSampleRate->setCurrentText(QStringLiteral("48000 Hz"));
            d->cboChannels->setCurrentText(QStringLiteral("Stereo"));
            d->cboBitRate->setCurrentText(QStringLiteral("160 kbit/s"));
            d->buttons->button(QDialogButtonBox::Ok)->click();
        }
    });
    EXPECT_TRUE(format.ChooseFormat(-2, 0x7FFF));
    EXPECT_EQ(format.FormatString_get(),
              QStringLiteral("type=8;channels=2;rate=48000;bits=0;bitrate=160;tag=0"));
    // Clears the installed chooser so later tests start without it.
    AudioFormat::setChooser({});
}
