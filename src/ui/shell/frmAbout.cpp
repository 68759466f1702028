/*
 * Builds and runs the About dialog. The constructor lays out the labels, link labels and buttons;
 * Form_Load fills in the texts and the logo; Display shows the box modally. Clicks on the logo and
 * on the two link labels reach the handlers through the dialog's event filter, because QLabel has
 * no click signal. A logo file found at construction is loaded only in Form_Load, and the painted
 * logo stays if that fails. The logo's sound is created on the first click and is stopped both on
 * close and when the dialog finishes, so Escape silences it too.
 */
#include "ui/shell/frmAbout.h"

#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/PromptService.h"
#include "ui/shell/frmSystemInfo.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSoundEffect>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace orvana;

namespace {
const QString kProductName = QStringLiteral("Orvana News Capture");
const QString kLegalCopyright = QStringLiteral("\u00A9 Corvane");
const QString kSupportWeb = QStringLiteral("https://support.corvane.example/");
const QString kSupportEmail = QStringLiteral("support@corvane.example");
const QString kDisclaimer = QStringLiteral(
    "Warning: this computer program is protected by copyright law and international treaties. Unauthorised "
    "reproduction or distribution of this program, or any portion of it, may result in severe civil and "
    "criminal penalties, and will be prosecuted to the maximum extent possible under the law.");

// Paints the fallback logo: a dark rounded square with five green bars rising from left to right.
// Bar i starts at x = 14 + 15i with its top at 70 − 12i and a height of 14 + 12i, so every bar
// ends at y = 84.
QPixmap builtInLogo()
{
    QPixmap logo(96, 96);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRoundedRect(QRectF(4, 4, 88, 88), 12, 12);
    p.setBrush(QColor(60, 170, 70));
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(14 + i * 15, 70 - i * 12, 10, 14 + i * 12));
    return logo;
}

// Reads each dot-separated part as an integer, which drops leading zeros: "4.00.025" becomes
// "4.0.25". A part that is not a number becomes 0, since QString::toInt returns 0 on failure.
QString versionNumbers()
{
    QStringList numbers;
    for (const QString& part : QStringLiteral(ORVANA_VERSION).split(QLatin1Char('.')))
        numbers << QString::number(part.toInt());
    return numbers.join(QLatin1Char('.'));
}

// Only makes the label look like a link. It reacts to clicks only because the caller also installs
// the dialog as its event filter.
QLabel* link(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    QFont f = label->font();
    f.setUnderline(true);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: #1a4fb0;"));
    return label;
}
} // namespace

