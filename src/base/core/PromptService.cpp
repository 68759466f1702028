/*
 * Holds the process's prompt service and chooses, on each call, which implementation answers: the
 * unattended one while the program is being stopped, else the installed one, else a headless
 * fallback. Installing a service ends unattended mode. MsgBox moves boxes from worker threads to
 * the application's thread without waiting for them. MousePointerGuard saves and restores the
 * pointer through whatever prompts() returns at the time.
 */
#include "base/core/PromptService.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace orvana {

// The low three bits choose the buttons and bits 8 and 9 the default button: vbYesNo |
// vbDefaultButton2 = 4 | 256 gives which 1, so vbNo. Two-button boxes repeat their last button for
// a third default; any other button set gives OK.
int defaultAnswer(int style)
{
    const int buttons = style & 7;
    const int which = (style & 0x300) >> 8; // 0, 1 or 2
    switch (buttons) {
    case vbOKCancel: {
        const int answers[] = {vbOK, vbCancel, vbCancel};
        return answers[which];
    }
    case vbAbortRetryIgnore: {
        const int answers[] = {vbAbort, vbRetry, vbIgnore};
        return answers[which];
    }
    case vbYesNoCancel: {
        const int answers[] = {vbYes, vbNo, vbCancel};
        return answers[which];
    }
    case vbYesNo: {
        const int answers[] = {vbYes, vbNo, vbNo};
        return answers[which];
    }
    case vbRetryCancel: {
        const int answers[] = {vbRetry, vbCancel, vbCancel};
        return answers[which];
    }
    default:
        return vbOK;
    }
}

int cancellingAnswer(int style)
{
    switch (style & 7) {
    case vbOKCancel:
    case vbYesNoCancel:
    case vbRetryCancel:
        return vbCancel;
    case vbYesNo:
        return vbNo;
    case vbAbortRetryIgnore:
        return vbAbort;
    default:
        return vbOK;
    }
}

namespace {

class HeadlessPrompts : public PromptService
{
public:
    int messageBox(const QString& prompt, int style, const QString& title) override
    {
        // Nobody is asked: the title and prompt go to standard error and the default button is the
        // answer, with no wait.
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(prompt));
        return defaultAnswer(style);
    }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    int mousePointer() const override { return pointer_; }
    void setMousePointer(int pointer) override { pointer_ = pointer; }

private:
    int pointer_ = vbDefault;
};

HeadlessPrompts& headless()
{
    static HeadlessPrompts h;
    return h;
}

// Not owned here; the caller of setPromptService keeps it alive while installed.
PromptService* g_service = nullptr;
QString g_title;

// Answers without asking while the program is being stopped; the pointer is still the installed
// service's.
class UnattendedPrompts : public PromptService
{
public:
    // May be empty, in which case answers are given without being reported.
    std::function<void(const QString&, int)> report;

    int messageBox(const QString& prompt, int style, const QString&) override
    {
        const int answer = cancellingAnswer(style);
        if (report)
            report(prompt, answer);
        return answer;
    }
    std::optional<QString> inputBox(const QString& prompt, const QString&, const QString&) override
    {
        if (report)
            report(prompt, vbCancel);
        return std::nullopt;
    }
    std::optional<QString> browseForFolder(const QString& title, const QString&) override
    {
        if (report)
            report(title, vbCancel);
        return std::nullopt;
    }
    // The pointer goes to the installed or headless service, so pointer guards keep working while
    // nobody is asked.
    int mousePointer() const override { return installed().mousePointer(); }
    void setMousePointer(int pointer) override { installed().setMousePointer(pointer); }

    // Read by threads that wait for a server (whether a person could still cancel the wait).
    std::atomic<bool> active{false};

private:
    static PromptService& installed() { return g_service ? *g_service : headless(); }
};

UnattendedPrompts& unattended()
{
    static UnattendedPrompts u;
    return u;
}

} // namespace

PromptService& prompts()
{
    if (unattended().active)
        return unattended();
    return g_service ? *g_service : headless();
}

// Installing or clearing a service also ends unattended mode and drops its report callback.
void setPromptService(PromptService* service)
{
    g_service = service;
    unattended().active = false;
    unattended().report = nullptr;
}

void stopAskingPeople(std::function<void(const QString& prompt, int answer)> report)
{
    // The callback is stored before active is set, so unattended answers never start before their
    // report is in place.
    unattended().report = std::move(report);
    unattended().active = true;
}

bool askingPeople()
{
    return !unattended().active;
}

bool somebodyAnswers()
{
    // False both while stopping and when only the headless service would answer.
    return g_service != nullptr && askingPeople();
}

QString programTitle()
{
    // An empty stored title falls back to Qt's application name.
    if (!g_title.isEmpty())
        return g_title;
    return QCoreApplication::applicationName();
}

void setProgramTitle(const QString& title)
{
    g_title = title;
}

int MsgBox(const QString& prompt, int style, const QString& title)
{
    // Boxes belong to the application's thread. A worker does not wait for the answer: its box is shown
    // there and the worker goes on as after OK.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && QThread::currentThread() != app->thread()) {
        // The lambda holds its own copies of the texts; the queued call runs MsgBox again on the
        // application's thread, where it takes the direct path. Without an application object the
        // box is shown on the calling thread.
        QMetaObject::invokeMethod(
            app, [prompt, style, title] { MsgBox(prompt, style, title); }, Qt::QueuedConnection);
        return vbOK;
    }
    return prompts().messageBox(prompt, style, title.isEmpty() ? programTitle() : title);
}

// The pointer is read at construction and restored at destruction, each time through prompts(),
// which can be a different service if one is installed in between.
MousePointerGuard::MousePointerGuard(int pointer) : previous_(prompts().mousePointer())
{
    prompts().setMousePointer(pointer);
}

MousePointerGuard::~MousePointerGuard()
{
    prompts().setMousePointer(previous_);
}

} // namespace orvana
