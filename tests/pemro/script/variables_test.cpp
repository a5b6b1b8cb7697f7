/*
 * Checks the script commands that set, list and clear two ten-slot tables, one of text values and
 * one of numbers. A test builds a ScriptBench, feeds it lines through Run, then reads the slots in
 * bench.variables or the text gathered in bench.host.output. Tables and output both carry over
 * from one Run to the next, so a test that compares the output of one command empties it first or
 * takes a new bench. The number table also depends on the last number read, which a set without a
 * number uses again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pemro/script/interpreter.h"
#include "support/scripthost.h"

namespace {

using namespace pemro::script;
using testsupport::ScriptBench;

TEST(ScriptParameters, ValueIsTheRestOfTheLineWithOneQuotePairRemoved)
{
    struct Case {
        std::string text;
        const char* name;
        const char* value;
    };
    // Quotes go only as a pair around the whole value, so an unclosed quote stays and the doubly
    // quoted text keeps its inner pair. Blanks before the name, before the value and at the end
    // are dropped, while those inside the value are kept. The last text states its length, 26,
    // because the zero byte in it would otherwise end the literal early.
    const Case cases[] = {
        {"VH##SET_PARAMETER id_1 \"first second third\"", "id_1", "first second third"},
        {"VH##SET_PARAMETER id_1 plain", "id_1", "plain"},
        {"VH##SET_PARAMETER   id_1    two  words   ", "id_1", "two  words"},
        {"VH##SET_PARAMETER id_1 \"unclosed value", "id_1", "\"unclosed value"},
        {"VH##SET_PARAMETER id_1 \"\"twice\"\"", "id_1", "\"twice\""},
        {"VH##SET_PARAMETER id_1 \"\"", "id_1", ""},
        {"VH##SET_PARAMETER id_1", "id_1", ""},
        {"VH##SET_PARAMETER id_1 a,b ~ {x}", "id_1", "a,b ~ {x}"},
        {"VH##SET_PARAMETER id_1 VH##KILL_PEMRO", "id_1", "VH##KILL_PEMRO"},
        {"VH##SET_PARAMETER \xE4\xF6 \xA7\xFF", "\xE4\xF6", "\xA7\xFF"},
        {std::string("VH##SET_PARAMETER id_1 a\0b", 26), "id_1", "a\0b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh bench for each case puts the name in slot 0, where the checks below look for it.
        ScriptBench bench;
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        EXPECT_EQ(bench.host.output, c.text + "\r\n");
        const pemro::ScriptParameter& slot = bench.variables.ScriptParameters[0];
        EXPECT_EQ(slot.name, c.name);
        // Case::value is a char pointer, so a string made from it stops at the zero byte and would
        // hold just the a. The one text with a zero byte is therefore compared with a string of
        // three bytes.
        EXPECT_EQ(slot.value,
                  c.text.find('\0') == std::string::npos ? std::string(c.value) : std::string("a\0b", 3));
        // A value is stored, never run.
        EXPECT_EQ(bench.host.exits, 0);
        EXPECT_TRUE(bench.host.queue.empty());
    }
}

TEST(ScriptParameters, EmptyTableListsTenEmptySlots)
{
    ScriptBench bench;
    (void)bench.Run("VH##LIST_PARAMETERS");
    std::string expected = "VH##LIST_PARAMETERS\r\n";
    // An empty name and an empty value print as nothing, which leaves two blanks before the equals
    // sign.
    for (int i = 0; i < 10; ++i)
        expected += "#" + std::to_string(i) + ":  = \r\n";
    EXPECT_EQ(bench.host.output, expected);

    // A second bench keeps the first listing out of this output. An unused number slot shows 0,
    // not a blank.
    ScriptBench numbers;
    (void)numbers.Run("VH##LIST_ITERATION_VARIABLES");
    expected = "VH##LIST_ITERATION_VARIABLES\r\n";
    for (int i = 0; i < 10; ++i)
        expected += "#" + std::to_string(i) + ":  = 0\r\n";
    EXPECT_EQ(numbers.host.output, expected);
}

// Both tables fill the same way: a new name takes the first free slot, a known one is replaced in place,
// names differ by case, and an eleventh name is refused with the table unchanged.
TEST(ScriptVariablesTables, TenNamesFillATableAndAnEleventhIsRefused)
{
    struct Kind {
        const char* set;
        const char* list;
        const char* value; // the value set for every name
        const char* shown; // the value as the list shows it
    };
    for (const Kind kind : {Kind{"VH##SET_PARAMETER", "VH##LIST_PARAMETERS", "v", "v"},
                            Kind{"VH##SET_ITERATION_VARIABLE", "VH##LIST_ITERATION_VARIABLES", "7", "7"}}) {
        SCOPED_TRACE(kind.set);
        ScriptBench bench;
        (void)bench.Run(std::string(kind.set) + " id_1 " + kind.value);
        (void)bench.Run(std::string(kind.set) + " ID_1 " + kind.value);
        // id_1 and ID_1 hold slots 0 and 1, so n2 to n9 take the other eight and the table is
        // full.
        for (int i = 2; i < 10; ++i)
            (void)bench.Run(std::string(kind.set) + " n" + std::to_string(i) + " " + kind.value);
        bench.host.output.clear();
        const std::string eleventh = std::string(kind.set) + " one_more " + kind.value;
        (void)bench.Run(eleventh);
        // The refused line is still echoed, and the refusal follows it directly.
        EXPECT_EQ(bench.host.output, eleventh + "\r\n" + std::string(kTooManyVariablesText));
        // Known names are still set, in place.
        (void)bench.Run(std::string(kind.set) + " ID_1 2");
        bench.host.output.clear();
        (void)bench.Run(kind.list);
        // Slot 1 shows 2 while slot 0 keeps its first value, so the set on a full table matched
        // ID_1 by exact case. The refused one_more must not appear.
        std::string expected =
            std::string(kind.list) + "\r\n#0: id_1 = " + kind.shown + "\r\n#1: ID_1 = 2\r\n";
        for (int i = 2; i < 10; ++i)
            expected += "#" + std::to_string(i) + ": n" + std::to_string(i) + " = " + kind.shown + "\r\n";
        EXPECT_EQ(bench.host.output, expected);
    }
}

TEST(ScriptVariablesTables, ClearFreesEverySlot)
{
    ScriptBench bench;
    (void)bench.Run("VH##SET_PARAMETER a 1");
    (void)bench.Run("VH##SET_ITERATION_VARIABLE b 5");
    (void)bench.Run("VH##CLEAR_PARAMETERS_SET");
    (void)bench.Run("VH##CLEAR_ITERATION_VARIABLES");
    EXPECT_EQ(bench.host.output, "VH##SET_PARAMETER a 1\r\nVH##SET_ITERATION_VARIABLE b 5\r\n"
                                 "VH##CLEAR_PARAMETERS_SET\r\nVH##CLEAR_ITERATION_VARIABLES\r\n");
    // All ten slots are read, not just the one that was filled, and a cleared number goes back to
    // 0 as in a new table.
    for (int i = 0; i < 10; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        EXPECT_EQ(bench.variables.ScriptParameters[slot].name, "");
        EXPECT_EQ(bench.variables.ScriptParameters[slot].value, "");
        EXPECT_EQ(bench.variables.IterationVariables[slot].name, "");
        EXPECT_EQ(bench.variables.IterationVariables[slot].value, 0);
    }
    // The last number read was 5. If the clear kept it, a later set without a number would store 5
    // instead of 0.
    EXPECT_EQ(bench.variables.LastIterationValue, 0);
}

TEST(ScriptIterationVariables, NumberIsReadAsAtoiAndAMissingOneIsTheLastRead)
{
    struct Case {
        std::vector<std::string> texts; // after a clear
        std::int32_t value;             // of "v" at the end
    };
    // Reading stops at the first character that cannot belong to the number, so 12x gives 12 and
    // x12 gives 0, and a number too large for 32 bits ends at the maximum. A bare v stores 10
    // after other 10, but 0 once a clear has come between.
    const Case cases[] = {
        {{"VH##SET_ITERATION_VARIABLE v"}, 0},
        {{"VH##SET_ITERATION_VARIABLE other 10", "VH##SET_ITERATION_VARIABLE v"}, 10},
        {{"VH##SET_ITERATION_VARIABLE v 12x"}, 12},
        {{"VH##SET_ITERATION_VARIABLE v x12"}, 0},
        {{"VH##SET_ITERATION_VARIABLE v -3"}, -3},
        {{"VH##SET_ITERATION_VARIABLE v 99999999999"}, 2147483647},
        {{"VH##SET_ITERATION_VARIABLE v 4 extra words"}, 4},
        {{"VH##SET_ITERATION_VARIABLE v 4", "VH##CLEAR_ITERATION_VARIABLES", "VH##SET_ITERATION_VARIABLE v"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.back());
        ScriptBench bench;
        for (const std::string& text : c.texts)
            (void)bench.Run(text);
        const auto& slots = bench.variables.IterationVariables;
        // The slot is found by name because v is not always first: after other 10 it sits in slot
        // 1.
        const auto it = std::ranges::find(slots, std::string("v"), &pemro::IterationVariable::name);
        ASSERT_NE(it, slots.end());
        EXPECT_EQ(it->value, c.value);
    }
}

TEST(ScriptVariablesTables, HelpFormsPrintTheirHelpAndChangeNothing)
{
    ScriptBench bench;
    (void)bench.Run("VH##SET_PARAMETER -H");
    (void)bench.Run("VH##SET_ITERATION_VARIABLE -H");
    (void)bench.Run("VH##CLEAR_ITERATION_VARIABLES -H");
    // A -H taken as a name would have filled slot 0.
    EXPECT_EQ(bench.variables.ScriptParameters[0].name, "");
    EXPECT_EQ(bench.variables.IterationVariables[0].name, "");
    EXPECT_NE(bench.host.output.find("VH##SET_PARAMETER"), std::string::npos);
}

TEST(ScriptVariablesTables, BadArgumentsNeverCrash)
{
    // One bench serves all the inputs, so a command also meets whatever the earlier ones left in
    // the tables.
    ScriptBench bench;
    for (const char* keyword :
         {"VH##SET_PARAMETER", "VH##LIST_PARAMETERS", "VH##CLEAR_PARAMETERS_SET",
          "VH##SET_ITERATION_VARIABLE", "VH##LIST_ITERATION_VARIABLES", "VH##CLEAR_ITERATION_VARIABLES"}) {
        for (const std::string& argument : testsupport::BadScriptArguments()) {
            // The empty gap glues the argument to the keyword, and even then the run must count as
            // handled.
            for (const char* gap : {"", " "}) {
                const pemro::SendRun run = bench.Run(keyword + std::string(gap) + argument);
                EXPECT_TRUE(run.Handled) << keyword;
            }
        }
    }
}

} // namespace
