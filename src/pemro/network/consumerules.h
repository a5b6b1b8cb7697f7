#pragma once

#include <array>
#include <string>
#include <string_view>

// The consumption monitor's settings and rules as the module reports them (AT#ENACONSUME?, AT#CONSUMECFG?)
// and the commands that change them. Plain text work only: the exchanges are in consume.h.
namespace pemro::network {

// One rule of the module's consumption monitor.
struct ConsumeRule {
    int rule = 0; // 1..10 in the module's answer
    int item = 0; // monitored item code 1..12: SMS, call, IP (with header from 10 on); sent, received, total
    int enabled = 0;  // 1 enabled
    int duration = 0; // threshold duration
    int value = 0;    // threshold trigger value
    int action = 0;   // trigger action 1..5, 0 none
};

inline constexpr int kConsumeRuleCount = 10;
inline constexpr int kConsumeActionCount = 5;
using ConsumeRules = std::array<ConsumeRule, kConsumeRuleCount>;

// Item code of a service (1 SMS, 2 call, 3 IP) and an item (1 sent, 2 received, 3 total); IP items with
// the header counted are 3 higher.
[[nodiscard]] int ConsumeItemCode(int service, int item, bool ipWithHeader);

// The service and item the rule page selects for a code; codes it does not know select SMS and Sent, and
// ipWithHeader is set only for the IP codes (the SMS and call codes leave the box as it is).
struct ConsumeItemChoice {
    int service = 1;
    int item = 1;
    bool ipCode = false;
    bool ipWithHeader = false;
};
[[nodiscard]] ConsumeItemChoice ConsumeItemOfCode(int code);

// The monitor's enabling mode, storing mode and storing period as AT#ENACONSUME? answers them.
struct EnaConsumeSettings {
    int mode = 0;
    int storing = 0;
    int period = 0;
    std::string periodText; // the period field as the module wrote it
};

// Results of ParseEnaConsume (and of the read that calls it).
inline constexpr int kEnaConsumeRead = 1;
inline constexpr int kEnaConsumeNoMarker = -4;
inline constexpr int kEnaConsumeNoModeEnd = -5;
inline constexpr int kEnaConsumeNoStoringEnd = -6;
inline constexpr int kEnaConsumeNoLineEnd = -7;
inline constexpr int kEnaConsumeEmptyField = -8;

// Reads "#ENACONSUME: <mode>,<storing>,<period>\r\n" out of the answer; out changes only on success.
[[nodiscard]] int ParseEnaConsume(std::string_view answer, EnaConsumeSettings& out);

// One "#CONSUMECFG: " line (the text from its marker to the next rule's marker); false when a field is
// missing. out changes only on success.
[[nodiscard]] bool ParseConsumeCfgLine(std::string_view part, ConsumeRule& out);

// Why a rule answer was refused.
enum class ConsumeCfgError {
    None,
    MissingRule,  // a rule's line is absent (or the lines are out of order)
    RejectedLine, // a rule's line lacks a field
};

struct ConsumeCfgParse {
    ConsumeCfgError error = ConsumeCfgError::None;
    int rule = 0; // the rule whose line was missing or rejected
};

// The ten rules out of the whole AT#CONSUMECFG? answer, in the order of their lines; rules beyond ten are
// ignored. All ten or nothing: out changes only when every line was accepted.
[[nodiscard]] ConsumeCfgParse ParseConsumeCfg(std::string_view answer, ConsumeRules& out);

// "AT#CONSUMECFG=<rule>,<item>,<enabled>,<duration>,<value>,<action>\r"; the duration and value texts go as
// typed (digits only; empty leaves the module's value). Empty when a text holds anything but digits.
[[nodiscard]] std::string ConsumeCfgCommand(int rule, int item, int enabled, std::string_view duration,
                                            std::string_view value, int action);

// "AT#ENACONSUME=<mode>[,<storing>[,<period>]]\r": the storing mode goes when it or the period differs from
// what the module holds (as last read or written), the period when it differs.
struct EnaConsumeChange {
    int mode = 0;
    int storing = 0;
    int heldStoring = 0;
    int period = 0;
    int heldPeriod = 0;
};
[[nodiscard]] std::string EnaConsumeCommand(const EnaConsumeChange& change);

// The rule-to-action matrix: cell (rule r, action a) for r = 1..10, a = 1..5.
enum class MatrixMark { Clear, Ticked, Indeterminate };
using ConsumeMatrix = std::array<std::array<MatrixMark, kConsumeActionCount>, kConsumeRuleCount>;

// Each record with a rule number 1..10 and an action 1..5 marks its cell (ticked when enabled, else
// indeterminate); a later record for the same cell decides it.
[[nodiscard]] ConsumeMatrix RuleActionMatrix(const ConsumeRules& rules);

} // namespace pemro::network
