#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;

// Layout rules of the splash window's icon row, in twips.
namespace SplashLayout {
struct Slot
{
    int iconLeft = 0;
    int iconTop = 0;
    int captionLeft = 0;
    int captionTop = 0;
    int captionWidth = 0;
};
constexpr int kClientWidth = 7650;
constexpr int kClientHeight = 5175;
constexpr int kIconSize = 480;
constexpr int kCaptionHeight = 435;
constexpr int kLogoTop = 1440;
int slotWidth(int clientWidth, int count);
// Slot `index` (1-based) of a row of `count` slots.
Slot slot(int clientWidth, int clientHeight, int count, int index);
// The window height for a row of `count` slots (0: no row) below a logo of `logoHeight`.
int windowHeight(int logoHeight, int count);
} // namespace SplashLayout

// The window shown while the program starts and while it opens a News Database: logo, product name,
// version, platform, the current action and a row of step icons. One object per program; members load
// it when it is not loaded; loading never shows it.
class frmSplash : public QWidget
{
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);

    QString LogoFilename;

    void Load();   // builds the window's contents (when not loaded)
    void Unload(); // hides the window and clears its icon row
    bool IsLoaded() const { return loaded_; }

    void SetCurrentAction(const QString& action);
    int NumberIcons() const { return iconCount_; }
    void NumberIcons(int count);
    // Shows picture `iconReference` with `iconDescription` in slot `iconIndex`; ignored outside 1..count.
    void SetIconInfo(int iconIndex, const QString& iconReference, const QString& iconDescription);
    int LastIconChangedIndex() const { return lastIconChanged_; }
    void LastIconChangedIndex(int index) { lastIconChanged_ = index; }
    void Floating(bool onTop);

    // For tests and callers that inspect the window.
    QString CurrentAction() const;
    QString IconReference(int index) const;
    QString IconDescription(int index) const;
    bool IconVisible(int index) const;
    bool ProductNameFaded() const { return productNameFaded_; }

    // The ten step pictures, drawn by the program.
    static QPixmap stepPicture(const QString& key);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void layoutIconRow(int count);
    // Places the status line for its text (see SetCurrentAction).
    void placeStatus();
    void FadeProductName();
    int px(int twips) const;

    bool loaded_ = false;
    bool productNameFaded_ = false;
    bool activatedOnce_ = false;
    int iconCount_ = 0;
    int lastIconChanged_ = 0;
    int logoHeightTwips_ = 2670;
    QLabel* imgLogo_ = nullptr;
    QLabel* lblProductName_ = nullptr;
    QLabel* lblVersion_ = nullptr;
    QLabel* lblCompany_ = nullptr;
    QLabel* lblCopyright_ = nullptr;
    QLabel* lblPlatform_ = nullptr;
    QLabel* lblPlatformSP_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QWidget* picCompany_ = nullptr;
    QVector<QLabel*> icons_;
    QVector<QLabel*> captions_;
    QVector<QString> iconKeys_;
};
