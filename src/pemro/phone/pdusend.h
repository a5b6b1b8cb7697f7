#pragma once

#include <functional>
#include <string>

class CChannel;
namespace platform {
class Clock;
}

// Sending a PDU typed or encoded on the PDU page: AT+CMGF=0, AT+CMGS=<length>, the "> " prompt, the PDU
// and Ctrl-Z. The caller holds the module (ModulePort) and has asked for the SIM state.
namespace pemro::phone {

inline constexpr int kPduSent = 1;
inline constexpr int kPduNotOpen = -2;
inline constexpr int kPduNoModeAnswer = -3;
inline constexpr int kPduNoPrompt = -4;
inline constexpr int kPduNotSent = -5;
inline constexpr int kPduBadLength = -8;

// The PDU as it is sent: the text without its blanks.
[[nodiscard]] std::string PduWithoutBlanks(const std::string& text);

// Why the text must not go to the module at all, or empty when it may: only hex digits (and blanks), and
// an SMS-SUBMIT must name a destination and hold no more user data than one message: 160 septets, or 140
// octets of 8-bit data or UCS2.
[[nodiscard]] std::string RefusePduBeforeSending(const std::string& text);

// The length AT+CMGS announces: the PDU's octets without the SMSC field (its length octet and the octets
// it announces); -1 when the text is no whole number of octets, or what follows the SMSC field is empty or
// longer than any TPDU.
[[nodiscard]] int PduTpduLength(const std::string& pdu);

// Runs the exchange on the channel; kPduSent or a negative code. What the module answered after each
// step is handed to echo (may be empty: the reads still happen).
[[nodiscard]] int SendPduOnChannel(CChannel& channel, platform::Clock& clock, const std::string& text,
                                   const std::function<void(const std::string&)>& echo);

} // namespace pemro::phone
