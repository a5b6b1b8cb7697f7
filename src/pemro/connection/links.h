#pragma once

#include <string>

// What the module link needs of the windows above it. The link is plain C++; the main window and the AT
// terminal implement these and main.cpp hands them in, so the link never includes a window.
namespace pemro {

enum class NoticeIcon { Warning, Information, None };

// Message boxes of the link, captioned with the application's name. The windows show them through ui's
// message boxes (stderr and the default answer without a screen); tests record them.
class INotice {
public:
    virtual ~INotice() = default;
    // Returns when the user has closed the box.
    virtual void Show(const std::string& text, NoticeIcon icon) = 0;
};

// The AT terminal's output writer as the link uses it on the GUI thread: the text goes into the output view
// and the hex view (and the log when logging is on). CP1252 bytes, any length, NULs allowed.
class ITerminalOutput {
public:
    virtual ~ITerminalOutput() = default;
    virtual void AppendOutput(const std::string& text) = 0;
};

} // namespace pemro
