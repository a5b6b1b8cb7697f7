#pragma once

// A FIFO for tests of code that must never wait for a writer on one. Should the code under test block in
// its open or its read all the same, the test fails instead of hanging: after a generous bound a writer
// comes and goes, which lets the blocked call return.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

class Fifo {
public:
    explicit Fifo(std::filesystem::path path) : path_(std::move(path))
    {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + path_.string());
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Runs `call` on a thread of its own. True when it returned within `bound`; otherwise the FIFO is
    // given writers until it has returned, and false.
    bool ReturnsWithoutWriter(const std::function<void()>& call,
                              std::chrono::milliseconds bound = std::chrono::seconds(10)) const
    {
        std::future<void> done = std::async(std::launch::async, call);
        if (done.wait_for(bound) == std::future_status::ready)
            return true;
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            // A reader blocked in open takes this writer; its read then ends when the writer closes.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
