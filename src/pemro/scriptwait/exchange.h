#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CChannel;
namespace platform {
class Clock;
}

// The steps of an exchange that every waiting command repeats, on the channel of its ExchangeGuard.
namespace pemro::scriptwait {

// The most a wait reads of the module's answer at once; the rest is cleared unseen.
inline constexpr int kResponseLimit = 1024;

// Drops what the module sent before the command: reads up to kResponseLimit unread bytes and clears the
// rest.
void DiscardInput(CChannel& channel);

// After the awaited text: lets the module finish for `settleMs`, then takes up to kResponseLimit unread
// bytes and clears the rest. Empty when nothing was unread.
[[nodiscard]] std::string ReadResponse(CChannel& channel, platform::Clock& clock, std::uint32_t settleMs);

// What a wait that found nothing says: `expired` when its time ran out; when the module went away or the
// program is closing, which end it early, that cause and what it no longer waits for (`awaited`).
[[nodiscard]] std::string WaitEndText(const CChannel& channel, const std::string& expired,
                                      std::string_view awaited);

} // namespace pemro::scriptwait
