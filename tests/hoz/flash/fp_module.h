#pragma once

// A module on the far side of a pseudo-terminal, and a clock that lets short waits take real time (so the
// module can answer within them) while long pauses pass at once.

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hoz/support/config.h"
#include "platform/clock.h"

namespace fptest {

using namespace std::chrono_literals;

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    void Write(const std::string& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
};

inline Config SerialConfig(const std::string& port, const std::string& maxSpeed = "115200")
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = port;
    config.DeviceName = "COM3";
    config.ChnlSpeed = "115200";
    config.ChnlFormat = "N81";
    config.ChnlFlow = "N";
    config.ChnlMaxSpeed = maxSpeed;
    return config;
}

// Waits of up to kRealLimit take real time, slowed down kSlowdown times so that a loaded machine still
// answers within them; longer ones take a millisecond of real time and their whole length of virtual time.
// Ticks start near the 32-bit wrap so every wait crosses it.
class StepClock final : public platform::Clock {
public:
    static constexpr auto kRealLimit = 60ms;
    static constexpr int kSlowdown = 4;

    explicit StepClock(std::uint32_t startTick = 0xFFFFF000u)
        : offset_(std::chrono::milliseconds(startTick)), base_(std::chrono::steady_clock::now())
    {
    }
    TimePoint Now() const override
    {
        std::lock_guard lock(mutex_);
        return TimePoint{} + offset_ + (std::chrono::steady_clock::now() - base_) / kSlowdown;
    }
    void SleepFor(Duration duration) override
    {
        if (duration <= kRealLimit) {
            std::this_thread::sleep_for(duration * kSlowdown);
            return;
        }
        std::this_thread::sleep_for(1ms);
        Jump(duration);
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        if (timeout <= kRealLimit)
            return cv.wait_for(lock, timeout * kSlowdown, ready);
        if (cv.wait_for(lock, 1ms, ready))
            return true;
        Jump(timeout);
        return ready();
    }
    Duration Jumped() const
    {
        std::lock_guard lock(mutex_);
        return jumped_;
    }

private:
    void Jump(Duration duration)
    {
        std::lock_guard lock(mutex_);
        offset_ += duration;
        jumped_ += duration;
    }
    mutable std::mutex mutex_;
    Duration offset_;
    Duration jumped_{};
    std::chrono::steady_clock::time_point base_;
};

// Plays the module: after every read it hands all bytes received so far to the rule and writes back
// what the rule returns.
class ModulePeer {
public:
    using Rule = std::function<std::string(const std::string& received)>;

    ModulePeer(const Pty& pty, Rule rule) : pty_(pty), rule_(std::move(rule)), thread_([this] { Run(); }) {}
    ~ModulePeer()
    {
        stop_ = true;
        thread_.join();
    }
    std::string Received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{pty_.master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            std::string all;
            {
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
                all = received_;
            }
            const std::string reply = rule_ ? rule_(all) : std::string();
            if (!reply.empty())
                pty_.Write(reply);
        }
    }

    const Pty& pty_;
    Rule rule_;
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers `reply` once, when the n-th copy of `bootChar` has come in.
inline ModulePeer::Rule AnswerNth(char bootChar, int n, std::string reply)
{
    auto answered = std::make_shared<bool>(false);
    return [=](const std::string& all) {
        if (*answered || std::count(all.begin(), all.end(), bootChar) < n)
            return std::string();
        *answered = true;
        return reply;
    };
}

} // namespace fptest
