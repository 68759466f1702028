#pragma once

#include "base/core/AudioFormat.h"
#include "services/audio/AudioFormatChoices.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QDialogButtonBox;
class QLabel;

// Installs the audio format chooser (AudioFormat::ChooseFormat) of a program with windows.
void installAudioFormatChooser();

// The audio format chooser: the kind of file, sample rate, channels and (compressed kinds) bit rate,
// offering only what this installation's encoders write.
class AudioFormatDialog : public QDialog
{
    Q_OBJECT
public:
    // Starts from `format`; `typeMask` combines the AudioFileType kinds offered.
    explicit AudioFormatDialog(const orvana::AudioFormat& format, qint32 typeMask = 0x7FFF,
                               QWidget* parent = nullptr);

    // The format chosen in the controls.
    orvana::AudioFormat chosenFormat() const;

    QComboBox* cboKind = nullptr;
    QComboBox* cboSampleRate = nullptr;
    QComboBox* cboChannels = nullptr;
    QComboBox* cboBitRate = nullptr;
    QLabel* lblDescription = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void kindChanged();
    void fillBitRates();
    void showDescription();
    static void select(QComboBox* combo, qint32 value);

    QList<orvana::audio::FormatChoice> choices_;
};
