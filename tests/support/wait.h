#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

// Polls a condition that another thread brings about; gives up after a generous bound.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Runs f on a device's thread buffer under the device's lock and hands back what f returns.
template <typename Device, typename F> auto Locked(Device& device, F f)
{
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    return f(device.Buffer());
}

} // namespace testsupport
