/*
 * Plays back scripted answers to message, input and folder prompts, each queue front first, and
 * records every prompt shown so tests can check it. An empty queue falls back to the box's default
 * answer, the given default text, or the start folder.
 */
#include "ScriptedPrompts.h"

namespace orvana::test {

int ScriptedPrompts::messageBox(const QString& prompt, int style, const QString& title)
{
    shown.append(Shown{prompt, style, title});
    if (answers_.empty())
        return defaultAnswer(style);
    const int a = answers_.front();
    answers_.pop_front();
    return a;
}

std::optional<QString> ScriptedPrompts::inputBox(const QString& prompt, const QString&,
                                                 const QString& defaultText)
{
    inputPrompts.append(prompt);
    if (inputs_.empty())
        return defaultText;
    // A nullopt entry stands for Cancel. The text is copied out before pop_front, which destroys
    // the entry.
    const bool typed = inputs_.front().has_value();
    const QString text = typed ? *inputs_.front() : QString();
    inputs_.pop_front();
    if (!typed)
        return std::nullopt;
    return text;
}

std::optional<QString> ScriptedPrompts::browseForFolder(const QString& title, const QString& startFolder)
{
    // The start folder goes in the prompt field and style is 0.
    folderDialogs.append(Shown{startFolder, 0, title});
    if (folders_.empty())
        return startFolder;
    const bool chosen = folders_.front().has_value();
    const QString folder = chosen ? *folders_.front() : QString();
    folders_.pop_front();
    if (!chosen)
        return std::nullopt;
    return folder;
}

} // namespace orvana::test
