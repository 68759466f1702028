#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
struct News4Context;

namespace orvana {
class cSourceConfiguration;
}

// The window of one capture source inside the main window: its per-source settings file, its source
// configuration, its row in the News Database's "Sources" table, its status light, and its start and
// close.
//
// Least form until the source window's own issues land: no text or audio is captured yet. Begin arms
// nothing (no ports, no polling timers); the text and audio inputs are shown, not checked; placeholder
// carts are not looked for; the Settings button and the recent-items list do nothing yet.
class frmSource : public QWidget
{
    Q_OBJECT
public:
    explicit frmSource(News4Context& context, QWidget* parent = nullptr);
    ~frmSource() override;

    qint16 SourceNumber = 0;
    QString ConfigurationFileName;
    QString INIFile;
    bool bProcessing = false;
    std::shared_ptr<orvana::cSourceConfiguration> clsSourceConfig;
    qint32 AudioStartCart = 0;
    qint32 AudioEndCart = 0;
    qint32 AudioIndexCart = 0;
    qint32 AudioClearCartCount = 0;
    qint32 LastRecordedCart = 0;

    // The load of the window (after SourceNumber is set): sizes it and loads its settings. Not shown.
    void Form_Load();
    // Loads or reloads the source. True for a configured source; False for a window without a source
    // number or a source without a configuration file.
    bool LoadSettings();
    // Writes [Serial] and [Audio] of the per-source settings file, and creates a missing source
    // configuration file with the defaults. False without a configuration file name or source number.
    bool SaveSettings();
    // Starts what LoadSettings prepared; shows "Running OK" when no problem was found.
    void Begin();
    // The close request. `unloadMode` 0 is the user's own close of this window, which is refused
    // silently; a close from code is refused while the settings load. True when the window may close;
    // it has then saved its settings.
    bool Form_QueryUnload(qint16 unloadMode);
    // Unloads the window from code: the close request with mode 1, then the window goes. False when
    // it was refused.
    bool Unload();

    // Status light: 0 red, 1 yellow, 2 green, with its tooltip text.
    void SetDisplayStatus(qint16 state, const QString& text);
    qint16 DisplayState() const { return displayState_; }
    QString DisplayStatusText() const { return displayText_; }
    bool IsSourceEnabled() const;
    // The source configuration's name as shown, and what the two inputs will do.
    QString SourceNameCaption() const;
    QString TextCaptureCaption() const;
    QString AudioCaptureCaption() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void WriteSourceLog(const QString& text, int indent = 0);
    qint32 priorityCount() const;
    void updateSourceRow();
    qint32 readCart(const QString& key, qint32 defaultValue);

    News4Context& ctx_;
    bool bLoading = false;
    bool bConfigError = false;
    qint16 SoundCard = 0;
    QString CapturePort;
    QString BouncePort;
    qint16 displayState_ = 0;
    QString displayText_;

    QLabel* lblStatusLight = nullptr;
    QLabel* lblSourceName = nullptr;
    QLabel* lblTextCapture = nullptr;
    QLabel* lblAudioCapture = nullptr;
    QLabel* pnlSourceDisabled = nullptr;
    QPushButton* cmdSettings = nullptr;
    QPushButton* cmdRecord = nullptr;
    QTreeWidget* lvwRecentItems = nullptr;
};
