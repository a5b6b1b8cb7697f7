/*
 * Lists the USB interfaces of the fastboot class and opens one as a transport for timed bulk
 * transfers. LibusbUsb creates the libusb context on first use; Enumerate builds names from
 * descriptors, and Open walks a fresh device list to find the device a name points at, claims the
 * interface and returns a LibusbTransport. The context is shared by the backend and its
 * transports, so it lasts until the last of them is gone. Failures come out as errno values,
 * through errno itself from Open and through FastbootIo from transfers.
 */
#include <libusb.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "hoz/fastboot/fastboottransport.h"

// The fastboot transport over libusb-1.0. An interface is named "<bus>-<port>.<port>...:<config>.<interface>"
// like its sysfs entry, so a name stays valid while the device stays in the same socket.
namespace hoz {

namespace {

// The value chosen steers the callers: ENODEV and EIO satisfy IsFastbootDeviceGone and end both
// CFastBoot workers, ETIMEDOUT means silence to the receive worker, and its other errors are
// recorded and followed by a pause. Codes not listed become EPROTO, so an unknown failure does not
// count as a lost device.
int ErrnoOf(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_SUCCESS:
        return 0;
    case LIBUSB_ERROR_TIMEOUT:
        return ETIMEDOUT;
    case LIBUSB_ERROR_NO_DEVICE:
        return ENODEV;
    case LIBUSB_ERROR_IO:
        return EIO;
    case LIBUSB_ERROR_PIPE:
        return EPIPE;
    case LIBUSB_ERROR_OVERFLOW:
        return EOVERFLOW;
    case LIBUSB_ERROR_NO_MEM:
        return ENOMEM;
    case LIBUSB_ERROR_INTERRUPTED:
        return EINTR;
    case LIBUSB_ERROR_ACCESS:
        return EACCES;
    case LIBUSB_ERROR_BUSY:
        return EBUSY;
    case LIBUSB_ERROR_NOT_FOUND:
        return ENOENT;
    case LIBUSB_ERROR_INVALID_PARAM:
        return EINVAL;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return ENOTSUP;
    default:
        return EPROTO;
    }
}

// One libusb context for the backend and every handle it opened: handles keep it alive.
struct Context {
    libusb_context* ctx = nullptr;
    ~Context()
    {
        // Get() puts ctx back to null when libusb_init fails, so the exit call runs just for a
        // context that was created.
        if (ctx != nullptr) {
            libusb_exit(ctx);
        }
    }
};

// Joins the bus number and the port path: bus 1 with ports 2 and 3 gives "1-2.3". A root hub has
// no ports and a failed query returns a negative depth; both leave the bus number alone. Open
// compares this text with the name from Enumerate, so both must build it here.
std::string DeviceLocation(libusb_device* device)
{
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    std::string name = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i) {
        name += (i == 0 ? '-' : '.');
        name += std::to_string(ports[i]);
    }
    return name;
}

// The fastboot-class interfaces of one device, from its descriptors alone (nothing is opened).
void AddInterfaces(libusb_device* device, std::vector<std::string>& names)
{
    libusb_config_descriptor* config = nullptr;
    // An unconfigured device has no active configuration, so its first one is read instead. When
    // neither can be read the device adds no names.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return;
    }
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        // The vendor is not tested here; recognized_device does that once the interface is open.
        if (alt.bInterfaceClass == kFastbootInterfaceClass &&
            alt.bInterfaceSubClass == kFastbootInterfaceSubClass &&
            alt.bInterfaceProtocol == kFastbootInterfaceProtocol) {
            // Interface 0 of configuration 1 on the device at 1-2.3 becomes "1-2.3:1.0". The
            // number comes from the descriptor, not from the loop index, because interface numbers
            // may have gaps.
            names.push_back(DeviceLocation(device) + ':' + std::to_string(config->bConfigurationValue) + '.' +
                            std::to_string(alt.bInterfaceNumber));
        }
    }
    libusb_free_config_descriptor(config);
}

