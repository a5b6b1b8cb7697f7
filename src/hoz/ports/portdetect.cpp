/*
 * Lists the USB interfaces present together with the port of their tty, and picks the one meant by
 * its description or by vendor and product id. Each detection takes a fresh listing from the
 * installed source, filters it through the selector and reports a code; several matches end in a
 * list of candidates rather than a choice. The customization phase repeats the diagnostic
 * detection until the port appears and then hands it to the flash library. The small helpers for
 * port numbers, folder, debug key and version text stand apart from this.
 */
#include "hoz/ports/portdetect.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <libudev.h>
#include <map>
#include <mutex>

#include "hoz/channel/types.h"
#include "hoz/flash/fplib.h"
#include "hoz/ports/modeminfo.h"
#include "hoz/support/config.h"
#include "log/log.h"
#include "platform/folders.h"
#include "platform/portnames.h"

namespace hoz {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
// Releases the udev object on every way out; the type held picks the overload of the deleter, and
// unique_ptr does not call it for null.
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string Text(const char* text)
{
    return text ? std::string(text) : std::string();
}

// A missing or non-hexadecimal attribute gives 0, while 216f gives 0x216F. Parsing stops at the
// first character that is no hex digit.
unsigned HexId(const char* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    return end == text ? 0 : static_cast<unsigned>(v);
}

// Calls visit for every device of the subsystem (and devtype, when given); false when udev cannot list.
template <typename Visit>
bool ForEachDevice(udev* context, const char* subsystem, const char* devtype, Visit visit)
{
    UdevPtr<udev_enumerate> e(udev_enumerate_new(context));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), subsystem) < 0)
        return false;
    if (devtype && udev_enumerate_add_match_property(e.get(), "DEVTYPE", devtype) < 0)
        return false;
    if (udev_enumerate_scan_devices(e.get()) < 0)
        return false;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        // The device is released after its visit, so visit must copy the texts it needs. A device
        // gone since the scan is skipped.
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (device)
            visit(device.get());
    }
    return true;
}

std::mutex gSourceMutex;
std::shared_ptr<UsbInterfaceSource> gSource;

std::shared_ptr<UsbInterfaceSource> Source()
{
    // The lock covers only the choice of the source; callers run List outside it, on a shared
    // pointer that outlives a replacement.
    std::lock_guard lock(gSourceMutex);
    if (!gSource)
        gSource = std::make_shared<UdevUsbInterfaceSource>();
    return gSource;
}

bool Selected(const UsbInterfaceEntry& e, const ModuleSelector& selector,
              const std::vector<UsbInterfaceEntry>& all)
{
    if (!selector.serial.empty() && e.serial != selector.serial)
        return false;
    if (selector.port.empty())
        return true;
    // The chosen port may be any interface of the same module, not only the one searched for.
    return std::any_of(all.begin(), all.end(), [&](const UsbInterfaceEntry& other) {
        // With COM9 chosen on one interface, the diagnostic interface on COM7 of the same USB
        // device still passes, while the same interface of another module does not.
        return other.usbDevice == e.usbDevice && !other.port.empty() &&
               (other.port == selector.port || other.node == selector.port);
    });
}

enum class NameSet { Diagnostic, Loader, Auxiliary };

// Names compared with == must match whole, those looked up with find may sit inside a longer
// description; both are case-sensitive.
bool InSet(const std::string& d, NameSet set)
{
    switch (set) {
    case NameSet::Diagnostic:
        return d == "Vorel Diagnostic Port" || d == "Vorel Diagnostics Interface" ||
               d.find("Vorel Serial Diagnostics Interface") != std::string::npos;
    case NameSet::Loader:
        return d == "Vorel USB VDLoader" || d == "Android Bootloader Interface" ||
               d == "Qualcomm USB QDLoader";
    case NameSet::Auxiliary:
        return d.find("Vorel Serial Auxiliary Interface") != std::string::npos;
    }
    return false;
}

// Falls back from the COM name to the serial number and then to the device's identity, so a module
// without a port can still be named in the list.
std::string CandidateName(const UsbInterfaceEntry& e)
{
    if (!e.port.empty())
        return e.port;
    return e.serial.empty() ? e.usbDevice : e.serial;
}

