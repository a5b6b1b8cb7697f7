/*
 * Swaps placeholders for their values while keeping track of which bytes came from a value.
 * SubstitutePlaceholders splits the text into pieces, runs ReplaceAll over them once per
 * placeholder, then joins them and records the inserted ranges. EraseFront and Prepend move those
 * ranges along with the text, so Inserted stays correct while the text is consumed or extended.
 */
#include "pemro/terminal/placeholders.h"

#include <algorithm>
#include <utility>

namespace pemro {

namespace {

struct Piece {
    std::string text;
    bool inserted = false;
};

// Replaces the placeholder in the user's pieces only: a value already put in is never searched again.
bool ReplaceAll(std::vector<Piece>& pieces, std::string_view placeholder, const std::string& value)
{
    bool changed = false;
    std::vector<Piece> out;
    out.reserve(pieces.size());
    for (Piece& piece : pieces) {
        if (piece.inserted || piece.text.find(placeholder) == std::string::npos) {
            out.push_back(std::move(piece));
            continue;
        }
        std::size_t from = 0;
        // The placeholder must not be empty, or the search would never advance. "a<APN>b" becomes
        // "a", the value and "b"; an empty value still leaves a piece that keeps its neighbours
        // from joining into a new placeholder.
        for (std::size_t at = piece.text.find(placeholder); at != std::string::npos;
             at = piece.text.find(placeholder, from)) {
            if (at > from)
                out.push_back({piece.text.substr(from, at - from), false});
            out.push_back({value, true});
            from = at + placeholder.size();
            changed = true;
        }
        if (from < piece.text.size())
            out.push_back({piece.text.substr(from), false});
    }
    pieces = std::move(out);
    return changed;
}

} // namespace

bool SubstitutedText::Inserted(std::size_t begin, std::size_t length) const
{
    // Half-open overlap test: for a range at 3 of length 2, a query at 4 hits and one at 5 does
    // not.
    for (const Range& range : inserted)
        if (range.length != 0 && range.begin < begin + length && begin < range.begin + range.length)
            return true;
    return false;
}

void SubstitutedText::EraseFront(std::size_t count)
{
    count = std::min(count, text.size());
    text.erase(0, count);
    std::vector<Range> kept;
    for (const Range& range : inserted) {
        const std::size_t end = range.begin + range.length;
        if (end <= count)
            continue;
        // A range cut in the middle keeps its tail: begin 5, length 4 with 7 bytes erased becomes
        // begin 0, length 2.
        const std::size_t begin = range.begin > count ? range.begin - count : 0;
        kept.push_back({begin, end - count - begin});
    }
    inserted = std::move(kept);
}

void SubstitutedText::Prepend(std::string_view prefix)
{
    text.insert(0, prefix);
    for (Range& range : inserted)
        range.begin += prefix.size();
}

SubstitutedText SubstitutePlaceholders(std::string_view text, const PlaceholderSources& sources)
{
    std::vector<Piece> pieces{{std::string(text), false}};
    bool changed = false;
    const auto replace = [&](std::string_view placeholder, const std::string& value) {
        // ReplaceAll stands first, since the short circuit would otherwise skip every replacement
        // after the first change.
        changed = ReplaceAll(pieces, placeholder, value) || changed;
    };

    if (sources.apn && !sources.apn->empty())
        replace("<APN>", *sources.apn);
    if (sources.myNumber && !sources.myNumber->empty())
        replace("<MyNum>", *sources.myNumber);
    for (std::size_t i = 0; i < sources.resultValues.size(); ++i)
        replace("VH##LRV[" + std::to_string(i) + "]", sources.resultValues[i]);
    if (sources.variables != nullptr) {
        replace("VH##GET_CI", std::to_string(sources.variables->CurrentIteration));
        // With duplicate names the earlier slot wins, as it has already replaced each match.
        for (const ScriptParameter& parameter : sources.variables->ScriptParameters)
            if (!parameter.name.empty())
                replace("{" + parameter.name + "}", parameter.value);
    } else {
        replace("VH##GET_CI", "0");
    }

    SubstitutedText result;
    result.changed = changed;
    for (const Piece& piece : pieces) {
        // Taken before the append, when the joined size is still the offset where this value
        // begins.
        if (piece.inserted && !piece.text.empty())
            result.inserted.push_back({result.text.size(), piece.text.size()});
        result.text += piece.text;
    }
    return result;
}

} // namespace pemro
