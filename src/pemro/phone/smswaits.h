#pragma once

#include <string_view>

// What the message exchanges wait for in the module's answers. The inbox and the text page wait for a whole
// OK line and for the prompt with its blank; the PDU page for the bare texts.
namespace pemro::phone::smswait {

inline constexpr std::string_view kOkLine = "\r\nOK\r\n";
inline constexpr std::string_view kError = "ERROR";
inline constexpr std::string_view kPrompt = "> ";
inline constexpr std::string_view kSent = "+CMGS:";

inline constexpr std::string_view kPduOk = "OK";
inline constexpr std::string_view kPduPrompt = ">";

} // namespace pemro::phone::smswait
