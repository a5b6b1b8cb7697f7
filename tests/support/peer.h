/*
 * Opens a terminal path without blocking and lets a test write and read raw bytes on it. Both
 * directions share one descriptor and wait in poll, so Read can keep to its deadline. The
 * destructor closes the descriptor if the open succeeded.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A host's end of a simulated module's line (the terminal's path), driven by hand.
class Peer {
public:
    explicit Peer(const std::string& path)
    {
        // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_CLOEXEC
        // keeps the descriptor out of executed programs. A failed open leaves a negative value,
        // which IsOpen reports.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Peer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void Send(const std::vector<std::uint8_t>& bytes)
    {
        // Counted before the first write, so Sent() already includes bytes that are still on their
        // way.
        sent_ += bytes.size();
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                // When the line is full the write takes nothing; wait up to 100 ms for room, then
                // retry with the rest.
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    void Send(const std::string& text) { Send(std::vector<std::uint8_t>(text.begin(), text.end())); }

    // Reads until count bytes have come or the time is up; reads tells how many reads brought data.
    std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds within, int* reads = nullptr)
    {
        std::vector<std::uint8_t> got;
        auto deadline = std::chrono::steady_clock::now() + within;
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            std::uint8_t buffer[64 * 1024];
            // Asks for no more than is missing, so later bytes stay for the next Read: with count
            // 10 and 7 got, at most 3 are taken.
            ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                if (reads)
                    ++*reads;
            }
        }
        return got;
    }
    // Nothing has come that was not read yet.
    bool NothingWaiting() const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    std::size_t Sent() const { return sent_; }

private:
    int fd_ = -1;
    std::size_t sent_ = 0;
};

} // namespace testsupport
