/*
 * Feeds command texts to the script syntax functions and compares the fields that come back. A
 * keyword picks a form, and that form drives two readers: one cuts a single line at its tildes,
 * the other walks the tree items that follow the selected one and matches their labels. Both
 * return as many values as the form has fields, with empty strings from the point where reading
 * stops. The quote rules, the URC conversion and the time-out conversion are also tested alone,
 * and the last test checks that a converted line gives the same fields through both readers.
 */
#include "pemro/script/syntax.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pemro/commandtree/rowforms.h"

namespace pemro::script {
namespace {

using namespace std::string_literals;
using Values = std::vector<std::string>;

// Returns a reference, so an unknown keyword still needs an object to refer to: the failure is
// recorded and an empty form that lives until the program ends is handed out. The calling test
// then goes on and fails in its comparison instead of reading through a null pointer.
const CommandForm& Single(std::string_view keyword)
{
    const CommandForm* form = FindSingleRowForm(keyword);
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and so does not
    // compile in a function that returns something.
    EXPECT_NE(form, nullptr) << keyword;
    static const CommandForm kNone;
    return form != nullptr ? *form : kNone;
}

TEST(CommandForms, KeywordsAreFoundWholeAndCaseSensitively)
{
    // These compare addresses, not contents: both spellings of a command must lead to one shared
    // form object. Equal copies in two tables would fail here.
    EXPECT_EQ(FindMultiRowForm("VH##WAIT_4_OK"), FindSingleRowForm("VH##WAIT_FOR_OK"));
    EXPECT_EQ(FindMultiRowForm("VH##IF"), FindSingleRowForm("VH##IIF"));
    EXPECT_EQ(FindMultiRowForm("VH##WAIT_4_CONNECT"), FindSingleRowForm("VH##WAIT_FOR_CONNECT"));
    EXPECT_EQ(FindMultiRowForm("VH##WAIT&COUNT_4_URC"), FindSingleRowForm("VH##WAIT&COUNT_FOR_URC"));
    EXPECT_EQ(FindMultiRowForm("VH##WAIT_4_STRING"), FindSingleRowForm("VH##WAIT_FOR_STRING"));
    // Near misses for both lookups: a letter too many, lower case, a trailing blank, and the empty
    // string. "VH##WOK" is a command read through ArgumentText and ReadOneField further down, so
    // it has no form either.
    for (const char* missing : {"VH##IIFX", "vh##iif", "VH##WAIT_4_OK ", "VH##WAIT_4_URCX", "", "VH##WOK"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(FindSingleRowForm(missing), nullptr);
        EXPECT_EQ(FindMultiRowForm(missing), nullptr);
    }
    // Single-row only: no multi-row keyword may claim them, not even an empty one.
    EXPECT_NE(FindSingleRowForm("VH##WAIT_OK_ERROR"), nullptr);
    EXPECT_NE(FindSingleRowForm("VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK"), nullptr);
    EXPECT_NE(FindSingleRowForm("VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING"), nullptr);
    // The two lookups do not accept each other's spelling: the single-row name of a command that
    // has both forms is unknown to the multi-row lookup.
    EXPECT_EQ(FindMultiRowForm("VH##WAIT_FOR_OK"), nullptr);
}

// Pair takes one quote off each end when both are there and otherwise changes nothing. Ends takes
// one off each end independently. PairOrEmpty acts like Pair but gives an empty string when there
// is no pair. For a field with just an opening quote before AT, the three give the field
// unchanged, AT, and nothing.
TEST(QuoteRules, EachRuleOnEachShapeOfQuoting)
{
    struct Case {
        std::string field;
        std::string pair, ends, pairOrEmpty;
    };
    // A lone quote is not a pair, since one character cannot be both ends: Pair keeps it and Ends
    // removes it. In the last row the leading blank hides the opening quote, which shows that the
    // rules do not trim; a caller that wants blanks ignored has to trim first.
    const std::vector<Case> cases = {
        {"\"AT\"", "AT", "AT", "AT"},
        {"AT", "AT", "AT", ""},
        {"\"AT", "\"AT", "AT", ""},
        {"AT\"", "AT\"", "AT", ""},
        {"\"\"", "", "", ""},
        {"\"", "\"", "", ""},
        {"", "", "", ""},
        {"\"\"AT\"\"", "\"AT\"", "\"AT\"", "\"AT\""},
        {"\"AT#SD=1,1,20510,\"host\"\"", "AT#SD=1,1,20510,\"host\"", "AT#SD=1,1,20510,\"host\"",
         "AT#SD=1,1,20510,\"host\""},
        {" \"AT\"", " \"AT\"", " \"AT", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(ApplyQuoteRule(QuoteRule::Pair, c.field), c.pair);
        EXPECT_EQ(ApplyQuoteRule(QuoteRule::Ends, c.field), c.ends);
        EXPECT_EQ(ApplyQuoteRule(QuoteRule::PairOrEmpty, c.field), c.pairOrEmpty);
        // The None rule has no column in the table because its result must equal the input for
        // every shape.
        EXPECT_EQ(ApplyQuoteRule(QuoteRule::None, c.field), c.field);
    }
}

// One line and what it must read as. The keyword picks the form, the line repeats it in front of
// its arguments, and fields lists a value for each field of the form, with empty strings for those
// not reached.
struct LineCase {
    std::string keyword;
    std::string line;
    Values fields;
};

// The reader gets the whole line, keyword included, so skipping the keyword is part of what is
// tested. The trace names the line in a failure, and EXPECT lets the remaining cases run.
void ExpectSingleRow(const std::vector<LineCase>& cases)
{
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ReadSingleRow(Single(c.keyword), c.line), c.fields);
    }
}

// Lines are cut at the tildes before any quote is looked at, so quotes do not protect a tilde. An
// empty required field stops the reading and leaves the rest empty, even if text follows: in IIF
// with AT, 1, P and a quoted empty count, the first three are kept and six empty fields follow. An
// empty command therefore gives nine empty fields.
TEST(SingleRow, ConditionalAndStringWaits)
{
    // The rule belongs to the field of a form, not to the field's name. In the string wait both
    // OnERROR and OnTIMEOUT lose all quotes at their ends, so AT in three pairs reads as plain AT,
    // while OnERROR of IIF with three pairs keeps two. The required fields differ as well: an
    // empty OnStringFound stops the string wait, and so does the empty second field of the
    // stopwatch variant.
    ExpectSingleRow({
        {"VH##IIF",
         "VH##IIF \"AT+CSCS?\"~2000~\"+CSCS: \"~1~\"(V1=\"IRA\")\"~\"AT+CGMM\"~\"AT+CGMR\"~"
         "\"AT+CMEE=2;#BND?\"~\"AT+CSCS?\"",
         {"AT+CSCS?", "2000", "+CSCS: ", "1", "(V1=\"IRA\")", "AT+CGMM", "AT+CGMR", "AT+CMEE=2;#BND?",
          "AT+CSCS?"}},
        // Only OnTIMEOUT loses every quote at its ends; OnERROR loses one at each.
        {"VH##IIF",
         "VH##IIF AT~1s~+P:~1~(V1=1)~A~B~\"\"\"E\"\"\"~\"\"\"T\"\"\"",
         {"AT", "1s", "+P:", "1", "(V1=1)", "A", "B", "\"\"E\"\"", "T"}},
        // Short: the optional actions missing.
        {"VH##IIF",
         "VH##IIF \"AT\"~5s~\"+P: \"~1~\"(V1=0)\"~VH##NEXT~VH##NEXT+2",
         {"AT", "5s", "+P: ", "1", "(V1=0)", "VH##NEXT", "VH##NEXT+2", "", ""}},
        // Over-long: fields past the form are ignored.
        {"VH##IIF", "VH##IIF A~1~P~1~C~T~F~E~O~X~Y", {"A", "1", "P", "1", "C", "T", "F", "E", "O"}},
        // Quoted wrongly: the pair rule leaves a half-quoted field, the ends rule takes the one quote off.
        {"VH##IIF",
         "VH##IIF \"AT~1~P\"~1~(V1=1)\"~\"T~F\"~E~O",
         {"\"AT", "1", "P\"", "1", "(V1=1)\"", "T", "F", "E", "O"}},
        // An empty Prefix is allowed; an empty HowManyValues ends the reading.
        {"VH##IIF", "VH##IIF AT~1~\"\"~1~C~T~F", {"AT", "1", "", "1", "C", "T", "F", "", ""}},
        {"VH##IIF", "VH##IIF AT~1~P~\"\"~C~T~F~E~O", {"AT", "1", "P", "", "", "", "", "", ""}},
        {"VH##IIF", "VH##IIF \"\"~1~P~1~C~T~F~E~O", Values(9)},

        {"VH##WAIT_FOR_STRING",
         "VH##WAIT_FOR_STRING \"AT+CSQ\"~3s~\"+CSQ: \"~2~\"(V1>10)\"~\"VH##NEXT\"~\"VH##NEXT+3\"~"
         "\"\"\"AT\"\"\"~\"\"VH##NEXT+4\"\"",
         {"AT+CSQ", "3s", "+CSQ: ", "2", "(V1>10)", "VH##NEXT", "VH##NEXT+3", "AT", "VH##NEXT+4"}},
        // Prefix and HowManyValues go by the ends rule here; an empty Condition does not stop the reading.
        {"VH##WAIT_FOR_STRING",
         "VH##WAIT_FOR_STRING AT~1s~\"+P:~1\"~\"\"~FOUND~NOT",
         {"AT", "1s", "+P:", "1", "", "FOUND", "NOT", "", ""}},
        {"VH##WAIT_FOR_STRING",
         "VH##WAIT_FOR_STRING AT~1s~+P:~1~C~\"\"~NOT~E~T",
         {"AT", "1s", "+P:", "1", "C", "", "", "", ""}},
        {"VH##WAIT_FOR_STRING", "VH##WAIT_FOR_STRING \"AT\"~1s", {"AT", "1s", "", "", "", "", "", "", ""}},

        {"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING",
         "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING \"AT+CREG?\"~\"+CREG: "
         "0,1\"~10s~\"VH##NEXT\"~\"VH##NEXT+2\"",
         {"AT+CREG?", "+CREG: 0,1", "10s", "VH##NEXT", "VH##NEXT+2"}},
        {"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING",
         "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING AT~\"\"~10s~A~T",
         {"AT", "", "", "", ""}},
    });
}

// Blanks around a field are trimmed before its quotes are removed, which is why a quoted command
// followed by a blank still counts as a pair. A run of tildes acts as one separator, so an empty
// field keeps its place only when written as two quotes. With OnOK written that way the reading
// stops, and the time-out action after it is not read.
TEST(SingleRow, ResultCodeWaits)
{
    // A keyword with nothing after it, with one blank or with tildes alone must give four empty
    // fields, not a shorter list, so that callers can index the result by position.
    ExpectSingleRow({
        {"VH##WAIT_FOR_OK",
         "VH##WAIT_FOR_OK \"AT+CSQ\" ~ 5s ~\"VH##NEXT\"~\"VH##NEXT+2\"",
         {"AT+CSQ", "5s", "VH##NEXT", "VH##NEXT+2"}},
        // Leading and repeated separators, an over-long line.
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK ~~AT~~~5s~OK~TO~MORE", {"AT", "5s", "OK", "TO"}},
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK \"AT\"~5s", {"AT", "5s", "", ""}},
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK AT~5s~\"\"~VH##NEXT", {"AT", "5s", "", ""}},
        // Only IIF and the string wait strip every quote of their time-out action; here one goes at each end.
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK AT~5s~OK~\"\"T\"\"", {"AT", "5s", "OK", "\"T\""}},
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK", Values(4)},
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK ", Values(4)},
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK ~~~", Values(4)},

