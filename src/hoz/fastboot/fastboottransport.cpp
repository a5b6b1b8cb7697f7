/*
 * Decides whether an opened USB interface is a usable fastboot one and picks the first such among
 * those listed. FindFastbootInterface takes the names from a FastbootUsb, opens each through
 * usb_open and has recognized_device check the pipes, read the serial number and apply the match
 * rule. usb_close and usb_kick both end a transport's transfers, but only the first frees it.
 */
#include "hoz/fastboot/fastboottransport.h"

#include <algorithm>
#include <cerrno>

#include "log/log.h"

namespace hoz {

bool MatchFastbootInterface(const FastbootMatch& match)
{
    const bool vendor = std::find(kFastbootVendorIds.begin(), kFastbootVendorIds.end(), match.VendorId) !=
                        kFastbootVendorIds.end();
    return vendor && match.InterfaceClass == kFastbootInterfaceClass &&
           match.InterfaceSubClass == kFastbootInterfaceSubClass &&
           match.InterfaceProtocol == kFastbootInterfaceProtocol;
}

FastbootMatch MakeFastbootMatch(const FastbootInterfaceDescription& d)
{
    FastbootMatch match;
    // Copies just the shared identity base; the endpoints are not part of what a rule sees.
    static_cast<FastbootInterfaceIds&>(match) = d;
    match.Writable = true;
    return match;
}

bool HasFastbootPipes(const FastbootInterfaceDescription& d)
{
    if (d.Endpoints.size() != 2) {
        return false;
    }
    int in = 0;
    int out = 0;
    for (const FastbootEndpoint& e : d.Endpoints) {
        // The low two bits are the transfer type: 0x02 passes, while an interrupt endpoint, 0x03,
        // rejects the whole interface.
        if ((e.Attributes & 0x03) != 0x02) {
            return false;
        }
        ++((e.Address & 0x80) != 0 ? in : out);
    }
    return in == 1 && out == 1;
}

bool IsFastbootInterface(const FastbootInterfaceDescription& description, FastbootMatchRule rule)
{
    return HasFastbootPipes(description) && rule != nullptr && rule(MakeFastbootMatch(description));
}

std::unique_ptr<FastbootTransport> usb_open(FastbootUsb& usb, const std::string& name)
{
    return usb.Open(name);
}

int recognized_device(FastbootTransport* handle, FastbootMatchRule rule, std::string* serial)
{
    if (handle == nullptr || !HasFastbootPipes(handle->Description())) {
        return 0;
    }
    std::string number = handle->SerialNumber();
    if (rule == nullptr || !rule(MakeFastbootMatch(handle->Description()))) {
        return 0;
    }
    // Written only on acceptance, so a rejected interface leaves the caller's string alone.
    if (serial != nullptr) {
        *serial = number.empty() ? kFastbootNoSerial : number.substr(0, kFastbootSerialMax);
    }
    return 1;
}

void usb_close(std::unique_ptr<FastbootTransport>& handle)
{
    LOG_DBG1("usb_close");
    if (handle) {
        handle->Close();
        handle.reset();
    }
}

void usb_kick(FastbootTransport* handle)
{
    if (handle == nullptr) {
        errno = EBADF;
        LOG_ERR("usb_kick", " ERROR_INVALID_HANDLE");
        return;
    }
    handle->Close();
}

std::unique_ptr<FastbootTransport> FindFastbootInterface(FastbootUsb& usb, std::string& serial, bool& listed)
{
    const std::optional<std::vector<std::string>> names = usb.Enumerate();
    // An empty list still counts as listed, so CFastBoot::Search keeps polling; on nullopt it
    // gives up at once.
    listed = names.has_value();
    if (!listed) {
        return nullptr;
    }
    for (const std::string& name : *names) {
        std::unique_ptr<FastbootTransport> handle = usb_open(usb, name);
        // An interface that cannot be opened, for example a busy one, does not end the pass.
        if (!handle) {
            continue;
        }
        if (recognized_device(handle.get(), MatchFastbootInterface, &serial) == 1) {
            return handle;
        }
        handle->Close();
    }
    return nullptr;
}

} // namespace hoz
