/*
 * Builds the startup splash window and the helpers it draws with. A layout namespace computes, in
 * twips, where each slot of the icon row goes and how tall the window is; two painters draw a
 * fallback logo and the step pictures; the window class turns twips into pixels for the screen's
 * dpi. The constructor only picks a logo file; Load creates the labels once, fills in the logo,
 * product name, version, company, platform and status, and centres the window; Unload hides it and
 * empties the row. NumberIcons and SetIconInfo load the window first, then size the row or set one
 * slot. The first show fades the product name from white to dark grey.
 */
#include "ui/shell/frmSplash.h"

#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace SplashLayout {

// Splits the client width, less 120 twips of margin (60 at each side), evenly among the slots and
// rounds to the nearest twip. A count of 0 gives 0, so nothing is divided by zero. Example: a
// width of 7650 and 3 slots give lround(7530 / 3) = 2510.
int slotWidth(int clientWidth, int count)
{
    return count > 0 ? static_cast<int>(std::lround((clientWidth - 120) / static_cast<double>(count))) : 0;
}

// Centres the 480-twip icon inside its slot and puts the caption, 60 twips narrower than the slot,
// under the icon, both just above a 90-twip bottom margin. Example, 3 slots in the 7650-wide
// window, 5830 high: slot 1 gets iconLeft 60 + (2510 − 480) / 2 = 1075, iconTop 5830 − 90 − 480 −
// 435 = 4825, captionWidth 2450, captionLeft 1075 + (480 − 2450) / 2 = 90 and captionTop 5305.
Slot slot(int clientWidth, int clientHeight, int count, int index)
{
    Slot s;
    const int width = slotWidth(clientWidth, count);
    s.iconLeft = (index - 1) * width + 60 + (width - kIconSize) / 2;
    s.iconTop = clientHeight - 90 - kIconSize - kCaptionHeight;
    s.captionWidth = width - 60;
    s.captionLeft = s.iconLeft + (kIconSize - s.captionWidth) / 2;
    s.captionTop = clientHeight - 90 - kCaptionHeight;
    return s;
}

// Adds the logo's top offset, its height and a fixed band below it: 1720 twips when a row is shown
// and 1000 without. With the default logo height of 2670 this gives 5830 or 5110.
int windowHeight(int logoHeight, int count)
{
    return kLogoTop + logoHeight + (count > 0 ? 1720 : 1000);
}

} // namespace SplashLayout

namespace {

// Draws the fallback logo used when no logo file loads: a dark rounded panel on the right with
// five green bars of rising height, and the program's name right-aligned in the left part.
QPixmap builtInLogo()
{
    // The product name stands over the logo's lower left part, so the emblem keeps to the right.
    QPixmap logo(400, 178);
    logo.fill(Qt::white);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRoundedRect(QRectF(288, 48, 108, 126), 14, 14);
    p.setBrush(QColor(60, 170, 70));
    // Bar i starts at x 298 + 19i and is 18 px taller than the one before, and every bar ends on y
    // 164. Bar 0 is 24 px high from y 140; bar 4 is 96 px high from y 68.
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(298 + i * 19, 140 - i * 18, 12, 24 + i * 18));
    p.setPen(QColor(30, 30, 30));
    p.setFont(QFont(QStringLiteral("Sans Serif"), 30, QFont::Bold));
    p.drawText(QRectF(0, 0, 280, 90), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Orvana"));
    return logo;
}

} // namespace

