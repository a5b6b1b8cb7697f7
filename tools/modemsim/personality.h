#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace modemsim {

// What a module says, apart from how the line carries it: the boot loader is one, a module taking AT
// commands another. A personality answers through the Line it was given, which applies the pacing and the
// misbehaviour, and keeps its own record for tests under its own lock.
class Personality {
public:
    virtual ~Personality() = default;

    // Serving is about to start; called on the starting thread, after the line is open.
    virtual void Begin() = 0;
    // Bytes from the host, in order, on the serving thread.
    virtual void Take(std::span<const std::uint8_t> bytes) = 0;
    // How long the line may stay quiet after the last byte before Quiet is called; none: no limit.
    [[nodiscard]] virtual std::optional<std::chrono::milliseconds> QuietLimit() const { return std::nullopt; }
    virtual void Quiet() {}
    // When the personality means to speak on its own, whatever the host does; none: not now.
    [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point> Alarm() const
    {
        return std::nullopt;
    }
    // The alarm's time has come; on the serving thread.
    virtual void Wake() {}
};

} // namespace modemsim
