#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The module's answers about its network as the analyzer reads them: registration, the operators (current,
// scanned and named by the SIM's list), and the network modes and IoT technologies on offer. Every parse
// works on a bounded view of what was read and never looks past it.
namespace pemro::network {

inline constexpr std::string_view kNoValue = "- - -";
inline constexpr std::string_view kNoOperatorSelected = "No Operator Selected";

// The answer in what was read: after the module's echo of the command and the line break that follows
// it; with numeric result codes no line break precedes the answer, and without echo the answer opens
// the data.
[[nodiscard]] std::string_view AnswerAfterEcho(std::string_view read, std::string_view command);

// The first line of a text: up to its first "\r\n", or all of it but a CR at its end.
[[nodiscard]] std::string_view FirstLine(std::string_view text);

// ---- AT+CREG? ----

inline constexpr int kRegistrationOtherForm = 100;

struct Registration {
    int state = 0;    // the stat of the answer; kRegistrationOtherForm for an answer of another form
    std::string text; // what the page shows
};

// The text shown for a registration stat: 0, 1, 2, 3 and 5 have their own, every other value "- - -".
[[nodiscard]] std::string_view RegistrationText(int stat);
// The answer after the echo ("+CREG: <n>,<stat>[,...]").
[[nodiscard]] Registration ParseRegistration(std::string_view answer);

// ---- AT+COPN ----

// What the operator-name cache keeps of a complete answer (the read data, echo included, up to the final
// "\r\n\r\nOK\r\n", at most 65526 bytes); none when the final OK is missing.
[[nodiscard]] std::optional<std::string> CompleteOperatorNames(std::string_view read,
                                                               std::string_view command);
// The alphanumeric name that the list gives the numeric code ("22201" -> "TIM"); "- - -" when the list
// has no such entry or the entry is not of the form "<code>","<name>" ending its line.
[[nodiscard]] std::string FindOperatorName(std::string_view names, std::string_view numeric);

// ---- access technologies ----

// The name of an access technology code (0-9) as the operator list shows it; "- - -" for others.
[[nodiscard]] std::string_view AccessTechnologyName(int act);
// The generation ("2G", "3G", "4G") of the codes 0-7, for which the page names the current technology;
// none for the others.
[[nodiscard]] std::optional<std::string_view> GenerationOf(int act);

// ---- AT+COPS? ----

struct CurrentOperator {
    bool answered = false; // a "+COPS: " line was in the data
    bool manual = false;   // mode 1: the operator was chosen by hand
    bool hasOperator = false;
    std::string name = std::string(kNoOperatorSelected);
    std::string generation = std::string(kNoValue);
    std::string technology = std::string(kNoValue);
    int accessTechnology = -1; // -1 when none
};

// The read data of AT+COPS?; previousAct is kept when the operator's access technology is not one the
// page names.
[[nodiscard]] CurrentOperator ParseCurrentOperator(std::string_view read, std::string_view command,
                                                   int previousAct);

// ---- AT+COPS=? ----

struct OperatorEntry {
    int availability = 0; // 0 unknown, 1 available, 2 current, 3 forbidden
    std::string longName;
    std::string shortName; // empty when the answer gives none
    std::string numeric;
    int accessTechnology = -1; // -1 when the entry gives none
};

// The operator list of the answer line "+COPS: (...),(...),,(modes),(formats)". A current entry of another
// access technology than currentAct (when both are known) is listed as available. The parse ends at the
// first entry that is not well formed, keeping the entries before it.
[[nodiscard]] std::vector<OperatorEntry> ParseOperatorList(std::string_view answerLine, int currentAct);

inline constexpr std::size_t kOperatorColumnMax = 99;

// Column texts of the operator list.
[[nodiscard]] std::string_view AvailabilityText(int availability);
// The long name, with the short one in parentheses when there is one; at most 99 characters.
[[nodiscard]] std::string OperatorColumnText(const OperatorEntry& entry);
// Only entries the module may be asked to register on (unknown or available).
[[nodiscard]] bool Selectable(const OperatorEntry& entry);
// "AT+COPS=1,0,\"<long name>\"[,<act>]\r"; none when the name cannot go inside a quoted parameter.
[[nodiscard]] std::optional<std::string> SelectOperatorCommand(const OperatorEntry& entry);

// ---- AT+WS46 and AT#WS46 ----

struct OfferedValue {
    int value;
    std::string_view entry; // the combo's text
};

inline constexpr std::array<OfferedValue, 7> kNetworkModes{{
    {12, "12 - GERAN only"},
    {22, "22 - UTRAN only"},
    {25, "25 - GERAN / UTRAN / E-UTRAN"},
    {28, "28 - E-UTRAN only"},
    {29, "29 - GERAN / UTRAN"},
    {30, "30 - GERAN / E-UTRAN"},
    {31, "31 - UTRAN / E-UTRAN"},
}};

inline constexpr std::array<OfferedValue, 3> kIotTechnologies{{
    {0, "0 - CAT-M1"},
    {1, "1 - NB-IoT"},
    {2, "2 - CAT-M1 / NB-IoT"},
}};

// The values of a test answer's first parenthesised list ("(12,22,25,28-31)"), single values and ranges;
// at most 1000 values, none below 0 or above 999.
[[nodiscard]] std::vector<int> ParseValueList(std::string_view line);

// What a combo offers: the entry texts in order and, per value of the table, its position (-1 when not
// offered).
template <std::size_t N> struct Offers {
    std::vector<std::string> entries;
    std::array<int, N> positions;
};

// From the first answer line of "AT+WS46=?" ("+WS46: (...)") and "AT#WS46=?" ("#WS46: (...)").
[[nodiscard]] Offers<7> NetworkModeOffers(std::string_view answer);
[[nodiscard]] Offers<3> IotTechnologyOffers(std::string_view answer);

// The combo position of the current value of "AT+WS46?" / "AT#WS46?" (the answer after the echo): the
// value's recorded position, 0 when the value is in the table but not offered, -1 when the value is
// outside the table; none when the answer is of another form.
[[nodiscard]] std::optional<int> CurrentNetworkModePosition(std::string_view answer,
                                                            const std::array<int, 7>& positions);
[[nodiscard]] std::optional<int> CurrentIotTechnologyPosition(std::string_view answer,
                                                              const std::array<int, 3>& positions);

// The set command for the value recorded at the combo position: "AT+WS46=<n>\r" / "AT#WS46=<n>\r"; empty
// when no value has that position.
[[nodiscard]] std::string NetworkModeCommand(int position, const std::array<int, 7>& positions);
[[nodiscard]] std::string IotTechnologyCommand(int position, const std::array<int, 3>& positions);

} // namespace pemro::network