        {"VH##WAIT_FOR_CONNECT",
         "VH##WAIT_FOR_CONNECT \"ATD*99#\"~30s~\"VH##NEXT\"~\"VH##NEXT+1\"",
         {"ATD*99#", "30s", "VH##NEXT", "VH##NEXT+1"}},
        {"VH##WAIT_FOR_CONNECT", "VH##WAIT_FOR_CONNECT ATD*99#~30s", {"ATD*99#", "30s", "", ""}},

        {"VH##WAIT_OK_ERROR",
         "VH##WAIT_OK_ERROR \"AT+COPS=0\"~180s~VH##NEXT~\"VH##NEXT+2\"~\"VH##NEXT+3\"",
         {"AT+COPS=0", "180s", "VH##NEXT", "VH##NEXT+2", "VH##NEXT+3"}},
        {"VH##WAIT_OK_ERROR", "VH##WAIT_OK_ERROR AT~1s~OK~\"\"~T", {"AT", "1s", "OK", "", ""}},
        {"VH##WAIT_OK_ERROR", "VH##WAIT_OK_ERROR AT~1s~OK~ERR", {"AT", "1s", "OK", "ERR", ""}},

        {"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK",
         "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK \"AT+COPS?\"~5s~VH##NEXT",
         {"AT+COPS?", "5s", "VH##NEXT", ""}},
    });
}

