// Command-line decisions of the flasher, kept free of any window code so that they can be checked alone.
#pragma once

#include "hoz/ports/comports.h"

#include <string>
#include <vector>

#include "hoz/support/portblock.h"

namespace yub {

enum class BoxIcon { Warning, Information };

// One modal message box to show before the main window opens.
struct MessageBoxRequest {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::Information;

    bool operator==(const MessageBoxRequest&) const = default;
};

using hoz::PortEntry;

struct CommandLine {
    std::string ACTION;
    std::string FILEPATH;
    std::string COMPORT;
    std::string BAUDRATE;
    bool autoProgram = false;
    int AUTOTERMINATION = 0;
    int LINKTIMEOUT = 0;
    std::string DUMPFILE;
    bool commandLineMode = false;
    bool startupHelp = false;
    // Boxes to show, in order, before the main window opens.
    std::vector<MessageBoxRequest> boxes;
};

// True when an entry of the list equals the text (case-sensitive).
inline bool ContainsString(const std::vector<std::string>& list, const std::string& text)
{
    return hoz::IsStringInArray(list, text);
}

// The usage message; with tooMany it starts with "Too many parameters\n\n".
std::string UsageText(bool tooMany);

// The ranges message(s): one text, or two when more than 10 ports are listed. `ports` are the ports of the
// device listings in order; `dosComNumbers` are the COM numbers of the system's DOS device names.
std::vector<std::string> RangesTexts(const std::vector<PortEntry>& ports,
                                     const std::vector<unsigned>& dosComNumbers);

// Decides everything the command line asks for. `args` excludes the program name. The port lists are only
// read when a usage box is due. `caption` is the program's name, used on every box.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::vector<PortEntry>& ports,
                             const std::vector<unsigned>& dosComNumbers, const std::string& caption);

} // namespace yub
