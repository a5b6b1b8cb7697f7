/*
 * Checks typed text character by character, for phone numbers and for quoted AT parameters.
 */
#include "pemro/connection/atparams.h"

#include <algorithm>

namespace pemro {

namespace {

bool IsDigitOrDash(char c)
{
    return (c >= '0' && c <= '9') || c == '-';
}

} // namespace

bool IsValidPhoneNumber(std::string_view number)
{
    // This return also keeps front() and begin() + 1 off an empty view.
    if (number.empty())
        return true;
    const char first = number.front();
    if (!IsDigitOrDash(first) && first != '+' && first != '*' && first != '#')
        return false;
    return std::all_of(number.begin() + 1, number.end(), IsDigitOrDash);
}

bool IsQuotableParameter(std::string_view text)
{
    return text.find_first_of(std::string_view("\"\\\r\n\x1A", 5)) == std::string_view::npos;
}

} // namespace pemro
