#include "hoz/fastboot/fastboot.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "hoz/channel/channel.h"
#include "platform/folders.h"

namespace hoz {

namespace {
constexpr std::string_view kSourceFile = "hoz/fastboot";
constexpr int kBytesPerMs = 256;
constexpr unsigned kWriteSlackMs = 1000;
constexpr std::size_t kTraceLineMax = 1024;
} // namespace

unsigned FastbootWriteTimeoutMs(int bytes)
{
    const unsigned size = bytes > 0 ? static_cast<unsigned>(bytes) : 0u;
    return kWriteSlackMs + (size + kBytesPerMs - 1) / kBytesPerMs;
}

// Appends whole lines in binary mode, reopening the file for each so it can be read (or removed) while the
// device runs; stops at its size limit.
class CFastBoot::DebugFile {
public:
    DebugFile(std::filesystem::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {}

    void Append(const char* text, std::size_t length)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::FILE* file = std::fopen(path_.c_str(), "ab");
        if (file == nullptr) {
            return;
        }
        if (std::fseek(file, 0, SEEK_END) == 0) {
            const long size = std::ftell(file);
            if (size >= 0 && static_cast<std::uintmax_t>(size) + length <= limit_) {
                std::fwrite(text, 1, length, file);
            }
        }
        std::fclose(file);
    }

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    std::uintmax_t limit_;
};

void RegisterFastBootDevice()
{
    RegisterChannelDevice(kChnlTypeFastBoot, [](const ChannelDeviceRequest& request) {
        std::unique_ptr<CDevice> device;
        if (request.variant == LibraryVariant::Yub) {
            device = std::make_unique<CFastBoot>();
        }
        return device;
    });
}

CFastBoot::CFastBoot() : CFastBoot(FastbootOptions{}) {}

CFastBoot::CFastBoot(FastbootOptions options)
    : options_(std::move(options)),
      clock_(options_.Clock != nullptr ? *options_.Clock : platform::DefaultClock())
{
    SetTypeCode(kDeviceFastBoot);
    if (!options_.Usb) {
        options_.Usb = MakeLibusbFastbootUsb();
    }
    if (options_.DebugLog) {
        std::filesystem::path path = options_.DebugLogPath;
        if (path.empty()) {
            const std::filesystem::path folder = platform::DataHome() / "yub";
            (void)platform::CreatePrivateFolder(folder); // a log that cannot be opened is simply not written
            path = folder / "KelpDbgLog.txt";
        }
        debug_ = std::make_unique<DebugFile>(std::move(path), options_.DebugLogLimit);
    }
    try {
        rxStaging_.resize(kRingSize);
        txStaging_.resize(kRingSize);
    } catch (const std::bad_alloc&) {
        SetLastError("HeapAlloc LowLevelError");
        return;
    }
    Search();
    if (!transport_) {
        return;
    }
    try {
        running_ = 2;
        rxThread_ = std::thread(&CFastBoot::FastbootThread, this);
        txThread_ = std::thread(&CFastBoot::FastbootTxThread, this);
    } catch (const std::system_error&) {
        running_ = rxThread_.joinable() ? 1 : 0;
        SetLastError("CreateThread LowLevelError");
        return;
    }
    SetInited(true);
}

CFastBoot::~CFastBoot()
{
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        stop_ = true;
    }
    wake_.Set();
    // A worker may be inside a transfer; it returns within that transfer's time-out.
    if (rxThread_.joinable()) {
        rxThread_.join();
    }
    if (txThread_.joinable()) {
        txThread_.join();
    }
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (transport_) {
        transport_->Close();
        transport_.reset();
    }
}

void CFastBoot::Search()
{
    const std::uint32_t start = clock_.TickCount();
    for (;;) {
        bool listed = false;
        std::string serial;
        transport_ = FindFastbootInterface(*options_.Usb, serial, listed);
        if (transport_) {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            serial_ = serial;
            return;
        }
        // Without a USB stack to list there is nothing to wait for; the reason still reaches the channel.
        if (!listed || clock_.TickCount() - start > kSearchMs) {
            SetLastError("Cannot open FASTBOOT Port");
            return;
        }
        clock_.SleepMs(1);
    }
}

std::string CFastBoot::SerialNumber() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return serial_;
}

bool CFastBoot::WorkerRunning() const
{
    return running_.load() > 0;
}

void CFastBoot::Record(int error, int line)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().SetThreadErrorFile(kSourceFile);
    Buffer().RecordThreadError(error, line);
}

