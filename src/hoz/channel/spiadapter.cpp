/*
 * Turns libftdi calls into the CSpiAdapter operations and lists the descriptions under which
 * adapters can be opened. Listing and opening share one walk over the chips present, so a text
 * given by ListFtdiDescriptions is spelled just as Open compares it. Once open, bytes flow
 * straight between the caller and libftdi, except that counting what has arrived means reading it,
 * so QueueStatus parks bytes that the next Read hands out first. Results pass through one mapping
 * that turns libftdi's negative codes into the kSpi numbers.
 */
#include "hoz/channel/spiadapter.h"

#include <algorithm>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>

namespace hoz {

namespace {

// A read time-out of 0 asks for "what has arrived"; libusb would take 0 as "wait forever". The chip
// answers every latency period, so a short safety time-out never delays a read that has data.
constexpr int kShortReadTimeoutMs = 50;
// Upper bound of what one QueueStatus call takes from the chip, and so of what pending_ can hold.
constexpr int kReadChunk = 4096;

struct ContextDeleter {
    void operator()(ftdi_context* ctx) const { ftdi_free(ctx); }
};
using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

// The list holds references to its libusb devices, so a device pointer taken from it must be used
// while the list is alive.
struct ListDeleter {
    void operator()(ftdi_device_list* list) const { ftdi_list_free2(list); }
};
using DeviceList = std::unique_ptr<ftdi_device_list, ListDeleter>;

// An unreadable configuration descriptor counts as one interface, so the chip still appears, under
// its plain product text.
int InterfaceCount(libusb_device* dev)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(dev, 0, &config) != 0 || config == nullptr) {
        return 1;
    }
    // bNumInterfaces is a byte, hence the explicit int; a descriptor that says 0 still gives 1.
    const int count = std::max<int>(1, config->bNumInterfaces);
    libusb_free_config_descriptor(config);
    return count;
}

// A read failure and a chip without product text both come back as an empty string, which the walk
// skips.
std::string ProductText(ftdi_context* ctx, libusb_device* dev)
{
    char text[128] = {};
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, text, sizeof text, nullptr, 0) < 0) {
        return {};
    }
    return text;
}

// Calls `each(dev, description, interfaceNumber)` for every interface of every FTDI chip present until
// it returns true; interfaceNumber is 0 for a single-interface chip, else 1 for A, 2 for B ...
// listed (when given) tells whether the devices could be listed at all.
template <typename F> bool ForEachDescription(ftdi_context* ctx, F each, bool* listed = nullptr)
{
    ftdi_device_list* raw = nullptr;
    // Vendor and product 0 make libftdi search for its own default FTDI ids.
    if (ftdi_usb_find_all(ctx, &raw, 0, 0) < 0) {
        return false;
    }
    if (listed) {
        *listed = true;
    }
    // Ownership is taken before the loop, so the early returns below free the list too.
    DeviceList list(raw);
    for (ftdi_device_list* item = list.get(); item != nullptr; item = item->next) {
        const std::string product = ProductText(ctx, item->dev);
        // Without a text there is nothing to compare or list; the walk goes on with the next chip.
        if (product.empty()) {
            continue;
        }
        const int interfaces = InterfaceCount(item->dev);
        if (interfaces == 1) {
            if (each(item->dev, product, 0)) {
                return true;
            }
            continue;
        }
        // Letters stop at D. A two-interface chip with product text "X" yields "X A" with number 1
        // and "X B" with number 2, the values libftdi uses for its interfaces.
        for (int i = 0; i < interfaces && i < 4; ++i) {
            if (each(item->dev, product + ' ' + static_cast<char>('A' + i), i + 1)) {
                return true;
            }
        }
    }
    return false;
}

// Owns one libftdi context for its whole life, while the USB handle inside comes and goes with
// Open and Close. No locking is done here, so calls from several threads need a lock outside.
class FtdiSpiAdapter final : public CSpiAdapter {
public:
    FtdiSpiAdapter() : ctx_(ftdi_new()) {}
    // Runs before the members are destroyed, so the context is still there to close the handle.
    ~FtdiSpiAdapter() override { Close(); }

    // The first matching description decides the result, even when that adapter then fails to
    // open; a later one with the same text is not tried. No match, or a failed listing, gives
    // kSpiDeviceNotFound.
    int Open(const std::string& description) override
    {
        if (!ctx_) {
            return kSpiDeviceNotOpened;
        }
        // The old handle must go first: libftdi refuses to switch interfaces on an open device,
        // and leftover bytes would be read as the new adapter's.
        Close();
        int result = kSpiDeviceNotFound;
        ForEachDescription(ctx_.get(), [&](libusb_device* dev, const std::string& text, int iface) {
            if (text != description) {
                return false;
            }
            // The interface is chosen before opening because opening claims it. Number 0 lets
            // libftdi pick, which suits a single-interface chip. The open has to happen inside
            // this callback, while the list still holds the device.
            if (ftdi_set_interface(ctx_.get(), static_cast<ftdi_interface>(iface)) < 0 ||
                ftdi_usb_open_dev(ctx_.get(), dev) < 0) {
                result = kSpiDeviceNotOpened;
                return true;
            }
            opened_ = true;
            result = kSpiOk;
            return true;
        });
        return result;
    }

    // May be called repeatedly: with nothing open it just reports kSpiOk.
    int Close() override
    {
        pending_.clear();
        if (!opened_) {
            return kSpiOk;
        }
        // Cleared before the close, so a failed close is not tried again by the destructor.
        opened_ = false;
        return ftdi_usb_close(ctx_.get()) < 0 ? kSpiIoError : kSpiOk;
    }

