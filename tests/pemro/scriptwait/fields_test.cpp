/*
 * Checks the text helpers that take script wait commands apart: time-out parsing and its limit,
 * splitting at "~", quote stripping, and reading labelled items from a command tree. Each helper
 * is called directly, with no bench or clock. The tables pin the lenient cases, where odd input
 * gives a defined value and not an error.
 */
#include "pemro/scriptwait/fields.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "support/waitbench.h"

namespace {

using namespace pemro::scriptwait;

TEST(ScriptWaitFields, TimeoutUnits)
{
    // A fraction is dropped, so "1.5s" gives 1000. Units are lower case: "10S" counts as a plain
    // 10 ms.
    const struct {
        const char* field;
        std::int64_t ms;
    } cases[] = {{"2s", 2000},    {"500ms", 500}, {"500", 500},  {"1m", 60000},      {"1.5s", 1000},
                 {"10S", 10},     {"abc", 0},     {"", 0},       {"-5s", -5000},     {" 7s", 7000},
                 {"99999999m", 99999999LL * 60000}, {"\"5s\"", 0}, {"s", 0}, {"ms", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseScriptTimeout(c.field), c.ms) << c.field;
    EXPECT_EQ(BoundedTimeout(-5000), 0u);
    EXPECT_EQ(BoundedTimeout(ParseScriptTimeout("99999999m")), 24u * 3600 * 1000);
}

TEST(ScriptWaitFields, TildeFieldsSkipEmptyRunsAndTrim)
{
    // Blanks around a field go, and a run of separators makes no empty field, but a written ""
    // stays as one.
    const ScriptFields fields = SplitScriptFields("~ \"AT\" ~~ 5s~\"\"~ x ");
    ASSERT_EQ(fields.Count(), 4u);
    EXPECT_EQ(fields.Field(0), "\"AT\"");
    EXPECT_EQ(fields.Field(1), "5s");
    EXPECT_EQ(fields.Field(2), "\"\"");
    EXPECT_EQ(fields.Field(3), "x");
    EXPECT_EQ(fields.Field(4), "");
    EXPECT_EQ(SplitScriptFields("").Count(), 0u);
}

TEST(ScriptWaitFields, QuoteRules)
{
    EXPECT_EQ(StripQuotePair("\"AT+X\""), "AT+X");
    EXPECT_EQ(StripQuotePair("\"AT+X"), "\"AT+X");
    EXPECT_EQ(StripQuotePair("\""), "\"");
    EXPECT_EQ(StripActionQuotes("\"VH##NEXT"), "VH##NEXT");
    EXPECT_EQ(StripActionQuotes("VH##NEXT\""), "VH##NEXT");
    EXPECT_EQ(StripActionQuotes("\"\""), "");
    EXPECT_EQ(StripAllEndQuotes("\"\"x\"\""), "x");
}

TEST(ScriptWaitFields, LabelledItemsStopAtTheFirstMismatch)
{
    pemro::CommandTree tree;
    const pemro::TreeItem root = tree.InsertItem("Root");
    const pemro::TreeItem keyword = tree.InsertItem("VH##WAIT_4_OK", root);
    tree.InsertItem("ATCommand:AT+CSQ", root);
    tree.InsertItem("Timeout: 5s", root);
    tree.InsertItem("OnTIMEOUT:x", root);
    tree.InsertItem("OnTimeout:y", root);
    // "OnTIMEOUT:x" does not match "OnOK:", so reading ends there and the later "OnTimeout:y" is
    // never reached. Found values keep their leading blank.
    const std::array<std::string_view, 4> labels = {"ATCommand:", "Timeout:", "OnOK:", "OnTimeout:"};
    const std::vector<std::string> values = ReadLabelledItems(tree, keyword, labels);
    EXPECT_EQ(values, (std::vector<std::string>{"AT+CSQ", " 5s", "", ""}));
    EXPECT_EQ(ReadLabelledItems(tree, pemro::kNoItem, labels), (std::vector<std::string>(4)));
}

} // namespace
