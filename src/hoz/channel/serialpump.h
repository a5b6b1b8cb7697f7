#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hoz/channel/device.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/serialport.h"

namespace hoz {

// "<text> - dwError[0x%08X]".
std::string WithErrorCode(const char* text, int error);

// Reads that come one soon after another (a worker's from its port, the receive thread's passes). A slow line
// that keeps sending (a paced stream) is read in larger pieces: once a run has brought kGatherAfter bytes at
// less than kGatherRate, the worker lets the next kGatherMs pile up in the port instead of waking for every
// few hundred bytes. A short answer, the answers to what is sent (each send ends the run) and a fast line are
// read as they come.
class ReadRun {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kGatherAfter = 4096;
    static constexpr std::int64_t kGatherRate = 256 * 1024; // bytes a second
    static constexpr int kGatherMs = 40;
    // Reads this close together belong to one run.
    static constexpr std::chrono::milliseconds kGap{3 * kGatherMs};

    void Received(std::int64_t bytes, Clock::time_point now);
    void End() { bytes_ = 0; }
    [[nodiscard]] bool Gathering(Clock::time_point now) const;

private:
    std::int64_t bytes_ = 0;
    Clock::time_point start_{};
    Clock::time_point last_{};
};

// The port side that the serial and USB serial workers share: a non-blocking port, the stop flag, and an
// eventfd that ends the worker's waits at once. Every wait is taken outside the device lock, so the
// channel is never held up by an idle worker.
class PortPump {
public:
    PortPump();
    ~PortPump();
    PortPump(const PortPump&) = delete;
    PortPump& operator=(const PortPump&) = delete;

    platform::SerialPort port;
    std::atomic<bool> stop{false};
    // An idle worker may wait longer than its interval (bytes and TxQueued still end the wait at once).
    bool quietWhenIdle = false;
    // ...and without any time-out while its caller has nothing timed to do: the modem inputs are then
    // read when somebody asks for them (ReadModemInputs).
    bool sleepWhenIdle = false;
    // A slow line that keeps sending is read in larger pieces (ReadRun).
    bool gatherStreams = false;

    // False when the wake descriptor could not be made (no worker can then be stopped promptly).
    bool CanWake() const { return wakeFd_ >= 0; }
    // Ends a wait of the worker now.
    void Wake() const;
    // Sets the stop flag and wakes the worker.
    void RequestStop();

    struct PassOptions {
        int txLimit = 0;          // largest single write
        bool modemInputs = false; // copy CTS, DSR, DCD and RI into the line-status word
        bool gatherTx = false;    // a write may cross the end of the ring (copied into one buffer)
        // Received bytes are told (RxArrived) within the pass; otherwise the caller tells of them once it
        // has let go of the device lock, so that the woken reader does not wait for it.
        bool tellArrivals = true;
    };
    struct PassResult {
        int received = 0;
        int sent = 0;
        int gone = 0; // errno when the port has vanished
    };
    // One transfer pass: receive what the port holds into the ring's room, then send what the transmit
    // ring holds. The caller holds the device lock.
    [[nodiscard]] PassResult Pass(ThreadBuffer& b, const PassOptions& options);

    // Writes what the transmit ring holds (up to txLimit) from the caller's thread, so a command leaves
    // without waiting for the worker to wake. True when the worker need not be woken: the ring is empty
    // and the worker is not letting a stream pile up. The caller holds the device lock.
    [[nodiscard]] bool WriteNow(ThreadBuffer& b, int txLimit);
    // Bytes WriteNow sent since the last call. The caller holds the device lock.
    [[nodiscard]] int TakeWrittenNow() { return std::exchange(writtenNow_, 0); }

    // Copies CTS, DSR, DCD and RI of the port into the line-status word. The caller holds the device lock.
    void ReadModemInputs(ThreadBuffer& b);

    // Waits (outside the lock) until the port can move what the rings allow, a wake, or timeoutMs.
    // timed: the caller has something to do on its own pace (an idle wait then keeps a time-out).
    // Returns the errno of a hang-up, else 0.
    int WaitForPort(std::recursive_mutex& lock, const ThreadBuffer& b, int timeoutMs, bool timed = false);

    // Takes one release of `sem` within `limit` on `clock`, in short slices so a stop is seen promptly:
    // 1 released, 0 stopping, -1 timed out.
    int WaitForRelease(platform::Semaphore& sem, std::chrono::milliseconds limit, platform::Clock& clock);

    // Polls the driver's output queue every 100 ms until it is empty (0) or `ms` is used up (-1); line
    // errors seen meanwhile go into the thread error record.
    int WaitTxEmpty(std::recursive_mutex& lock, ThreadBuffer& b, int ms, platform::Clock& clock);

    // Records RTS and DTR of `mask` in the line-status word and drives them: 0, -2 RTS failed, -3 DTR
    // failed. The caller holds the device lock.
    int DriveSignals(ThreadBuffer& b, int mask, bool raise);

private:
    void Drain() const;

    int wakeFd_ = -1;
    // The worker's own: false once a wait for the port has found it empty, until the next pass or any other
    // wait.
    bool mayRead_ = true;
    // Under the device lock, as are the two below: the worker waits for a stream to pile up.
    bool gathering_ = false;
    int writtenNow_ = 0;
    ReadRun run_;
    std::vector<unsigned char> gather_;
};

} // namespace hoz
