#pragma once

#include "hoz/ports/modemsource.h"
#include "platform/registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Installed modems and their COM ports, found through udev.
//
// A modem is a tty of a USB device (every serial interface of a modem is one); its key name is the tty's
// kernel name ("ttyACM0"). Its model is the name the USB interface gives itself, else the USB product
// name; its friendly name, like that of every other present tty, is "<model or driver> (COMn)" with the
// COM name of platform/portnames.h. Settings a modem driver would install (DCB, init and reset strings)
// are read from the machine registry under GetModemKeyPath, where nothing puts them unless a user does.

// Key names of the modems, in enumeration order; entry i is modem index i. Filled by the first CountModems
// that finds it empty; a caller empties it to see the modems present now.
extern std::vector<std::string> ModemSubkeyList;

// The friendly names of the present devices, read once from a DeviceInfoSet; a caller clears `filled` to
// have them read again.
struct FriendlyNameCache {
    std::vector<std::string> names; // an empty entry for a device without a friendly name
    bool filled = false;
    uint16_t count = 0;
};
extern FriendlyNameCache DeviceFriendlyNameCache;

// A snapshot of the devices present in the system: the friendly name of each, in enumeration order.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(std::vector<std::string> friendlyNames) : friendlyNames_(std::move(friendlyNames))
    {
    }
    // Null when the devices cannot be listed.
    static std::unique_ptr<DeviceInfoSet> Present();
    const std::vector<std::string>& FriendlyNames() const { return friendlyNames_; }

private:
    std::vector<std::string> friendlyNames_;
};

// A combo box or list box the modem models are listed into.
class IModemNameList {
public:
    virtual ~IModemNameList() = default;
    // Negative when there is no such item.
    virtual int DeleteString(int index) = 0;
    virtual int AddString(const std::string& text) = 0;
};

class CModemInfo {
public:
    CModemInfo() = default;
    virtual ~CModemInfo() = default;

    bool ModemExists(const std::string& name);
    int GetModemPort(const std::string& name);
    int GetModemPort(int index);
    // Replaces the contents of `indexes`.
    int FindModemsByName(const std::string& name, std::vector<int>& indexes);
    int FindModemIndex(const std::string& name);
    int FindModemIndexes(const std::string& name, std::vector<unsigned>& indexes);
    int GetModemPorts(const std::string& name, std::vector<unsigned>& ports);
    int CountModems();

    std::string GetModemModel(int index);
    std::string GetModemFriendlyName(int index);
    std::string GetModemKeyPath(int index);
    std::string GetModemSubkeyName(int index);
    std::string GetModemClassGuid();
    std::string ReadRegistryString(const platform::RegKey& root, const std::string& path,
                                   const std::string& value, const std::string& defaultValue);
    bool FindPortByFriendlyName(int index, const DeviceInfoSet* devices);

    unsigned GetModemSpeed(const std::string& name);
    std::string GetModemInitString(const std::string& name, int speakerMode);
    bool HasSpeakerModes(const std::string& name);
    int CountSpeakerVolumes(const std::string& name);
    std::string GetModemResetString(const std::string& name);
    std::string GetFirstModemName();
    void FillModemComboBox(IModemNameList& box);
    void FillModemListBox(IModemNameList& box);
    std::string GetFirstSubKey(const platform::RegKey& root, const std::string& path);
};

// Fills ModemSubkeyList, when it is empty, with `count` entries: the names the class lists, an empty entry
// for each that it could not give.
void FillModemSubkeyList(const std::vector<std::string>& classKeys, int count);

namespace modeminfo {

// Indexes a scan visits at most, and the devices the friendly-name cache holds at most.
inline constexpr int kMaxModems = 9999;
inline constexpr int kMaxDevices = 9999;

// The decimal number from the fourth character on ("COM12" gives 12), 0 without digits there.
int PortNumberFromName(const std::string& portName);

} // namespace modeminfo
