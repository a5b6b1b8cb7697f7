#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/commandtree.h"

// The field syntax every waiting script command shares: the one-line form's "~" fields, the multi-line
// form's labelled tree items, the time-out with its unit, and the quote rules.
namespace pemro::scriptwait {

// The fields of a one-line command, cut at "~" (a run of separators counts as one, separators at the start
// are skipped), each trimmed of white space. A field asked for after the last one is empty (`Field`).
class ScriptFields {
public:
    explicit ScriptFields(std::string_view text);
    [[nodiscard]] std::string Field(std::size_t index) const;
    [[nodiscard]] std::size_t Count() const { return fields_.size(); }

private:
    std::vector<std::string> fields_;
};
[[nodiscard]] ScriptFields SplitScriptFields(std::string_view text);

// The values of a multi-line command: from the selected item's following siblings, one per label, each
// the rest of the item text after its label (not trimmed). Reading stops at the first sibling that is
// missing or does not begin with its label; that value and every later one are empty.
[[nodiscard]] std::vector<std::string> ReadLabelledItems(const CommandTree& tree, TreeItem selected,
                                                         std::span<const std::string_view> labels);

// Milliseconds of a Timeout field: "<n>ms", "<n>s", "<n>m" (units lower case only) or a bare "<n>", the
// number read as atoi reads it (so "1.5s" is 1000 and "abc" 0). Saturates instead of overflowing; may be
// negative (the callers bound it).
[[nodiscard]] std::int64_t ParseScriptTimeout(std::string_view field);

// The time-out a wait really uses: a negative one counts as 0 and none is longer than a day, so no wait
// is unbounded or wraps.
[[nodiscard]] std::uint32_t BoundedTimeout(std::int64_t milliseconds);

// The ATCommand rule: one pair of quotes removed when the text both begins and ends with one.
[[nodiscard]] std::string StripQuotePair(std::string_view text);
// The action rule: a leading quote removed if there is one, then a trailing one if there is one.
[[nodiscard]] std::string StripActionQuotes(std::string_view text);
// Every double quote at both ends removed.
[[nodiscard]] std::string StripAllEndQuotes(std::string_view text);

} // namespace pemro::scriptwait
