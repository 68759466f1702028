/*
 * Runs the modal remove-source dialog over the context's Sources list. Display builds it, fills
 * the list through LoadDetails and runs it. OK goes to cmdOK_Click, which asks for confirmation,
 * then either unloads the last window and lowers the source count in the settings, or clears the
 * chosen source's configuration file name and reloads its settings. In both cases the caller's
 * loadSources runs before the dialog closes.
 */
#include "dialogs/frmRemoveSource.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/IniFile.h"
#include "platform/core/PromptService.h"
#include "shell/api/News4_API.h"
#include "source/frmSource.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {

frmRemoveSource::frmRemoveSource(News4Context& context, std::function<void()> loadSources, QWidget* owner)
    : QDialog(owner), ctx_(context), loadSources_(std::move(loadSources))
{
    setObjectName(QStringLiteral("frmRemoveSource"));
    setWindowTitle(QStringLiteral("Remove Source"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Choose the Source to remove:"), this));
    lstSources = new QListWidget(this);
    lstSources->setObjectName(QStringLiteral("lstSources"));
    layout->addWidget(lstSources);
    auto* buttons = new QHBoxLayout;
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        cmdOK_Click();
    });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmRemoveSource::LoadDetails()
{
    lstSources->clear();
    // Each item keeps its 1-based source number in Qt::UserRole, because its text may be a
    // fallback such as "Source 3" when the window or its configuration has no name.
    for (int n = 1; n <= ctx_.Sources.size(); ++n) {
        const frmSource* source = ctx_.Sources[n - 1].data();
        QString name = source && source->clsSourceConfig ? source->clsSourceConfig->Name : QString();
        if (name.isEmpty())
            name = QStringLiteral("Source %1").arg(n);
        auto* item = new QListWidgetItem(name, lstSources);
        item->setData(Qt::UserRole, n);
    }
    if (lstSources->count() > 0)
        lstSources->setCurrentRow(0);
}

bool frmRemoveSource::cmdOK_Click()
{
    QListWidgetItem* item = lstSources->currentItem();
    // Without a selection or a settings object nothing happens and the dialog stays open.
    if (!item || !ctx_.clsSettings)
        return false;
    const int n = item->data(Qt::UserRole).toInt();
    if (MsgBox(QStringLiteral("Are you sure you want to remove the Source \"") + item->text() + QStringLiteral("\"?"),
               vbQuestion | vbYesNo | vbDefaultButton2)
        != vbYes)
        return false;
    // The stored number is checked against the current list again; a null source is handled in
    // both branches below.
    frmSource* source = n >= 1 && n <= ctx_.Sources.size() ? ctx_.Sources[n - 1].data() : nullptr;
    const int count = ctx_.Sources.size();
    // Only the last entry, while another remains, is dropped. With three sources and the third
    // chosen, its window must unload (a refusal changes nothing), the count becomes 2 and the list
    // is cut to two. Any other choice, the only source included, keeps its slot.
    if (n == count && count > 1) {
        if (source && !source->Unload())
            return false;
        ctx_.clsSettings->NumberSources(static_cast<qint16>(ctx_.clsSettings->NumberSources() - 1));
        ctx_.clsSettings->WriteSettings();
        ctx_.Sources.resize(count - 1);
    } else {
        // Clearing the Filename key in this source's own ini file detaches its configuration, and
        // LoadSettings rereads it in place.
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), QString(),
                                  ctx_.clsSettings->SourceIniFile(static_cast<qint16>(n)));
        if (source)
            source->LoadSettings();
    }
    if (loadSources_)
        loadSources_();
    accept();
    // With one source left, its window and the frame holding it are shown.
    if (ctx_.Sources.size() == 1)
        if (frmSource* left = ctx_.Sources[0].data()) {
            if (QWidget* frame = left->parentWidget())
                frame->show();
            left->show();
        }
    return true;
}

void frmRemoveSource::Display(News4Context& context, std::function<void()> loadSources, QWidget* owner)
{
    frmRemoveSource dialog(context, std::move(loadSources), owner);
    dialog.LoadDetails();
    dialog.exec();
}

} // namespace orvana
