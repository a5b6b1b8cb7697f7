/*
 * Turns the module's answers about consumption settings and rules into records, and changed values
 * back into AT commands. Answers are cut at commas and line ends into slices of the caller's text,
 * and a result is copied out only when all its fields were found. The rule parser finds where each
 * rule's line starts and hands the pieces to the line parser. The item code and matrix functions
 * convert between the module's numbering from 1 and what the pages show. Everything works on its
 * arguments alone, with no channel and no shared state.
 */
#include "pemro/network/consumerules.h"

#include "platform/decimal.h"

#include <algorithm>

namespace pemro::network {

namespace {

constexpr std::string_view kEnaConsumeMarker = "#ENACONSUME:";
// Ends with the blank, unlike the marker above, for which ParseEnaConsume skips the blank itself.
constexpr std::string_view kConsumeCfgMarker = "#CONSUMECFG: ";
constexpr std::size_t npos = std::string_view::npos;

// The text between two offsets; empty when they are out of order or beyond the text.
std::string_view ConsumeSlice(std::string_view text, std::size_t from, std::size_t to)
{
    to = std::min(to, text.size());
    if (from >= to)
        return {};
    return text.substr(from, to - from);
}

// True for an empty text too, which lets ConsumeCfgCommand send a field left blank.
bool ConsumeAllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Three codes per service: call total is 3 * 1 + 3 = 6, IP received is 3 * 2 + 2 = 8, or 11 with
// the header. The arguments are not range checked.
int ConsumeItemCode(int service, int item, bool ipWithHeader)
{
    const int code = 3 * (service - 1) + item;
    return service == 3 && ipWithHeader ? code + 3 : code;
}

ConsumeItemChoice ConsumeItemOfCode(int code)
{
    ConsumeItemChoice choice;
    // Code 1 needs no calculation, since SMS and Sent are the defaults of the choice.
    if (code < 2 || code > 12)
        return choice;
    // Codes 10..12 are folded onto 7..9 first. Code 11 becomes 8, which gives service 7 / 3 + 1 =
    // 3 and item 7 % 3 + 1 = 2, with the header flag taken from the original code.
    const int base = code > 9 ? code - 3 : code;
    choice.service = (base - 1) / 3 + 1;
    choice.item = (base - 1) % 3 + 1;
    choice.ipCode = code >= 7;
    choice.ipWithHeader = code >= 10;
    return choice;
}

int ParseEnaConsume(std::string_view answer, EnaConsumeSettings& out)
{
    const std::size_t marker = answer.find(kEnaConsumeMarker);
    if (marker == npos)
        return kEnaConsumeNoMarker;
    // Behind the marker and the blank that follows it.
    const std::string_view fields =
        ConsumeSlice(answer, marker + kEnaConsumeMarker.size() + 1, answer.size());
    const std::size_t first = fields.find(',');
    if (first == npos)
        return kEnaConsumeNoModeEnd;
    // In "1,0,24" the commas are at 1 and 3. Starting at 3 presumes a mode of one character and a
    // storing field of at least one; fields shorter than that simply give no match.
    const std::size_t second = fields.find(',', 3);
    if (second == npos)
        return kEnaConsumeNoStoringEnd;
    const std::size_t end = fields.find("\r\n");
    if (end == npos)
        return kEnaConsumeNoLineEnd;
    const std::string_view mode = ConsumeSlice(fields, 0, first);
    // A second comma found before the first one (a long mode field) leaves the storing field empty.
    const std::string_view storing = ConsumeSlice(fields, first + 1, second);
    // If the line ends before the second comma, the slice is out of order and comes back empty, so
    // the answer is refused as an empty field.
    const std::string_view period = ConsumeSlice(fields, second + 1, end);
    if (mode.empty() || storing.empty() || period.empty())
        return kEnaConsumeEmptyField;
    out.mode = platform::AtoiSaturating(mode);
    out.storing = platform::AtoiSaturating(storing);
    out.period = platform::AtoiSaturating(period);
    out.periodText = std::string(period);
    return kEnaConsumeRead;
}

// Expects the part to begin with the marker. "#CONSUMECFG: 3,7,1,24,1000,2" gives rule 3, item 7,
// enabled 1, duration 24, value 1000 and action 2.
bool ParseConsumeCfgLine(std::string_view part, ConsumeRule& out)
{
    std::array<std::string_view, 6> fields;
    std::size_t comma = part.find(',');
    if (comma == npos)
        return false;
    fields[0] = ConsumeSlice(part, kConsumeCfgMarker.size(), comma);
    for (std::size_t k = 1; k < 5; ++k) {
        // Each of these fields holds at least one character: the search starts behind it.
        const std::size_t next = comma + 2 < part.size() ? part.find(',', comma + 2) : npos;
        if (next == npos)
            return false;
        fields[k] = ConsumeSlice(part, comma + 1, next);
        comma = next;
    }
    const std::size_t end = part.find("\r\n", comma + 1);
    // The last field has no comma behind it and stops at the line end. For the tenth rule the part
    // runs to the end of the answer, so this also cuts off the OK and any further rules.
    fields[5] = ConsumeSlice(part, comma + 1, end == npos ? part.size() : end);
    out.rule = platform::AtoiSaturating(fields[0]);
    out.item = platform::AtoiSaturating(fields[1]);
    out.enabled = platform::AtoiSaturating(fields[2]);
    out.duration = platform::AtoiSaturating(fields[3]);
    out.value = platform::AtoiSaturating(fields[4]);
    out.action = platform::AtoiSaturating(fields[5]);
    return true;
}

ConsumeCfgParse ParseConsumeCfg(std::string_view answer, ConsumeRules& out)
{
    std::array<std::size_t, kConsumeRuleCount + 1> starts{};
    for (int i = 0; i < kConsumeRuleCount; ++i) {
        const std::string marker = std::string(kConsumeCfgMarker) + std::to_string(i + 1);
        // The marker for rule 1 also matches the line of rule 10, so this depends on rule 1 coming
        // first. If its line is absent, the match lands on rule 10, behind rule 2, and the order
        // check below rejects rule 1.
        starts[i] = answer.find(marker);
        if (starts[i] == npos)
            return {ConsumeCfgError::MissingRule, i + 1};
    }
    starts[kConsumeRuleCount] = answer.size();
    // Parsed apart and taken together, so a refused line never leaves the rules half new.
    ConsumeRules read{};
    for (int i = 0; i < kConsumeRuleCount; ++i) {
        // Lines out of order give a part that ends before it starts: refused like a cut line.
        if (starts[i + 1] < starts[i] ||
            !ParseConsumeCfgLine(ConsumeSlice(answer, starts[i], starts[i + 1]), read[i]))
            return {ConsumeCfgError::RejectedLine, i + 1};
    }
    out = read;
    return {};
}

std::string ConsumeCfgCommand(int rule, int item, int enabled, std::string_view duration,
                              std::string_view value, int action)
{
    // Digits only also means that typed text cannot add a comma or a line end to the command. The
    // caller has to test for the empty result before sending.
    if (!ConsumeAllDigits(duration) || !ConsumeAllDigits(value))
        return {};
    std::string command = "AT#CONSUMECFG=";
    command += std::to_string(rule) + ',' + std::to_string(item) + ',' + std::to_string(enabled) + ',';
    command += std::string(duration) + ',' + std::string(value) + ',' + std::to_string(action) + '\r';
    return command;
}

std::string EnaConsumeCommand(const EnaConsumeChange& change)
{
    std::string command = "AT#ENACONSUME=" + std::to_string(change.mode);
    const bool storingChanged = change.heldStoring != change.storing;
    const bool periodChanged = change.heldPeriod != change.period;
    // The parameters are positional, so a new period needs the storing mode ahead of it even if
    // that is unchanged. Mode 1, storing 0 and a period going from 24 to 48 give
    // "AT#ENACONSUME=1,0,48"; with no change it is "AT#ENACONSUME=1".
    if (storingChanged || periodChanged)
        command += ',' + std::to_string(change.storing);
    if (periodChanged)
        command += ',' + std::to_string(change.period);
    return command + '\r';
}

ConsumeMatrix RuleActionMatrix(const ConsumeRules& rules)
{
    ConsumeMatrix matrix{};
    for (auto& row : matrix)
        row.fill(MatrixMark::Clear);
    for (const ConsumeRule& rule : rules) {
        // Both numbers become array indexes below, so they are checked first. A rule without an
        // action (0) is skipped here and marks no cell.
        if (rule.rule < 1 || rule.rule > kConsumeRuleCount || rule.action < 1 ||
            rule.action > kConsumeActionCount)
            continue;
        matrix[rule.rule - 1][rule.action - 1] =
            rule.enabled != 0 ? MatrixMark::Ticked : MatrixMark::Indeterminate;
    }
    return matrix;
}

} // namespace pemro::network