void CFastBoot::Trace(const char* format, ...)
{
    if (!debug_) {
        return;
    }
    char line[kTraceLineMax];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        debug_->Append(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
    }
}

void CFastBoot::FastbootThread()
{
    // Bytes read but not yet in the ring wait here until the channel makes room; no read is started
    // meanwhile, so the module is held off instead of its data being lost.
    int held = 0;
    int offset = 0;
    while (!stop_) {
        bool pause = false;
        if (held == 0) {
            Trace("Rx AdbReadEndpointAsync returns 0x%08X - GetTickCount() 0x%08X\n", 1u, clock_.TickCount());
            const FastbootIo io = transport_->Read(rxStaging_.data(), kRingSize, kReadTimeoutMs);
            if (io.Count > 0) {
                Trace("Rx AdbGetOvelappedIoResult[true] - dwRxBytesTransferred[0x%08X]\n",
                      static_cast<unsigned>(io.Count));
                held = io.Count;
                offset = 0;
            }
            if (io.Error != 0) {
                Trace("Rx AdbGetOvelappedIoResult[false] - GetLastError() returns 0x%08X\n",
                      static_cast<unsigned>(io.Error));
                if (IsFastbootDeviceGone(io.Error)) {
                    Record(io.Error, __LINE__);
                    stop_ = true;
                    wake_.Set();
                } else if (io.Error != ETIMEDOUT) {
                    // A time-out only means the module had nothing to say.
                    Record(io.Error, __LINE__);
                    pause = true;
                }
            }
        }
        if (held > 0) {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            const int stored = Buffer().Rx.Put(rxStaging_.data() + offset, held);
            held -= stored;
            offset += stored;
            if (stored > 0) {
                Buffer().RxArrived();
            }
            pause = pause || held > 0;
        }
        if (pause && !stop_) {
            wake_.WaitFor(std::chrono::milliseconds(kWaitMs), clock_);
        }
    }
    --running_;
}

void CFastBoot::FastbootTxThread()
{
    int failures = 0;
    while (!stop_) {
        int count = 0;
        int start = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            Ring& tx = Buffer().Tx;
            count = tx.Used();
            start = tx.Read;
            // Everything queued goes out in one request; the ring is copied without consuming it, so
            // bytes the module did not take stay queued.
            const int first = std::min(count, kRingSize - start);
            std::memcpy(txStaging_.data(), tx.ReadPtr(), static_cast<std::size_t>(first));
            std::memcpy(txStaging_.data() + first, tx.Buffer.data(), static_cast<std::size_t>(count - first));
        }
        if (count == 0) {
            wake_.WaitFor(std::chrono::milliseconds(kWaitMs), clock_);
            continue;
        }
        Trace("Tx AdbWriteEndpointAsync returns 0x%08X\n", 1u);
        const FastbootIo io = transport_->Write(txStaging_.data(), count, FastbootWriteTimeoutMs(count));
        const int sent = std::clamp(io.Count, 0, count);
        int dropped = 0;
        if (io.Error != 0 && !IsFastbootDeviceGone(io.Error) && io.Error != ETIMEDOUT) {
            // A module that keeps refusing the same bytes would block the transmit side for ever; after a
            // few fresh requests they are given up (the failure is on record) and later bytes go out.
            failures = sent > 0 ? 1 : failures + 1;
            if (failures >= kWriteAttempts) {
                dropped = count - sent;
                failures = 0;
            }
        } else if (io.Error == 0 || sent > 0) {
            failures = 0;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            // The channel may have emptied the ring meanwhile; then there is nothing left to advance over.
            if (Buffer().Tx.Read == start) {
                Buffer().Tx.Consumed(std::min(sent + dropped, Buffer().Tx.Used()));
            }
        }
        if (sent > 0) {
            Trace("Tx AdbGetOvelappedIoResult[true] - dwTxBytesTransferred[0x%08X]\n",
                  static_cast<unsigned>(sent));
        }
        if (io.Error != 0) {
            Trace("Tx AdbGetOvelappedIoResult[false] - GetLastError() returns 0x%08X\n",
                  static_cast<unsigned>(io.Error));
            Record(io.Error, __LINE__);
            if (IsFastbootDeviceGone(io.Error)) {
                stop_ = true;
                wake_.Set();
                break;
            }
            wake_.WaitFor(std::chrono::milliseconds(kWaitMs), clock_);
        }
    }
    --running_;
}

} // namespace hoz
