#pragma once

#include <string_view>

// Checks of what a user types before it goes into an AT command the module stores or runs.
namespace pemro {

// A telephone number as the phone and consumption windows take it: the first character may be '+', '*',
// '#', a digit or '-'; every later one a digit or '-'. An empty text passes: the callers refuse it before.
[[nodiscard]] bool IsValidPhoneNumber(std::string_view number);

// False when the text holds a character that would end or rewrite a quoted AT parameter: a double quote,
// a backslash, CR, LF or Ctrl-Z.
[[nodiscard]] bool IsQuotableParameter(std::string_view text);

} // namespace pemro
