// Test support for the flash programmer's senders and dump receiver: a COM port on a pseudo-terminal whose
// master side plays the module, and a clock that runs in real time but lets long sleeps and skips pass at
// once.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/flash/fplib.h"
#include "platform/clock.h"
#include "platform/portnames.h"

namespace fptest {

// Real time, except that a sleep of a second or more, and Skip, move the clock on without waiting: the
// module's answers arrive in real time while the engine's long pauses cost nothing.
class HybridClock final : public platform::Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now() + offset(); }
    void SleepFor(Duration d) override
    {
        if (d >= std::chrono::seconds(1)) {
            Skip(d);
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(d);
        }
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        return cv.wait_for(lock, timeout, ready);
    }
    void Skip(Duration d)
    {
        std::lock_guard guard(mutex_);
        offset_ += d;
    }

private:
    Duration offset() const
    {
        std::lock_guard guard(mutex_);
        return offset_;
    }
    mutable std::mutex mutex_;
    Duration offset_{};
};

// A pseudo-terminal whose slave is the port COMn; the test reads and writes the master.
class PtyPort {
public:
    explicit PtyPort(int comNumber) : name_("COM" + std::to_string(comNumber))
    {
        char path[256] = {};
        if (::openpty(&master_, &slave_, path, nullptr, nullptr) != 0)
            return;
        std::filesystem::create_directories(platform::DosDevicesFolder());
        link_ = platform::DosDevicesFolder() / ("com" + std::to_string(comNumber));
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(path, link_);
    }
    ~PtyPort()
    {
        if (!link_.empty())
            std::filesystem::remove(link_);
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& Name() const { return name_; }

    // Reads exactly count bytes unless stopped or nothing comes for timeoutMs; returns what came.
    std::vector<std::uint8_t> Read(std::size_t count, const std::atomic<bool>& stop,
                                   int timeoutMs = 20000) const
    {
        std::vector<std::uint8_t> out;
        auto last = std::chrono::steady_clock::now();
        while (out.size() < count && !stop) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(timeoutMs))
                    break;
                continue;
            }
            std::uint8_t buffer[65536];
            const std::size_t want = std::min(count - out.size(), sizeof buffer);
            const ssize_t n = ::read(master_, buffer, want);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
            last = std::chrono::steady_clock::now();
        }
        return out;
    }
    void Write(const std::vector<std::uint8_t>& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The line speed the slave was last set to (termios2 keeps any rate).
    unsigned Speed() const
    {
        struct Termios2 {
            unsigned c_iflag, c_oflag, c_cflag, c_lflag;
            unsigned char c_line;
            unsigned char c_cc[19];
            unsigned c_ispeed, c_ospeed;
        } t{};
        if (::ioctl(slave_, _IOR('T', 0x2A, Termios2), &t) != 0)
            return 0;
        return t.c_ospeed;
    }

private:
    std::string name_;
    int master_ = -1;
    int slave_ = -1;
    std::filesystem::path link_;
};

inline Config PortConfig(const std::string& port, int chnlType)
{
    Config config;
    config.ChnlType = chnlType;
    config.ChnlPort = port;
    config.DeviceName = port;
    config.ChnlSpeed = "115200";
    config.ChnlFormat = "N81";
    config.ChnlFlow = "N";
    config.ChnlMaxSpeed = "921600";
    return config;
}

// A job record on a channel, as the worker thread would hold it.
inline std::unique_ptr<FlashProgrammerStruct> MakeJob(CChannel* channel, platform::Clock* clock, int bootType,
                                                      std::vector<std::uint8_t> stream)
{
    auto job = std::make_unique<FlashProgrammerStruct>();
    job->Channel = channel;
    job->Clock = clock;
    job->BootType = bootType;
    job->ProgramSpeed = "921600";
    job->PortName = channel ? channel->GetDeviceName() : "";
    job->StreamLength = static_cast<std::int32_t>(stream.size());
    job->Stream = std::move(stream);
    return job;
}

} // namespace fptest