// Turns a step key into a 32×32 picture: a circle with a drawing of the step, filled green when
// the key is a known name followed by "on", white otherwise. "securityon" gives the done padlock
// and "security" the pending one. An unknown key gives a null pixmap, and SetIconInfo takes that
// as no picture.
QPixmap frmSplash::stepPicture(const QString& key)
{
    static const QStringList known = {QStringLiteral("local"), QStringLiteral("security"),
                                      QStringLiteral("playout"), QStringLiteral("validate"),
                                      QStringLiteral("opendatabase")};
    // Both parts are checked: "validateon" is a done validate, while a key such as "xon" is not
    // taken as done and is then rejected by the known-name test below.
    const bool done = key.endsWith(QLatin1String("on")) && known.contains(key.left(key.size() - 2));
    const QString base = done ? key.left(key.size() - 2) : key;
    if (!known.contains(base))
        return {};
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(done ? QColor(40, 180, 60) : Qt::white);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    p.setBrush(Qt::black);
    p.setPen(QPen(Qt::black, 2));
    if (base == QLatin1String("local")) { // a wrench
        p.drawLine(QPointF(10, 22), QPointF(19, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(17, 8, 7, 7));
    } else if (base == QLatin1String("security")) { // a padlock, open when done
        p.drawRect(QRectF(10, 15, 12, 9));
        p.setBrush(Qt::NoBrush);
        // When done, the shackle is drawn 3 px higher, so it stands off the body. The arc spans 0
        // to 180 degrees, given in Qt's sixteenths of a degree.
        p.drawArc(QRectF(12, done ? 5 : 8, 8, 12), 0, 180 * 16);
    } else if (base == QLatin1String("playout")) { // a loudspeaker box
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(10, 7, 12, 18));
        p.drawEllipse(QRectF(13, 15, 6, 6));
    } else if (base == QLatin1String("validate")) { // a magnifying glass
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(9, 8, 10, 10));
        p.drawLine(QPointF(17, 17), QPointF(23, 23));
    } else { // a database column
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(10, 7, 12, 5));
        p.drawLine(QPointF(10, 10), QPointF(10, 23));
        p.drawLine(QPointF(22, 10), QPointF(22, 23));
        p.drawArc(QRectF(10, 20, 12, 5), 180 * 16, 180 * 16);
    }
    return pm;
}

// Builds only the empty white window; no label exists until Load. The logo candidates are tried in
// order: a bitmap named after the executable, then tools.bmp and logo.bmp in the resource folder,
// then those two in its parent folder. The first one that exists is kept in LogoFilename.
frmSplash::frmSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    // The logo file is chosen once, when the window object is created.
    auto& fs = orvana::FileSystemServices::instance();
    const QString folder = orvana::folders::resourceFolder();
    const QString parentFolder = fs.GetParentFolder(folder);
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    const QStringList candidates = {
        folder + QLatin1Char('/') + exe + QStringLiteral(".bmp"), folder + QStringLiteral("/tools.bmp"),
        folder + QStringLiteral("/logo.bmp"), parentFolder + QStringLiteral("/tools.bmp"),
        parentFolder + QStringLiteral("/logo.bmp")};
    for (const QString& c : candidates) {
        // With an empty executable name no candidate is taken, so LogoFilename keeps what it had,
        // and Load draws the built-in logo unless a caller sets a file.
        if (!exe.isEmpty() && fs.FileExists(c)) {
            LogoFilename = c;
            break;
        }
    }
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

// Converts twips to pixels at the widget's logical horizontal dpi, using 96 when Qt reports none.
// 1440 twips make an inch, so at 96 dpi 120 twips give 8 px and 7650 twips give 510.
int frmSplash::px(int twips) const
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

