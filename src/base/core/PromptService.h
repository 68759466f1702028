#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvana {

// Message box styles and answers, with the values the program's message boxes have always used.
enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbAbortRetryIgnore = 2,
    vbYesNoCancel = 3,
    vbYesNo = 4,
    vbRetryCancel = 5,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton1 = 0,
    vbDefaultButton2 = 256,
    vbDefaultButton3 = 512,
};
enum MsgBoxResult : int {
    vbOK = 1,
    vbCancel = 2,
    vbAbort = 3,
    vbRetry = 4,
    vbIgnore = 5,
    vbYes = 6,
    vbNo = 7
};

// Mouse pointers the program sets on the screen.
enum MousePointer : int { vbDefault = 0, vbArrow = 1, vbHourglass = 11 };

// Every question the program puts to the person at the station goes through this service: the GUI
// shows dialogs, tests install a scripted one that answers and records. GUI-free code reaches it only
// through this interface.
class PromptService
{
public:
    virtual ~PromptService() = default;

    // A message box; `style` combines buttons, icon and default button. Returns the button pressed.
    virtual int messageBox(const QString& prompt, int style, const QString& title) = 0;
    // A one-line text entry; nullopt when cancelled.
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText) = 0;
    // A folder dialog titled `title` that opens at `startFolder` (or the nearest folder above it that
    // exists); the chosen folder's path, nullopt when cancelled. A service that cannot show one
    // chooses nothing.
    virtual std::optional<QString> browseForFolder(const QString& title, const QString& startFolder)
    {
        (void)title;
        (void)startFolder;
        return std::nullopt;
    }
    // Asks for a folder's path in a field that shows a whole path, beside a Browse button: the path,
    // nullopt when cancelled. A service without such a field asks with inputBox.
    virtual std::optional<QString> folderBox(const QString& prompt, const QString& title,
                                             const QString& currentFolder)
    {
        return inputBox(prompt, title, currentFolder);
    }
    virtual int mousePointer() const = 0;
    virtual void setMousePointer(int pointer) = 0;
};

// The process's prompt service. Until one is installed, a headless one answers every box with its
// default button, never waits and writes the text to standard error.
PromptService& prompts();
// Installs a service (the caller keeps ownership; pass nullptr to go back to the headless one).
void setPromptService(PromptService* service);

// A program that the system is stopping asks nobody: from now on, until a service is installed again,
// every box is answered at once with its cancelling answer (see cancellingAnswer) and every input box
// as cancelled, without being shown; `report` receives each prompt's text and the answer given.
void stopAskingPeople(std::function<void(const QString& prompt, int answer)> report);
bool askingPeople();
// True when the prompts reach somebody who answers: a service is installed and the program is not being
// stopped. An unattended run (none installed: the headless service answers with the default buttons)
// gives False; a choice that has no default answer cannot be made there.
bool somebodyAnswers();

// The answer of a box closed without a choice: Cancel or No where the box has one, else its first button.
int cancellingAnswer(int style);

// The program's title, used as the caption of message boxes.
QString programTitle();
void setProgramTitle(const QString& title);

// VB-style message box through the process's prompt service; an empty title gives the program's title.
int MsgBox(const QString& prompt, int style = vbOKOnly, const QString& title = {});

// Restores the mouse pointer when it leaves scope.
class MousePointerGuard
{
public:
    explicit MousePointerGuard(int pointer);
    ~MousePointerGuard();
    MousePointerGuard(const MousePointerGuard&) = delete;
    MousePointerGuard& operator=(const MousePointerGuard&) = delete;

private:
    int previous_;
};

// The default button that a box of this style offers.
int defaultAnswer(int style);

} // namespace orvana
