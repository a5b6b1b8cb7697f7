/*
 * Runs two string predicates, one for phone numbers and one for parameters, over tables of texts;
 * neither refuses an empty string, and the number check lets 100 digits through.
 */
#include <gtest/gtest.h>

#include <string>

#include "pemro/connection/atparams.h"

namespace {

TEST(AtParams, PhoneNumbers)
{
    struct Case {
        std::string number;
        bool valid;
    };
    // '+' passes in front only: "+" alone is valid, "++39" and "12+34" are not.
    const Case cases[] = {
        {"", true}, // refused by the callers, not here
        {"+393471234567", true},
        {"*31#", false}, // '#' after the first position
        {"#31", true},
        {"*123", true},
        {"-12-34", true},
        {"0039-347", true},
        {"+", true},
        {"++39", false},
        {"3471a34", false},
        {"A123", false},
        {"12 34", false},
        {"12+34", false},
        {std::string(100, '7'), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pemro::IsValidPhoneNumber(c.number), c.valid) << c.number;
}

TEST(AtParams, QuotedParameters)
{
    for (const char* text : {"Mario Rossi", "", "a'b", "x,y;z"})
        EXPECT_TRUE(pemro::IsQuotableParameter(text)) << text;
    // One such character between ordinary letters is enough for refusal.
    for (const std::string& text :
         {std::string("a\"b"), std::string("a\\b"), std::string("a\rb"), std::string("a\nb"), std::string("a\x1A")})
        EXPECT_FALSE(pemro::IsQuotableParameter(text)) << text;
}

} // namespace
