#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/terminal/scriptvars.h"

// The placeholders of a Send/Execute text and the values that replace them.
namespace pemro {

// Where the values come from at the moment of one run.
struct PlaceholderSources {
    std::optional<std::string> apn;        // "<APN>": set only while AutoEnterAPN is on and the APN not empty
    std::optional<std::string> myNumber;   // "<MyNum>": likewise AutoCheckMyPhoneNbr and MyPhoneNbr
    std::vector<std::string> resultValues; // "VH##LRV[i]" for i below their count
    const ScriptVariables* variables = nullptr; // "VH##GET_CI" and "{name}"; null: as at program start
};

// The module's stored answers (VH##GET_RESULT_VALUES) as the placeholders read them. Installed by the
// interpreter that keeps them; without one there are none.
class IResultValueSource {
public:
    virtual ~IResultValueSource() = default;
    [[nodiscard]] virtual std::vector<std::string> ResultValues() const = 0;
};

// The text after substitution, with the stretches that values inserted: those came from outside the
// user's text (the module's answers among them) and are never read again, neither by a later placeholder
// nor as a command.
struct SubstitutedText {
    struct Range {
        std::size_t begin = 0;
        std::size_t length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    std::string text;
    std::vector<Range> inserted; // in order, not overlapping
    bool changed = false;

    // True when any byte of [begin, begin + length) was inserted.
    [[nodiscard]] bool Inserted(std::size_t begin, std::size_t length) const;
    // Drops the first `count` bytes, keeping the ranges in step.
    void EraseFront(std::size_t count);
    // Puts `text` in front; it counts as the user's own.
    void Prepend(std::string_view prefix);
};

// Replaces, in this order and case-sensitively, every "<APN>", "<MyNum>", "VH##LRV[i]", "VH##GET_CI" and
// "{name}" (parameter slots 0 to 9, empty names skipped). A placeholder is matched only where it lies
// wholly in the text as given: a value is substituted once.
[[nodiscard]] SubstitutedText SubstitutePlaceholders(std::string_view text,
                                                     const PlaceholderSources& sources);

} // namespace pemro
