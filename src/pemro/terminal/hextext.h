#pragma once

#include <string>
#include <string_view>

// The two directions of the terminal's text <-> hex mirror between the command edit and the hex edit.
namespace pemro {

// Each byte as two lower-case hex digits and a blank: "AT" gives "41 54 ".
[[nodiscard]] std::string BytesToHexText(std::string_view bytes);

// Blank-separated pairs back to bytes. Each token is trimmed and upper-cased; "A" to "F" count 10 to 15, a
// digit its value and any other character 0, so every pair gives a byte. The first token that is empty
// or not two characters long (a pair still being typed, a double blank) ends the conversion; what came
// before it is the result. Leading white space is not removed here.
[[nodiscard]] std::string HexTextToBytes(std::string_view hexText);

} // namespace pemro
