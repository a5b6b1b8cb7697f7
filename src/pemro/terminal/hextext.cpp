/*
 * Converts between bytes and blank-separated hex pairs; the output of BytesToHexText reads back
 * through HexTextToBytes to the same bytes.
 */
#include "pemro/terminal/hextext.h"

#include "platform/trim.h"

namespace pemro {

namespace {

// Bytes above 0x7F are not letters here, whatever the locale says.
unsigned DigitValue(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    return 0;
}

} // namespace

std::string BytesToHexText(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Without the unsigned cast a byte such as 0xE9 could be negative and index outside
        // kDigits.
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
        hex += ' ';
    }
    return hex;
}

std::string HexTextToBytes(std::string_view hexText)
{
    std::string bytes;
    std::size_t start = 0;
    // "41 " leaves start at 3, equal to the size, where an empty token ends the loop; "41" leaves
    // it past the size, so substr is never given a start out of range.
    while (start <= hexText.size()) {
        std::size_t end = hexText.find(' ', start);
        if (end == std::string_view::npos)
            end = hexText.size();
        const std::string_view token = platform::Trim(hexText.substr(start, end - start));
        if (token.size() != 2)
            break;
        bytes += static_cast<char>(DigitValue(token[0]) * 16 + DigitValue(token[1]));
        start = end + 1;
    }
    return bytes;
}

} // namespace pemro
