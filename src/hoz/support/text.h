#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text operations on CP1252 byte strings, one copy for the whole library. Nothing here asks the
// locale, so no environment changes what a byte becomes.
namespace hoz {

// Upper case for the letters a-z only; every other byte stays. For names and commands compared as ASCII.
[[nodiscard]] std::string UpperAscii(std::string text);
// Upper case for a-z and the Latin-1 small letters 0xE0-0xFE (not the division sign 0xF7), as the
// registry's names compare.
[[nodiscard]] std::string UpperLatin1(std::string text);

// At most the first `max` bytes.
[[nodiscard]] std::string Cut(std::string_view text, std::size_t max);

[[nodiscard]] bool Contains(std::string_view text, std::string_view part);

// The decimal value of the leading digits, as a speed text is read; 0 without digits, or when the value
// does not fit 32 bits.
[[nodiscard]] unsigned SpeedValue(std::string_view text);

} // namespace hoz
