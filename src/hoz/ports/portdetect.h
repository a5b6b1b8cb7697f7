#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

class CFPLib;

// Finding the module's ports among the USB devices present, by the names its interfaces give themselves,
// and a few small helpers of the flasher's main window.
namespace hoz {

// One interface of a USB device, as the detections see it.
struct UsbInterfaceEntry {
    std::string usbDevice;   // identity of the USB device it belongs to (its sysfs path)
    std::string description; // the interface's name, else the device's product name
    std::string port;        // COM name of its tty; empty when it has none
    std::string node;        // the tty's device node; empty when it has none
    std::string serial;      // the USB device's serial number
    unsigned vendorId = 0;
    unsigned productId = 0;
};

// Where the interfaces come from: udev, or a test's stand-in.
class UsbInterfaceSource {
public:
    virtual ~UsbInterfaceSource() = default;
    // The interfaces present, in enumeration order; false when they cannot be listed.
    [[nodiscard]] virtual bool List(std::vector<UsbInterfaceEntry>& entries) = 0;
};

// The interfaces of the USB devices present, through udev.
class UdevUsbInterfaceSource final : public UsbInterfaceSource {
public:
    bool List(std::vector<UsbInterfaceEntry>& entries) override;
};

// Replaces the source; null goes back to udev. Returns the previous one.
std::shared_ptr<UsbInterfaceSource> SetUsbInterfaceSource(std::shared_ptr<UsbInterfaceSource> source);

// Narrows a detection to one module when several are attached: a port (COM name or device node) that
// one of its interfaces has, or the USB serial number. Empty fields match everything.
struct ModuleSelector {
    std::string port;
    std::string serial;
};

// Result codes of DetectModemPort and GetAssignedPortForQCDevice.
enum DetectCode : int {
    kDetectFound = 0,
    kDetectNoList = -1,
    kDetectNoDescription = -2,
    kDetectNoKey = -3,
    kDetectNoPort = -4,
    kDetectNoDevice = -5,
    // Several modules match and nothing tells which one is meant: nobody is guessed.
    kDetectAmbiguous = -6,
};
// Results of DetectVidPidPort besides its own 1 (found) and 0 (not found).
inline constexpr int kVidPidAmbiguous = -6;

struct DetectResult {
    int code = kDetectNoDevice;
    std::string port;                    // found: the COM name ("" from DetectVidPidPort without a tty)
    std::string serial;                  // found: the module's USB serial number
    std::vector<std::string> candidates; // ambiguous: a port (or the device) of each module that matched
};

// Interface names of the diagnostic ports (loader false) or the loader ports (loader true).
[[nodiscard]] DetectResult DetectModemPort(bool loader, const ModuleSelector& selector = {});
// The same for the auxiliary interface, without log lines.
[[nodiscard]] DetectResult GetAssignedPortForQCDevice(const ModuleSelector& selector = {});
// The module by its vendor 0x216F and product 0x0051. code 1: found (port may be empty), 0: not found,
// kVidPidAmbiguous. noList is set when the devices could not be listed (the caller shows its box).
[[nodiscard]] DetectResult DetectVidPidPort(const ModuleSelector& selector, bool* noList);

// "Several modules found: COM7, COM9" and the like, for a result window or a log line.
std::string AmbiguityText(const std::vector<std::string>& candidates);

// Present COM port numbers, in the order of the port list.
void ListComPortNumbers(std::vector<unsigned>& numbers);
std::string GetProgramFolder();
bool HasDebugKey(const std::string& path);
std::string ShortenVersionText(const std::string& text);

// What the customization phase shows in the main window.
class CustomizationWindow {
public:
    virtual ~CustomizationWindow() = default;
    virtual void SetPortText(const std::string& port) = 0;
    virtual void SetStatusText(const std::string& text) = 0; // pane 0
    virtual void EnableControls() = 0;
};

// Finds the diagnostic port again once the module has restarted and starts the customization phase on
// it. Returns -1 as the window expects; started tells whether the phase runs.
int CustomizationProcedure(CFPLib& flash, CustomizationWindow& window, const ModuleSelector& selector,
                           bool* started = nullptr, platform::Clock* clock = nullptr);

} // namespace hoz