    int Reset() override
    {
        // Bytes already taken from the chip belong to the time before the reset and would
        // otherwise turn up in a later Read.
        pending_.clear();
        return Status(ftdi_usb_reset(ctx_.get()));
    }

    // Counts by reading: what arrives is moved into pending_ and its size reported. While bytes
    // are still parked the chip is not asked again, so with 10 parked the answer stays 10 even if
    // more have come in since.
    int QueueStatus(int& bytes) override
    {
        bytes = 0;
        if (pending_.empty()) {
            unsigned char chunk[kReadChunk];
            const int n = ftdi_read_data(ctx_.get(), chunk, sizeof chunk);
            if (n < 0) {
                return Failed();
            }
            pending_.insert(pending_.end(), chunk, chunk + n);
        }
        bytes = static_cast<int>(pending_.size());
        return kSpiOk;
    }

    // Parked bytes go first to keep the order of arrival, and a call does not mix them with fresh
    // ones. With 3 parked and a size of 10 it returns 3; the next call reads the chip.
    int Read(unsigned char* data, int size, int& got) override
    {
        got = 0;
        if (size <= 0) {
            return kSpiOk;
        }
        if (!pending_.empty()) {
            got = std::min(size, static_cast<int>(pending_.size()));
            std::memcpy(data, pending_.data(), static_cast<std::size_t>(got));
            pending_.erase(pending_.begin(), pending_.begin() + got);
            return kSpiOk;
        }
        const int n = ftdi_read_data(ctx_.get(), data, size);
        if (n < 0) {
            return Failed();
        }
        got = n;
        return kSpiOk;
    }

    // libftdi sends the block in chunks; after an error `written` stays 0, even if earlier chunks
    // went out.
    int Write(const unsigned char* data, int size, int& written) override
    {
        written = 0;
        const int n = ftdi_write_data(ctx_.get(), data, size);
        if (n < 0) {
            return Failed();
        }
        written = n;
        return kSpiOk;
    }

    int SetUsbParameters(int inSize, int outSize) override
    {
        if (ftdi_read_data_set_chunksize(ctx_.get(), static_cast<unsigned>(inSize)) < 0 ||
            ftdi_write_data_set_chunksize(ctx_.get(), static_cast<unsigned>(outSize)) < 0) {
            return Failed();
        }
        return kSpiOk;
    }

    int SetChars(unsigned char event, bool eventOn, unsigned char error, bool errorOn) override
    {
        if (ftdi_set_event_char(ctx_.get(), event, eventOn) < 0 ||
            ftdi_set_error_char(ctx_.get(), error, errorOn) < 0) {
            return Failed();
        }
        return kSpiOk;
    }

    // Just sets fields of the context that libftdi uses for its later transfers. A readMs of 0
    // becomes 50 and 20 stays 20; writeMs is passed on as given.
    int SetTimeouts(int readMs, int writeMs) override
    {
        if (!opened_) {
            return kSpiDeviceNotOpened;
        }
        ctx_->usb_read_timeout = readMs > 0 ? readMs : kShortReadTimeoutMs;
        ctx_->usb_write_timeout = writeMs;
        return kSpiOk;
    }

    int SetLatencyTimer(int ms) override
    {
        return Status(ftdi_set_latency_timer(ctx_.get(), static_cast<unsigned char>(ms)));
    }

    int SetFlowControlNone() override { return Status(ftdi_setflowctrl(ctx_.get(), SIO_DISABLE_FLOW_CTRL)); }

    int SetBitMode(unsigned char mask, unsigned char mode) override
    {
        return Status(ftdi_set_bitmode(ctx_.get(), mask, mode));
    }

    int Purge() override
    {
        // The chip's flush cannot reach bytes already copied here.
        pending_.clear();
        return Status(ftdi_tcioflush(ctx_.get()));
    }

private:
    // libftdi's results are negative on failure; zero and positive ones count as success.
    int Status(int result) { return result < 0 ? Failed() : kSpiOk; }

    // libftdi folds every USB failure into one code; a control request that fails as well tells an
    // adapter that went away from a transfer that merely failed.
    int Failed()
    {
        // Checked first, since the probe below would fail on a closed device as well and report it
        // as gone.
        if (!opened_) {
            return kSpiDeviceNotOpened;
        }
        unsigned char latency = 0;
        return ftdi_get_latency_timer(ctx_.get(), &latency) < 0 ? kSpiDeviceNotFound : kSpiIoError;
    }

    Context ctx_;
    // Set by a successful Open and cleared by Close alone, so it stays true when the adapter is
    // unplugged.
    bool opened_ = false;
    std::vector<unsigned char> pending_;
};

} // namespace

std::unique_ptr<CSpiAdapter> MakeFtdiSpiAdapter()
{
    return std::make_unique<FtdiSpiAdapter>();
}

std::vector<std::string> ListFtdiDescriptions()
{
    std::vector<std::string> descriptions;
    (void)ListFtdiDescriptions(descriptions);
    return descriptions;
}

// The list is emptied first, so a failure leaves it empty rather than stale. The callback returns
// false to visit every interface, which makes the walk itself return false; success is therefore
// told through `listed`.
bool ListFtdiDescriptions(std::vector<std::string>& descriptions)
{
    descriptions.clear();
    Context ctx(ftdi_new());
    if (!ctx) {
        return false;
    }
    bool listed = false;
    ForEachDescription(
        ctx.get(),
        [&](libusb_device*, const std::string& text, int) {
            descriptions.push_back(text);
            return false;
        },
        &listed);
    return listed;
}

} // namespace hoz
