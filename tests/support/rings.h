#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/wait.h"

namespace testsupport {

// What a channel does to a device: bytes into its transmit ring, bytes out of its receive ring.
template <typename Device> int Put(Device& dev, const std::string& bytes)
{
    int stored;
    {
        std::lock_guard<std::recursive_mutex> guard(dev.Lock());
        stored = dev.Buffer().Tx.Put(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    }
    // As the channel does: an idle worker sleeps until it is told.
    dev.TxQueued();
    return stored;
}

template <typename Device> std::string TakeAll(Device& dev, int most = 1 << 20)
{
    std::lock_guard<std::recursive_mutex> guard(dev.Lock());
    std::string out(static_cast<std::size_t>(std::min(most, dev.Buffer().Rx.Used())), '\0');
    dev.Buffer().Rx.Take(reinterpret_cast<unsigned char*>(out.data()), int(out.size()));
    return out;
}

// Waits (bounded) until the device's worker has ended; its exit code goes to exitCode.
template <typename Device> bool WaitWorkerEnd(const Device& dev, int& exitCode)
{
    return Eventually([&] { return dev.WorkerEnded(&exitCode); });
}

// Waits (bounded) until the device's worker has finished `n` more transfer passes than it had when called;
// with n = 2 the last one began after the call, so the worker has looked at what the caller did before.
template <typename Device> bool WaitPasses(const Device& dev, unsigned n = 2)
{
    const unsigned target = dev.Buffer().Passes.load() + n;
    return Eventually([&] { return dev.Buffer().Passes.load() >= target; });
}

// Reproducible bytes of every value, for transfers whose order and content are checked.
inline std::string Pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

} // namespace testsupport
