#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/commandtree.h"

// How the waiting and conditional script commands carry their fields, in their single-row form ("~"
// between the fields) and their multi-row form (a command item of the tree followed by one labelled item
// per field), and how the handlers unquote the fields and read a time-out.
namespace pemro::script {

enum class QuoteRule {
    Pair,        // enclosing double quotes are removed when both are there
    Ends,        // a double quote at the start and one at the end are removed, each on its own
    PairOrEmpty, // as Pair, and a field without enclosing quotes counts as empty
    None,
};

struct FieldSyntax {
    std::string_view name;
    std::string_view label; // the multi-row label with its colon; empty for a form without a multi-row form
    QuoteRule quote = QuoteRule::None;
    // When the field comes out empty, the fields after it are not read.
    bool required = false;
    // Single-row only: every double quote at both ends goes, not just one at each.
    bool stripAllQuotesInSingleRow = false;
    // "<CR-LF>" at the ends of a quoted URC becomes CR LF.
    bool urc = false;
};

struct CommandForm {
    std::string_view singleRow;
    std::string_view multiRow; // empty: the command has no multi-row form
    std::vector<FieldSyntax> fields;
};

// Every waiting and conditional command form.
[[nodiscard]] std::span<const CommandForm> CommandForms();
// The form whose single-row keyword, or whose multi-row keyword, is exactly `keyword`; null for none.
[[nodiscard]] const CommandForm* FindSingleRowForm(std::string_view keyword);
[[nodiscard]] const CommandForm* FindMultiRowForm(std::string_view keyword);

// The argument text of a command line: what follows the keyword and the one character after it, which is
// not examined (so "VH##WOK-\"AT\"" reads like "VH##WOK \"AT\"").
[[nodiscard]] std::string_view ArgumentText(std::string_view line, std::string_view keyword);

[[nodiscard]] std::string ApplyQuoteRule(QuoteRule rule, std::string_view field);
// The pair rule, then the URC conversion when it took quotes off.
[[nodiscard]] std::string UnquoteUrc(std::string_view field);

// The fields of a single-row command line, one value per field of the form (missing or unread ones empty).
[[nodiscard]] std::vector<std::string> ReadSingleRow(const CommandForm& form, std::string_view line);
// The fields of the multi-row block whose command item is selected in the tree, one value per field of the
// form. The block ends at the first following sibling that is missing or does not begin with its label.
[[nodiscard]] std::vector<std::string> ReadMultiRow(const CommandForm& form, const CommandTree& tree);

// The single field of VH##WOK, VH##WCONNECT, VH##WPROMPT and VH##WECHOSTRING, from their argument text.
[[nodiscard]] std::string ReadOneField(std::string_view arguments);

struct ResultValuesArguments {
    std::string command;
    std::string prefix;
};
// VH##GET_RESULT_VALUES separates its two fields with "," (so the command ends at its first comma).
[[nodiscard]] ResultValuesArguments ReadResultValuesArguments(std::string_view arguments);

// A Timeout field in milliseconds: digits after leading white space, then "ms", "s" or "m" at the end of
// the field (milliseconds without one of them); no digits give 0. Saturates at the largest int.
[[nodiscard]] int TimeoutMilliseconds(std::string_view field);

} // namespace pemro::script
