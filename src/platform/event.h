#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

// Stand-ins for the Windows event and semaphore objects that the device workers and their readers share.
namespace platform {

// Wait length that means "no time-out", as the Windows INFINITE.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    enum class Mode { AutoReset, ManualReset };

    explicit Event(Mode mode = Mode::AutoReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // An auto-reset event releases one waiter (or the next one to come) and clears itself; a manual-reset
    // event releases every waiter and stays set until Reset.
    void Set();
    void Reset();
    bool IsSet() const;

    void Wait();
    // True when the event was set within the time (measured on `clock`), false on time-out.
    bool WaitFor(std::chrono::milliseconds timeout, Clock& clock = DefaultClock());
    // Milliseconds as the Windows calls take them: kInfinite waits without limit.
    bool WaitMs(std::uint32_t ms, Clock& clock = DefaultClock());

private:
    bool TakeLocked();

    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

// A counting semaphore with a maximum count: releasing past the maximum fails and changes nothing.
class Semaphore {
public:
    Semaphore(int initial, int maximum);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // False when the count would exceed the maximum (or count is not positive).
    bool Release(int count = 1);
    void Acquire();
    bool TryAcquire();
    bool TryAcquireFor(std::chrono::milliseconds timeout, Clock& clock = DefaultClock());
    bool AcquireMs(std::uint32_t ms, Clock& clock = DefaultClock());
    int Count() const;

private:
    const int maximum_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

} // namespace platform
