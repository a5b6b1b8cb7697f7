#pragma once

#include <functional>
#include <optional>

#include "platform/clock.h"

class CChannel;

namespace pemro {

struct ReceiveFlags;

enum class DtrStepResult {
    Skipped,  // neither forced nor the option on, or no open channel
    Aborted,  // the abort flag was set (and is now cleared)
    TimedOut, // CTS kept its state past the polls; DTR untouched
    Done,     // DTR went low and high again
};

// After a module reboot seen on CTS: waits for CTS to go low and come back high, then pulses DTR low and
// high. Polls every 100 ms, at most 1200 times for each edge, and gives up without a pulse when an edge
// never comes. `flags.abort` ends it early (and is cleared), so Connect and Disconnect are never held up by
// it. It holds nothing: callers must not hold the module for up to four minutes of polling.
[[nodiscard]] DtrStepResult DtrLowDtrHigh(CChannel& channel, bool force, ReceiveFlags& flags,
                                          platform::Clock& clock);

// The two lines as the port gives them to those outside it (ModulePort::ReadLine, SetLine): CTS's state,
// none when it cannot be read, and DTR set.
struct DtrLines {
    std::function<std::optional<bool>()> cts;
    std::function<void(bool)> setDtr;
};
// The same on those lines; CTS unreadable at the start counts as no open channel.
[[nodiscard]] DtrStepResult DtrLowDtrHigh(const DtrLines& lines, bool force, ReceiveFlags& flags,
                                          platform::Clock& clock);

} // namespace pemro
