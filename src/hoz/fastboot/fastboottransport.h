#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The USB side of fastboot: which interfaces are fastboot ones, and an opened interface with its two bulk
// pipes (the transport handle) shared by the fastboot device and the fastboot upload.
namespace hoz {

// Vendors whose modules show a fastboot interface.
inline constexpr std::array<std::uint16_t, 9> kFastbootVendorIds = {0x18D1, 0x0451, 0x0502, 0x0FCE, 0x05C6,
                                                                    0x22B8, 0x0955, 0x413C, 0x2D5B};
inline constexpr std::uint8_t kFastbootInterfaceClass = 0xFF;
inline constexpr std::uint8_t kFastbootInterfaceSubClass = 0x42;
inline constexpr std::uint8_t kFastbootInterfaceProtocol = 0x03;

// The identity of a USB interface: its device's ids and class, and its own class.
struct FastbootInterfaceIds {
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    std::uint8_t DeviceClass = 0;
    std::uint8_t DeviceSubClass = 0;
    std::uint8_t DeviceProtocol = 0;
    std::uint8_t InterfaceClass = 0;
    std::uint8_t InterfaceSubClass = 0;
    std::uint8_t InterfaceProtocol = 0;
};

// What the matcher is told about an interface.
struct FastbootMatch : FastbootInterfaceIds {
    bool Writable = true;
};

using FastbootMatchRule = bool (*)(const FastbootMatch&);

// Accepted vendor and the fastboot class, subclass and protocol.
bool MatchFastbootInterface(const FastbootMatch& match);

struct FastbootEndpoint {
    std::uint8_t Address = 0;    // bit 7 set: IN
    std::uint8_t Attributes = 0; // bits 0-1: transfer type (2 = bulk)
};

// A plain copy of the descriptors of one USB interface (first alternate setting).
struct FastbootInterfaceDescription : FastbootInterfaceIds {
    std::vector<FastbootEndpoint> Endpoints;
};

FastbootMatch MakeFastbootMatch(const FastbootInterfaceDescription& description);
// Exactly two endpoints, both bulk, one in and one out.
bool HasFastbootPipes(const FastbootInterfaceDescription& description);
// The whole test an interface passes before it is used: its pipes and the rule.
bool IsFastbootInterface(const FastbootInterfaceDescription& description,
                         FastbootMatchRule rule = MatchFastbootInterface);

// Outcome of one bulk transfer: the bytes moved (also when it failed part way) and 0 or an errno value:
// ETIMEDOUT the time ran out, ENODEV or EIO the device has gone, EBADF the handle was closed.
struct FastbootIo {
    int Count = 0;
    int Error = 0;
};

// True for the errors after which the device is not coming back.
constexpr bool IsFastbootDeviceGone(int error)
{
    return error == ENODEV || error == EIO;
}

// An opened fastboot interface with its bulk pipes. Read and Write may run at the same time on two
// threads; Close must not run while either is under way.
class FastbootTransport {
public:
    virtual ~FastbootTransport() = default;

    virtual const std::string& Name() const = 0;
    virtual const FastbootInterfaceDescription& Description() const = 0;
    // Empty when the device has none or it cannot be read.
    virtual std::string SerialNumber() = 0;
    // A time-out of 0 is refused (the USB layer would wait for ever).
    [[nodiscard]] virtual FastbootIo Read(unsigned char* data, int length, unsigned timeoutMs) = 0;
    [[nodiscard]] virtual FastbootIo Write(const unsigned char* data, int length, unsigned timeoutMs) = 0;
    // Releases the interface and closes the pipes; later transfers fail with EBADF. Repeatable.
    virtual void Close() = 0;
};

// Access to the USB interfaces of the machine.
class FastbootUsb {
public:
    virtual ~FastbootUsb() = default;
    // Names of the present interfaces of the fastboot class; nullopt when they cannot be listed.
    virtual std::optional<std::vector<std::string>> Enumerate() = 0;
    // Opens and claims an interface by name; nullptr (errno set) when it cannot.
    virtual std::unique_ptr<FastbootTransport> Open(const std::string& name) = 0;
};

// The machine's USB through libusb-1.0.
std::shared_ptr<FastbootUsb> MakeLibusbFastbootUsb();

// Longest serial number kept, without the terminating NUL of its 256-character field.
inline constexpr std::size_t kFastbootSerialMax = 255;
inline constexpr const char* kFastbootNoSerial = "????????????";

std::unique_ptr<FastbootTransport> usb_open(FastbootUsb& usb, const std::string& name);
// 1 when the handle's interface is a fastboot one (its serial number, or "????????????", goes into
// `serial` when given), else 0.
int recognized_device(FastbootTransport* handle, FastbootMatchRule rule, std::string* serial);
// Logs, closes and frees.
void usb_close(std::unique_ptr<FastbootTransport>& handle);
// Closes the pipes and keeps the handle; without one errno is EBADF and an error is logged.
void usb_kick(FastbootTransport* handle);

// One pass over the present interfaces: the first recognized one stays open and is returned; the others
// are closed again. `listed` is false when the interfaces could not be listed.
std::unique_ptr<FastbootTransport> FindFastbootInterface(FastbootUsb& usb, std::string& serial, bool& listed);

} // namespace hoz
