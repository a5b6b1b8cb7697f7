// The consumption monitor's answers as a module (or a line's noise) may deliver them: any bytes as the
// answer to AT#CONSUMECFG? and AT#ENACONSUME?. Whatever comes, the rules change all together or not at all,
// an accepted rule equals its own line read alone, and a read settings line keeps its period text inside
// the answer's first line.
#include <cstdint>
#include <string>
#include <string_view>

#include "scratch.h"

#include "pemro/network/consumerules.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::network;

bool SameRule(const ConsumeRule& a, const ConsumeRule& b)
{
    return a.rule == b.rule && a.item == b.item && a.enabled == b.enabled && a.duration == b.duration &&
           a.value == b.value && a.action == b.action;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string answer = fuzzsupport::Text(data, size);

    ConsumeRules before{};
    for (int i = 0; i < kConsumeRuleCount; ++i)
        before[i] = {-1, -2, -3, -4, -5, -i};
    ConsumeRules rules = before;
    const ConsumeCfgParse parse = ParseConsumeCfg(answer, rules);
    if (parse.error == ConsumeCfgError::None) {
        Check(parse.rule == 0);
        for (int i = 0; i < kConsumeRuleCount; ++i) {
            const std::string marker = "#CONSUMECFG: " + std::to_string(i + 1);
            const std::size_t from = answer.find(marker);
            Check(from != std::string::npos);
            // The line read by itself, up to the next rule's marker (or the end for rule 10).
            const std::size_t to = i + 1 < kConsumeRuleCount
                                       ? answer.find("#CONSUMECFG: " + std::to_string(i + 2))
                                       : answer.size();
            Check(to != std::string::npos && to >= from);
            ConsumeRule alone{};
            Check(ParseConsumeCfgLine(std::string_view(answer).substr(from, to - from), alone));
            Check(SameRule(alone, rules[i]));
        }
    } else {
        Check(parse.rule >= 1 && parse.rule <= kConsumeRuleCount);
        for (int i = 0; i < kConsumeRuleCount; ++i)
            Check(SameRule(rules[i], before[i]));
    }
    const ConsumeMatrix matrix = RuleActionMatrix(rules);
    (void)matrix;

    EnaConsumeSettings settings{.mode = 7, .storing = 7, .period = 7, .periodText = "x"};
    const int read = ParseEnaConsume(answer, settings);
    Check(read == kEnaConsumeRead || (read <= kEnaConsumeNoMarker && read >= kEnaConsumeEmptyField));
    if (read == kEnaConsumeRead) {
        Check(!settings.periodText.empty());
        Check(settings.periodText.find("\r\n") == std::string::npos);
        Check(answer.find(settings.periodText) != std::string::npos);
    } else {
        Check(settings.mode == 7 && settings.periodText == "x");
    }

    // Whatever the page's edits hold, a command holds nothing but its own fields.
    const std::string_view typed = std::string_view(answer).substr(0, 16);
    const std::string command = ConsumeCfgCommand(1, 1, 1, typed, "0", 0);
    Check(command.empty() || command.find_first_of("\"\\\n;") == std::string::npos);
    return 0;
}
