/*
 * Builds the audio format chooser dialog and installs it as AudioFormat's chooser. The constructor
 * keeps only the format choices whose type matches the mask, lays out four combo boxes, and starts
 * them from the given format. Each combo depends on the ones above it: the kind decides the sample
 * rates, and the kind, sample rate and channels decide the bit rates, so each change refills what
 * lies below and refreshes the description shown from chosenFormat. OK is enabled only while the
 * controls make a writable format.
 */
#include "ui/audioformat/AudioFormatDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace orvana;
using namespace orvana::audio;

void installAudioFormatChooser()
{
    // The middle argument is ignored; the format is replaced only when the dialog is accepted, and
    // false tells the caller it was cancelled.
    AudioFormat::setChooser([](AudioFormat& format, qint32, qint32 typeMask) {
        AudioFormatDialog dialog(format, typeMask);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        format = dialog.chosenFormat();
        return true;
    });
}

AudioFormatDialog::AudioFormatDialog(const AudioFormat& format, qint32 typeMask, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Audio Format"));
    for (const FormatChoice& choice : availableFormatChoices()) {
        // Bitwise test: a choice stays when its formatType shares any bit with the mask, so the
        // default 0x7FFF offers every kind whose type lies in those bits.
        if (choice.formatType & typeMask)
            choices_ << choice;
    }
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cboKind = new QComboBox(this);
    cboKind->setObjectName(QStringLiteral("cboKind"));
    for (const FormatChoice& choice : choices_)
        cboKind->addItem(choice.name);
    cboSampleRate = new QComboBox(this);
    cboSampleRate->setObjectName(QStringLiteral("cboSampleRate"));
    cboChannels = new QComboBox(this);
    cboChannels->setObjectName(QStringLiteral("cboChannels"));
    cboChannels->addItem(QStringLiteral("Mono"), 1);
    cboChannels->addItem(QStringLiteral("Stereo"), 2);
    cboBitRate = new QComboBox(this);
    cboBitRate->setObjectName(QStringLiteral("cboBitRate"));
    lblDescription = new QLabel(this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    form->addRow(QStringLiteral("Type:"), cboKind);
    form->addRow(QStringLiteral("Sample rate:"), cboSampleRate);
    form->addRow(QStringLiteral("Channels:"), cboChannels);
    form->addRow(QStringLiteral("Bit rate:"), cboBitRate);
    layout->addLayout(form);
    layout->addWidget(lblDescription);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Start from the given format where it is one of the choices.
    FormatChoice current;
    int kindIndex = 0;
    // When several choices share the name, the last one wins; a format not among the choices
    // starts at the first kind.
    if (choiceOf(format, current)) {
        for (int i = 0; i < choices_.size(); ++i) {
            if (choices_[i].name == current.name)
                kindIndex = i;
        }
    }
    cboKind->setCurrentIndex(kindIndex);
    // The order matters: sample rates exist only after kindChanged, and fillBitRates reads the
    // chosen sample rate and channels, so it runs after both are selected. It also needs
    // `buttons`, created above.
    kindChanged();
    select(cboSampleRate, format.SampleRate);
    select(cboChannels, format.Channels);
    fillBitRates();
    select(cboBitRate, format.BitRate);
    showDescription();

    // Signals are connected only after the initial selections, so setting up the controls does not
    // set off refills halfway.
    connect(cboKind, &QComboBox::currentIndexChanged, this, [this] {
        kindChanged();
        fillBitRates();
        showDescription();
    });
    connect(cboSampleRate, &QComboBox::currentIndexChanged, this, [this] {
        fillBitRates();
        showDescription();
    });
    connect(cboChannels, &QComboBox::currentIndexChanged, this, [this] {
        fillBitRates();
        showDescription();
    });
    connect(cboBitRate, &QComboBox::currentIndexChanged, this, [this] { showDescription(); });
}

void AudioFormatDialog::select(QComboBox* combo, qint32 value)
{
    // A value not in the list leaves the combo at its current item.
    const int index = combo->findData(value);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

void AudioFormatDialog::kindChanged()
{
    const qint32 previous = cboSampleRate->currentData().toInt();
    // Blocked so that clearing and refilling does not fire the sample rate handler; the kind
    // handler calls fillBitRates itself once the list is complete.
    const QSignalBlocker blocker(cboSampleRate);
    cboSampleRate->clear();
    const int kind = cboKind->currentIndex();
    if (kind < 0 || kind >= choices_.size())
        return;
    for (qint32 rate : sampleRatesFor(choices_[kind]))
        cboSampleRate->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
    // The previous rate is kept when the new kind offers it, else 44100 Hz, else the last (highest
    // listed) rate.
    const int keep = cboSampleRate->findData(previous > 0 ? previous : 44100);
    cboSampleRate->setCurrentIndex(keep >= 0 ? keep : cboSampleRate->count() - 1);
}

void AudioFormatDialog::fillBitRates()
{
    const qint32 previous = cboBitRate->currentData().toInt();
    const QSignalBlocker blocker(cboBitRate);
    cboBitRate->clear();
    const int kind = cboKind->currentIndex();
    const bool hasBitRate = kind >= 0 && kind < choices_.size() && choices_[kind].hasBitRate;
    cboBitRate->setEnabled(hasBitRate);
    if (hasBitRate) {
        const QList<qint32> rates = bitRatesFor(choices_[kind], cboSampleRate->currentData().toInt(),
                                                cboChannels->currentData().toInt());
        for (qint32 rate : rates)
            cboBitRate->addItem(QStringLiteral("%1 kbit/s").arg(rate), rate);
        // The previous bit rate is kept when still offered, else 128 kbit/s, else the middle item:
        // with five rates, index 2.
        int keep = cboBitRate->findData(previous > 0 ? previous : 128);
        if (keep < 0)
            keep = cboBitRate->count() / 2;
        cboBitRate->setCurrentIndex(keep);
    }
    // A compressed kind without a bit rate it writes at these values cannot be chosen.
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(kind >= 0 && cboSampleRate->count() > 0 && (!hasBitRate || cboBitRate->count() > 0));
}

void AudioFormatDialog::showDescription()
{
    // Rebuilt from the controls each time, so it always describes what OK would return.
    lblDescription->setText(chosenFormat().Description_get());
}

AudioFormat AudioFormatDialog::chosenFormat() const
{
    const int kind = cboKind->currentIndex();
    // No valid kind gives a default-constructed AudioFormat; for kinds without a bit rate the
    // empty combo yields 0.
    if (kind < 0 || kind >= choices_.size())
        return {};
    return formatOf(choices_[kind], cboSampleRate->currentData().toInt(), cboChannels->currentData().toInt(),
                    cboBitRate->currentData().toInt());
}
