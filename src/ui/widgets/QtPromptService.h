#pragma once

#include "base/core/PromptService.h"

class QWidget;

namespace orvana {

// The prompt service of a program with windows: Qt message and input dialogs, the override cursor.
class QtPromptService : public PromptService
{
public:
    int messageBox(const QString& prompt, int style, const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    std::optional<QString> browseForFolder(const QString& title, const QString& startFolder) override;
    // The locations editor's field (LocationField: the whole path, wrapped) with Browse, OK and Cancel.
    std::optional<QString> folderBox(const QString& prompt, const QString& title,
                                     const QString& currentFolder) override;
    int mousePointer() const override { return pointer_; }
    void setMousePointer(int pointer) override;

private:
    int pointer_ = vbDefault;
};

} // namespace orvana
