// Conditions, answers and actions all come from scripts and the module: whatever they hold, reading them
// must stay in bounds and keep the shapes IF and the result values rely on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pemro/scriptwait/condition.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::scriptwait;

// The input's NUL-separated parts: condition, answer, prefix, command; missing parts are empty.
std::string_view Part(std::string_view input, int index)
{
    // Each pass drops one part with its NUL. For "a\0b" and index 1 the NUL sits at 1, two bytes
    // go and "b" is left; index 2 finds no further NUL and gives the empty view.
    for (; index > 0; --index) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos)
            return {};
        input.remove_prefix(nul + 1);
    }
    // Without a closing NUL, find gives npos and substr takes all that is left. Whatever follows a
    // fourth NUL is not used.
    return input.substr(0, input.find('\0'));
}

bool Trimmed(const std::string& value)
{
    // Only the two ends are tested, so blanks inside a value pass, and front and back are not
    // reached for an empty one.
    constexpr std::string_view blanks = " \t\r\n";
    return value.empty() || (blanks.find(value.front()) == std::string_view::npos &&
                             blanks.find(value.back()) == std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzzsupport::Text(data, size);
    // The parts are views into input, which therefore has to stay alive and unchanged until the
    // last check.
    const std::string_view condition = Part(input, 0);
    const std::string_view response = Part(input, 1);
    const std::string_view prefix = Part(input, 2);
    // The added CR means the sent command is never empty, even when the fourth part is missing.
    const std::string sent = std::string(Part(input, 3)) + "\r";

    const ParsedCondition parsed = ParseCondition(condition);
    Check(parsed.terms.size() <= kMaxConditionTerms);
    // Connectors stand between terms: three terms need two, since 2 + 1 == 3, and no terms means
    // no connectors.
    Check(parsed.connectors.size() + (parsed.terms.empty() ? 0 : 1) == parsed.terms.size());
    for (const std::string& term : parsed.terms)
        Check(!term.empty() && term.find_first_of("()") == std::string::npos);

    for (const bool internal : {false, true}) {
        for (const bool whole : {false, true}) {
            const IfAnswer answer = ExtractIfValues(response, sent, prefix, internal, whole);
            bool ended = false;
            for (const std::string& value : answer.values) {
                Check(answer.prefixFound || value.empty());
                Check(Trimmed(value));
                // Values fill from the front without gaps: "20", "99", "" passes, while "20", "",
                // "99" fails at the third because ended was set by the second.
                Check(!ended || value.empty());
                Check(whole || value.find(',') == std::string::npos);
                ended = ended || value.empty();
            }
            // A verdict never depends on anything but the condition and the values.
            const bool verdict = EvaluateCondition(condition, answer.values, whole);
            // The same call is made twice, so state kept from the first one that changes the
            // verdict shows up here.
            Check(verdict == EvaluateCondition(condition, answer.values, whole));
            if (parsed.terms.empty())
                Check(!verdict);
        }
    }

    const pemro::script::ResultValueTable table = SplitResultValues(response, sent, prefix);
    Check(table.ResultValueCount >= 0 && table.ResultValueCount <= pemro::script::ResultValueTable::kSlots);
    for (int i = 0; i < pemro::script::ResultValueTable::kSlots; ++i) {
        const std::string& value = table.ResultValues[static_cast<std::size_t>(i)];
        // Slots from the count upwards must be empty: with a count of 2, slots 0 and 1 may hold
        // text and slot 2 may not.
        Check(i < table.ResultValueCount || value.empty());
        Check(value.find("\r\n") == std::string::npos && value.find(',') == std::string::npos);
    }

    pemro::SequenceValues sequence;
    sequence.rootLabel = "root";
    // The cast comes before the subtraction, so inputs under eight bytes give negative indexes, 3
    // bytes giving -5, instead of a wrapped unsigned number.
    sequence.itemIndex = static_cast<std::int32_t>(size) - 8;
    const std::string action = RewriteNextAction(condition, sequence);
    Check(action == condition || action.starts_with("VH##RUN_SEQ \"root\","));
    return 0;
}