// Owns an open handle with its interface claimed. A null handle_ is the closed state, which
// SerialNumber, Transfer and Close each test first.
class LibusbTransport final : public FastbootTransport {
public:
    LibusbTransport(std::shared_ptr<Context> context, libusb_device_handle* handle, int interfaceNumber,
                    std::string name, FastbootInterfaceDescription description, std::uint8_t serialIndex)
        : context_(std::move(context)), handle_(handle), interface_(interfaceNumber), name_(std::move(name)),
          description_(std::move(description)), serialIndex_(serialIndex)
    {
        // Bit 7 of the address gives the direction: 0x81 goes to in_, 0x01 to out_. A direction
        // without an endpoint keeps 0, which Transfer refuses.
        for (const FastbootEndpoint& e : description_.Endpoints) {
            ((e.Address & 0x80) != 0 ? in_ : out_) = e.Address;
        }
    }
    // The body runs before the members are destroyed, so the handle is closed while context_ still
    // keeps libusb alive.
    ~LibusbTransport() override { Close(); }

    const std::string& Name() const override { return name_; }
    const FastbootInterfaceDescription& Description() const override { return description_; }

    std::string SerialNumber() override
    {
        // A string index of 0 in the device descriptor means that the device has no serial number.
        if (handle_ == nullptr || serialIndex_ == 0) {
            return {};
        }
        // 256 bytes, so 255 characters fit beside the NUL; the returned count leaves the NUL out.
        unsigned char text[kFastbootSerialMax + 1] = {};
        const int n = libusb_get_string_descriptor_ascii(handle_, serialIndex_, text, sizeof text);
        return n > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n))
                     : std::string();
    }

    FastbootIo Read(unsigned char* data, int length, unsigned timeoutMs) override
    {
        return Transfer(in_, data, length, timeoutMs);
    }

    FastbootIo Write(const unsigned char* data, int length, unsigned timeoutMs) override
    {
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        return Transfer(out_, const_cast<unsigned char*>(data), length, timeoutMs);
    }

    void Close() override
    {
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, interface_);
            libusb_close(handle_);
            handle_ = nullptr;
        }
    }

private:
    FastbootIo Transfer(unsigned char endpoint, unsigned char* data, int length, unsigned timeoutMs)
    {
        if (handle_ == nullptr) {
            return {0, EBADF};
        }
        if (endpoint == 0 || length < 0 || timeoutMs == 0) {
            return {0, EINVAL};
        }
        int done = 0;
        const int rc = libusb_bulk_transfer(handle_, endpoint, data, length, &done, timeoutMs);
        if (rc == LIBUSB_ERROR_PIPE) {
            // A stalled pipe stays stalled until cleared; clear it so the next request can go through.
            libusb_clear_halt(handle_, endpoint);
        }
        // The count is passed on even with an error: a write that times out after 512 of 1024
        // bytes gives {512, ETIMEDOUT}, and the transmit worker then removes just those 512 from
        // the ring.
        return {done, ErrnoOf(rc)};
    }

    std::shared_ptr<Context> context_;
    libusb_device_handle* handle_;
    int interface_;
    std::string name_;
    FastbootInterfaceDescription description_;
    std::uint8_t serialIndex_;
    unsigned char in_ = 0;
    unsigned char out_ = 0;
};

class LibusbUsb final : public FastbootUsb {
public:
    std::optional<std::vector<std::string>> Enumerate() override
    {
        const std::shared_ptr<Context> context = Get();
        if (!context) {
            return std::nullopt;
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context->ctx, &list);
        if (count < 0) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (ssize_t i = 0; i < count; ++i) {
            AddInterfaces(list[i], names);
        }
        // The 1 also drops the list's reference to each device; the names are copies and need none
        // of them.
        libusb_free_device_list(list, 1);
        return names;
    }