// Here the quotes carry meaning: they switch on the conversion of the line-end marks in the URC,
// and an action counts only inside a full pair. VH##NEXT without quotes and VH##NEXT+2 with just
// the opening one both read as empty.
TEST(SingleRow, UrcWaits)
{
    // The braces hold C strings. Making a std::string of each lets the cases below join it to
    // their arguments with a plus sign.
    for (const std::string keyword : {"VH##WAIT_FOR_URC", "VH##WAIT&COUNT_FOR_URC"}) {
        ExpectSingleRow({
            {keyword,
             keyword + " \"<CR-LF>RING<CR-LF>\"~60s~\"VH##NEXT\"~\"VH##NEXT+2\"",
             {"\r\nRING\r\n", "60s", "VH##NEXT", "VH##NEXT+2"}},
            // Unquoted: the URC stays as written and an action without its quotes counts as empty.
            {keyword, keyword + " <CR-LF>RING~60s~VH##NEXT~\"VH##NEXT+2", {"<CR-LF>RING", "60s", "", ""}},
            // No field is required, so an empty URC does not stop the reading.
            {keyword, keyword + " \"\"~60s~\"A\"~\"B\"", {"", "60s", "A", "B"}},
            {keyword, keyword + " \"+CREG: 1\"", {"+CREG: 1", "", "", ""}},
        });
    }
}

