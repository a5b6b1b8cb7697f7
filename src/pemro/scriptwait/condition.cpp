/*
 * Judges IF conditions and cuts module answers into values, working on the text passed in and
 * keeping no state between calls. For an IF, ExtractIfValues fills up to ten values from the
 * answer, then EvaluateCondition lets ParseCondition cut the condition and EvaluateTerm judge its
 * terms against those values. SplitResultValues is a separate route for the values to be stored
 * and shares the echo handling with the first. RewriteNextAction stands apart and turns a relative
 * action into one that names its sequence and index.
 */
#include "pemro/scriptwait/condition.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "pemro/scriptwait/fields.h"
#include "platform/decimal.h"
#include "platform/trim.h"

namespace pemro::scriptwait {

namespace {

constexpr std::string_view kLineBlanks = " \t\r\n";
// Eight characters. The callers cut this length from the end without comparing it, so they expect
// an answer that ended in OK.
constexpr std::string_view kOkTail = "\r\n\r\nOK\r\n";

std::string_view TrimBlanks(std::string_view text)
{
    return platform::Trim(text, kLineBlanks);
}

// The next token from `at`: separators before it are skipped, it ends at the next separator and `at` moves
// just past that separator. Nothing left: empty, and `at` runs past the end.
std::string_view NextToken(std::string_view text, std::string_view separators, std::size_t& at)
{
    // Tested first because ParseCondition steps `at` on by hand and may leave it beyond the end.
    if (at >= text.size()) {
        at = text.size() + 1;
        return {};
    }
    // A run of separators counts as one, so "1,,3" cut at commas gives "1" and then "3", with no
    // empty token between them.
    const std::size_t begin = text.find_first_not_of(separators, at);
    if (begin == std::string_view::npos) {
        at = text.size() + 1;
        return {};
    }
    std::size_t end = text.find_first_of(separators, begin);
    if (end == std::string_view::npos)
        end = text.size();
    at = end + 1;
    return text.substr(begin, end - begin);
}

// The answer as it follows the command: past the module's echo when it sent one, and past the line ends
// that open the answer. With the echo off the answer starts at once, so nothing is cut by position.
std::string_view AnswerAfterEcho(std::string_view response, std::string_view sent)
{
    std::string_view command = sent;
    if (command.ends_with('\r'))
        command.remove_suffix(1);
    if (!command.empty() && response.starts_with(command)) {
        const std::string_view rest = response.substr(command.size());
        // The echo counts only when a line end or nothing follows it. After "ATI", an answer
        // "ATI500" is data that happens to begin like the command and stays whole.
        if (rest.empty() || rest.front() == '\r' || rest.front() == '\n')
            response = rest;
    }
    const std::size_t begin = response.find_first_not_of("\r\n");
    return begin == std::string_view::npos ? std::string_view{} : response.substr(begin);
}

// Where the first line of `answer` that begins with `prefix` starts; npos when no line does.
std::size_t LineWithPrefix(std::string_view answer, std::string_view prefix)
{
    // `at` may equal the size, where substr still gives an empty view, so an empty prefix matches
    // at 0 even in an empty answer. Only "\r\n" opens a new line; a lone '\r' or '\n' does not.
    for (std::size_t at = 0; at <= answer.size();) {
        if (answer.substr(at).starts_with(prefix))
            return at;
        const std::size_t end = answer.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
        at = end + 2;
    }
    return std::string_view::npos;
}

// An operator not tested here counts as "<", so the caller must pass one of the six it has
// recognised.
bool Compare(int left, std::string_view op, int right)
{
    if (op == "!=")
        return left != right;
    if (op == ">=")
        return left >= right;
    if (op == "<=")
        return left <= right;
    if (op == "=")
        return left == right;
    if (op == ">")
        return left > right;
    return left < right;
}

} // namespace

ParsedCondition ParseCondition(std::string_view condition)
{
    ParsedCondition parsed;
    std::size_t at = 0;
    for (std::size_t t = 0; t < kMaxConditionTerms; ++t) {
        // Blanks are no separators here, so they stay part of a term. A term cannot hold a round
        // bracket, because either bracket ends it.
        const std::string_view term = NextToken(condition, "()", at);
        if (term.empty())
            break;
        parsed.terms.emplace_back(term);
        // Passes the blank behind the closing bracket. In "(V1=a) && (V2=b)" the first term leaves
        // `at` on 6, the blank, and this moves it to 7, the first '&'. The condition must
        // therefore have a blank on each side of a connector.
        ++at;
        if (t + 1 == kMaxConditionTerms)
            break;
        const std::size_t before = at;
        const std::string_view connector = NextToken(condition, "( )", at);
        // NextToken has run past the end here; going back lets the next round look at what is left
        // as a term.
        if (connector.empty())
            at = before;
        parsed.connectors.emplace_back(connector);
        // Passes the opening bracket of the next term: in the example `at` goes from 10 to 11, the
        // 'V' of V2.
        ++at;
    }
    // Only the connectors that stand between two terms count.
    parsed.connectors.resize(parsed.terms.empty() ? 0 : parsed.terms.size() - 1);
    return parsed;
}

TermResult EvaluateTerm(std::string_view term, const IfValues& values, bool wholeAnswer)
{
    // One digit is read, '1' for values[0] up to '9' for values[8]. The range test also keeps the
    // index inside the array.
    if (term.size() < 2 || term[1] < '1' || term[1] > '9')
        return TermResult::Undefined;
    const std::string& value = values[static_cast<std::size_t>(term[1] - '1')];
    std::string_view rest = term.substr(2);
    const auto verdict = [](bool holds) { return holds ? TermResult::True : TermResult::False; };

    // For "V1.NUM>=10" and the value "9", `op` becomes ">=", `rest` becomes "10", and 9 >= 10
    // gives False. The two-character operators are tried first; otherwise ">" would match and
    // leave the '=' in front of the number.
    if (rest.starts_with(".NUM")) {
        if (wholeAnswer)
            return TermResult::Undefined;
        rest.remove_prefix(4);
        std::string_view op;
        if (rest.starts_with("!=") || rest.starts_with(">=") || rest.starts_with("<="))
            op = rest.substr(0, 2);
        else if (rest.starts_with('=') || rest.starts_with('>') || rest.starts_with('<'))
            op = rest.substr(0, 1);
        else
            return TermResult::Undefined;
        rest.remove_prefix(op.size());
        return verdict(Compare(platform::AtoiSaturating(value), op, platform::AtoiSaturating(rest)));
    }
    // The text forms compare exactly: case, blanks and quotes in the term all count.
    if (rest.starts_with('='))
        return verdict(value == rest.substr(1));
    // Holds when the value contains the text behind '['. A closing ']' would be searched for as
    // well, and an empty text is found in every value.
    if (rest.starts_with('['))
        return verdict(value.find(rest.substr(1)) != std::string::npos);
    if (rest.starts_with("!="))
        return verdict(value != rest.substr(2));
    return TermResult::Undefined;
}

bool EvaluateCondition(std::string_view condition, const IfValues& values, bool wholeAnswer)
{
    const ParsedCondition parsed = ParseCondition(condition);
    if (parsed.terms.empty())
        return false;
    const auto holds = [&](const std::string& term) {
        return EvaluateTerm(term, values, wholeAnswer) == TermResult::True;
    };
    // The result so far is the left side of each next connector. With true || false && false this
    // gives (true || false) && false, which is false, where the precedence of C++ would give true.
    bool result = holds(parsed.terms[0]);
    for (std::size_t i = 1; i < parsed.terms.size(); ++i) {
        const std::string_view connector = TrimBlanks(parsed.connectors[i - 1]);
        if (connector == "&&")
            result = result && holds(parsed.terms[i]);
        else if (connector == "||")
            result = result || holds(parsed.terms[i]);
    }
    return result;
}

IfAnswer ExtractIfValues(std::string_view response, std::string_view sent, std::string_view prefix,
                         bool internalCall, bool wholeAnswer)
{
    IfAnswer answer;
    std::string_view text = response;
    // An internal call keeps the prefix in `text`, so it becomes part of the first value. The
    // other branch cuts it off.
    if (internalCall) {
        if (!response.starts_with(prefix))
            return answer;
    } else {
        const std::string_view rest = AnswerAfterEcho(response, sent);
        const std::size_t line = LineWithPrefix(rest, prefix);
        if (line == std::string_view::npos)
            return answer;
        text = rest.substr(line + prefix.size());
        // "+CSQ: 15,99\r\n\r\nOK\r\n" with the prefix "+CSQ: " leaves "15,99". The min keeps a
        // text shorter than the tail from being cut by more than it has.
        text.remove_suffix(std::min(text.size(), kOkTail.size()));
    }
    answer.prefixFound = true;
    if (wholeAnswer) {
        answer.values[0] = std::string(TrimBlanks(text));
        return answer;
    }
    std::size_t index = 0;
    while (index < kIfValueCount) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = TrimBlanks(text.substr(0, comma));
        // The first empty piece ends the list: "1,,3" fills values[0] and leaves the rest empty.
        // SplitResultValues keeps such gaps instead.
        if (piece.empty())
            break;
        answer.values[index++] = std::string(piece);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return answer;
}

script::ResultValueTable SplitResultValues(std::string_view response, std::string_view sent,
                                           std::string_view prefix)
{
    constexpr int kSlots = script::ResultValueTable::kSlots;
    script::ResultValueTable table;

    std::string_view body = AnswerAfterEcho(response, sent);
    body.remove_suffix(std::min(body.size(), kOkTail.size()));
    std::string text(TrimBlanks(body));

    // An empty value between two commas would vanish in a split that takes a run of commas as one.
    const std::string filler = "," + std::string(kEmptyValueMarker) + ",";
    // The search resumes at the same place, not behind the filler, because the filler's last comma
    // can pair with the next one. So "1,,,4" gets two markers and fills four slots.
    for (std::size_t at = text.find(",,"); at != std::string::npos; at = text.find(",,", at))
        text.replace(at, 2, filler);

    std::size_t at = 0;
    std::optional<std::string> carried;
    int i = 0;
    // A slot is filled from the carried line when there is one, else from the next comma piece.
    // With the prefix "+C: ", the text "+C: 1,2\r\n+C: 3,4" gives "1", then "2" while "+C: 3" is
    // carried, then "3" and "4".
    for (; i < kSlots; ++i) {
        std::string entry;
        if (carried) {
            entry = std::move(*carried);
            // A moved-from optional still holds a value; without the reset the next slot would
            // take it again.
            carried.reset();
        } else {
            const std::string_view piece = NextToken(text, ",", at);
            if (piece.empty())
                break;
            entry = std::string(piece);
        }
        if (entry == kEmptyValueMarker)
            entry.clear();
        // Line ends part values just as commas do. The rest may hold further lines and is cut
        // again in the next slot; an empty line between two others gives an empty value. In the
        // last slot the rest is dropped.
        if (const std::size_t line = entry.find("\r\n"); line != std::string::npos) {
            if (i + 1 < kSlots)
                carried = entry.substr(line + 2);
            entry.resize(line);
        }
        if (entry.starts_with(prefix))
            entry.erase(0, prefix.size());
        table.ResultValues[static_cast<std::size_t>(i)] = StripAllEndQuotes(TrimBlanks(entry));
    }
    // After a break `i` is the number of slots filled; after a full loop it equals kSlots.
    table.ResultValueCount = i;
    return table;
}

std::string RewriteNextAction(std::string_view action, const SequenceValues& sequence)
{
    constexpr std::string_view kNext = "VH##NEXT";
    // Kept in 64 bits so that adding a very large n cannot overflow before the clamp below brings
    // it back into int range.
    std::int64_t index = sequence.itemIndex;
    // An action that ends in the keyword uses itemIndex as it stands. With itemIndex 3 and the
    // root label Main, "VH##NEXT+2" takes the inner path and becomes VH##RUN_SEQ "Main",5.
    if (!action.ends_with(kNext) || sequence.itemIndex < 0) {
        if (!action.starts_with(kNext))
            return std::string(action);
        if (action.size() > kNext.size() && action[kNext.size()] == '+')
            index += platform::AtoiSaturating(action.substr(kNext.size()));
    }
    index = std::clamp<std::int64_t>(index, INT_MIN, INT_MAX);
    return "VH##RUN_SEQ \"" + sequence.rootLabel + "\"," + std::to_string(index);
}

} // namespace pemro::scriptwait
