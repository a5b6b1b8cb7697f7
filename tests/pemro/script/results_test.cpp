/*
 * Checks the sequence error count and the listing of result values, mainly through the text the
 * commands print. Commands run on one bench share its interpreter, so the count builds up from run
 * to run, and tests clear the host's output after their setup to compare only the last command's
 * lines. The result table is filled directly through the interpreter, because the command that
 * asks for values only posts a request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pemro/script/keywords.h"
#include "support/scripthost.h"

namespace {

using namespace pemro::script;
using testsupport::ScriptBench;

// Builds the echo of the command followed by the count. The count is passed as text so that
// negative and wrapped values can be written just as they are shown.
std::string CountLine(const std::string& shown)
{
    return "VH##GET_SEQ_ERRORS\r\nCurrent SEQ ERRORS: " + shown + "\r\n";
}

TEST(ScriptSeqErrors, ClearAddAndGetEchoTheirLines)
{
    ScriptBench bench;
    (void)bench.Run("VH##ADD_SEQ_ERROR 5");
    (void)bench.Run("VH##CLEAR_SEQ_ERRORS");
    (void)bench.Run("VH##ADD_SEQ_ERROR 1");
    (void)bench.Run("VH##ADD_SEQ_ERROR 1");
    (void)bench.Run("VH##GET_SEQ_ERRORS");
    // The clear wipes the 5, so the two single additions give 2; without it the count would be 7.
    EXPECT_EQ(bench.host.output, "VH##ADD_SEQ_ERROR 5\r\nVH##CLEAR_SEQ_ERRORS\r\nVH##ADD_SEQ_ERROR 1\r\n"
                                 "VH##ADD_SEQ_ERROR 1\r\n" +
                                     CountLine("2"));
}

TEST(ScriptSeqErrors, ArgumentsAddAsAtoiReadsThem)
{
    struct Case {
        std::string text;
        const char* shown; // the count after the text, from 10
    };
    // Starting from 10, "  3abc" gives 13, since reading stops at the first non-digit, and x or a
    // quoted 4 adds 0. The row with a zero byte passes its length of 21, as the text would
    // otherwise end at that byte; only the 2 before it is added.
    const Case cases[] = {
        {"VH##ADD_SEQ_ERROR -1", "9"},
        {"VH##ADD_SEQ_ERROR x", "10"},
        {"VH##ADD_SEQ_ERROR", "10"},
        {"VH##ADD_SEQ_ERROR    ", "10"},
        {"VH##ADD_SEQ_ERROR  3abc", "13"},
        {"VH##ADD_SEQ_ERROR -25", "-15"},
        {std::string("VH##ADD_SEQ_ERROR 2\0"
                     "9",
                     21),
         "12"},
        {"VH##ADD_SEQ_ERROR \"4\"", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        (void)bench.Run("VH##ADD_SEQ_ERROR 10");
        (void)bench.Run(c.text);
        bench.host.output.clear();
        (void)bench.Run("VH##GET_SEQ_ERRORS");
        EXPECT_EQ(bench.host.output, CountLine(c.shown));
    }
}

// Adding past the 32-bit range wraps as the line always read it, without signed overflow.
TEST(ScriptSeqErrors, CountWrapsThroughThirtyTwoBits)
{
    struct Case {
        std::vector<const char*> added;
        const char* shown;
    };
    // Values too large for 32 bits are clamped before adding: 99999999999 counts as 2147483647,
    // and twice that plus 2 is 4294967296, which wraps to 0. On the negative side, two times
    // -2147483648 wraps to 0 as well.
    const Case cases[] = {
        {{"2147483647", "1"}, "-2147483648"},
        {{"99999999999", "99999999999", "2"}, "0"},
        {{"-2147483648", "-1"}, "2147483647"},
        {{"-99999999999", "-99999999999"}, "0"},
    };
    for (const Case& c : cases) {
        ScriptBench bench;
        for (const char* n : c.added)
            (void)bench.Run(std::string("VH##ADD_SEQ_ERROR ") + n);
        bench.host.output.clear();
        (void)bench.Run("VH##GET_SEQ_ERRORS");
        EXPECT_EQ(bench.host.output, CountLine(c.shown)) << c.added.front();
    }
}

TEST(ScriptSeqErrors, HelpFormsPrintNothingAndChangeNothing)
{
    ScriptBench bench;
    (void)bench.Run("VH##ADD_SEQ_ERROR 3");
    bench.host.output.clear();
    // The count is 3 by now, so a help form that cleared or added would show. Both -H and -h are
    // accepted.
    for (const char* text : {"VH##GET_SEQ_ERRORS -H", "VH##CLEAR_SEQ_ERRORS -h", "VH##ADD_SEQ_ERROR -H"}) {
        const pemro::SendRun run = bench.Run(text);
        EXPECT_TRUE(run.Handled) << text;
    }
    EXPECT_EQ(bench.host.output, "");
    EXPECT_EQ(bench.interpreter.SeqErrorCount(), 3U);
}

TEST(ScriptResultValues, ListedOneLineEachAfterTheEcho)
{
    ScriptBench bench;
    ResultValueTable& table = bench.interpreter.Results();
    table.ResultValues[0] = "1";
    table.ResultValues[1] = "\"two\"";
    // An empty value still gets its own line, "#2 = ", rather than being skipped.
    table.ResultValues[2] = "";
    table.ResultValueCount = 3;
    // The last text shows that the keyword matches as a prefix: the extra letters are echoed but
    // do not change the listing.
    for (const char* text : {"VH##LRV", "VH##LAST_RESULT_VALUES", "VH##LRVANYTHING"}) {
        bench.host.output.clear();
        (void)bench.Run(text);
        EXPECT_EQ(bench.host.output, std::string(text) + "\r\n#0 = 1\r\n#1 = \"two\"\r\n#2 = \r\n");
    }
}

TEST(ScriptResultValues, CountOutsideTheTableListsOnlyItsSlots)
{
    struct Case {
        int count;
        int lines;
    };
    // 49, 50 and 51 surround the table size: a count of 51 lists 50 lines, and a negative count
    // lists none.
    for (const Case c : {Case{0, 0}, Case{-5, 0}, Case{49, 49}, Case{50, 50}, Case{51, 50}, Case{1 << 30, 50}}) {
        ScriptBench bench;
        ResultValueTable& table = bench.interpreter.Results();
        // Every slot is filled, so a wrong number of lines or a shifted index shows in the
        // comparison.
        for (int i = 0; i < ResultValueTable::kSlots; ++i)
            table.ResultValues[static_cast<std::size_t>(i)] = "v" + std::to_string(i);
        table.ResultValueCount = c.count;
        (void)bench.Run("VH##LRV");
        std::string expected = "VH##LRV\r\n";
        for (int i = 0; i < c.lines; ++i)
            expected += "#" + std::to_string(i) + " = v" + std::to_string(i) + "\r\n";
        EXPECT_EQ(bench.host.output, expected) << c.count;
    }
}

TEST(ScriptResultValues, GetPostsItsCommandAndParsesNothing)
{
    ScriptBench bench;
    const pemro::SendRun run = bench.Run("VH##GET_RESULT_VALUES AT+CSQ");
    EXPECT_TRUE(run.Handled);
    EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_GET_RESULT_VALUES});
    EXPECT_EQ(bench.host.output, "");
    // The run only posts the terminal command, so the table is still empty when it returns.
    EXPECT_EQ(bench.interpreter.Results().ResultValueCount, 0);
}

TEST(ScriptSeqErrors, BadArgumentsNeverCrash)
{
    ScriptBench bench;
    for (const char* keyword : {"VH##ADD_SEQ_ERROR", "VH##GET_SEQ_ERRORS", "VH##CLEAR_SEQ_ERRORS", "VH##LRV",
                                "VH##LAST_RESULT_VALUES"}) {
        for (const std::string& argument : testsupport::BadScriptArguments()) {
            // Without the gap the argument is glued to the keyword, and the text must still be
            // claimed.
            for (const char* gap : {"", " "}) {
                const pemro::SendRun run = bench.Run(keyword + std::string(gap) + argument);
                EXPECT_TRUE(run.Handled) << keyword;
            }
        }
    }
}

} // namespace
