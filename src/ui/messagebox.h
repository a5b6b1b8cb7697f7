#pragma once

#include <functional>
#include <string>

class QDialog;
class QWidget;

// Message boxes and the program's own modal windows. On a machine without a screen nobody can answer
// them, so they print their caption and text to standard error and take their default answer; tests
// install a handler that sees each one and answers for the user.
namespace ui {

enum class Icon { None, Information, Warning, Critical, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };

// Answers, with the numbers scripts and peers of the programs know.
enum Answer : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct BoxRequest {
    std::string caption; // CP1252
    std::string text;    // CP1252
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    int defaultAnswer = IDOK;
    // One of the program's own windows (result, help, about), laid out and shown, so a test can look at
    // it or grab it; null for a plain message box.
    QWidget* dialog = nullptr;
};

using BoxHandler = std::function<int(const BoxRequest&)>;

// True when the process has no screen: neither DISPLAY nor WAYLAND_DISPLAY is set.
bool Headless();

// Before the QApplication is built: without a screen, Qt starts on the offscreen platform.
void PreparePlatform();

// The program file's name without its extension (fallback when there is none): the caption of the
// application's message boxes. Set it as the application's name once the QApplication exists.
std::string ProgramName(const char* argv0, const std::string& fallback);

// Replaces the box handler; an empty one restores the normal behaviour. Returns the previous handler.
BoxHandler SetBoxHandler(BoxHandler handler);

class ScopedBoxHandler {
public:
    explicit ScopedBoxHandler(BoxHandler handler) : previous_(SetBoxHandler(std::move(handler))) {}
    ~ScopedBoxHandler() { SetBoxHandler(std::move(previous_)); }
    ScopedBoxHandler(const ScopedBoxHandler&) = delete;
    ScopedBoxHandler& operator=(const ScopedBoxHandler&) = delete;

private:
    BoxHandler previous_;
};

// A modal message box on the GUI thread: the handler's answer when one is set; without a screen the
// caption and text on standard error and defaultAnswer; else a QMessageBox.
int MessageBox(const std::string& caption, const std::string& text, Icon icon = Icon::None,
               Buttons buttons = Buttons::Ok, int defaultAnswer = IDOK, QWidget* parent = nullptr);

// Runs one of the program's own modal windows the same way: with a handler the dialog is shown, the
// handler answers and the dialog is closed with that answer; without a screen caption and text go to
// standard error and defaultAnswer is returned; else dialog.exec().
int ExecModal(QDialog& dialog, const std::string& caption, const std::string& text, int defaultAnswer = IDOK);

} // namespace ui