    std::unique_ptr<FastbootTransport> Open(const std::string& name) override
    {
        const std::shared_ptr<Context> context = Get();
        if (!context) {
            errno = ENODEV;
            return nullptr;
        }
        const std::size_t colon = name.find(':');
        unsigned config = 0;
        unsigned number = 0;
        char tail = 0;
        // The %c catches trailing text: "1.0" converts two fields and passes, "1.0x" converts
        // three and is refused, as is "1" with one.
        if (colon == std::string::npos ||
            std::sscanf(name.c_str() + colon + 1, "%u.%u%c", &config, &number, &tail) != 2) {
            errno = EINVAL;
            return nullptr;
        }
        const std::string location = name.substr(0, colon);
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context->ctx, &list);
        if (count < 0) {
            errno = ErrnoOf(static_cast<int>(count));
            return nullptr;
        }
        std::unique_ptr<FastbootTransport> result;
        // Stands if no device is at that location; OpenInterface replaces it with its own reason
        // when it fails.
        errno = ENOENT;
        for (ssize_t i = 0; i < count && !result; ++i) {
            if (DeviceLocation(list[i]) == location) {
                result =
                    OpenInterface(context, list[i], name, static_cast<int>(config), static_cast<int>(number));
            }
        }
        // An opened handle holds its own reference to its device, so the list can go while the
        // transport lives on.
        libusb_free_device_list(list, 1);
        return result;
    }

private:
    // libusb_init is tried again on each use until it works, so a USB stack that appears later is found.
    std::shared_ptr<Context> Get()
    {
        // Keeps two threads from each creating a context on first use.
        std::lock_guard<std::mutex> guard(mutex_);
        if (!context_) {
            auto context = std::make_shared<Context>();
            if (libusb_init(&context->ctx) != LIBUSB_SUCCESS) {
                context->ctx = nullptr;
                return nullptr;
            }
            context_ = std::move(context);
        }
        return context_;
    }

    // Reads and copies the descriptors first, then opens and claims, so a name that no longer fits
    // the device fails with ENOENT before a handle exists.
    static std::unique_ptr<FastbootTransport> OpenInterface(const std::shared_ptr<Context>& context,
                                                            libusb_device* device, const std::string& name,
                                                            int configValue, int number)
    {
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(device, &dd) != LIBUSB_SUCCESS) {
            errno = EIO;
            return nullptr;
        }
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) {
            errno = EIO;
            return nullptr;
        }
        FastbootInterfaceDescription d;
        d.VendorId = dd.idVendor;
        d.ProductId = dd.idProduct;
        d.DeviceClass = dd.bDeviceClass;
        d.DeviceSubClass = dd.bDeviceSubClass;
        d.DeviceProtocol = dd.bDeviceProtocol;
        bool found = false;
        // The device may have switched configuration since it was listed; the interface number
        // alone could then mean another interface.
        if (config->bConfigurationValue == configValue) {
            for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
                const libusb_interface& itf = config->interface[i];
                if (itf.num_altsetting < 1 || itf.altsetting[0].bInterfaceNumber != number) {
                    continue;
                }
                const libusb_interface_descriptor& alt = itf.altsetting[0];
                d.InterfaceClass = alt.bInterfaceClass;
                d.InterfaceSubClass = alt.bInterfaceSubClass;
                d.InterfaceProtocol = alt.bInterfaceProtocol;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    // Copied by value because the descriptor is freed below, before the transport
                    // is built.
                    d.Endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
                }
                found = true;
            }
        }
        libusb_free_config_descriptor(config);
        if (!found) {
            errno = ENOENT;
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(device, &handle);
        if (rc != LIBUSB_SUCCESS) {
            errno = ErrnoOf(rc);
            return nullptr;
        }
        // Lets libusb detach a kernel driver when the interface is claimed and attach it again on
        // release, so it must come before the claim.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        rc = libusb_claim_interface(handle, number);
        if (rc != LIBUSB_SUCCESS) {
            // No LibusbTransport owns the handle yet, so it has to be closed here.
            libusb_close(handle);
            errno = ErrnoOf(rc);
            return nullptr;
        }
        return std::make_unique<LibusbTransport>(context, handle, number, name, std::move(d),
                                                 dd.iSerialNumber);
    }

    std::mutex mutex_;
    std::shared_ptr<Context> context_;
};

} // namespace

std::shared_ptr<FastbootUsb> MakeLibusbFastbootUsb()
{
    return std::make_shared<LibusbUsb>();
}

} // namespace hoz
