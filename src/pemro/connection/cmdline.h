#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hoz/support/portblock.h"
#include "pemro/connection/links.h"

// The controller's command line: what it asks for, and the usage and allowed-values boxes.
namespace pemro {

// The codes that mean "not given": one above the highest valid code of the matching setting.
inline constexpr int kParityNotGiven = 5;
inline constexpr int kDataBitsNotGiven = 2;
inline constexpr int kStopBitsNotGiven = 2;
inline constexpr int kFlowControlNotGiven = 3;

// The values the command line gives for the run; the main window reads them once while it opens.
struct CommandLineValues {
    bool commandLine = false; // at least one argument was given
    std::string COMPORT;      // as typed; empty: the stored setting applies
    std::string BAUDRATE;     // as typed; empty: the stored setting applies
    std::string ACTION;       // upper case; empty: no action
    std::string serverPort;   // what followed "/SERVERPORT:"; empty: none
    int PARITY = kParityNotGiven;
    int DATABITS = kDataBitsNotGiven;
    int STOPBITS = kStopBitsNotGiven;
    int FLOWCONTROL = kFlowControlNotGiven;

    bool operator==(const CommandLineValues&) const = default;
};

// The ports the allowed-values box lists: the discovered ports in order, and the COM numbers of the
// system's DOS device names.
struct PortLists {
    std::vector<hoz::PortEntry> ports;
    std::vector<unsigned> dosComNumbers;
};
// Asked only when the allowed-values box is due, so an ordinary start never scans the devices.
using PortListSource = std::function<PortLists()>;

enum class CommandLineResult {
    GoOn, // open the main window
    End,  // the boxes have been shown; end without a window
};

// Reads the arguments after the program name into values. Shows the usage and allowed-values boxes
// through notice for a help switch and for more than seven arguments.
[[nodiscard]] CommandLineResult ParseCommandLine(const std::vector<std::string>& args,
                                                 CommandLineValues& values, INotice& notice,
                                                 const PortListSource& ports);

// The usage text; with tooMany it starts with "Too many parameters\n\n".
[[nodiscard]] std::string CommandLineHelpText(bool tooMany);
// The allowed-values texts: one, or two when more than 10 ports are listed.
[[nodiscard]] std::vector<std::string> AllowedValuesTexts(const std::vector<hoz::PortEntry>& ports,
                                                          const std::vector<unsigned>& dosComNumbers);

// The usage box (warning icon); returns when it is closed.
void ShowCommandLineHelp(INotice& notice, bool tooMany);
// The allowed-values box or boxes (information icon), with the ports present now.
void ShowAllowedValues(INotice& notice, const PortListSource& ports);

} // namespace pemro
