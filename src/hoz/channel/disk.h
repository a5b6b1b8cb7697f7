#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "hoz/channel/device.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace hoz {

// A file in place of a port: mode 0 plays the file into the receive ring, mode 1 records the transmit ring
// into the file. One pump thread moves the bytes every 10 ms; it does not signal the receive event, so
// readers poll the ring.
class CDisk : public CDevice {
public:
    static constexpr int kModeRead = 0;
    static constexpr int kModeWrite = 1;
    static constexpr int kPauseMs = 10;

    // Waits of the pump go through `clock`. With holdUntilReady a file in read mode is played only after
    // ChannelReady, so the channel's first configuration cannot drop its beginning.
    CDisk(const std::string& fileName, int fileMode, platform::Clock& clock = platform::DefaultClock(),
          bool holdUntilReady = false);
    ~CDisk() override;

    bool IsInited() override;
    int SetSpeed(std::string_view speed) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;
    bool IsActive() override;
    int SetStatusBits(int mask) override;
    int ClearStatusBits(int mask) override;
    int GetStatusBits(int& word) override;
    void ChannelReady() override;

private:
    void Pump();
    // One pass in write mode; false when the file refused the bytes. Hold the lock.
    bool WriteOnce();

    platform::Clock& clock_;
    int mode_ = kModeRead;
    int fd_ = -1;
    bool answer_ = false; // what IsInited reports once the file is open
    std::atomic<bool> stop_{false};
    std::atomic<bool> playing_{true};
    platform::Event wake_{platform::Event::Mode::ManualReset};
    std::thread pump_;
};

} // namespace hoz
