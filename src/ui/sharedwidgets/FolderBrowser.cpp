/*
 * A Qt dialog that lets the user pick a folder from a tree built by QFileSystemModel, with an
 * optional edit box. It reports to a callback routine through BFFM_ messages: initialised,
 * selection changed, and validation failed. BrowseForFolder normalises the flags and stores the
 * start folder in BrowseStartFolder. The default callback, BrowseFolderCallback, reads that folder
 * on initialisation and selects it. On OK the typed or selected folder must exist; with validation
 * the callback may create it or keep the dialog open.
 */
#include "ui/sharedwidgets/FolderBrowser.h"

#include "base/core/FileSystemServices.h"
#include "base/core/FolderDefaults.h"
#include "base/core/PromptService.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace cvGeneral {

// This global is read by BrowseFolderCallback on initialisation, and every BrowseForFolder call
// overwrites it.
QString BrowseStartFolder;

namespace {
QString cleanFolder(const QString& path)
{
    // An empty path stays empty instead of becoming the current folder. A relative path is
    // resolved against the current folder and cleaned of "." and "..".
    return path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}
} // namespace

FolderBrowserDialog::FolderBrowserDialog(QWidget* owner, const QString& title, qint32 flags,
                                         BrowseCallbackRoutine callback, qintptr callbackData)
    : QDialog(owner), flags_(flags), callback_(callback), data_(callbackData)
{
    setObjectName(QStringLiteral("frmBrowseForFolder"));
    setWindowTitle(QStringLiteral("Browse For Folder"));

    lblTitle = new QLabel(title, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setWordWrap(true);

    model_ = new QFileSystemModel(this);
    // The tree shows folders and drives only, without "." and "..".
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QDir::rootPath());

    tvwFolders = new QTreeView(this);
    tvwFolders->setObjectName(QStringLiteral("tvwFolders"));
    tvwFolders->setAccessibleName(QStringLiteral("Folders"));
    tvwFolders->setModel(model_);
    tvwFolders->setHeaderHidden(true);
    // Only the name column stays visible.
    for (int column = 1; column < model_->columnCount(); ++column)
        tvwFolders->hideColumn(column);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));

    txtFolder = new QLineEdit(this);
    txtFolder->setObjectName(QStringLiteral("txtFolder"));
    txtFolder->setAccessibleName(QStringLiteral("Folder"));
    txtFolder->setVisible((flags_ & BIF_EDITBOX) != 0);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(lblStatus);
    layout->addWidget(tvwFolders, 1);
    layout->addWidget(txtFolder);
    layout->addLayout(buttons);

    connect(tvwFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { onCurrentChanged(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FolderBrowserDialog::setSelection(const QString& path)
{
    const QString folder = cleanFolder(path);
    // The flag stops onCurrentChanged so that the callback is told once, below, with the cleaned
    // requested path instead of the model's.
    settingSelection_ = true;
    const QModelIndex index = model_->index(folder);
    if (index.isValid()) {
        tvwFolders->setCurrentIndex(index);
        tvwFolders->scrollTo(index);
    }
    settingSelection_ = false;
    selected_ = folder;
    txtFolder->setText(folder);
    if (callback_)
        callback_(this, BFFM_SELCHANGED, QFileInfo(folder).isDir() ? folder : QString(), data_);
}

void FolderBrowserDialog::setStatusText(const QString& text)
{
    lblStatus->setText(text);
}

QString FolderBrowserDialog::statusText() const
{
    return lblStatus->text();
}

void FolderBrowserDialog::notifyInitialised()
{
    if (callback_)
        callback_(this, BFFM_INITIALIZED, QString(), data_);
}

void FolderBrowserDialog::onCurrentChanged()
{
    // This skips the selection changes that setSelection makes itself.
    if (settingSelection_)
        return;
    selected_ = cleanFolder(model_->filePath(tvwFolders->currentIndex()));
    txtFolder->setText(selected_);
    if (callback_)
        callback_(this, BFFM_SELCHANGED, selected_, data_);
}

QString FolderBrowserDialog::typedPath() const
{
    const QString typed = txtFolder->text().trimmed();
    if (typed.isEmpty())
        return {};
    // A relative name means a folder below the selected one, where the dialog shows it.
    const QString base = selected_.isEmpty() ? orvana::FolderDefaults::DefaultBrowseFolder() : selected_;
    // A relative name is joined to the base: "docs" under /home/u gives /home/u/docs. An absolute
    // name stays as typed, only cleaned.
    return QDir::cleanPath(QDir(base).absoluteFilePath(typed));
}

void FolderBrowserDialog::onOk()
{
    QString folder = selected_;
    // The edit box is read only when the dialog has one, and an empty edit box keeps the tree's
    // selection.
    if ((flags_ & BIF_EDITBOX) != 0) {
        const QString typed = typedPath();
        if (!typed.isEmpty())
            folder = typed;
    }
    if (!QFileInfo(folder).isDir()) {
        // Without BIF_VALIDATE, or with no folder at all, a missing folder closes the dialog as if
        // Cancel had been pressed.
        if ((flags_ & BIF_VALIDATE) == 0 || folder.isEmpty()) {
            chosen_.clear();
            reject();
            return;
        }
        if (callback_ && callback_(this, BFFM_VALIDATEFAILED, folder, data_) != 0)
            return; // the routine keeps the dialog open
        // The callback may have created the folder, so its existence is checked again.
        if (!QFileInfo(folder).isDir()) {
            chosen_.clear();
            reject();
            return;
        }
    }
    chosen_ = folder;
    accept();
}

QString BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder, qint32 flags,
                        BrowseCallbackRoutine callback)
{
    // -1 asks for the default flags, and an edit box always brings validation with it.
    // BIF_RETURNONLYFSDIRS is added, but the dialog reads only BIF_EDITBOX and BIF_VALIDATE.
    if (flags == -1)
        flags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    if ((flags & BIF_EDITBOX) != 0)
        flags |= BIF_VALIDATE;
    flags |= BIF_RETURNONLYFSDIRS;

    BrowseStartFolder = startFolder;
    if (callback == nullptr)
        callback = &BrowseFolderCallback;

    // The callback data is always 0 here.
    FolderBrowserDialog dialog(owner, title, flags, callback, 0);
    // The callback is told before exec, so the start folder is already selected when the dialog
    // shows.
    dialog.notifyInitialised();
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // The root of the file system reads "/"; there are no drive letters to trim.
    return dialog.chosenFolder();
}

qint32 BrowseFolderCallback(FolderBrowserDialog* window, quint32 message, const QString& parameter, qintptr)
{
    if (window == nullptr)
        return 0;
    switch (message) {
    case BFFM_INITIALIZED:
        window->setSelection(BrowseStartFolder.isEmpty() ? orvana::FolderDefaults::DefaultBrowseFolder()
                                                         : BrowseStartFolder);
        return 0;
    case BFFM_SELCHANGED:
        if (!parameter.isEmpty())
            window->setStatusText(parameter);
        return 0;
    case BFFM_VALIDATEFAILED: {
        // Only the part before the first NUL character is used; a string without one is used
        // whole.
        const QString typed = parameter.section(QChar(0), 0, 0);
        const int answer =
            orvana::MsgBox(QStringLiteral("The folder '") + typed +
                               QStringLiteral("' cannot be found\n\nDo you want it to be created for you?"),
                           orvana::vbQuestion | orvana::vbYesNo);
        // Returning 1 keeps the dialog open. After creating and selecting the folder, 0 lets onOk
        // check again and accept.
        if (answer != orvana::vbYes)
            return 1;
        if (!orvana::FileSystemServices::instance().CreateFolder(typed))
            return 1;
        window->setSelection(typed);
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace cvGeneral
