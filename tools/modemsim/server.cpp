/*
 * Runs a simulated module on a pseudo-terminal: one thread reads the host's bytes through the
 * line, hands them to the personality and makes its quiet and alarm calls between reads. Start
 * opens the terminal before the line and calls Begin before the thread exists, so no byte comes
 * ahead of Begin. Stop joins the thread before closing what it reads from. When the line dies, the
 * loop ends and the serving thread closes the terminal.
 */
#include "server.h"

#include <algorithm>
#include <cerrno>

namespace modemsim {

Server::Server(LineOptions options) : line_(pty_, std::move(options)) {}

Server::~Server()
{
    Stop();
}

std::string Server::Start(Personality& personality)
{
    if (pty_.IsOpen())
        return pty_.Path();
    std::string path = pty_.Open(line_.Options().baud);
    if (path.empty())
        return {};
    if (!line_.Open()) {
        // Closing the terminal may change errno, and the caller learns the reason from it.
        const int error = errno;
        pty_.Close();
        errno = error;
        return {};
    }
    personality.Begin();
    thread_ = std::thread([this, &personality] { Run(personality); });
    return path;
}

void Server::Stop()
{
    if (thread_.joinable()) {
        line_.RequestStop();
        thread_.join();
    }
    pty_.Close();
    line_.Close();
}

void Server::Run(Personality& personality)
{
    using Clock = std::chrono::steady_clock;
    auto lastByte = Clock::now();
    std::uint8_t buffer[4096];
    while (!line_.Stopping() && !line_.Died()) {
        int timeout = 100;
        const auto limit = personality.QuietLimit();
        if (limit) {
            auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte);
            timeout = static_cast<int>(std::max<long long>(0, limit->count() - quiet.count()));
        }
        if (const auto alarm = personality.Alarm()) {
            // Rounded up: 0.4 ms left becomes 1, not a zero wait that would spin until the alarm.
            // The clamp lets an alarm shorten the wait, not lengthen it.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*alarm - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, timeout));
        }
        const ReadResult got = line_.Read(buffer, timeout);
        if (got.status == ReadStatus::Stopped)
            break;
        if (got.status == ReadStatus::Data) {
            lastByte = Clock::now();
            personality.Take(std::span<const std::uint8_t>(buffer, got.size));
        } else if (got.status == ReadStatus::TimedOut && limit && Clock::now() - lastByte >= *limit) {
            personality.Quiet();
        }
        // Asked again because Take or Quiet may have set or moved the alarm.
        if (const auto alarm = personality.Alarm(); alarm && Clock::now() >= *alarm && !line_.Stopping())
            personality.Wake();
    }
    // Gone: the host finds its port closed under it, as when a module is unplugged.
    if (line_.Died())
        pty_.Close();
}

} // namespace modemsim