// The readers drop the keyword and exactly one character after it, whatever that is. A blank or a
// hyphen is lost without harm, but a quote placed directly after the keyword is the character
// dropped.
TEST(SingleRow, TheCharacterAfterTheKeywordIsNotExamined)
{
    const CommandForm& ok = Single("VH##WAIT_FOR_OK");
    const Values expected = {"AT", "5s", "OK", ""};
    EXPECT_EQ(ReadSingleRow(ok, "VH##WAIT_FOR_OK \"AT\"~5s~OK"), expected);
    EXPECT_EQ(ReadSingleRow(ok, "VH##WAIT_FOR_OK-\"AT\"~5s~OK"), expected);
    // The opening quote is the skipped character here, so AT with a closing quote is left. That is
    // no longer a pair, and the closing quote stays in the field.
    EXPECT_EQ(ReadSingleRow(ok, "VH##WAIT_FOR_OK\"AT\"~5s~OK"), (Values{"AT\"", "5s", "OK", ""}));

    // The commands with one field go through ArgumentText and must treat the character after the
    // keyword in the same way as the forms do.
    EXPECT_EQ(ReadOneField(ArgumentText("VH##WOK \"AT\"", "VH##WOK")), "AT");
    EXPECT_EQ(ReadOneField(ArgumentText("VH##WOK-\"AT\"", "VH##WOK")), "AT");
    EXPECT_EQ(ReadOneField(ArgumentText("VH##WOK\"AT\"", "VH##WOK")), "AT\"");
    // Nothing after the keyword, or just the one skipped character, gives an empty text; the skip
    // must not run past the end of the line.
    EXPECT_EQ(ArgumentText("VH##WOK", "VH##WOK"), "");
    EXPECT_EQ(ArgumentText("VH##WOK ", "VH##WOK"), "");
}

