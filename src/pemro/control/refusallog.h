#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

// The log of a server's refused connections: a burst says itself once. The first refusal is written in
// full; those within the next kBurst are counted, and the count is written with the next refusal after
// that, or when the server ends. Any thread.
namespace pemro::control {

class RefusalLog {
public:
    static constexpr std::chrono::seconds kBurst{10};

    // `server`: what the lines call it ("The line-based TCP server on port 5100").
    RefusalLog(std::string server, std::function<void(const std::string&)> log,
               platform::Clock* clock = nullptr);

    void Refused(const std::string& refusal);
    // The count not yet written, if any.
    void Flush();

private:
    void WriteCount();

    std::string server_;
    std::function<void(const std::string&)> log_;
    platform::Clock& clock_;
    std::mutex mutex_;
    std::optional<platform::Clock::TimePoint> burstStart_;
    std::uint64_t counted_ = 0;
};

// Whether an accepted client (at `peer`) may be served; `refusal` says who was refused and why.
using Admission = std::function<bool(int client, const sockaddr_storage& peer, std::string* refusal)>;

// A server's admission check whose refusals go through `log` (the accept loop itself then writes none).
[[nodiscard]] Admission AdmitWithLog(RefusalLog& log, Admission admit);

} // namespace pemro::control
