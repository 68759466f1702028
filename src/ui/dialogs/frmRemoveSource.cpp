/*
 * Builds and runs the dialog that removes one capture source from the shared News4Context.
 * LoadDetails fills the combo from ctx_.Sources, giving each entry the source's 1-based number as
 * item data, and keeps the source's name in names_ for the question. cmdOK_Click reads that number
 * back, asks for confirmation, and then either drops the source or blanks its configuration file
 * entry. It then runs the loadSources callback and closes the dialog. Display chains these steps
 * into one modal call.
 */
#include "ui/dialogs/frmRemoveSource.h"

#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "capture/context/News4_API.h"
#include "model/cSettings.h"
#include "ui/source/frmSource.h"
#include "ui/widgets/ControlHelpers.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {

frmRemoveSource::frmRemoveSource(News4Context& context, std::function<void()> loadSources, QWidget* owner)
    : QDialog(owner), ctx_(context), loadSources_(std::move(loadSources))
{
    setObjectName(QStringLiteral("frmRemoveSource"));
    setWindowTitle(QStringLiteral("Remove Source"));
    auto* layout = new QVBoxLayout(this);
    lblRemoveSourceDesc = new QLabel(QStringLiteral("Which Source do you want to remove?"), this);
    lblRemoveSourceDesc->setObjectName(QStringLiteral("lblRemoveSourceDesc"));
    layout->addWidget(lblRemoveSourceDesc);
    comboSources = new QComboBox(this);
    comboSources->setObjectName(QStringLiteral("comboSources"));
    lblRemoveSourceDesc->setBuddy(comboSources);
    layout->addWidget(comboSources);
    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void frmRemoveSource::LoadDetails()
{
    comboSources->clear();
    names_.clear();
    // Numbers follow the position in ctx_.Sources and are 1-based. Empty slots are skipped but
    // still use up their number, so the list can have gaps; for example, filled slots 1 and 3 list
    // as "1: ..." and "3: ...".
    for (int n = 1; n <= ctx_.Sources.size(); ++n) {
        const frmSource* source = ctx_.Sources[n - 1].data();
        if (!source)
            continue;
        const QString name = source->lblSourceName ? source->lblSourceName->text().trimmed() : QString();
        comboSources->addItem(QString::number(n) + QStringLiteral(": ") +
                                  (name.isEmpty() ? QStringLiteral("(no name)") : name),
                              n);
        names_.insert(n, name);
    }
    cmdOK->setEnabled(comboSources->count() > 0);
    if (comboSources->count() > 0)
        comboSources->setCurrentIndex(0);
}

bool frmRemoveSource::cmdOK_Click()
{
    // With no entry chosen or no settings, nothing is done and False is returned.
    if (comboSources->currentIndex() < 0 || !ctx_.clsSettings)
        return false;
    const int n = comboSources->currentData().toInt();
    const QString name = names_.value(n);
    // No is the default button, so pressing Enter does not remove anything.
    if (MsgBox(QStringLiteral("Are you sure you want to remove Source ") + QString::number(n) +
                   (name.isEmpty() ? QStringLiteral(" (it has no name)")
                                   : QStringLiteral(", \"") + name + QStringLiteral("\"")) +
                   QLatin1Char('?'),
               vbQuestion | vbYesNo | vbDefaultButton2) != vbYes)
        return false;
    // The QPointer turns null if the dialog is destroyed during the steps below, and accept is
    // called only while it still exists.
    QPointer<frmRemoveSource> self(this);
    cSettings& settings = *ctx_.clsSettings;
    frmSource* source = n >= 1 && n <= ctx_.Sources.size() ? ctx_.Sources[n - 1].data() : nullptr;
    // Only the highest-numbered source, and only when it is not the sole one, is removed for real.
    // Its window must unload first (a refusal returns False with the dialog open), then the count
    // drops by one, is saved, and the window list is cut to it. For example, with 3 sources,
    // choosing 3 leaves 2, while choosing 2 blanks source 2's Filename and keeps 3.
    if (n == settings.NumberSources() && n > 1) {
        if (source && !source->Unload())
            return false;
        settings.NumberSources(static_cast<qint16>(n - 1));
        settings.WriteSettings();
        if (ctx_.Sources.size() > settings.NumberSources())
            ctx_.Sources.resize(settings.NumberSources());
    } else {
        // The key stays, with nothing after the equals sign.
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), QString(),
                                  settings.SourceIniFile(static_cast<qint16>(n)));
        // Reloading makes the open window reflect the blanked entry.
        if (source)
            source->LoadSettings();
    }
    if (loadSources_)
        loadSources_();
    if (self)
        accept();
    // When only one source is left, its window and the window's parent frame are shown.
    if (settings.NumberSources() == 1 && !ctx_.Sources.isEmpty())
        if (frmSource* left = ctx_.Sources[0].data()) {
            if (QWidget* frame = left->parentWidget())
                frame->show();
            left->show();
        }
    return true;
}

void frmRemoveSource::cmdCancel_Click()
{
    reject();
}

void frmRemoveSource::Display(News4Context& context, std::function<void()> loadSources, QWidget* owner)
{
    frmRemoveSource dialog(context, std::move(loadSources), owner);
    dialog.LoadDetails();
    dialog.exec();
}

} // namespace orvana
