#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the waiting commands look for in the module's answers and what they write when a wait ends without
// it: every text here is read by scripts and by the people who compare their logs, so none may change.
namespace pemro::scriptwait {

// Who has the module while a wait runs, as everybody else is told.
inline constexpr std::string_view kWaitHolder = "a script wait";
// Before the refusal a wait writes when somebody else has the module.
inline constexpr std::string_view kBusyMarker = "###:  ";

// The awaited answers.
inline constexpr std::string_view kOkText = "\r\nOK\r\n";
inline constexpr std::string_view kConnectText = "\r\nCONNECT\r\n";
inline constexpr std::string_view kPromptText = "\r\n> ";
// Any error, "+CME ERROR: n" and the like included.
inline constexpr std::string_view kErrorText = "ERROR";
// The band commands' answers: the range query's and the setting query's.
inline constexpr std::string_view kBandRangeText = "BND: ";
inline constexpr std::string_view kBandSettingText = "#BND: ";

// What a wait that ran out says it was still waiting for.
inline constexpr std::string_view kAwaitedFinal = "final result code";
inline constexpr std::string_view kAwaitedOk = "Final Result Code OK";
inline constexpr std::string_view kAwaitedConnect = "Intermediate Result Code CONNECT";
inline constexpr std::string_view kAwaitedEcho = "String Echo";

// "<ms>ms Timer Expired" and what is still awaited; `byDefault`: the time-out was no argument of the
// command but the interpreter's default.
[[nodiscard]] inline std::string TimerExpiredText(std::int64_t ms, std::string_view awaited,
                                                  bool byDefault = false)
{
    return "\r\n\r\n" + std::string(byDefault ? "Default " : "") + std::to_string(ms) +
           "ms Timer Expired\r\nStill waiting for " + std::string(awaited) + "\r\n";
}

// Why a wait ended before its time: the port went away, or the program is closing.
inline constexpr std::string_view kModuleGoneText = "The module is gone";
inline constexpr std::string_view kClosingText = "The program is closing";

[[nodiscard]] inline std::string EndedEarlyText(std::string_view cause, std::string_view awaited)
{
    return "\r\n\r\n" + std::string(cause) + "\r\nNo longer waiting for " + std::string(awaited) + "\r\n";
}

} // namespace pemro::scriptwait
