#pragma once

#include "modemsim.h"

#include <optional>
#include <span>
#include <string>

namespace modemsim {

// The channel type a serial port gets for a boot type, as the flasher's serial preparation sets it.
int SerialChannelType(int bootType);

// What a module learns from the stream it is given, for a flasher on a serial port: the blocks it will be
// sent, those streamed without answers, and where the speed changes. Empty when the flasher would refuse
// the stream before its first block (a stream version the synchronized sender does not take).
std::optional<StreamPlan> PlanForStream(std::span<const std::uint8_t> stream, int bootType);

// The payloads a module must receive, in order, when the flasher sends this stream at programSpeed over a
// serial port: the speed word patched as the sender patches it. The blocks before an overrunning one only.
Bytes ExpectedReceived(std::span<const std::uint8_t> stream, int bootType, const std::string& programSpeed);

} // namespace modemsim