// Script texts are bytes, not UTF-8 and not C strings. Bytes above 0x7F and NUL bytes must come
// through unchanged, and neither may end a field or be trimmed.
TEST(SingleRow, Cp1252AndNulBytesPassThrough)
{
    const CommandForm& ok = Single("VH##WAIT_FOR_OK");
    EXPECT_EQ(ReadSingleRow(ok, "VH##WAIT_FOR_OK \"AT+CPBW=1,\"M\xFCller\"\"~5s~\"VH##NEXT\xA7\""),
              (Values{"AT+CPBW=1,\"M\xFCller\"", "5s", "VH##NEXT\xA7", ""}));
    // A no-break space is not white space: it stays, and keeps the quotes from being a pair.
    EXPECT_EQ(ReadSingleRow(ok, "VH##WAIT_FOR_OK \xA0\"AT\"\xA0~5s~OK"),
              (Values{"\xA0\"AT\"\xA0", "5s", "OK", ""}));
    // The s suffix gives the literals their full length; without it the line would end at the
    // first NUL. The last field is a single NUL byte and must read as a string of length one, not
    // as an empty field.
    EXPECT_EQ(ReadSingleRow(ok, "VH##WAIT_FOR_OK \"A\0T\"~5s~\"O\0K\"~\0"s),
              (Values{"A\0T"s, "5s", "O\0K"s, "\0"s}));
    EXPECT_EQ(ReadOneField("\"AT\0+\x80\""s), "AT\0+\x80"s);
}

// Conversion happens just for a field in a full pair of quotes; otherwise the text comes back
// untouched, marks and stray quote included. Inside the pair, a mark at the very start becomes a
// carriage return and line feed, and after that one at the very end does too.
TEST(UrcConversion, TheMarkIsReplacedAtTheStartAndThenAtTheEnd)
{
    struct Case {
        std::string field, urc;
    };
    // A lone mark is used up by the replacement at the start, so it gives one line end and not
    // two. A mark in the middle stays as text: in mark A mark B mark, the outer two are converted.
    // The match is case-sensitive, and a blank before the mark prevents it.
    const std::vector<Case> cases = {
        {"\"<CR-LF>RING<CR-LF>\"", "\r\nRING\r\n"},
        {"\"<CR-LF>RING\"", "\r\nRING"},
        // The end is only looked at when the start had the mark.
        {"\"RING<CR-LF>\"", "RING<CR-LF>"},
        {"\"<CR-LF>\"", "\r\n"},
        {"\"<CR-LF><CR-LF>\"", "\r\n\r\n"},
        {"\"<CR-LF>A<CR-LF>B<CR-LF>\"", "\r\nA<CR-LF>B\r\n"},
        {"\"<cr-lf>RING\"", "<cr-lf>RING"},
        {"\" <CR-LF>RING\"", " <CR-LF>RING"},
        {"<CR-LF>RING<CR-LF>", "<CR-LF>RING<CR-LF>"},
        {"\"<CR-LF>RING<CR-LF>", "\"<CR-LF>RING<CR-LF>"},
        {"\"\"", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(UnquoteUrc(c.field), c.urc);
    }
}

// The text is cut at tildes, the first non-empty piece is trimmed and then one pair of quotes is
// removed. Commas do not separate here, so AT,X is one field, and quotes inside the outer pair
// stay.
TEST(OneFieldCommands, FirstTildeFieldTrimmedUnderThePairRule)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"AT+CSQ\"", "AT+CSQ"},
        {"AT+CSQ", "AT+CSQ"},
        {"  \"AT\" \t", "AT"},
        {"~~\"AT\"~ignored", "AT"},
        {"\"AT+CMGS=\"123\"\"", "AT+CMGS=\"123\""},
        {"\"AT", "\"AT"},
        {"AT,X", "AT,X"},
        {"", ""},
    };
    for (const auto& [arguments, field] : cases) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(ReadOneField(arguments), field);
    }
}

