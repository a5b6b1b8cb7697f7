#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/device.h"
#include "hoz/channel/types.h"
#include "hoz/fastboot/fastboottransport.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace hoz {

// Lets the flasher's channels of kChnlTypeFastBoot build a CFastBoot (the controller's build has none). The
// flasher calls it once at start-up; calling it again changes nothing.
void RegisterFastBootDevice();

// Time-out of one bulk write: a second of slack plus the size at a conservative 256 bytes per millisecond,
// so a full ring (1 MiB) gets about five seconds instead of failing on a slow bus.
unsigned FastbootWriteTimeoutMs(int bytes);

struct FastbootOptions {
    // Where interfaces are found; the machine's USB when empty.
    std::shared_ptr<FastbootUsb> Usb;
    // Clock of the search and of the workers' pauses; the process clock when null.
    platform::Clock* Clock = nullptr;
    // The transfer trace "KelpDbgLog.txt": off unless asked for.
    bool DebugLog = false;
    // Its file; "yub/KelpDbgLog.txt" in the per-user data folder when empty.
    std::filesystem::path DebugLogPath;
    // The file stops growing at this size; later lines are dropped.
    std::uintmax_t DebugLogLimit = 4u << 20;
};

// The device of a fastboot USB interface: finds one (for up to 190 s), then two workers move bytes between
// its bulk pipes and the rings, one per direction, so a read waiting for the module never holds up a write.
class CFastBoot : public CDevice {
public:
    static constexpr int kWaitMs = 5;
    static constexpr unsigned kReadTimeoutMs = 500;
    static constexpr std::uint32_t kSearchMs = 190000;
    // Failed write requests of the same bytes (without progress) before they are given up.
    static constexpr int kWriteAttempts = 3;

    CFastBoot();
    explicit CFastBoot(FastbootOptions options);
    ~CFastBoot() override;

    std::string SerialNumber() const;
    // False once both workers have ended (the device went away, or never opened).
    bool WorkerRunning() const;

private:
    class DebugFile;

    void Search();
    void FastbootThread();   // receive side
    void FastbootTxThread(); // transmit side
    void Record(int error, int line);
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    FastbootOptions options_;
    platform::Clock& clock_;
    std::unique_ptr<DebugFile> debug_;
    std::unique_ptr<FastbootTransport> transport_;
    std::string serial_;
    std::vector<unsigned char> rxStaging_;
    std::vector<unsigned char> txStaging_;
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};
    platform::Event wake_{platform::Event::Mode::ManualReset};
    std::thread rxThread_;
    std::thread txThread_;
};

} // namespace hoz