DetectResult Detect(NameSet set, const ModuleSelector& selector, bool log)
{
    DetectResult result;
    std::vector<UsbInterfaceEntry> all;
    // A failed listing has its own code, so callers can tell it from an empty one, which ends as
    // kDetectNoDevice.
    if (!Source()->List(all)) {
        result.code = kDetectNoList;
        return result;
    }
    // These point into all, which must not change from here on.
    std::vector<const UsbInterfaceEntry*> matches;
    for (const auto& e : all) {
        if (log)
            LOG_DBG("DetectModemPort", " DetectModemPort buffer for each device: ", e.description);
        if (InSet(e.description, set) && Selected(e, selector, all))
            matches.push_back(&e);
    }
    if (matches.empty()) {
        result.code = kDetectNoDevice;
        return result;
    }
    if (matches.size() > 1) {
        for (const auto* m : matches)
            result.candidates.push_back(CandidateName(*m));
        result.code = kDetectAmbiguous;
        if (log)
            LOG_ERR("DetectModemPort", " ", AmbiguityText(result.candidates));
        return result;
    }
    const UsbInterfaceEntry& found = *matches.front();
    if (log)
        LOG_DBG("DetectModemPort", " Found try RegQueryValueEx  to get port ");
    if (found.port.empty()) {
        // An interface without a tty (a fastboot interface, for one) has no port to give.
        if (log)
            LOG_ERR("DetectModemPort", "Found  RegQueryValueEx  Error: ", 2);
        result.code = kDetectNoPort;
        return result;
    }
    if (log)
        LOG_DBG("DetectModemPort", " Found  ALL OK!  PORT:  ", found.port);
    result.code = kDetectFound;
    result.port = found.port;
    result.serial = found.serial;
    return result;
}

} // namespace

bool UdevUsbInterfaceSource::List(std::vector<UsbInterfaceEntry>& entries)
{
    entries.clear();
    UdevPtr<udev> context(udev_new());
    if (!context)
        return false;
    // Maps an interface's sysfs path to its index in entries. An index, unlike a pointer, stays
    // valid while the vector grows.
    std::map<std::string, std::size_t> bySyspath;
    bool ok = ForEachDevice(context.get(), "usb", "usb_interface", [&](udev_device* itf) {
        UsbInterfaceEntry e;
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(itf, "usb", "usb_device");
        if (!usb)
            return;
        e.usbDevice = Text(udev_device_get_syspath(usb));
        e.description = Text(udev_device_get_sysattr_value(itf, "interface"));
        if (e.description.empty())
            e.description = Text(udev_device_get_sysattr_value(usb, "product"));
        e.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
        e.vendorId = HexId(udev_device_get_sysattr_value(usb, "idVendor"));
        e.productId = HexId(udev_device_get_sysattr_value(usb, "idProduct"));
        bySyspath[Text(udev_device_get_syspath(itf))] = entries.size();
        entries.push_back(std::move(e));
    });
    if (!ok)
        return false;
    // In this second pass each tty looks up its parent interface and completes the entry made
    // above. Interfaces without a tty keep port and node empty; ttys outside USB are passed over.
    ok = ForEachDevice(context.get(), "tty", nullptr, [&](udev_device* tty) {
        udev_device* itf = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
        if (!itf)
            return;
        auto it = bySyspath.find(Text(udev_device_get_syspath(itf)));
        if (it == bySyspath.end())
            return;
        UsbInterfaceEntry& e = entries[it->second];
        std::string node = Text(udev_device_get_devnode(tty));
        if (node.empty())
            node = "/dev/" + Text(udev_device_get_sysname(tty));
        e.node = node;
        e.port = platform::PortNameForDevice(node);
        // Reached only when neither the interface nor the device gave a name; the empty first
        // argument makes DeviceDescription start with the model properties.
        if (e.description.empty())
            e.description =
                modeminfo::DeviceDescription("", Text(udev_device_get_property_value(tty, "ID_MODEL_ENC")),
                                             Text(udev_device_get_property_value(tty, "ID_MODEL")),
                                             Text(udev_device_get_property_value(tty, "ID_USB_DRIVER")));
    });
    // When the tty pass fails, entries may already be filled, though without ports, so callers
    // must go by the result.
    return ok;
}

std::shared_ptr<UsbInterfaceSource> SetUsbInterfaceSource(std::shared_ptr<UsbInterfaceSource> source)
{
    std::lock_guard lock(gSourceMutex);
    // Null when no source was created yet. After a null argument the next Source call builds a new
    // udev source.
    auto previous = gSource;
    gSource = std::move(source);
    return previous;
}

std::string AmbiguityText(const std::vector<std::string>& candidates)
{
    std::string text = "Several modules found:";
    for (std::size_t i = 0; i < candidates.size(); ++i)
        text += (i ? ", " : " ") + candidates[i];
    return text;
}

DetectResult DetectModemPort(bool loader, const ModuleSelector& selector)
{
    return Detect(loader ? NameSet::Loader : NameSet::Diagnostic, selector, true);
}

DetectResult GetAssignedPortForQCDevice(const ModuleSelector& selector)
{
    return Detect(NameSet::Auxiliary, selector, false);
}