// Unlike the forms, these arguments are separated by commas, and a run of commas acts as one.
// Trimming comes before the quotes are removed, so the blank at the end of a prefix such as "+CSQ:
// " survives only when it is quoted.
TEST(ResultValues, CommandAndPrefixAreSplitAtCommas)
{
    struct Case {
        std::string arguments, command, prefix;
    };
    // In the row with the comma inside the command, the pieces are the command with just its
    // opening quote, then IP with one quote before and two after, then the real prefix. The first
    // is no pair and stays as it is, the second loses one pair and becomes the prefix, and the
    // third is ignored.
    const std::vector<Case> cases = {
        {"\"AT+CSQ\",\"+CSQ: \"", "AT+CSQ", "+CSQ: "},
        {" AT+CSQ , +CSQ: ", "AT+CSQ", "+CSQ:"},
        {",,AT+CSQ,,,+CSQ:,ignored", "AT+CSQ", "+CSQ:"},
        // A comma inside the command cuts it there.
        {"\"AT+CGDCONT=1,\"IP\"\",\"+CGDCONT: \"", "\"AT+CGDCONT=1", "IP\""},
        {"AT~1,+P", "AT~1", "+P"},
        {"AT+CSQ", "AT+CSQ", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ResultValuesArguments read = ReadResultValuesArguments(c.arguments);
        EXPECT_EQ(read.command, c.command);
        EXPECT_EQ(read.prefix, c.prefix);
    }
}

// Leading white space is skipped, digits are read up to the first other character, and the unit is
// taken from the end of the field, whatever stands between. So 1.5s is 1 with the unit s, giving
// 1000, and 5Ms ends in a plain s, giving 5000. Units are case-sensitive; without a known one the
// number is in milliseconds. No digits, or a sign in front, gives 0.
TEST(Timeout, NumberAndUnit)
{
    // The limit applies after the unit: 35792 minutes are 2147520000 ms, above the largest int of
    // 2147483647, although the number itself is small. An ending of ms must not be taken for s, or
    // 250ms would become 250000.
    const std::vector<std::pair<std::string, int>> cases = {
        {"5m", 300000},
        {"2s", 2000},
        {"250ms", 250},
        {"2000", 2000},
        {"2S", 2},
        {"5Ms", 5000},
        {"5mS", 5},
        {" 5m", 300000},
        {"\t\r\n 7s", 7000},
        {"5 m", 300000},
        {"5m ", 5}, // the unit must end the field
        {"1.5s", 1000},
        {"007", 7},
        {"", 0},
        {"ms", 0},
        {"abc", 0},
        {"-5s", 0},
        {"+5s", 0},
        {"\xA0"
         "5s",
         0},
        {"2147483647", INT_MAX},
        {"35791s", 35791000},
        // Past the largest int: saturated, never wrapped to a short or negative time.
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"35792m", INT_MAX},
        {"2147484s", INT_MAX},
    };
    for (const auto& [field, ms] : cases) {
        SCOPED_TRACE(field);
        EXPECT_EQ(TimeoutMilliseconds(field), ms);
    }
}

// A root holding an item before the block, the command item and what follows it; a second root after it.
class MultiRowTest : public ::testing::Test {
protected:
    // Builds the tree anew for each call, so no case sees items of the one before. The field items
    // are inserted as siblings after the command item, not as its children, because that is where
    // the reader looks for them.
    Values Read(const std::string& command, const Values& following)
    {
        tree.DeleteAllItems();
        const TreeItem root = tree.InsertItem("Tests");
        tree.InsertItem("AT", root);
        const TreeItem item = tree.InsertItem(command, root);
        for (const std::string& text : following)
            tree.InsertItem(text, root);
        // A trap for a reader that runs past the end of the block's root: were it to go on into
        // the next root, it would find a Timeout label there and report 9s where an empty field is
        // expected.
        const TreeItem next = tree.InsertItem("Next root");
        tree.InsertItem("Timeout:9s", next);
        // The reader takes no item as an argument; it starts from the tree's selection, so the
        // command item has to be selected before the call.
        tree.SelectItem(item);
        const CommandForm* form = FindMultiRowForm(command);
        EXPECT_NE(form, nullptr) << command;
        return form != nullptr ? ReadMultiRow(*form, tree) : Values{};
    }

    // Stays filled after Read returns, so a test can change the selection and read the same tree
    // again. GoogleTest makes a new fixture object for each test.
    CommandTree tree;
};

