#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/sequencer.h"
#include "pemro/script/interpreter.h"

// The plain decisions of IF/IIF and of the result values: the condition over V1..V10, the values taken
// from an answer, the result-value split, and the rewriting of VH##NEXT actions. No channel, no host.
namespace pemro::scriptwait {

inline constexpr std::size_t kIfValueCount = 10;
inline constexpr std::size_t kMaxConditionTerms = 10;
using IfValues = std::array<std::string, kIfValueCount>;

// A condition cut into its terms and the connectors between them: connectors[i] stands before terms[i + 1].
struct ParsedCondition {
    std::vector<std::string> terms;
    std::vector<std::string> connectors;
};
[[nodiscard]] ParsedCondition ParseCondition(std::string_view condition);

// A term either holds, fails, or has no defined result (unknown form, no value named, a numeric term on the
// whole answer). An undefined term counts as not holding.
enum class TermResult { True, False, Undefined };
[[nodiscard]] TermResult EvaluateTerm(std::string_view term, const IfValues& values, bool wholeAnswer);

// Terms combined left to right, no precedence: "&&" and, "||" or, any other connector keeps the result.
// A condition without a term is false.
[[nodiscard]] bool EvaluateCondition(std::string_view condition, const IfValues& values, bool wholeAnswer);

// The values of an answer as IF reads them. `sent` is the command as written to the module, "\r" included.
// Outside an internal call the module's echo, when there is one, and the line ends after it are cut from
// the front, and the values follow the prefix on the first answer line that begins with it. `prefixFound`
// is false when no line does: then no value exists and the verdict is false. An internal call reads the
// whole text, which must begin with the prefix.
struct IfAnswer {
    bool prefixFound = false;
    IfValues values{};
};
[[nodiscard]] IfAnswer ExtractIfValues(std::string_view response, std::string_view sent,
                                       std::string_view prefix, bool internalCall, bool wholeAnswer);

// Stands for an empty value between two commas while the answer is split (Windows-1252 bytes).
inline constexpr std::string_view kEmptyValueMarker = "@#\xA7^\xE7\xB0$\xA3";

// The stored values of an OK answer to VH##GET_RESULT_VALUES: the module's echo, when there is one, and the
// line ends after it cut from the front, "\r\n\r\nOK\r\n" from the end, comma-separated, each line losing
// its own prefix, quotes around a value dropped, at most 50.
[[nodiscard]] script::ResultValueTable SplitResultValues(std::string_view response, std::string_view sent,
                                                         std::string_view prefix);

// An action ending in, or starting with, VH##NEXT becomes a VH##RUN_SEQ of the running sequence's next item
// (VH##NEXT+n: n items further on); any other action is returned unchanged.
[[nodiscard]] std::string RewriteNextAction(std::string_view action, const SequenceValues& sequence);

} // namespace pemro::scriptwait
