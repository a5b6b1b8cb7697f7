#pragma once

#include <functional>
#include <string>

class CChannel;
namespace platform {
class Clock;
}

// The SIM's state as AT+CPIN? reports it, asked before a call, a list read or a message exchange.
namespace pemro::phone {

// Codes 0 (READY), 1 (SIM PIN2) and 2 (SIM PUK2) let an operation go on.
inline constexpr int kSimNoChannel = -1;
inline constexpr int kSimNotOpen = -2;
inline constexpr int kSimTimeout = -3;
inline constexpr int kSimError = -4;
inline constexpr int kSimNotReady = -100;

[[nodiscard]] inline bool SimStateUsable(int code)
{
    return code >= 0 && code <= 2;
}

// The message a caller shows for the code; null for the usable codes, -1, -2 and codes outside the table.
[[nodiscard]] const char* SimStateMessage(int code);

// The code of one answer line ("+CPIN: READY" ...): the whole line must match; kSimNotReady otherwise.
[[nodiscard]] int SimStateOfAnswer(const std::string& line);

struct SimQueryOptions {
    // Pause 100 ms after the final result for what may still follow it (all forms but the phonebook's).
    bool settle = true;
    // The inbox page's form: on a time-out echoes "AT+CPIN?\r\n", on ERROR reads and echoes the answer.
    bool echoFailures = false;
    // Where what was read is copied (the windows pass it only while their exchanges are shown); empty:
    // nowhere.
    std::function<void(const std::string&)> echo;
};

// The query on an open channel (the window forms have checked it and hold the module): unread data is
// dropped first so that an old answer cannot pass for this one, then "AT+CPIN?\r" is written and its
// final result awaited, 2000 ms at most. The state is the answer's first line after the echo.
[[nodiscard]] int GetSimStateOnChannel(CChannel& channel, platform::Clock& clock,
                                       const SimQueryOptions& options = {});

} // namespace pemro::phone