// Each item must begin with the label its form expects at that position, and the value is what
// follows the colon. The spelling of labels differs between forms: the waits for OK, CONNECT and
// URC use OnTimeout, while IF and the string wait use OnTIMEOUT.
TEST_F(MultiRowTest, BlocksOfEveryForm)
{
    struct Case {
        std::string command;
        Values items;
        Values fields;
    };
    // An empty value stops the reading only where the form requires the field. The empty Condition
    // and the empty Timeout of the counting URC wait are passed over, and so is an OnURC that
    // reads as empty because it has no quotes: the time-out action after it still arrives.
    const std::vector<Case> cases = {
        {"VH##WAIT_4_OK",
         {"ATCommand:\"AT+CSQ\"", "Timeout:5s", "OnOK:\"VH##NEXT\"", "OnTimeout:\"VH##NEXT+2\"", "AT+CGMR"},
         {"AT+CSQ", "5s", "VH##NEXT", "VH##NEXT+2"}},
        {"VH##WAIT_4_CONNECT",
         {"ATCommand:ATD*99#", "Timeout:30s", "OnCONNECT:\"VH##NEXT\"", "OnTimeout:VH##NEXT+1"},
         {"ATD*99#", "30s", "VH##NEXT", "VH##NEXT+1"}},
        {"VH##IF",
         {"ATCommand:\"AT+CSCS?\"", "Timeout:2000", "Prefix:\"+CSCS: \"", "HowManyValues:1",
          "Condition:\"(V1=\"IRA\")\"", "OnTRUE:\"AT+CGMM\"", "OnFALSE:\"AT+CGMR\"", "OnERROR:\"AT+CMEE=2\"",
          "OnTIMEOUT:\"\"AT+CSCS?\"\""},
         // OnTIMEOUT keeps its inner quotes: only the single-row form strips them all.
         {"AT+CSCS?", "2000", "+CSCS: ", "1", "(V1=\"IRA\")", "AT+CGMM", "AT+CGMR", "AT+CMEE=2",
          "\"AT+CSCS?\""}},
        {"VH##WAIT_4_STRING",
         {"ATCommand:AT+CSQ", "Timeout:3s", "Prefix:\"+CSQ: \"", "HowManyValues:\"2\"", "Condition:",
          "OnStringFound:VH##NEXT", "OnStringNotFound:VH##NEXT+3", "OnERROR:\"\"E\"\"", "OnTIMEOUT:T"},
         {"AT+CSQ", "3s", "+CSQ: ", "2", "", "VH##NEXT", "VH##NEXT+3", "\"E\"", "T"}},
        {"VH##WAIT_4_URC",
         {"URC:\"<CR-LF>+CREG: 1<CR-LF>\"", "Timeout:1m", "OnURC:VH##NEXT", "OnTimeout:\"VH##NEXT+2\""},
         {"\r\n+CREG: 1\r\n", "1m", "", "VH##NEXT+2"}},
        {"VH##WAIT&COUNT_4_URC",
         {"URC:RING", "Timeout:", "OnURC:\"A\"", "OnTimeout:\"B\""},
         {"RING", "", "A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Read(c.command, c.items), c.fields);
    }
}

// The reader does not search for labels: it compares the next item with the next label and stops
// at the first difference. With OnOK in the place of Timeout, the fields from Timeout on stay
// empty although an item with that label follows.
TEST_F(MultiRowTest, TheBlockEndsAtTheFirstMissingOrMismatchingLabel)
{
    struct Case {
        std::string why;
        Values items;
        Values fields;
    };
    // Values are not trimmed in this form, unlike those of a single row. A blank after the colon
    // therefore also keeps the quotes, since the first character is then not a quote.
    const std::vector<Case> cases = {
        {"blanks after the colon are part of the value",
         {"ATCommand: \"AT+COPS?\"", "Timeout: 5m", "OnOK:\tOK", "OnTimeout:T "},
         {" \"AT+COPS?\"", " 5m", "\tOK", "T "}},
        {"a blank before the colon",
         {"ATCommand:AT", "Timeout :5s", "OnOK:OK", "OnTimeout:T"},
         {"AT", "", "", ""}},
        {"a label in another case",
         {"ATCommand:AT", "Timeout:5s", "OnOK:OK", "OnTIMEOUT:T"},
         {"AT", "5s", "OK", ""}},
        {"labels out of order", {"ATCommand:AT", "OnOK:OK", "Timeout:5s", "OnTimeout:T"}, {"AT", "", "", ""}},
        {"a foreign item inside",
         {"ATCommand:AT", "Timeout:5s", "AT+CSQ", "OnTimeout:T"},
         {"AT", "5s", "", ""}},
        {"the block runs out at the end of its root", {"ATCommand:AT"}, {"AT", "", "", ""}},
        {"no field items at all", {}, Values(4)},
        {"an empty command ends the reading",
         {"ATCommand:", "Timeout:5s", "OnOK:OK", "OnTimeout:T"},
         Values(4)},
        {"an empty action ends the reading",
         {"ATCommand:AT", "Timeout:5s", "OnOK:\"\"", "OnTimeout:T"},
         {"AT", "5s", "", ""}},
        {"items after the block are not read",
         {"ATCommand:AT", "Timeout:5s", "OnOK:OK", "OnTimeout:T", "OnTimeout:X"},
         {"AT", "5s", "OK", "T"}},
        {"CP1252 and NUL bytes",
         {"ATCommand:\"AT+CPBW=1,\"\xE9t\xE9\"\"", "Timeout:5s", "OnOK:O\0K"s, "OnTimeout:\x80"},
         {"AT+CPBW=1,\"\xE9t\xE9\"", "5s", "O\0K"s, "\x80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Read("VH##WAIT_4_OK", c.items), c.fields);
    }
    // The blank kept in the Timeout field does no harm, because the time conversion skips leading
    // white space. Index 1 is the time-out in this form.
    EXPECT_EQ(TimeoutMilliseconds(Read("VH##WAIT_4_OK", {"ATCommand:AT", "Timeout: 5m"})[1]), 300000);
}

// With no selection the result still has one empty string per field, so its size comes from the
// form and not from the items found.
TEST_F(MultiRowTest, TheBlockIsReadFromTheSelectedItem)
{
    // Called for the tree it leaves behind; the fields it returns are not needed here.
    Read("VH##WAIT_4_OK", {"ATCommand:AT", "Timeout:5s", "OnOK:OK"});
    tree.SelectItem(kNoItem);
    EXPECT_EQ(ReadMultiRow(*FindMultiRowForm("VH##WAIT_4_OK"), tree), Values(4));

    // A form without a multi-row form reads nothing from the tree, whatever follows the selection.
    const TreeItem root = tree.FirstRoot();
    const TreeItem first = tree.FirstChild(root);
    // Selects the plain AT item before the command, so that items do follow the selection while
    // the form itself has no labels to match them with.
    tree.SelectItem(first);
    EXPECT_EQ(ReadMultiRow(Single("VH##WAIT_OK_ERROR"), tree), Values(5));
}

// The tree's conversion writes the block that the handler reads: both forms of a line give the same fields.
TEST_F(MultiRowTest, AConvertedLineReadsAsItsBlock)
{
    // The time-out actions carry at most one pair of quotes, because with more the two readers
    // differ by design of their rules: the single row strips them all, the block just one. The
    // blanks around 5s must be gone from the converted item, since the block reader would keep
    // them. The last line has no time-out action, which must read as empty both ways.
    const std::vector<std::string> lines = {
        "VH##IIF \"AT+CSCS?\"~2000~\"+CSCS: "
        "\"~1~\"(V1=\"IRA\")\"~\"AT+CGMM\"~\"AT+CGMR\"~\"AT+CMEE=2\"~\"AT+CSCS?\"",
        "VH##WAIT_FOR_STRING \"AT+CSQ\"~3s~\"+CSQ: \"~2~(V1>10)~VH##NEXT~VH##NEXT+3~\"E\"~\"T\"",
        "VH##WAIT_FOR_OK \"AT+CSQ\" ~ 5s ~\"VH##NEXT\"~\"VH##NEXT+2\"",
        "VH##WAIT_FOR_URC \"<CR-LF>RING<CR-LF>\"~60s~\"VH##NEXT\"~\"VH##NEXT+2\"",
        "VH##WAIT&COUNT_FOR_URC \"+CMTI\"~5m~\"VH##NEXT\"",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const RowFormRule* rule = FindRowFormRule(line);
        // ASSERT here and for the items below, since both are dereferenced afterwards; a failure
        // ends the whole test, not just this line.
        ASSERT_NE(rule, nullptr);
        const auto items = UnfoldSingleRow(*rule, line);
        ASSERT_TRUE(items.has_value());
        // The rule names both spellings: becomes is the keyword of the block and test that of the
        // line, so each reader gets the form for its own side.
        EXPECT_EQ(Read(std::string(rule->becomes), *items), ReadSingleRow(Single(rule->test), line));
    }
}

} // namespace
} // namespace pemro::script
