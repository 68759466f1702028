/*
 * Two modal dialogs for the News Database and the hooks that install them. The settings dialog
 * fills its controls from a NewsDatabaseSettingsForm read from the database's settings; its OK
 * reads the form again, copies the controls into it, then either refuses with the form's own
 * message or writes the form back. The chooser lists the databases it is given, starting on the
 * suggested one, and gives the chosen name. installNewsDatabaseDialogs hands both dialogs to
 * NewsDatabase and NewsDatabases as callbacks, each run with exec over the active window.
 */
#include "ui/newsdbdialogs/NewsDatabaseDialogs.h"

#include "base/core/PromptService.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsDatabaseSettingsForm.h"
#include "ui/widgets/ControlHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvana {
namespace {

using ControlHelpers::named;

// A number box accepts only whole numbers from 0 to `highest` and selects its text on focus. An
// empty box reads as 0 on OK, since toInt gives 0 for it.
QLineEdit* numberBox(QWidget* parent, const char* name, qint32 value, qint32 highest)
{
    auto* box = named(new QLineEdit(QString::number(value), parent), name);
    box->setValidator(new QIntValidator(0, highest, box));
    ControlHelpers::SelectAllOnFocus(box);
    return box;
}

} // namespace

frmNewsDatabaseSettings::frmNewsDatabaseSettings(NewsDatabase& database, QWidget* parent)
    : QDialog(parent), database_(database)
{
    setObjectName(QStringLiteral("frmNewsDatabaseSettings"));
    QString title = QStringLiteral("News Database Settings");
    // The title adds the database's own title when its info is at hand.
    if (const auto info = database.DatabaseInfo_get())
        title += QStringLiteral(" - ") + info->Title_get();
    setWindowTitle(title);
    const NewsDatabaseSettingsForm form = NewsDatabaseSettingsForm::read(*database.Settings_get());
    auto* layout = new QVBoxLayout(this);

    auto* mail = new QGroupBox(QStringLiteral("E-mail"), this);
    auto* mailForm = new QFormLayout(mail);
    chkEmailEnabled = named(new QCheckBox(QStringLiteral("Send e-mails through this SMTP server:"), mail),
                            "chkEmailEnabled");
    chkEmailEnabled->setChecked(form.EmailEnabled);
    txtSmtpServer = named(new QLineEdit(form.SmtpServer, mail), "txtSmtpServer");
    chkSmtpAuthentication =
        named(new QCheckBox(QStringLiteral("The server needs a user name and password"), mail),
              "chkSmtpAuthentication");
    chkSmtpAuthentication->setChecked(form.SmtpAuthentication);
    txtSmtpUserName = named(new QLineEdit(form.SmtpUserName, mail), "txtSmtpUserName");
    // The stored password is never put in the box; the placeholder only tells whether one is
    // stored.
    txtSmtpPassword = named(new QLineEdit(mail), "txtSmtpPassword");
    txtSmtpPassword->setEchoMode(QLineEdit::Password);
    txtSmtpPassword->setPlaceholderText(form.HasSmtpPassword ? QStringLiteral("(stored - type to replace it)")
                                                             : QString());
    mailForm->addRow(chkEmailEnabled);
    mailForm->addRow(QStringLiteral("SMTP server:"), txtSmtpServer);
    mailForm->addRow(chkSmtpAuthentication);
    mailForm->addRow(QStringLiteral("User name:"), txtSmtpUserName);
    mailForm->addRow(QStringLiteral("Password:"), txtSmtpPassword);
    layout->addWidget(mail);

    auto* other = new QGroupBox(QStringLiteral("Stories and logs"), this);
    auto* otherForm = new QFormLayout(other);
    txtMaxImageWidth = numberBox(other, "txtMaxImageWidth", form.MaxImageWidth, 100000);
    txtMaxImageHeight = numberBox(other, "txtMaxImageHeight", form.MaxImageHeight, 100000);
    txtLogDays = numberBox(other, "txtLogDays", form.HousekeepingLogDays, 36500);
    lblCaptureRange = named(new QLabel(other), "lblCaptureRange");
    // The range is shown when either end is above 0: 0 and 0 gives "None recorded", while 5 and 0
    // gives "5 to 0".
    lblCaptureRange->setText(form.CaptureRangeStart > 0 || form.CaptureRangeEnd > 0
                                 ? QString::number(form.CaptureRangeStart) + QStringLiteral(" to ") +
                                       QString::number(form.CaptureRangeEnd)
                                 : QStringLiteral("None recorded"));
    otherForm->addRow(QStringLiteral("Largest image width (pixels, 0 = no limit):"), txtMaxImageWidth);
    otherForm->addRow(QStringLiteral("Largest image height (pixels, 0 = no limit):"), txtMaxImageHeight);
    otherForm->addRow(QStringLiteral("Days the logs are kept (0 = for ever):"), txtLogDays);
    otherForm->addRow(QStringLiteral("Capture cart range (kept up to date by the capture program):"),
                      lblCaptureRange);
    layout->addWidget(other);

    auto* buttons = new QDialogButtonBox(this);
    cmdOK = named(buttons->addButton(QDialogButtonBox::Ok), "cmdOK");
    cmdCancel = named(buttons->addButton(QDialogButtonBox::Cancel), "cmdCancel");
    layout->addWidget(buttons);

    connect(chkEmailEnabled, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(chkSmtpAuthentication, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the boxes to match the stored check boxes before the dialog shows.
    updateEnabled();
}

void frmNewsDatabaseSettings::updateEnabled()
{
    // The server box needs mail on, and the user name and password need both mail and
    // authentication on. With mail on and authentication off, only the server box is usable.
    const bool mail = chkEmailEnabled->isChecked();
    const bool login = mail && chkSmtpAuthentication->isChecked();
    ControlHelpers::SetDependentBox(txtSmtpServer, mail);
    chkSmtpAuthentication->setEnabled(mail);
    ControlHelpers::SetDependentBox(txtSmtpUserName, login);
    ControlHelpers::SetDependentBox(txtSmtpPassword, login);
}

void frmNewsDatabaseSettings::cmdOK_Click()
{
    // The form is read afresh, so any setting without a control here goes back as stored.
    NewsDatabaseSettingsForm form = NewsDatabaseSettingsForm::read(*database_.Settings_get());
    form.EmailEnabled = chkEmailEnabled->isChecked();
    form.SmtpServer = txtSmtpServer->text();
    form.SmtpAuthentication = chkSmtpAuthentication->isChecked();
    form.SmtpUserName = txtSmtpUserName->text();
    // The password is replaced only when something was typed; an untouched box keeps the stored
    // one.
    if (txtSmtpPassword->isModified())
        form.NewSmtpPassword = txtSmtpPassword->text();
    form.MaxImageWidth = txtMaxImageWidth->text().toInt();
    form.MaxImageHeight = txtMaxImageHeight->text().toInt();
    form.HousekeepingLogDays = txtLogDays->text().toInt();
    const QString refusal = form.refusal();
    // A non-empty refusal keeps the dialog open with its message, and nothing is written.
    if (!refusal.isEmpty()) {
        MsgBox(refusal, vbExclamation);
        return;
    }
    if (!form.write(*database_.Settings_get())) {
        MsgBox(
            QStringLiteral("The News Database settings could not be saved. Check that the News Database is "
                           "open and can be written to, then try again."),
            vbExclamation);
        return;
    }
    // Saved is set only after a write that worked; Cancel leaves it untouched.
    Saved = true;
    accept();
}

frmChooseDatabase::frmChooseDatabase(const QList<DatabaseInfoPtr>& databases, const QString& suggestedName,
                                     QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmChooseDatabase"));
    setWindowTitle(QStringLiteral("Choose News Database"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("Choose the News Database to open:"), this);
    layout->addWidget(prompt);
    lvwDatabases = named(new QTreeWidget(this), "lvwDatabases");
    prompt->setBuddy(lvwDatabases);
    lvwDatabases->setAccessibleName(QStringLiteral("News Databases"));
    lvwDatabases->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Title")});
    lvwDatabases->setRootIsDecorated(false);
    lvwDatabases->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Empty entries are skipped. The first row becomes current, and then any row whose name
    // matches the suggested one, ignoring case, takes its place. With A, B, b and suggested b, the
    // last b is chosen; with no match, A is chosen.
    for (const DatabaseInfoPtr& info : databases) {
        if (!info)
            continue;
        auto* item = new QTreeWidgetItem(lvwDatabases, {info->DatabaseName_get(), info->Title_get()});
        if (info->DatabaseName_get().compare(suggestedName, Qt::CaseInsensitive) == 0 ||
            lvwDatabases->currentItem() == nullptr)
            lvwDatabases->setCurrentItem(item);
    }
    // Every name and title shows whole: the list is as wide as its columns need, beside a scroll bar.
    const QAbstractItemView* view = lvwDatabases;
    // Each column counts at its content's width or its header's width, whichever is larger, and
    // the frame on both sides plus a scroll bar's width are added.
    int columnsWidth = 0;
    for (int column = 0; column < lvwDatabases->columnCount(); ++column)
        columnsWidth +=
            std::max(view->sizeHintForColumn(column), lvwDatabases->header()->sectionSizeHint(column));
    int listWidth =
        columnsWidth + 2 * lvwDatabases->frameWidth() + lvwDatabases->verticalScrollBar()->sizeHint().width();
    // Beyond the screen the list scrolls sideways instead.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        listWidth = std::min(listWidth, screen->availableGeometry().width() * 9 / 10);
    lvwDatabases->setMinimumWidth(listWidth);
    layout->addWidget(lvwDatabases);
    auto* buttons = new QDialogButtonBox(this);
    cmdOK = named(buttons->addButton(QDialogButtonBox::Ok), "cmdOK");
    cmdCancel = named(buttons->addButton(QDialogButtonBox::Cancel), "cmdCancel");
    layout->addWidget(buttons);
    // With no database listed, only Cancel can close the dialog.
    cmdOK->setEnabled(lvwDatabases->currentItem() != nullptr);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A double-click accepts with the row that is current.
    connect(lvwDatabases, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
}

QString frmChooseDatabase::ChosenName() const
{
    // Empty after Cancel or when there is no row; otherwise the name column of the current row.
    if (result() != QDialog::Accepted || lvwDatabases->currentItem() == nullptr)
        return {};
    return lvwDatabases->currentItem()->text(0);
}

void installNewsDatabaseDialogs()
{
    // The settings hook runs the dialog in its own event loop and reports whether the settings
    // were saved.
    NewsDatabase::setSettingsDialog([](NewsDatabase& database) {
        frmNewsDatabaseSettings dialog(database, QApplication::activeWindow());
        dialog.exec();
        return dialog.Saved;
    });
    // The chooser hook gives the chosen name, or an empty one when nothing was chosen.
    NewsDatabases::setChooser([](const QList<DatabaseInfoPtr>& databases, const QString& suggestedName) {
        frmChooseDatabase dialog(databases, suggestedName, QApplication::activeWindow());
        dialog.exec();
        return dialog.ChosenName();
    });
}

} // namespace orvana
