/*
 * Searches a view's text for a string by moving between two ways of counting. The selection's view
 * positions become text indexes, the search runs on the text or a lowered copy, and the match is
 * turned back into view positions. Both conversions step through LineEndAt, so they agree on what
 * counts as one line end.
 */
#include "pemro/terminal/findtext.h"

#include <algorithm>

namespace pemro {

namespace {

char Lower1252(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // 0xD7 is the multiplication sign; adding 0x20 would make it match the division sign, 0xF7.
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
        return static_cast<char>(u + 0x20);
    switch (u) {
    case 0x8A: // S caron
    case 0x8C: // OE
    case 0x8E: // Z caron
        return static_cast<char>(u + 0x10);
    case 0x9F: // Y diaeresis
        return static_cast<char>(0xFF);
    default:
        return c;
    }
}

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), Lower1252);
    return text;
}

bool LineEndAt(const std::string& text, std::size_t i)
{
    // A lone carriage return or line feed counts as an ordinary character.
    return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
}

} // namespace

int ViewPosToTextIndex(const std::string& text, int viewPos)
{
    int pos = 0;
    std::size_t i = 0;
    // In "ab\r\ncd" position 3 gives index 4. Positions past the end stop at the text's size, and
    // negative ones give 0.
    while (i < text.size() && pos < viewPos) {
        i += LineEndAt(text, i) ? 2 : 1;
        ++pos;
    }
    return static_cast<int>(i);
}

int TextIndexToViewPos(const std::string& text, int index)
{
    int pos = 0;
    const auto end = std::min(static_cast<std::size_t>(std::max(index, 0)), text.size());
    for (std::size_t i = 0; i < end; ++pos)
        i += LineEndAt(text, i) ? 2 : 1;
    return pos;
}

std::optional<ViewSpan> FindTextInView(const std::string& text, const std::string& search, bool matchCase,
                                       bool down, ViewSpan selection)
{
    if (search.empty())
        return std::nullopt;
    const std::string haystack = matchCase ? text : Lowered(text);
    const std::string needle = matchCase ? search : Lowered(search);
    std::size_t found = std::string::npos;
    if (down) {
        found = haystack.find(needle, static_cast<std::size_t>(ViewPosToTextIndex(text, selection.end)));
    } else {
        const auto start = static_cast<std::size_t>(ViewPosToTextIndex(text, selection.begin));
        // rfind takes the last allowed starting index: with start 5 and a needle of 3 that is 2,
        // so the match ends by 5. The size test keeps the unsigned subtraction from wrapping.
        if (start >= needle.size())
            found = haystack.rfind(needle, start - needle.size());
    }
    if (found == std::string::npos)
        return std::nullopt;
    // Lowering replaces byte for byte, so an index in haystack is also valid in text.
    const int at = static_cast<int>(found);
    return ViewSpan{TextIndexToViewPos(text, at),
                    TextIndexToViewPos(text, at + static_cast<int>(needle.size()))};
}

} // namespace pemro