DetectResult DetectVidPidPort(const ModuleSelector& selector, bool* noList)
{
    DetectResult result;
    // This detection has its own numbering, with 0 for not found, so the struct's default must be
    // overwritten. A failed listing also returns 0, and noList alone tells the two apart.
    result.code = 0;
    if (noList)
        *noList = false;
    std::vector<UsbInterfaceEntry> all;
    if (!Source()->List(all)) {
        if (noList)
            *noList = true;
        return result;
    }
    // One entry per module: its first interface with a port, else its first interface.
    std::vector<const UsbInterfaceEntry*> modules;
    for (const auto& e : all) {
        if (e.vendorId != 0x216F || e.productId != 0x0051 || !Selected(e, selector, all))
            continue;
        // Interfaces are merged by USB device. With ports none, COM5 and COM6 in that order, the
        // first is entered, COM5 replaces it and COM6 changes nothing. A selector naming COM6 lets
        // the module's other interfaces pass too, so the port returned is still COM5.
        auto same = std::find_if(modules.begin(), modules.end(),
                                 [&](const UsbInterfaceEntry* m) { return m->usbDevice == e.usbDevice; });
        if (same == modules.end())
            modules.push_back(&e);
        else if ((*same)->port.empty() && !e.port.empty())
            *same = &e;
    }
    if (modules.empty())
        return result;
    if (modules.size() > 1) {
        for (const auto* m : modules)
            result.candidates.push_back(CandidateName(*m));
        result.code = kVidPidAmbiguous;
        return result;
    }
    result.code = 1;
    result.port = modules.front()->port;
    result.serial = modules.front()->serial;
    return result;
}

void ListComPortNumbers(std::vector<unsigned>& numbers)
{
    numbers.clear();
    // Entries whose number is 0 or less are left out, which also keeps a negative number from
    // becoming a huge unsigned one.
    for (const auto& entry : platform::ListPorts())
        if (entry.number > 0)
            numbers.push_back(static_cast<unsigned>(entry.number));
}

std::string GetProgramFolder()
{
    return platform::ProgramFolder().string();
}

// Looks for the text anywhere in a line, case-sensitively, without reading the value, so Debug=0
// counts as well. A file that cannot be opened gives false.
bool HasDebugKey(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
        if (line.find("Debug=") != std::string::npos)
            return true;
    return false;
}

std::string ShortenVersionText(const std::string& text)
{
    if (text.empty())
        return {};
    if (std::count(text.begin(), text.end(), '.') <= 2)
        return text;
    const std::size_t dot = text.rfind('.');
    std::string result = text.substr(0, dot);
    const std::size_t hyphen = text.find('-', dot);
    if (hyphen != std::string::npos) {
        std::string suffix = text.substr(hyphen);
        while (!suffix.empty() && (suffix.back() == '\r' || suffix.back() == '\n'))
            suffix.pop_back();
        result += suffix;
    }
    return result;
}

// Returns -1 on every path, so the caller learns from started whether the phase was run. Failures
// re-enable the window's controls and set a status text; success does neither here.
int CustomizationProcedure(CFPLib& flash, CustomizationWindow& window, const ModuleSelector& selector,
                           bool* started, platform::Clock* clock)
{
    platform::Clock& time = clock ? *clock : platform::DefaultClock();
    if (started)
        *started = false;
    flash.DisconnectChannel();
    Config config;
    config.ChnlType = kChnlTypeUsb;
    bool found = false;
    // Ten attempts with 3000 ms after each miss give the module about 30 seconds to come back. A
    // failed listing or an interface without a port is retried just like an absent device.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const DetectResult r = DetectModemPort(false, selector);
        if (r.code == kDetectFound) {
            config.ChnlPort = r.port;
            window.SetPortText(r.port);
            config.ChnlMaxSpeed = "115200";
            LOG_WRN("CustomizationProcedure", " USB to COM  port ", r.port);
            found = true;
            break;
        }
        if (r.code == kDetectAmbiguous) {
            // Another attempt cannot tell the modules apart: say so rather than pick one.
            window.EnableControls();
            const std::string text = AmbiguityText(r.candidates);
            LOG_ERR("CustomizationProcedure", text);
            window.SetStatusText(text);
            return -1;
        }
        LOG_WRN("CustomizationProcedure", "Can't find Vorel Diagnostic Port...retry");
        time.SleepMs(3000);
    }
    if (!found) {
        window.EnableControls();
        LOG_ERR("CustomizationProcedure", "Can't find Vorel Diagnostic Port");
        window.SetStatusText("Can't find Vorel Diagnostic Port");
        return -1;
    }
    config.ChnlType = kChnlTypeAlt1160;
    flash.UpdateChannel(config);
    flash.Customize();
    if (started)
        *started = true;
    return -1;
}

} // namespace hoz
