#pragma once

#include <string_view>

namespace platform {

// White space as the C locale's isspace has it.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The text without leading and trailing characters of `set`.
constexpr std::string_view Trim(std::string_view text, std::string_view set = kWhiteSpace)
{
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

} // namespace platform
