#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CChannel;
namespace platform {
class Clock;
}

// One AT command and its final result, for the phone's plain exchanges.
namespace pemro::phone {

// A line that ends a command: "OK", "ERROR", "+CME ERROR: ..." or "+CMS ERROR: ...". A name "ERROR"
// inside a listed entry is no final result, which a plain search for the text would take for one.
enum class FinalResult { None, Ok, Error };
[[nodiscard]] FinalResult FinalResultOfLine(std::string_view line);

struct AtReply {
    bool ok = false;    // "OK" came
    bool error = false; // an error result came
    bool sent = false;  // the command went into the channel whole
    std::string text;   // everything read, up to and including the final result line
};

// Drops unread and unsent data (an old result must not pass for this one), writes the command and reads
// until a final result line or `ms` have passed. Data after the final result stays in the channel.
[[nodiscard]] AtReply RunAtCommand(CChannel& channel, platform::Clock& clock, std::string_view command,
                                   std::uint32_t ms);

// As RunAtCommand without the write: waits for the final result of a command already sent.
[[nodiscard]] AtReply AwaitFinalResult(CChannel& channel, platform::Clock& clock, std::uint32_t ms);

} // namespace pemro::phone
