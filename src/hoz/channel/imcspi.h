#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "hoz/channel/device.h"
#include "hoz/channel/spiadapter.h"
#include "hoz/channel/spiframe.h"
#include "hoz/channel/types.h"
#include "platform/clock.h"

namespace hoz {

// The device of a module reached over SPI through an FTDI adapter in MPSSE mode. The worker exchanges
// full-duplex frames of up to kSpiPayloadMax bytes each way, paced by a request line (host) and a ready
// line (module), and carries RTS/DTR out and CTS/DSR/DCD/RI in. It does not signal the receive event:
// readers poll the ring.
class CIMCSpi : public CDevice {
public:
    static constexpr int kIdlePauseMs = 2;
    static constexpr int kHeartbeatMs = 1000;
    static constexpr int kBadCommandWaitMs = 8000;
    // The MPSSE answers a GPIO read within a few milliseconds; longer means the chip is stuck.
    static constexpr int kReadyPollMs = 500;

    // Ready-line read results besides 0 and 1.
    static constexpr int kReadyWriteFailed = -1;
    static constexpr int kReadyQueueFailed = -2;
    static constexpr int kReadyReadFailed = -3;
    static constexpr int kReadyNotOneByte = -4;
    static constexpr int kReadyTimedOut = -5;

    // `description` names the adapter. Without an adapter the real one (libftdi1) is used; waits go
    // through `clock`.
    explicit CIMCSpi(const std::string& description, std::unique_ptr<CSpiAdapter> adapter = nullptr,
                     platform::Clock& clock = platform::DefaultClock());
    ~CIMCSpi() override;

    bool IsInited() override;
    int SetSpeed(std::string_view speed) override;
    int GetPortName(std::string& out) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;
    int GetCounters(int& txRate, int& rxRate) override;

    // True once the worker has returned on its own (the adapter went away).
    bool WorkerEnded() const { return workerEnded_; }

private:
    void OpenAdapter(const std::string& description);
    int SetUp();
    // Puts the chip out of MPSSE mode and closes it.
    void CloseChip();
    // Writes all of `data`; false on a failed or short write, with the status in `status`.
    bool WriteAll(const unsigned char* data, int size, int& status);
    int SetRequest(bool raise, int& status);
    int ReadReady(int& status);
    void Heartbeat();
    void SpiThread();
    // One step of the exchange; the caller holds the lock. Returns the adapter status that ends the
    // worker (the adapter went away) or kSpiOk.
    int Step();
    void AdapterGone(int status, int line);

    platform::Clock& clock_;
    std::unique_ptr<CSpiAdapter> adapter_;
    bool opened_ = false;
    SpiPins pins_;
    unsigned char low_ = kSpiLowInitial;
    unsigned char high_ = 0;
    std::uint32_t nextHeartbeat_ = 0;
    bool heartbeatOn_ = false;

    // Exchange state of the worker.
    int state_ = 0;
    int payload_ = 0;
    int done_ = 0;
    SpiCommand out_{};
    SpiFrame in_{};

    std::atomic<bool> stop_{false};
    std::atomic<bool> workerEnded_{false};
    std::thread worker_;
};

// Channels of kChnlTypeImcSpi build this device, with the channel's port text as the adapter's description;
// both programs call this once at start-up, before they create a channel.
inline constexpr int kChannelTypeIMCSpi = kChnlTypeImcSpi;
void RegisterIMCSpiDevice();

} // namespace hoz
