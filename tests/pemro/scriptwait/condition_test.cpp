/*
 * Evaluates script IF conditions, cuts module answers into values, and rewrites the "next item"
 * action of a sequence. For IF, an answer first becomes the values V1, V2 and so on. The condition
 * is then split into terms and connectors, and the term results are joined from left to right.
 * Stored result values take a second path through the same answers with different rules for
 * quotes, empty pieces and line breaks, so several tests run the same kind of input through both.
 */
#include "pemro/scriptwait/condition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pemro::scriptwait;

// Fills the values from the front and leaves the rest empty, so a comparison also proves that
// nothing was written beyond the expected ones. The loop does not check the size, so pass no more
// texts than IfValues holds.
IfValues Values(std::initializer_list<const char*> texts)
{
    IfValues values{};
    std::size_t i = 0;
    for (const char* text : texts)
        values[i++] = text;
    return values;
}

// A term is a value number, an optional ".NUM", an operator and an operand that runs to the end of
// the term. Undefined is kept apart from False, because it means that the term could not be read.
TEST(IfCondition, TermForms)
{
    // V2 carries its quotes as part of the text, V5 starts with blanks and ends in letters to
    // exercise atoi, and V6 is empty.
    const IfValues values = Values({"5", "\"IRA\"", "-3", "abc", "  12xyz", "", "7", "8", "9"});
    // The ordering operators exist just in the numeric form, so "V1>5" is undefined. Since atoi
    // cuts 4.9 to 4, "V1.NUM>4.9" holds for 5. The "[" operator asks whether the value contains
    // the operand, which an empty operand satisfies. A blank before the operator makes the term
    // undefined, while one after it is skipped by atoi.
    const struct {
        const char* term;
        TermResult result;
    } cases[] = {
        // numeric comparisons, atoi on both sides
        {"V1.NUM>=5", TermResult::True},
        {"V1.NUM>5", TermResult::False},
        {"V1.NUM<=5", TermResult::True},
        {"V1.NUM<5", TermResult::False},
        {"V1.NUM=5", TermResult::True},
        {"V1.NUM!=5", TermResult::False},
        {"V3.NUM<-2", TermResult::True},
        {"V4.NUM=0", TermResult::True},
        {"V5.NUM=12", TermResult::True},
        {"V1.NUM= 5", TermResult::True},
        {"V1.NUM>4.9", TermResult::True},
        {"V1.NUM==5", TermResult::False}, // "=5" reads as 0
        {"V1.NUM", TermResult::Undefined},
        {"V4.NUM=", TermResult::True}, // empty operand reads as 0
        {"V1.NUM~5", TermResult::Undefined},
        // text forms, case-sensitive, quotes part of the value
        {"V2=\"IRA\"", TermResult::True},
        {"V2=IRA", TermResult::False},
        {"V2!=IRA", TermResult::True},
        {"V2!=\"IRA\"", TermResult::False},
        {"V2[IRA", TermResult::True},
        {"V2[ira", TermResult::False},
        {"V2[IRA]", TermResult::False}, // the bracket belongs to the text
        {"V4[", TermResult::True},
        {"V6=", TermResult::True},
        {"V6!=", TermResult::False},
        {"V9=9", TermResult::True},
        // no value named, unknown operators
        {"V0=5", TermResult::Undefined},
        {"VA=5", TermResult::Undefined},
        {"V", TermResult::Undefined},
        {"", TermResult::Undefined},
        {"V1>5", TermResult::Undefined},
        {"V1 = 5", TermResult::Undefined},
        {"X1=5", TermResult::True}, // the first character is not read
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvaluateTerm(c.term, values, false), c.result) << c.term;

    // On the whole answer the numeric form has no result; the text forms still hold.
    EXPECT_EQ(EvaluateTerm("V1.NUM=5", values, true), TermResult::Undefined);
    EXPECT_EQ(EvaluateTerm("V1=5", values, true), TermResult::True);
}

