#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hoz/ports/comports.h"
#include "pemro/connection/links.h"
#include "platform/clock.h"

// Handing the module over to the flasher once the user agreed: the port and rate asked in the reflash
// dialog, the module shut down (or left to link by itself), the link dropped and our own flasher started
// with the image, the port and the rate, each as one argument. Plain C++; the reflash dialog renders it.
namespace pemro {

class ModulePort;
struct ImageHeader;
struct SettingsRecord;

// The flasher, beside this program.
inline constexpr const char* kYubProgramName = "yub";
// The image's boot type that the flasher brings into boot mode through the running module itself.
inline constexpr std::uint16_t kLinksByItselfBootType = 8;

inline constexpr const char* kShutdownCommand = "AT#SHDN\r";
inline constexpr std::uint32_t kShutdownOkMs = 3000;
inline constexpr std::uint32_t kBeforeDisconnectMs = 100;
inline constexpr std::uint32_t kBeforeStartMs = 50;
inline constexpr const char* kShutdownErrorText = "Error  - shutdown";
inline constexpr const char* kLinksByItselfText = "\r\r The module will link by itself to YUB\r\r";
inline constexpr const char* kSwitchOnText = "\r\r Switch on the module to link it to YUB\r\r";

inline constexpr std::array<const char*, 7> kReflashBaudRates = {"19200",  "38400",  "57600", "115200",
                                                                 "230400", "460800", "921600"};

// What the reflash dialog offers.
struct ReflashDialogInput {
    std::vector<std::string> ports; // the port box's entries, sorted, "USB" among them when present
    std::string currentPort;        // the settings record's port
    std::string currentSpeed;       // the speed of the open link
};

// The two texts the user confirmed, as typed or chosen.
struct ReflashChoice {
    std::string port;
    std::string baud;
    bool operator==(const ReflashChoice&) const = default;
};

// The port box's entries: every port name, and "USB" when a USB or serial port is present, sorted as a
// sorted combo box sorts (case ignored).
[[nodiscard]] std::vector<std::string> ReflashPortEntries(const hoz::PortList& ports,
                                                          bool usbOrSerialPresent);
// The entry equal to the current port (case ignored), else the first; none for an empty list.
[[nodiscard]] std::optional<std::size_t> PreselectReflashPort(const std::vector<std::string>& entries,
                                                              const std::string& currentPort);
// The first rate that begins with the current speed, searched from the second entry on and then the first.
[[nodiscard]] std::optional<std::size_t> PreselectReflashBaud(const std::string& currentSpeed);

// The module brings itself to the flasher: no shutdown is sent.
[[nodiscard]] bool ModuleLinksByItself(const ImageHeader& header);

// Where the flasher lies: beside the running program.
[[nodiscard]] std::filesystem::path YubPath(const std::filesystem::path& programFolder);

// The flasher's argument vector: the program, then the image, the port and the rate, one element each
// (the flasher's three-argument form), whatever blanks or quotes they hold.
[[nodiscard]] std::vector<std::string>
YubArguments(const std::filesystem::path& yub, const std::string& imagePath, const ReflashChoice& choice);

struct SpawnRequest {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::filesystem::path workingFolder;
};

struct SpawnResult {
    int error = 0; // 0 when started; else the errno of the failed start
    pid_t pid = -1;
};

using SpawnFunction = std::function<SpawnResult(const SpawnRequest&)>;

// Starts the program with posix_spawn and the argument vector as given, never through a shell, in the
// working folder, with no descriptor of ours but the standard three. Does not wait for it; its end is
// collected as soon as it comes.
[[nodiscard]] SpawnResult SpawnProgram(const SpawnRequest& request);

// "AT#SHDN" with the module held (g_AtLock), waiting 3000 ms for "OK". Busy: somebody else had the
// module; heldBy says who.
enum class ShutdownResult { ShutDown, NoAnswer, Busy };
[[nodiscard]] ShutdownResult ShutdownModule(ModulePort& port, std::string* heldBy = nullptr);

// "Error in starting YUB,..." with the error number.
[[nodiscard]] std::string StartFailureText(int error);

struct ReflashLaunchParts {
    // The module, told AT#SHDN through a hold.
    ModulePort& port;
    // The main window's Disconnect; moduleShutDown: the module was told AT#SHDN and answers nothing more.
    std::function<void(bool moduleShutDown)> disconnect;
    const SettingsRecord& settings;
    INotice& notice;
    ITerminalOutput& terminal;
    platform::Clock& clock;
    // The reflash dialog; none when it was cancelled.
    std::function<std::optional<ReflashChoice>(const ReflashDialogInput&)> chooseLink;
    // The ports present and whether one of them is a USB or serial port; empty: hoz::ListComPortsWithNmea.
    std::function<hoz::PortList(bool& usbOrSerialPresent)> listPorts = {};
    SpawnFunction spawn = {};                 // empty: SpawnProgram
    std::filesystem::path programFolder = {}; // empty: the folder of the running program
};

enum class LaunchResult {
    NotConnected,   // nothing done
    Cancelled,      // the dialog was cancelled: still connected
    ShutdownFailed, // no OK to AT#SHDN: still connected, the flasher not started
    Started,
    StartFailed, // disconnected; the terminal says why
};

struct LaunchOutcome {
    LaunchResult result = LaunchResult::NotConnected;
    SpawnRequest request; // what was started (or tried)
    pid_t pid = -1;
};

// The whole hand-over on the GUI thread. `remembered` keeps the last confirmed port and rate.
[[nodiscard]] LaunchOutcome LaunchReflash(ReflashLaunchParts& parts, const ImageHeader& header,
                                          const std::string& imagePath, ReflashChoice& remembered);

} // namespace pemro
