#pragma once

#include <string>
#include <string_view>

// System texts are CP1252 bytes; these convert them at the edges where UTF-8 is needed (XML, widgets).
namespace platform {

// The code point of one CP1252 byte. The five bytes CP1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) give the C1 control of the same value, so every byte survives a round trip.
char32_t Cp1252ToCodePoint(unsigned char byte);
// The CP1252 byte of a code point, or -1 when CP1252 has none.
int CodePointToCp1252(char32_t codePoint);

std::string Cp1252ToUtf8(std::string_view text);
// Characters CP1252 cannot hold, and bytes that are not well-formed UTF-8, become '?'.
std::string Utf8ToCp1252(std::string_view text);

// Only the ASCII capitals are made small; bytes of 0x80 and above stay as they are.
char FoldAsciiCase(char c);
std::string FoldAsciiCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace platform
