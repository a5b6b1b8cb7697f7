#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/connection/replyreader.h"

class CChannel;
namespace platform {
class Clock;
}

// One AT command and its final result, for the phone's plain exchanges. The reply is read by the one
// reply reader, so every final result code ends the wait, and a name "ERROR" inside a listed entry is no
// final result.
namespace pemro::phone {

struct AtReply {
    bool ok = false;    // a final result that reports success came ("OK")
    bool error = false; // any other final result came (ERROR, +CME ERROR, NO CARRIER, BUSY...)
    bool sent = false;  // the command went into the channel whole
    FinalCode final = FinalCode::None;
    std::string text;              // everything read, up to and including the final result line
    std::vector<std::string> body; // the answer's lines, without echo, unsolicited lines and final result
};

// Drops unread and unsent data (an old result must not pass for this one), writes the command and reads
// until a final result line or `ms` have passed. Data after the final result stays in the channel.
[[nodiscard]] AtReply RunAtCommand(CChannel& channel, platform::Clock& clock, std::string_view command,
                                   std::uint32_t ms);

} // namespace pemro::phone
