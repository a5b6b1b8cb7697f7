#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/commandtree.h"

// The two forms of the waiting and conditional script commands in the command tree: one line whose fields
// are separated by "~", or a command item followed by one field item per field. Pure functions, so the
// conversion is testable without a tree.
namespace pemro {

enum class RowForm { SingleRow, MultiRow };

struct RowFormRule {
    std::string_view test; // the text begins with it (or equals it, when whole)
    bool whole = false;
    RowForm found = RowForm::SingleRow;
    std::string_view becomes; // the keyword of the other form
    std::span<const std::string_view> labels;
    // Folding only: an empty field item gives "\"\"", or "0" for the number fields; otherwise it stays empty.
    bool fillEmpty = false;

    // Single-row only: the arguments start after the keyword and one separator character.
    [[nodiscard]] std::string_view Arguments(std::string_view text) const;
};

// The conversion rules in the order they are tested.
[[nodiscard]] std::span<const RowFormRule> RowFormRules();
// The first rule whose test the text passes (untrimmed, case-sensitive), or null.
[[nodiscard]] const RowFormRule* FindRowFormRule(std::string_view text);

// The first `count` "~" fields of an argument text, each trimmed, quotes kept. Leading "~" are skipped and a
// run of "~" is one separator; fields missing at the end are empty.
[[nodiscard]] std::vector<std::string> SplitTildeFields(std::string_view arguments, std::size_t count);
// The same splitting at another separator character.
[[nodiscard]] std::vector<std::string> SplitFields(std::string_view arguments, std::size_t count,
                                                   char separator);

// The field item texts (label + value) for a single-row line; nothing when its first field is empty.
[[nodiscard]] std::optional<std::vector<std::string>> UnfoldSingleRow(const RowFormRule& rule,
                                                                      std::string_view line);
// A multi-row block folded into its single-row line: the line, and how many of the items that followed
// the command item were its field items (those are deleted; the rest stay where they are).
struct FoldedBlock {
    std::string line;
    std::size_t fieldItems = 0;
};
// Folds the block from the texts of the items that follow a multi-row command item. Only items that begin
// with their field's label, in the form's order, belong to it; the first item that does not ends the block,
// and the fields after it stay empty. Nothing when the block lacks its first field, or when the item that
// ended it is the field line of a later field (a gap, whose value would land in the wrong field).
[[nodiscard]] std::optional<FoldedBlock> FoldMultiRow(const RowFormRule& rule,
                                                      std::span<const std::string> followingItems);

// The keywords that make the tree menu offer the conversion (tested on the trimmed text).
[[nodiscard]] bool BeginsWithMultiRowKeyword(std::string_view text);
// Texts with which the field lines of a multi-row command begin.
[[nodiscard]] bool BeginsWithFieldLabel(std::string_view text);

// After a rebuild: the first root with that text is expanded; when it is not the first root of the tree,
// every root with that text is, as the tree cannot tell equal names of two files apart.
void ExpandRootsNamed(CommandTree& tree, std::string_view text);

namespace treetext {
// White space as the C library has it: blank, TAB, LF, VT, FF, CR.
[[nodiscard]] bool IsWhite(char c);
[[nodiscard]] std::string_view Trim(std::string_view text);
[[nodiscard]] std::string_view TrimLeft(std::string_view text);
// CP1252 upper case, byte for byte, independent of the locale.
[[nodiscard]] std::string Upper(std::string_view text);
} // namespace treetext

} // namespace pemro
