#pragma once

#include <optional>
#include <string>

// The output view's Find: a search in the view's whole text, whose lines end with CR LF, from a selection
// given in view positions (a line end counts one position there, two characters in the text).
namespace pemro {

struct ViewSpan {
    int begin = 0; // view positions
    int end = 0;
    bool operator==(const ViewSpan&) const = default;
};

// The text index of view position p: p plus the line ends (CR LF pairs) before it.
[[nodiscard]] int ViewPosToTextIndex(const std::string& text, int viewPos);
// The view position of a text index: each CR LF pair before it counts once.
[[nodiscard]] int TextIndexToViewPos(const std::string& text, int index);

// Down: the first occurrence at or after the selection's end; up: the last one lying wholly before its
// start. Without match case both texts are compared in lower case (CP1252). The match in view positions.
[[nodiscard]] std::optional<ViewSpan> FindTextInView(const std::string& text, const std::string& search,
                                                     bool matchCase, bool down, ViewSpan selection);

} // namespace pemro
