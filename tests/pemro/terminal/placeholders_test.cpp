/*
 * Pins down what SubstitutePlaceholders does with typed text: a placeholder gives way to its value
 * from PlaceholderSources, and one without a value stays as written. The tests fill a
 * PlaceholderSources by hand, run a text through the function and compare the returned
 * SubstitutedText. Besides the text, that result holds a changed flag and the ranges where values
 * landed, and the last test edits it to show that the ranges move with the text.
 * PlaceholderSources merely points at its ScriptVariables, so these must outlive it.
 */
#include "pemro/terminal/placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pemro::PlaceholderSources;
using pemro::ScriptVariables;
using pemro::SubstitutePlaceholders;
using Range = pemro::SubstitutedText::Range;

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// The returned object keeps the address of variables, so pass an object that outlives it. With
// three result values stored, VH##LRV[2] is the last index that has a value.
PlaceholderSources Sources(const ScriptVariables& variables)
{
    PlaceholderSources sources;
    sources.apn = "internet.example";
    sources.myNumber = "+4915112345";
    sources.resultValues = {"zero", "one", "two"};
    sources.variables = &variables;
    return sources;
}

TEST(SubstitutePlaceholders, ReplacesEachPlaceholderWhoseSourceHasAValue)
{
    ScriptVariables variables;
    variables.CurrentIteration = 3;
    variables.ScriptParameters[0] = {"x", "X0"};
    // Slot 1 has a value but no name, so {} must not pick it up; slot 3 repeats the name of slot
    // 0, so {x} gives X0 by slot order.
    variables.ScriptParameters[1] = {"", "unnamed"};
    variables.ScriptParameters[2] = {"myPar1", "7"};
    variables.ScriptParameters[3] = {"x", "shadowed"};
    const Case cases[] = {
        {"apn", "AT+CGDCONT=1,\"IP\",\"<APN>\"", "AT+CGDCONT=1,\"IP\",\"internet.example\""},
        {"own number", "ATD<MyNum>;", "ATD+4915112345;"},
        {"every occurrence", "<MyNum>,<MyNum>", "+4915112345,+4915112345"},
        {"case-sensitive", "<apn> <mynum> vh##get_ci {X}", "<apn> <mynum> vh##get_ci {X}"},
        {"stored result values", "VH##LRV[0] VH##LRV[2]", "zero two"},
        {"beyond the stored values", "VH##LRV[3]", "VH##LRV[3]"},
        {"current iteration alone", "VH##GET_CI", "3"},
        {"parameter", "sw,1,{x},{x}", "sw,1,X0,X0"},
        {"parameter in the first slot with that name wins", "{x}", "X0"},
        {"empty parameter name matches nothing", "{}", "{}"},
        {"unknown parameter", "{y}", "{y}"},
        {"named parameter", "sw,{myPar1},", "sw,7,"},
        {"iteration placeholder goes before parameters", "{VH##GET_CI}", "{3}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubstitutePlaceholders(c.text, Sources(variables)).text, c.expected);
    }
}

TEST(SubstitutePlaceholders, LeavesPlaceholdersWithoutAValue)
{
    const ScriptVariables variables;
    PlaceholderSources sources;
    sources.variables = &variables;
    sources.apn = ""; // on, but no APN text
    const auto result = SubstitutePlaceholders("AT+CGDCONT=1,\"IP\",\"<APN>\";D<MyNum>;VH##LRV[0]", sources);
    EXPECT_EQ(result.text, "AT+CGDCONT=1,\"IP\",\"<APN>\";D<MyNum>;VH##LRV[0]");
    EXPECT_FALSE(result.changed);
    EXPECT_TRUE(result.inserted.empty());
}

TEST(SubstitutePlaceholders, ElevenResultValuesKeepTheirOwnIndexes)
{
    PlaceholderSources sources;
    for (int i = 0; i <= 10; ++i)
        sources.resultValues.push_back("v" + std::to_string(i));
    // The index has to be read up to its closing bracket: taking only the first digit of [10]
    // would pick v1.
    EXPECT_EQ(SubstitutePlaceholders("VH##LRV[1] VH##LRV[10]", sources).text, "v1 v10");
}

// A value came from outside the typed text (the module's answers among them): it is put in once and never
// searched again, whatever it holds.
TEST(SubstitutePlaceholders, InsertedValuesAreNeverSearchedAgain)
{
    ScriptVariables variables;
    variables.ScriptParameters[0] = {"x", "X0"};
    PlaceholderSources sources;
    sources.variables = &variables;
    sources.apn = "<MyNum>";
    sources.myNumber = "123";
    // The lone brace in the last value meets the typed "x}" and forms {x} in the result, which
    // must stay although slot 0 has a value for x.
    sources.resultValues = {"{x}", "VH##LRV[0]", "VH##GET_CI", "{"};
    const Case cases[] = {
        {"result value holding a parameter", "VH##LRV[0]", "{x}"},
        {"result value holding a result placeholder", "VH##LRV[1]", "VH##LRV[0]"},
        {"result value holding the iteration placeholder", "VH##LRV[2]", "VH##GET_CI"},
        {"apn holding the number placeholder", "<APN>", "<MyNum>"},
        {"placeholder across a value and typed text", "VH##LRV[3]x}", "{x}"},
        {"typed placeholders beside a value still count", "{x}VH##LRV[0]{x}", "X0{x}X0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubstitutePlaceholders(c.text, sources).text, c.expected);
    }
}

TEST(SubstitutePlaceholders, ReportsWhereValuesWereInserted)
{
    PlaceholderSources sources;
    sources.resultValues = {"VH##SLEEP 1", ""};
    auto result = SubstitutePlaceholders("  VH##LRV[0];VH##LRV[1]!", sources);
    EXPECT_EQ(result.text, "  VH##SLEEP 1;!");
    EXPECT_TRUE(result.changed);
    // A range is a start and a length: the 11 characters of "VH##SLEEP 1" begin behind the two
    // blanks. The empty second value leaves no range.
    EXPECT_EQ(result.inserted, (std::vector<Range>{{2, 11}}));
    EXPECT_TRUE(result.Inserted(2, 4));
    EXPECT_FALSE(result.Inserted(0, 2));
    EXPECT_FALSE(result.Inserted(13, 2));

    result.EraseFront(2);
    EXPECT_EQ(result.text, "VH##SLEEP 1;!");
    EXPECT_TRUE(result.Inserted(0, 4));
    result.Prepend("VH##WOK ");
    EXPECT_FALSE(result.Inserted(0, 8));
    EXPECT_TRUE(result.Inserted(8, 1));
    // Eight prepended characters moved the range to {8, 11}. Cutting 12 removes those and the
    // first four of the value, which leaves {0, 7}.
    result.EraseFront(12);
    EXPECT_EQ(result.text, "SLEEP 1;!");
    EXPECT_EQ(result.inserted, (std::vector<Range>{{0, 7}}));
}

} // namespace