// The running result is joined with each next term in turn. For "(V1=0) || (V2=1) && (V3=2)" that
// is true, then true || false = true, then true && false = false, where the precedence of C++
// would give true.
TEST(IfCondition, ConnectorsLeftToRightWithoutPrecedence)
{
    const IfValues values = Values({"0", "9", "9"});
    // Connectors need a blank on each side. "(V1=0)&&(V2=1)" comes out true although V2 is 9, so
    // the second term has no say there. Extra blanks before a connector do no harm, and surplus
    // parentheses are passed over.
    const struct {
        const char* condition;
        bool result;
    } cases[] = {
        {"(V1=0)", true},
        {"(V1=0) || (V2=1) && (V3=2)", false},
        {"(V1=1) && (V2=1) || (V3=9)", true},
        {"(V1=0) && (V2=9)", true},
        {"(V1=0) && (V2=1)", false},
        {"(V1=1) || (V2=9)", true},
        {"(V1=0)   && (V2=9)", true},
        {"(V1=1) ||   (V2=9)", false}, // blanks after the connector become the next term
        {"(V1=1) XOR (V2=9)", false},  // unknown connector keeps the result
        {"(V1=0) XOR (V2=1)", true},
        {"(V1=0) || (V7=x) && (V1=0)", true},
        {"(V1=0) && (V0=0)", false}, // undefined term counts as not holding
        {"(V1=0)&&(V2=1)", true},    // connector against the parentheses: second term lost its V
        {"(V1=1)&&(V2=9)", false},
        {"", false},
        {"()", false},
        {"(((", false},
        {"(V1=0", true}, // unbalanced: the term runs to the end
        {"V1=0)", true},
        {"(V1=0))) && ((V2=9)", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvaluateCondition(c.condition, values, false), c.result) << c.condition;
}

// Terms come back without their parentheses, and each connector stands between two terms, so ten
// terms go with nine connectors.
TEST(IfCondition, ParseReadsAtMostTenTerms)
{
    const ParsedCondition parsed = ParseCondition("(V1=0) || (V2=1) && (V3=2)");
    EXPECT_EQ(parsed.terms, (std::vector<std::string>{"V1=0", "V2=1", "V3=2"}));
    EXPECT_EQ(parsed.connectors, (std::vector<std::string>{"||", "&&"}));

    // A thousand terms: the first ten decide, the rest is never read.
    std::string many = "(V1=0)";
    // The terms up to i = 9 hold and the later ones do not. If the eleventh term were joined, the
    // && would turn the result false.
    for (int i = 1; i < 1000; ++i)
        many += i < 10 ? " && (V1=0)" : " && (V1=1)";
    const ParsedCondition ten = ParseCondition(many);
    EXPECT_EQ(ten.terms.size(), 10u);
    EXPECT_EQ(ten.connectors.size(), 9u);
    EXPECT_TRUE(EvaluateCondition(many, Values({"0"}), false));
}

// By default the echo and the closing "OK" are cut off, the prefix is removed and the rest is
// split at commas with blanks trimmed. An empty piece ends the reading, so "1,,3" fills just V1.
// Quotes are kept because the text comparisons in a condition include them.
TEST(IfValues, FromTheAnswer)
{
    const std::string sent = "AT+CSQ\r";
    const std::string reply = "AT+CSQ\r\r\n+CSQ: 18,99\r\n\r\nOK\r\n";
    const struct {
        const char* name;
        std::string response;
        const char* prefix;
        // With whole set, the text goes into V1 unsplit, commas included. With internal set as
        // well, the echo and a final "OK" stay and just the last line end is dropped. In that mode
        // the prefix is looked for but not removed: "AT" is found and V1 still begins with "AT+X".
        bool internal, whole, found;
        IfValues values;
    } cases[] = {
        {"prefix", reply, "+CSQ: ", false, false, true, Values({"18", "99"})},
        {"no prefix", reply, "", false, false, true, Values({"+CSQ: 18", "99"})},
        {"other prefix", reply, "+CREG: ", false, false, false, Values({})},
        {"empty piece stops", "AT+CSQ\r\r\n1,,3\r\n\r\nOK\r\n", "", false, false, true, Values({"1"})},
        {"quotes stay", "AT+CSQ\r\r\n\"IRA\", 2 \r\n\r\nOK\r\n", "", false, false, true,
         Values({"\"IRA\"", "2"})},
        {"eleven values keep ten", "AT+CSQ\r\r\n1,2,3,4,5,6,7,8,9,10,11\r\n\r\nOK\r\n", "", false, false,
         true, Values({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})},
        {"whole answer", reply, "", false, true, true, Values({"+CSQ: 18,99"})},
        {"internal whole", "AT+X\r\r\nhello, you\r\n", "", true, true, true,
         Values({"AT+X\r\r\nhello, you"})},
        {"internal prefix on the echo", "AT+X\r\r\nOK\r\n", "AT", true, true, true, Values({"AT+X\r\r\nOK"})},
        // Replies shorter than the cuts: nothing is read before or past the text.
        {"no echo", "\r\nOK\r\n", "", false, false, true, Values({})},
        {"no echo, prefix", "\r\nOK\r\n", "+CSQ: ", false, false, false, Values({})},
        {"echo only", "AT+CSQ\r\r\n", "", false, false, true, Values({})},
        {"echo and OK", "AT+CSQ\r\r\nOK\r\n", "", false, false, true, Values({})},
        {"empty", "", "", false, true, true, Values({})},
    };
    for (const auto& c : cases) {
        const IfAnswer answer = ExtractIfValues(c.response, sent, c.prefix, c.internal, c.whole);
        // This reports on the prefix and not on the values: an empty prefix counts as found even
        // for an empty answer.
        EXPECT_EQ(answer.prefixFound, c.found) << c.name;
        EXPECT_EQ(answer.values, c.values) << c.name;
    }
}

// Unlike the IF values, stored values lose their quotes, keep empty places in the middle, and
// treat a line break as a separator just like a comma. A leading or trailing comma adds no value,
// so "1,,,4," gives four entries. The prefix is removed from each line that follows as well.
TEST(ResultValues, Split)
{
    const std::string sent = "AT+X\r";
    // Wraps a body in the echo and the closing "OK", so that the cases show just the part that is
    // split.
    const auto reply = [](const std::string& body) { return "AT+X\r\r\n" + body + "\r\n\r\nOK\r\n"; };
    const struct {
        const char* name;
        std::string response;
        const char* prefix;
        std::vector<std::string> values;
    } cases[] = {
        {"prefix", reply("+CSQ: 18,99"), "+CSQ: ", {"18", "99"}},
        {"no prefix", reply("+CSQ: 18,99"), "", {"+CSQ: 18", "99"}},
        {"empty values", reply("1,,3"), "", {"1", "", "3"}},
        {"several empties", reply("1,,,4,"), "", {"1", "", "", "4"}},
        {"two lines", reply("+X: 1,2\r\n+X: 3"), "+X: ", {"1", "2", "3"}},
        {"three lines one value", reply("+X: 1\r\n+X: 2\r\n+X: 3"), "+X: ", {"1", "2", "3"}},
        {"blank line", reply("a\r\n\r\nb"), "", {"a", "", "b"}},
        {"quotes dropped", reply("\"IRA\",\"\"\"x\"\"\", 5 "), "", {"IRA", "x", "5"}},
        {"comma in quotes splits", reply("\"a,b\""), "", {"a", "b"}},
        {"leading comma skipped", reply(",7"), "", {"7"}},
        {"only OK", "AT+X\r\r\nOK\r\n", "", {}},
        {"no echo", "\r\nOK\r\n", "", {}},
        {"shorter than the tail", "AT", "", {}},
        {"nothing", "", "", {}},
    };
    for (const auto& c : cases) {
        const pemro::script::ResultValueTable table = SplitResultValues(c.response, sent, c.prefix);
        // The count is asserted first, and then the whole table is walked: entries past the count
        // must be empty, so a leftover text cannot pass unnoticed.
        ASSERT_EQ(table.ResultValueCount, static_cast<int>(c.values.size())) << c.name;
        for (std::size_t i = 0; i < table.ResultValues.size(); ++i)
            EXPECT_EQ(table.ResultValues[i], i < c.values.size() ? c.values[i] : "") << c.name << " #" << i;
    }
}

// The module may echo the command or not: the values follow the prefix either way, for IF and for the
// stored values alike.
TEST(ResultValues, WithAndWithoutEcho)
{
    const std::string sent = "AT+CSQ\r";
    const struct {
        const char* name;
        std::string response;
        const char* prefix;
        // The stored values and the IF values differ once lines are involved. For "1,2" followed
        // by a second line with 3, the table holds 1, 2 and 3, while IF splits at commas alone and
        // V2 becomes "2", the line break and the whole second line.
        std::vector<std::string> stored;
        // False in the last case because the prefix is missing. The stored table has no such flag
        // and merely stays empty.
        bool found; // by IF
        IfValues values;
    } cases[] = {
        {"echo", "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n", "+CSQ: ", {"21", "99"}, true, Values({"21", "99"})},
        {"echo off", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n", "+CSQ: ", {"21", "99"}, true, Values({"21", "99"})},
        {"echo off, no prefix",
         "\r\n+CSQ: 21,99\r\n\r\nOK\r\n",
         "",
         {"+CSQ: 21", "99"},
         true,
         Values({"+CSQ: 21", "99"})},
        {"echo without its CR",
         "AT+CSQ\r\n+CSQ: 21,99\r\n\r\nOK\r\n",
         "+CSQ: ",
         {"21", "99"},
         true,
         Values({"21", "99"})},
        {"echo off, short value",
         "\r\n+CSQ: 5,1\r\n\r\nOK\r\n",
         "+CSQ: ",
         {"5", "1"},
         true,
         Values({"5", "1"})},
        {"echo off, two lines",
         "\r\n+X: 1,2\r\n+X: 3\r\n\r\nOK\r\n",
         "+X: ",
         {"1", "2", "3"},
         true,
         Values({"1", "2\r\n+X: 3"})},
        // A value that happens to begin like the command is no echo.
        {"echo off, value like the command",
         "\r\nAT+CSQx,2\r\n\r\nOK\r\n",
         "",
         {"AT+CSQx", "2"},
         true,
         Values({"AT+CSQx", "2"})},
        {"echo off, only OK", "\r\nOK\r\n", "+CSQ: ", {}, false, Values({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pemro::script::ResultValueTable table = SplitResultValues(c.response, sent, c.prefix);
        ASSERT_EQ(table.ResultValueCount, static_cast<int>(c.stored.size()));
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(table.ResultValues[i], c.stored[i]) << "#" << i;

        const IfAnswer answer = ExtractIfValues(c.response, sent, c.prefix, false, false);
        EXPECT_EQ(answer.prefixFound, c.found);
        EXPECT_EQ(answer.values, c.values);
    }
}

// IF finds its prefix on whichever line of the answer begins with it; a prefix inside a line is no match.
TEST(IfValues, PrefixOnALaterLine)
{
    // Both lines begin with "+CGDCONT: ", so the prefix has to include the "2," to pick the second
    // one.
    const std::string sent = "AT+CGDCONT?\r";
    const std::string body = "+CGDCONT: 1,\"IP\",\"web\"\r\n+CGDCONT: 2,\"IPV6\",\"ims\"\r\n\r\nOK\r\n";
    // The bare line end stands for a module that does not echo. The result must not depend on it.
    for (const std::string echo : {"AT+CGDCONT?\r\r\n", "\r\n"}) {
        SCOPED_TRACE(echo);
        // Reading starts right behind the matched prefix, so V1 is the quoted type of the second
        // line and nothing of the first line gets in.
        const IfAnswer second = ExtractIfValues(echo + body, sent, "+CGDCONT: 2,", false, false);
        EXPECT_TRUE(second.prefixFound);
        EXPECT_EQ(second.values, Values({"\"IPV6\"", "\"ims\""}));
        // The text "IP" with its quotes does occur in the first line, but behind other characters.
        EXPECT_FALSE(ExtractIfValues(echo + body, sent, "\"IP\"", false, false).prefixFound);
    }
}

// The table has fifty places, and further values are dropped without an error: of 0 to 59 the last
// one kept is 49, at index 49.
TEST(ResultValues, SixtyValuesKeepFifty)
{
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += (i ? "," : "") + std::to_string(i);
    const auto table = SplitResultValues("AT+X\r\r\n" + body + "\r\n\r\nOK\r\n", "AT+X\r", "");
    EXPECT_EQ(table.ResultValueCount, 50);
    EXPECT_EQ(table.ResultValues[0], "0");
    EXPECT_EQ(table.ResultValues[49], "49");

    // The fiftieth entry's second line has no place and is dropped.
    std::string lines;
    // The 49 values with their commas fill the places 0 to 48, so the entry with the line breaks
    // lands in the last place.
    for (int i = 0; i < 49; ++i)
        lines += std::to_string(i) + ",";
    lines += "49\r\n50\r\n51";
    const auto full = SplitResultValues("AT+X\r\r\n" + lines + "\r\n\r\nOK\r\n", "AT+X\r", "");
    EXPECT_EQ(full.ResultValueCount, 50);
    // The last entry is still cut at its line break. Without that it would hold "49", the line
    // break and the rest.
    EXPECT_EQ(full.ResultValues[49], "49");
}

// An action containing the case-sensitive "VH##NEXT" is replaced as a whole by a run command with
// the root label in quotes and an item number, so a leading "AT;" disappears. Other actions come
// back unchanged.
TEST(NextAction, RewrittenToTheRunningSequence)
{
    pemro::SequenceValues sequence;
    sequence.rootLabel = "test root";
    // This is the item that a bare "VH##NEXT" names. An offset is added to it, so "+2" gives 6,
    // and a sum too large for an int is held at 2147483647.
    sequence.itemIndex = 4;
    const struct {
        const char* action;
        const char* result;
    } cases[] = {
        {"VH##NEXT", "VH##RUN_SEQ \"test root\",4"},
        {"VH##NEXT+2", "VH##RUN_SEQ \"test root\",6"},
        {"VH##NEXT+0", "VH##RUN_SEQ \"test root\",4"},
        {"VH##NEXT+-1", "VH##RUN_SEQ \"test root\",4"}, // atoi from the '+' reads no digits
        {"VH##NEXT+x", "VH##RUN_SEQ \"test root\",4"},
        {"VH##NEXTx", "VH##RUN_SEQ \"test root\",4"},
        {"AT;VH##NEXT", "VH##RUN_SEQ \"test root\",4"},
        {"VH##NEXT+99999999999", "VH##RUN_SEQ \"test root\",2147483647"},
        {"vh##next", "vh##next"},
        {"AT+CSQ", "AT+CSQ"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RewriteNextAction(c.action, sequence), c.result) << c.action;

    // With no next item, only a VH##NEXT at the start still names one.
    sequence.itemIndex = -1;
    EXPECT_EQ(RewriteNextAction("AT;VH##NEXT", sequence), "AT;VH##NEXT");
    // The offset is added to the -1 itself: -1 + 3 = 2.
    EXPECT_EQ(RewriteNextAction("VH##NEXT+3", sequence), "VH##RUN_SEQ \"test root\",2");
}

} // namespace
