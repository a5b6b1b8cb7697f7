#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pemro/network/networkanswers.h"

class CChannel;
namespace platform {
class Clock;
}

// The analyzer's exchanges with the module, on an open channel the caller holds through the module's port.
namespace pemro::network {

// Who has the module while the analyzer talks to it, as others are told.
inline constexpr const char* kAnalyzerHolder = "the network analyzer";

// One query: unread data dropped, the command written, its wait text awaited, a settle pause, what
// arrived read (at most readSize bytes), unread data dropped again. An ERROR ends the wait at once, as a
// time-out would end it. With settleUntil the settle pause ends as soon as that text has come.
struct ExchangeStep {
    std::string_view command;
    std::string_view waitText;
    std::uint32_t timeoutMs;
    std::uint32_t settleMs;
    int readSize;
    std::string_view settleUntil = {};
};

inline constexpr ExchangeStep kRegistrationQuery{"AT+CREG?\r", "+CREG: ", 5000, 100, 64};
inline constexpr ExchangeStep kOperatorNamesQuery{"AT+COPN\r", "+COPN: ", 5000,
                                                  4000,        65536,     "\r\n\r\nOK\r\n"};
inline constexpr ExchangeStep kOperatorQuery{"AT+COPS?\r", "\r\n+COPS: ", 2000, 100, 1024};
inline constexpr ExchangeStep kIotOffersQuery{"AT#WS46=?\r", "\r\n#WS46: ", 2000, 100, 1024};
inline constexpr ExchangeStep kNetworkModeOffersQuery{"AT+WS46=?\r", "\r\n+WS46: ", 2000, 100, 1024};
inline constexpr ExchangeStep kIotCurrentQuery{"AT#WS46?\r", "\r\n#WS46: ", 2000, 100, 1024};
inline constexpr ExchangeStep kNetworkModeCurrentQuery{"AT+WS46?\r", "\r\n+WS46: ", 2000, 100, 1024};

struct ExchangeResult {
    bool answered = false; // the wait text came
    std::string read;      // what was read after it; empty when nothing had arrived
};

// Where what was read is copied (the terminal's output); empty: nowhere.
using EchoSink = std::function<void(const std::string&)>;

[[nodiscard]] ExchangeResult RunExchange(CChannel& channel, platform::Clock& clock, const ExchangeStep& step);

// A set command ("AT+COPS=0\r", "AT+WS46=28\r" ...): written, "\r\nOK" or "ERROR" awaited up to timeoutMs.
// True on OK. After OK, with settleMs, up to readSize bytes are read once settled and handed to echo.
struct SetStep {
    std::uint32_t timeoutMs = 2000;
    std::uint32_t settleMs = 0;
    int readSize = 0; // 0: nothing is read
};
[[nodiscard]] bool RunSetCommand(CChannel& channel, platform::Clock& clock, std::string_view command,
                                 const SetStep& step, const EchoSink& echo = {});
// A network mode or IoT technology: the start of what the module answers goes to the terminal.
inline constexpr SetStep kModeSetStep{.timeoutMs = 2000, .readSize = 64};

// The operator selections, each one command to its final result.
inline constexpr std::uint32_t kSelectOperatorTimeoutMs = 8000;
inline constexpr std::string_view kAutomaticSelectionCommand = "AT+COPS=0\r";
inline constexpr std::uint32_t kAutomaticSelectionTimeoutMs = 2000;

// The operator scan "AT+COPS=?": runs until its final result, in steps of stepMs, and asks keepWaiting
// between two steps (a window paints and takes its Cancel there). The whole answer is read.
enum class ScanOutcome { Listed, Refused, TimedOut, Cancelled };
struct ScanResult {
    ScanOutcome outcome = ScanOutcome::TimedOut;
    std::string read;
};
inline constexpr std::string_view kOperatorScanCommand = "AT+COPS=?\r";
// The scan's time-out by model: long for the models whose scan is known to be slow.
[[nodiscard]] std::uint32_t OperatorScanTimeoutMs(std::string_view model);
[[nodiscard]] ScanResult ScanOperators(CChannel& channel, platform::Clock& clock, std::uint32_t timeoutMs,
                                       std::uint32_t stepMs, const std::function<bool()>& keepWaiting);
// The entries of a scan's answer.
[[nodiscard]] std::vector<OperatorEntry> OperatorsOfScan(std::string_view read, int currentAct);

} // namespace pemro::network