frmAbout::frmAbout(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmAbout"));
    // Form_Initialize: a logo file beside the program replaces the built-in one.
    const QString logo = folders::resourceFolder() + QStringLiteral("/about.bmp");
    // Only the path is kept here; Form_Load loads the picture later.
    if (FileSystemServices::instance().FileExists(logo))
        LogoFilename = logo;

    picLogo = new QLabel(this);
    picLogo->setObjectName(QStringLiteral("picLogo"));
    picLogo->setPixmap(builtInLogo());
    // Installing the dialog as the filter routes this label's mouse releases to eventFilter, which
    // calls picLogo_Click.
    picLogo->installEventFilter(this);
    lblProductNameDesc = new QLabel(this);
    lblProductNameDesc->setObjectName(QStringLiteral("lblProductNameDesc"));
    QFont big = lblProductNameDesc->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    lblProductNameDesc->setFont(big);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblCopyright = new QLabel(this);
    lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
    lblDisclaimer = new QLabel(kDisclaimer, this);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setWordWrap(true);
    lblSupportDesc = new QLabel(QStringLiteral("Support Website:"), this);
    lblSupportDesc->setObjectName(QStringLiteral("lblSupportDesc"));
    lblSupportWeb = link(QStringLiteral("lblSupportWeb"), kSupportWeb, this);
    lblSupportWeb->installEventFilter(this);
    lblSupportEmailDesc = new QLabel(QStringLiteral("Support e-mail:"), this);
    lblSupportEmailDesc->setObjectName(QStringLiteral("lblSupportEmailDesc"));
    lblSupportEmail = link(QStringLiteral("lblSupportEmail"), kSupportEmail, this);
    lblSupportEmail->installEventFilter(this);
    cmdSysInfo = new QPushButton(QStringLiteral("System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
    // Escape ends the box without a close event: the sound stops here as well.
    connect(this, &QDialog::finished, this, [this] {
        if (sound_)
            sound_->stop();
    });

    auto* grid = new QGridLayout(this);
    grid->addWidget(picLogo, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(lblProductNameDesc, 0, 1, 1, 2);
    grid->addWidget(lblVersion, 1, 1, 1, 2);
    grid->addWidget(lblCopyright, 2, 1, 1, 2);
    grid->addWidget(lblDisclaimer, 3, 0, 1, 3);
    grid->addWidget(lblSupportDesc, 4, 0);
    grid->addWidget(lblSupportWeb, 4, 1, 1, 2);
    grid->addWidget(lblSupportEmailDesc, 5, 0);
    grid->addWidget(lblSupportEmail, 5, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSysInfo);
    buttons->addWidget(cmdOK);
    grid->addLayout(buttons, 6, 0, 1, 3);
    setMinimumWidth(480);
}

frmAbout::~frmAbout() = default;

QString frmAbout::SoundFile()
{
    // completeBaseName drops only the last suffix, so "capture.exe" gives "capture.abt" in the
    // resource folder.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return folders::resourceFolder() + QLatin1Char('/') + exe + QStringLiteral(".abt");
}

bool frmAbout::HasSound() const
{
    // A sound file of zero length counts as no sound.
    return FileSystemServices::instance().GetFileLength(SoundFile()) > 0;
}

QString frmAbout::VersionCaption(const QString& version, const QString& programFile)
{
    QString text = QStringLiteral("Version ") + version;
    const QFileInfo program(programFile);
    // The build date is the program file's last-modified time. An empty or non-file path gives
    // just "Version 4.0.25".
    if (!programFile.isEmpty() && program.isFile())
        text += QStringLiteral(" (Build Date: ") +
                DateTimeServices::FormatGeneralDate(program.lastModified()) + QLatin1Char(')');
    return text;
}

void frmAbout::Form_Load()
{
    if (!LogoFilename.isEmpty() && QFileInfo::exists(LogoFilename)) {
        QPixmap picture;
        if (picture.load(LogoFilename))
            picLogo->setPixmap(picture); // a picture that cannot be loaded leaves the built-in one
    }
    setWindowTitle(QStringLiteral("About ") + kProductName);
    lblProductNameDesc->setText(kProductName);
    lblVersion->setText(VersionCaption(versionNumbers(), QCoreApplication::applicationFilePath()));
    lblCopyright->setText(QStringLiteral("Copyright ") + kLegalCopyright);
    // The hand pointer appears only when a sound exists at load time. A click checks HasSound
    // again, so a file removed later just does nothing.
    picLogo->setCursor(HasSound() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void frmAbout::StartSysInfo()
{
    frmSystemInfo::Display(kProductName + QLatin1Char(' ') + versionNumbers(), StationFolders, this);
}

void frmAbout::cmdOK_Click()
{
    close();
}

void frmAbout::lblSupportEmail_Click()
{
    MousePointerGuard hourglass(vbHourglass);
    QUrl url(QStringLiteral("mailto:") + lblSupportEmail->text());
    QUrlQuery query;
    // The subject is the product name plus the whole version label, build date included, so
    // support sees exactly what the box showed.
    query.addQueryItem(QStringLiteral("subject"), kProductName + QLatin1Char(' ') + lblVersion->text());
    url.setQuery(query);
    QDesktopServices::openUrl(url); // a failure is not reported
}

void frmAbout::lblSupportWeb_Click()
{
    MousePointerGuard hourglass(vbHourglass);
    QDesktopServices::openUrl(QUrl(lblSupportWeb->text()));
}

void frmAbout::picLogo_Click()
{
    if (!HasSound())
        return;
    // The effect is created once, with the dialog as its parent, and replayed on later clicks; it
    // is deleted with the dialog.
    if (!sound_) {
        sound_ = new QSoundEffect(this);
        sound_->setSource(QUrl::fromLocalFile(SoundFile()));
    }
    sound_->play(); // a sound that cannot be played stays silent
}

void frmAbout::closeEvent(QCloseEvent* event)
{
    if (sound_)
        sound_->stop();
    QDialog::closeEvent(event);
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Clicks are taken on release. Exceptions from the handlers are swallowed, and the event
    // always goes on to the base filter, so the labels still get it.
    if (event->type() == QEvent::MouseButtonRelease) {
        try {
            if (watched == picLogo)
                picLogo_Click();
            else if (watched == lblSupportEmail)
                lblSupportEmail_Click();
            else if (watched == lblSupportWeb)
                lblSupportWeb_Click();
        } catch (...) {
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmAbout::Display(QWidget* owner, const QList<statistics::StationFolder>& stationFolders)
{
    // The dialog lives on the stack for the length of exec. StationFolders must be set before
    // exec, because the System Info button reads them when clicked.
    frmAbout about(owner);
    about.StationFolders = stationFolders;
    about.Form_Load();
    about.exec();
}
