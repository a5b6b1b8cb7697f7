#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Polls a condition that another thread brings about; gives up after a generous bound. The bound only
// ends a wait that failed: a loaded machine can need seconds for what takes milliseconds alone, such as a
// worker's thousand virtual-time steps that each yield the processor.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// The calling thread's kernel id, for ThreadBlocked.
inline long ThreadId()
{
    return ::syscall(SYS_gettid);
}

// Waits (bounded) until thread `tid` of this process sleeps in the kernel, as a thread blocked in a
// wait does; lets a test act once a waiter that has no other visible state is waiting.
inline bool ThreadBlocked(long tid)
{
    return Eventually([tid] {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state follows the parenthesised name, which may itself hold spaces and parentheses.
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
    });
}

// Runs f on a device's thread buffer under the device's lock and hands back what f returns.
template <typename Device, typename F> auto Locked(Device& device, F f)
{
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    return f(device.Buffer());
}

} // namespace testsupport
