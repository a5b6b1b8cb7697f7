/*
 * Byte-wise helpers: two return an upper-case copy, the others cut, search and read a leading
 * number.
 */
#include "hoz/support/text.h"

namespace hoz {

std::string UpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string UpperLatin1(std::string text)
{
    for (char& c : text) {
        auto u = static_cast<unsigned char>(c);
        // Small and capital letters lie 32 apart: 0xE9 becomes 0xC9, while 0xF7 would turn into
        // the multiplication sign 0xD7.
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            c = static_cast<char>(u - 32);
    }
    return text;
}

std::string Cut(std::string_view text, std::size_t max)
{
    return std::string(text.substr(0, max));
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

unsigned SpeedValue(std::string_view text)
{
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + unsigned(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow in the next step.
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return static_cast<unsigned>(value);
}

} // namespace hoz
