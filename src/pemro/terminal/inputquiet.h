#pragma once

#include <atomic>

#include "platform/clock.h"

namespace pemro {

// When the module last sent the terminal something. The receive thread stamps each delivery; the GUI thread
// asks whether the input has been quiet for a while, without waiting for it.
class InputQuiet {
public:
    explicit InputQuiet(platform::Clock& clock) : clock_(clock) {}

    // Any thread.
    void Arrived()
    {
        last_.store(clock_.Now().time_since_epoch().count());
        arrived_.store(true);
    }
    // Nothing arrived within the last `span`, or nothing ever.
    [[nodiscard]] bool QuietFor(platform::Clock::Duration span) const
    {
        if (!arrived_.load())
            return true;
        const platform::Clock::TimePoint last{platform::Clock::Duration(last_.load())};
        return clock_.Now() - last >= span;
    }

private:
    platform::Clock& clock_;
    std::atomic<bool> arrived_{false};
    std::atomic<platform::Clock::Duration::rep> last_{0};
};

} // namespace pemro
