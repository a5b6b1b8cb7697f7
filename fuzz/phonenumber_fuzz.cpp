// Telephone numbers are typed by the user and go into dial and phonebook commands. The check must accept
// exactly the numbers of its rule, whatever the bytes.
#include <cstdint>
#include <string>

#include "pemro/connection/atparams.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

bool DigitOrDash(char c)
{
    return (c >= '0' && c <= '9') || c == '-';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string number = fuzzsupport::Text(data, size);
    const bool valid = pemro::IsValidPhoneNumber(number);
    bool expected = true;
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (!DigitOrDash(c) && !(i == 0 && (c == '+' || c == '*' || c == '#')))
            expected = false;
    }
    Check(valid == expected);
    // What passes can go between quotes as it is.
    if (valid)
        Check(pemro::IsQuotableParameter(number));
    return 0;
}
