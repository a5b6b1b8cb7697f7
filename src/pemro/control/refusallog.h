#pragma once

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

// A server's admission check whose refusals go through `log` (the accept loop itself then writes none).
[[nodiscard]] std::function<bool(int client, std::string* refusal)>
AdmitWithLog(RefusalLog& log, std::function<bool(int client, std::string* refusal)> admit);

} // namespace pemro::control
