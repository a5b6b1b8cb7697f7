/*
 * Puts a question to the user and returns a Windows-style answer code, by one of three routes. An
 * installed handler comes first and answers in place of the user; without one, a session with no
 * display prints the text to stderr and takes the default answer; otherwise a real Qt box or
 * dialog runs. Plain boxes may be asked for from any thread and are passed to the GUI thread,
 * while ExecModal works on the caller's thread. The handler is shared by all threads and guarded
 * by a mutex.
 */
#include "ui/messagebox.h"

#include "platform/cp1252.h"
#include "ui/post.h"
#include "ui/text.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace ui {

namespace {

// A local static is built on first use, so it is ready even for a call made during static
// initialisation.
std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out the shared object itself, so callers must hold HandlerMutex while they use the
// reference.
BoxHandler& CurrentHandler()
{
    static BoxHandler handler;
    return handler;
}

// A copy lets the handler run after the lock is released, so it may itself open a box or change
// the handler without a deadlock.
BoxHandler TakeHandlerCopy()
{
    std::lock_guard lock(HandlerMutex());
    return CurrentHandler();
}

bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as not set.
    return value && *value;
}

void PrintBox(const std::string& caption, const std::string& text)
{
    std::string line = platform::Cp1252ToUtf8(caption) + ": " + platform::Cp1252ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

QMessageBox::StandardButtons ButtonsOf(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        return QMessageBox::Ok;
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case Buttons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton ButtonOf(int answer)
{
    switch (answer) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        // NoButton is 0, so MessageBox's test against the shown buttons fails and no default is
        // chosen.
        return QMessageBox::NoButton;
    }
}

int AnswerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        // A result without a counterpart counts as a refusal, not as consent.
        return IDCANCEL;
    }
}

QMessageBox::Icon IconOf(Icon icon)
{
    switch (icon) {
    case Icon::None:
        return QMessageBox::NoIcon;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Critical:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

bool OffGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no GUI thread to pass the box to, so the caller's own
    // thread goes on.
    return app && app->thread() != QThread::currentThread();
}

} // namespace

bool Headless()
{
    return !EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY");
}

// Has to run before the QApplication is constructed, which reads the variable to choose its
// platform plugin. A value already set is kept.
void PreparePlatform()
{
    if (Headless() && !EnvironmentSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::string ProgramName(const char* argv0, const std::string& fallback)
{
    // The stem drops folder and last extension: "/opt/tool.bin" gives "tool". A null argv0 yields
    // the stem of the fallback.
    std::string name = std::filesystem::path(argv0 ? argv0 : fallback).stem().string();
    return name.empty() ? fallback : name;
}

// Returns the handler it replaces, so a caller can put it back later; an empty one brings back the
// normal routes.
BoxHandler SetBoxHandler(BoxHandler handler)
{
    std::lock_guard lock(HandlerMutex());
    BoxHandler previous = std::move(CurrentHandler());
    CurrentHandler() = std::move(handler);
    return previous;
}

int MessageBox(const std::string& caption, const std::string& text, Icon icon, Buttons buttons,
               int defaultAnswer, QWidget* parent)
{
    // Widgets live on the GUI thread only; a box asked for elsewhere runs there while the caller waits.
    if (OffGuiThread()) {
        // Holds the result if the box cannot be delivered; the text is then printed, so it is not
        // lost.
        int answer = defaultAnswer;
        if (!Send(QCoreApplication::instance(),
                  [&] { answer = MessageBox(caption, text, icon, buttons, defaultAnswer, parent); })) {
            PrintBox(caption, text);
        }
        return answer;
    }

    if (BoxHandler handler = TakeHandlerCopy()) {
        BoxRequest request;
        request.caption = caption;
        request.text = text;
        request.icon = icon;
        request.buttons = buttons;
        request.defaultAnswer = defaultAnswer;
        return handler(request);
    }
    // A plain QCoreApplication cannot show widgets, so it is treated like a missing display.
    if (Headless() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        PrintBox(caption, text);
        return defaultAnswer;
    }

    QMessageBox box(IconOf(icon), ToQString(caption), ToQString(text), ButtonsOf(buttons), parent);
    QMessageBox::StandardButton preferred = ButtonOf(defaultAnswer);
    // A default that is not among the buttons, such as IDYES with OkCancel, is ignored and Qt
    // picks its own.
    if (box.standardButtons() & preferred)
        box.setDefaultButton(preferred);
    return AnswerOf(box.exec());
}

int ExecModal(QDialog& dialog, const std::string& caption, const std::string& text, int defaultAnswer)
{
    if (BoxHandler handler = TakeHandlerCopy()) {
        // The dialog is shown and its pending events are handled before the handler gets it, so
        // the handler meets a visible dialog.
        dialog.show();
        QCoreApplication::processEvents();
        BoxRequest request;
        request.caption = caption;
        request.text = text;
        request.defaultAnswer = defaultAnswer;
        request.dialog = &dialog;
        int answer = handler(request);
        // Closes the dialog with the handler's answer as its result, as if the user had ended it.
        dialog.done(answer);
        return answer;
    }
    if (Headless()) {
        PrintBox(caption, text);
        return defaultAnswer;
    }
    // The dialog's own result code is returned without going through AnswerOf, so it has to finish
    // with the codes its caller expects.
    return dialog.exec();
}

} // namespace ui
