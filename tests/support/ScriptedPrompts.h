#pragma once

#include "base/core/PromptService.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace orvana::test {

// A prompt service for tests: answers from a script (the box's default when the script is empty) and
// records every box it was shown.
class ScriptedPrompts : public PromptService
{
public:
    struct Shown
    {
        QString prompt;
        int style = 0;
        QString title;
    };

    void answer(int result) { answers_.push_back(result); }
    void type(std::optional<QString> text) { inputs_.push_back(std::move(text)); }
    // The next folder dialog's answer: a folder, or nullopt for Cancel.
    void chooseFolder(std::optional<QString> folder) { folders_.push_back(std::move(folder)); }

    int messageBox(const QString& prompt, int style, const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    // Records the dialog's title and start folder; answers from the script, or OK on the start folder.
    std::optional<QString> browseForFolder(const QString& title, const QString& startFolder) override;
    int mousePointer() const override { return pointer_; }
    void setMousePointer(int pointer) override
    {
        pointer_ = pointer;
        pointerHistory.append(pointer);
    }

    QList<Shown> shown;
    QStringList inputPrompts;
    QList<Shown> folderDialogs; // title and, as prompt, the start folder
    QList<int> pointerHistory;

private:
    std::deque<int> answers_;
    std::deque<std::optional<QString>> inputs_;
    std::deque<std::optional<QString>> folders_;
    int pointer_ = vbDefault;
};

// The scripted service installed for the running test (fresh for every test).
ScriptedPrompts& prompts();

} // namespace orvana::test
