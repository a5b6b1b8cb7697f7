#pragma once

#include <functional>
#include <string>

#include "pemro/network/consumeactions.h"
#include "pemro/network/consumerules.h"

class CChannel;
namespace platform {
class Clock;
}

// The consumption monitor's exchanges with the module: the support probe, the settings and rule reads and
// the two writes. Each runs on an open channel with the caller holding the module (its port); what a read
// takes from the channel goes to echo (the terminal's output) when one is given.
namespace pemro::network {

inline constexpr int kConsumeNotOpen = -2;

// Who has the module while the consumption monitor talks to it, as others are told.
inline constexpr const char* kConsumeHolder = "the consumption monitor";

// The probe's outcome: supported 1 (or 0, kConsumeNotOpen); ipSettings whether AT#IPCONSUMECFG? was
// answered OK (the previous value when the module stayed silent twice).
struct ConsumeSupport {
    int supported = 0;
    int ipSettings = 0;
};

// Asks AT#ENACONSUME? (twice when the first goes unanswered) and, when supported, AT#IPCONSUMECFG?.
// Clears the channel after each exchange, so nothing of it reaches the terminal.
[[nodiscard]] ConsumeSupport ProbeConsumeSupport(CChannel& channel, platform::Clock& clock,
                                                 int previousIpSettings);

// AT#ENACONSUME?: kEnaConsumeRead, kConsumeNotOpen, -3 (no final result) or a ParseEnaConsume result.
inline constexpr int kEnaConsumeNoAnswer = -3;
[[nodiscard]] int ReadEnaConsumeSettings(CChannel& channel, platform::Clock& clock, const ConsumeEcho& echo,
                                         EnaConsumeSettings& out);

// AT#CONSUMECFG?: the ten rules, all or none. A failed exchange is reported as a missing rule 0 with
// answered false.
struct ConsumeCfgRead {
    bool answered = false; // the module ended its answer with OK
    ConsumeCfgParse parse;
    [[nodiscard]] bool Ok() const { return answered && parse.error == ConsumeCfgError::None; }
};
[[nodiscard]] ConsumeCfgRead ReadConsumeRules(CChannel& channel, platform::Clock& clock,
                                              const ConsumeEcho& echo, ConsumeRules& out);

// Sends a write command (AT#CONSUMECFG=..., AT#ENACONSUME=...) and waits for its final result, 3000 ms at
// most; true on OK. Unread data is dropped first so that an old OK cannot pass for this one; the module's
// answer is left for the receive thread to show.
[[nodiscard]] bool SendConsumeWrite(CChannel& channel, platform::Clock& clock, const std::string& command);

} // namespace pemro::network