// A second call while loaded returns at once. After Unload the body runs again but reuses the
// labels made the first time, because imgLogo_ is then set. Each run reloads the logo and rewrites
// every text and position.
void frmSplash::Load()
{
    if (loaded_)
        return;
    loaded_ = true;
    if (!imgLogo_) {
        // The company name is drawn in white on a black panel; picCompany_ is later sized to fit
        // the label, so the panel grows with a longer name.
        picCompany_ = new QWidget(this);
        picCompany_->setAutoFillBackground(true);
        QPalette bp = picCompany_->palette();
        bp.setColor(QPalette::Window, Qt::black);
        picCompany_->setPalette(bp);
        lblCompany_ = new QLabel(picCompany_);
        lblCompany_->setStyleSheet(QStringLiteral("color: white; font: bold 18pt;"));
        imgLogo_ = new QLabel(this);
        lblProductName_ = new QLabel(this);
        lblProductName_->setObjectName(QStringLiteral("lblProductName"));
        lblProductName_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        lblVersion_ = new QLabel(this);
        lblVersion_->setObjectName(QStringLiteral("lblVersion"));
        lblVersion_->setStyleSheet(QStringLiteral("font: bold 15.75pt;"));
        lblCopyright_ = new QLabel(this);
        lblCopyright_->setAlignment(Qt::AlignRight);
        lblPlatform_ = new QLabel(this);
        lblPlatform_->setStyleSheet(QStringLiteral("font: bold 12pt;"));
        lblPlatformSP_ = new QLabel(this);
        lblPlatformSP_->setStyleSheet(QStringLiteral("font: bold 9.75pt;"));
        lblStatus_ = new QLabel(QStringLiteral("Loading"), this);
        lblStatus_->setObjectName(QStringLiteral("lblStatus"));
        lblStatus_->setAlignment(Qt::AlignRight);
    }
    // Logo: the chosen file when it still loads, else the built-in picture.
    QPixmap logo;
    // A file that has gone since the constructor ran, or that Qt cannot read, leaves the pixmap
    // null, and the drawn logo is used instead.
    if (!LogoFilename.isEmpty() && QFileInfo::exists(LogoFilename))
        logo.load(LogoFilename);
    if (logo.isNull())
        logo = builtInLogo();
    imgLogo_->setPixmap(logo);
    // Counts 15 twips per logo pixel (1440 / 96) for the layout, so a 400×178 logo is taken as
    // 6000×2670 twips. logoHeightTwips_ keeps the height for windowHeight.
    const int logoW = static_cast<int>(logo.width() * 15);
    logoHeightTwips_ = static_cast<int>(logo.height() * 15);
    // Puts two thirds of the spare width to the left of the logo: with a 6000-twip logo, (7650 −
    // 6000) × 2 / 3 = 1100 twips from the left edge. The logo label itself is sized in pixels, not
    // converted.
    const int logoLeft = (SplashLayout::kClientWidth - logoW) * 2 / 3;
    imgLogo_->setGeometry(px(logoLeft), px(SplashLayout::kLogoTop), logo.width(), logo.height());
    const int nameHeight = 630;
    // The product name's box runs from 120 twips to 1875 twips short of the logo's right edge and
    // ends at the logo's bottom. With the logo above, that is 1100 + 6000 − 1875 = 5225 twips wide
    // and 630 high.
    lblProductName_->setGeometry(px(120), px(SplashLayout::kLogoTop + logoHeightTwips_ - nameHeight),
                                 px(logoLeft + logoW - 1755 - 120), px(nameHeight));
    // Before the first fade the name is white, the colour FadeProductName starts from; once it has
    // faded, a later Load sets it in a fixed grey instead.
    const QColor nameColour = productNameFaded_ ? QColor(64, 64, 64) : QColor(255, 255, 255);
    lblProductName_->setStyleSheet(QStringLiteral("font: bold 26.25pt; color: %1;").arg(nameColour.name()));
    lblProductName_->setText(QStringLiteral("News Capture"));
    // Each dot-separated part goes through toInt, so leading zeros drop and a part that is not a
    // number shows as 0: "4.00.025" becomes "Version 4.0.25".
    const QStringList parts = QStringLiteral(ORVANA_VERSION).split(QLatin1Char('.'));
    QStringList numbers;
    for (const QString& p : parts)
        numbers << QString::number(p.toInt());
    lblVersion_->setText(QStringLiteral("Version ") + numbers.join(QLatin1Char('.')));
    lblVersion_->adjustSize();
    // A version text wider than its designed place stays inside the window.
    lblVersion_->move(std::min(px(5280), px(SplashLayout::kClientWidth - 120) - lblVersion_->width()),
                      px(120));
    const QString company = QCoreApplication::organizationName().isEmpty()
                                ? QStringLiteral("Corvane")
                                : QCoreApplication::organizationName();
    lblCompany_->setText(company + QLatin1Char(' '));
    lblCompany_->adjustSize();
    lblCompany_->move(px(660), px(60));
    // The black panel starts at the window's corner, reaches 120 twips past the label's right end
    // and is 615 twips high, so it follows the name's measured width.
    picCompany_->setGeometry(0, 0, lblCompany_->x() + lblCompany_->width() + px(120), px(615));
    lblCopyright_->setText(QStringLiteral("Copyright \u00A9 ") + company);
    lblCopyright_->setGeometry(px(4500), px(600), px(3045), px(255));
    // The operating system's name and version take the place of the platform and service pack.
    lblPlatform_->setText(QSysInfo::prettyProductName());
    lblPlatform_->adjustSize();
    lblPlatform_->move(px(60), px(660));
    // Only the part of the kernel version before the first comma is kept, after the kernel type.
    lblPlatformSP_->setText(QSysInfo::kernelType() + QLatin1Char(' ') +
                            QSysInfo::kernelVersion().section(QLatin1Char(','), 0, 0));
    lblPlatformSP_->adjustSize();
    lblPlatformSP_->move(px(45), px(960));
    // The status label is placed for its current text ("Loading" on the first load). placeStatus
    // needs lblStatus_ to exist, so it runs after the creation block.
    placeStatus();
    // The row is first laid out for the count it held, then emptied: pictures, keys and caption
    // texts are cleared, the icons are hidden and the window gets its height without a row. That
    // fixed size must be set before the centring below, which reads width() and height().
    layoutIconRow(iconCount_);
    layoutIconRow(0); // a freshly loaded window shows no icons
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// Does nothing unless loaded. The labels survive; only the row is emptied and LastIconChangedIndex
// is reset, and the next Load rewrites every text.
void frmSplash::Unload()
{
    if (!loaded_)
        return;
    hide();
    layoutIconRow(0);
    lastIconChanged_ = 0;
    loaded_ = false;
}

// Sizes the window for a row of count slots and places each slot. Labels for slots not seen before
// are made on demand and kept. icons_, captions_ and iconKeys_ always grow together, so one index
// serves all three. Slots past count are cleared and hidden. A count of 0 clears every slot and
// its caption and shrinks the window.
void frmSplash::layoutIconRow(int count)
{
    const int clientWidth = SplashLayout::kClientWidth;
    if (count > 0) {
        const int height = SplashLayout::windowHeight(logoHeightTwips_, count);
        setFixedSize(px(clientWidth), px(height));
        for (int i = 1; i <= count; ++i) {
            // icons_ holds at most i − 1 labels here, so one new slot is appended for each missing
            // index, and the 1-based i maps to entry i − 1.
            if (icons_.size() < i) {
                auto* icon = new QLabel(this);
                icon->setObjectName(QStringLiteral("imgIcon%1").arg(i));
                auto* caption = new QLabel(this);
                caption->setObjectName(QStringLiteral("lblIconDescription%1").arg(i));
                caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                caption->setWordWrap(true);
                icons_.append(icon);
                captions_.append(caption);
                iconKeys_.append(QString());
            }
            // Slot positions use the height just chosen, so the row stays at the window's bottom
            // whatever the logo's height.
            const SplashLayout::Slot s = SplashLayout::slot(clientWidth, height, count, i);
            icons_[i - 1]->setGeometry(px(s.iconLeft), px(s.iconTop), px(SplashLayout::kIconSize),
                                       px(SplashLayout::kIconSize));
            icons_[i - 1]->setVisible(true);
            captions_[i - 1]->setGeometry(px(s.captionLeft), px(s.captionTop), px(s.captionWidth),
                                          px(SplashLayout::kCaptionHeight));
            captions_[i - 1]->setVisible(true);
        }
        // Shrinking from 5 slots to 3 clears and hides slots 4 and 5; their captions are hidden
        // but keep their text.
        for (int i = count + 1; i <= icons_.size(); ++i) {
            icons_[i - 1]->clear();
            iconKeys_[i - 1].clear();
            icons_[i - 1]->hide();
            captions_[i - 1]->hide();
        }
        iconCount_ = count;
    } else {
        for (int i = 1; i <= icons_.size(); ++i) {
            icons_[i - 1]->clear();
            iconKeys_[i - 1].clear();
            icons_[i - 1]->hide();
            captions_[i - 1]->clear();
        }
        setFixedSize(px(clientWidth), px(SplashLayout::windowHeight(logoHeightTwips_, 0)));
    }
}

// Loads the window if needed. A negative count is taken as 0, which empties the row.
void frmSplash::NumberIcons(int count)
{
    Load();
    layoutIconRow(count < 0 ? 0 : count);
}

// Loads the window if needed, then accepts only a slot within both the current count and the
// labels made. An unknown reference leaves the slot's picture and key as they were, but the
// caption text and LastIconChangedIndex are still set. repaint draws the picture at once, without
// waiting for the event loop.
void frmSplash::SetIconInfo(int iconIndex, const QString& iconReference, const QString& iconDescription)
{
    Load();
    if (iconIndex < 1 || iconIndex > iconCount_ || iconIndex > icons_.size())
        return;
    const QPixmap picture = stepPicture(iconReference);
    if (!picture.isNull()) {
        icons_[iconIndex - 1]->setPixmap(picture);
        iconKeys_[iconIndex - 1] = iconReference;
        icons_[iconIndex - 1]->repaint();
    }
    captions_[iconIndex - 1]->setText(iconDescription);
    lastIconChanged_ = iconIndex;
}

// Sets the text, resizes the label for it through placeStatus, and repaints at once so the text
// shows before control returns to the event loop.
void frmSplash::SetCurrentAction(const QString& action)
{
    Load();
    lblStatus_->setText(action);
    placeStatus();
    lblStatus_->repaint();
}

void frmSplash::placeStatus()
{
    // The status line ends where it was designed to end (it is right-aligned); a text longer than its
    // designed width grows it to the left, as far as the window's left margin.
    const int right = px(4620 + 2895);
    // Takes the text's advance plus 2 px, then keeps the width between the designed 2895 twips and
    // the room from the 120-twip margin to the fixed right edge. At 96 dpi the right edge is
    // px(7515) = 501, so widths run from 193 to 493 px, and a 300 px text starts at x 201.
    const int needed = lblStatus_->fontMetrics().horizontalAdvance(lblStatus_->text()) + 2;
    const int width = std::clamp(needed, px(2895), right - px(120));
    // The height is at least 255 twips and grows to the label's own size hint for a larger font.
    lblStatus_->setGeometry(right - width, px(900), width,
                            std::max(px(255), lblStatus_->sizeHint().height()));
}

// Empty until the first Load creates the status label.
QString frmSplash::CurrentAction() const
{
    return lblStatus_ ? lblStatus_->text() : QString();
}

// Indexes are 1-based. An index out of range, or a slot never given a picture stepPicture knows,
// gives an empty string.
QString frmSplash::IconReference(int index) const
{
    return index >= 1 && index <= iconKeys_.size() ? iconKeys_[index - 1] : QString();
}

QString frmSplash::IconDescription(int index) const
{
    return index >= 1 && index <= captions_.size() ? captions_[index - 1]->text() : QString();
}

// True only for a slot shown by the last layout whose count reached it. isHidden reports the
// label's own flag, so this answers even while the window itself is hidden.
bool frmSplash::IconVisible(int index) const
{
    return index >= 1 && index <= icons_.size() && !icons_[index - 1]->isHidden();
}

// Sets or clears the stay-on-top flag. Qt hides a window whose flags change this way, so a shown
// splash must be shown again by the caller.
void frmSplash::Floating(bool onTop)
{
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

// The first show, and only that one, runs the fade inside the show event. processEvents then lets
// the window paint before control returns to the caller.
void frmSplash::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!activatedOnce_) {
        activatedOnce_ = true;
        FadeProductName();
    }
    QCoreApplication::processEvents();
}

// Returns at once when the name has already faded, or before Load has made the label. The fade
// runs its own loop rather than a timer, so whoever shows the window waits for the whole fade.
void frmSplash::FadeProductName()
{
    if (productNameFaded_ || !lblProductName_)
        return;
    // Each turn lowers every channel still above 43 by 5 and restyles the label: 255, 250, … 45,
    // then 43. That makes 43 restyles, each followed by a 0.01 s pause through DateTimeServices.
    // The loop ends on the first turn that lowers nothing.
    int red = 255;
    int green = 255;
    int blue = 255;
    const int target = 43;
    auto& gs = orvana::GeneralServices::instance();
    for (;;) {
        bool changed = false;
        for (int* c : {&red, &green, &blue}) {
            if (*c > target) {
                *c = gs.MaxLong(target, *c - 5);
                changed = true;
            }
        }
        if (!changed)
            break;
        lblProductName_->setStyleSheet(
            QStringLiteral("font: bold 26.25pt; color: %1;").arg(QColor(red, green, blue).name()));
        orvana::DateTimeServices::instance().Pause(0.01);
    }
    // Marks the fade as done, so it never runs again; a later Load then sets the grey it uses for
    // a faded name.
    productNameFaded_ = true;
}
