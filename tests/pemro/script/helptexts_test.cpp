// The help texts of the script commands, the command list and the complete help, byte for byte.
#include "pemro/script/helptexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pemro/script/clac.h"
#include "pemro/script/keywords.h"

namespace {

using Lines = std::vector<std::string>;

// Checks, byte for byte, the strings that HelpText, CommandList and CompleteHelp return. Expected
// texts are written as lists of lines without endings; Text joins them with CR LF, and SplitLines
// cuts a returned text back into lines where only part of it is fixed. PrinterCases holds one row
// per help text, and CheckPrinter peels each returned text apart in order: separator, head,
// description, closing separator, examples. Further tests pin the keyword-to-text mapping, the
// keywords that give nothing, the command list and the order of the complete help. The tests share
// only this separator constant and the helpers, so they can run in any order.
const std::string kSep = "-------------------------------------------";

// Each element gets its own CR LF, so an empty string in the list becomes an empty line and the
// last line is closed too. Text({kSep, ""}) is therefore the separator followed by four bytes, CR
// LF CR LF, while an empty list gives an empty string and not a blank line.
std::string Text(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Undoes Text: a final CR LF closes the last line and does not open another, so a list survives
// Text followed by SplitLines unchanged. Empty input gives no lines at all. Only the pair CR LF
// splits; a lone CR or LF stays inside its line and then shows up as a mismatch.
Lines SplitLines(std::string_view text)
{
    Lines lines;
    // The step is left out of the loop header because the position moves by a varying amount.
    // Testing against the size, not for one more ending, is what keeps a text that ends in CR LF
    // from producing an extra empty line.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        // Text after the last CR LF is kept as a line of its own, so an unfinished ending is not
        // silently lost. The result then looks the same as for a finished line, which is why
        // CheckPrinter tests the ending of the examples separately.
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(at));
            break;
        }
        lines.emplace_back(text.substr(at, end - at));
        // Skips both bytes of the ending. For "ab\r\n\r\ncd" the position goes 0, 4, 6: the first
        // step yields "ab", the second an empty line, and the third finds no ending and keeps
        // "cd".
        at = end + 2;
    }
    return lines;
}

// Examples that open a socket show some server address; "<IPv4>" in an expected line stands for it.
void ExpectLine(const std::string& actual, const std::string& expected, const std::string& context)
{
    // Only the first "<IPv4>" of an expected line acts as a wildcard. A second one would end up in
    // the literal tail and be compared as plain text, so an expected line can hold one address at
    // most.
    const std::size_t hole = expected.find("<IPv4>");
    // Lines without the marker, which are nearly the whole of the examples, take the strict route
    // and must match exactly.
    if (hole == std::string::npos) {
        EXPECT_EQ(actual, expected) << context;
        return;
    }
    const std::string before = expected.substr(0, hole);
    // The 6 is the length of "<IPv4>" itself; it has to change together with the marker, or part
    // of the marker would stay in the tail that is compared.
    const std::string after = expected.substr(hole + 6);
    // Must come before the cuts below: with a shorter actual line the unsigned subtractions would
    // wrap round to huge values, and the prefix and suffix could overlap. Being an ASSERT, it
    // leaves this function only, and the caller goes on to its next line.
    ASSERT_GE(actual.size(), before.size() + after.size()) << context << ": " << actual;
    EXPECT_EQ(actual.substr(0, before.size()), before) << context;
    EXPECT_EQ(actual.substr(actual.size() - after.size()), after) << context;
    // What lies between the fixed prefix and suffix. With one character before and one after, an
    // actual line of 9 characters leaves 9 - 1 - 1 = 7 for the address, the shortest length the
    // pattern below can accept: four digits and three dots.
    const std::string address = actual.substr(before.size(), actual.size() - before.size() - after.size());
    // regex_match has to cover the whole middle part, so stray characters next to the address
    // fail. The pattern fixes the shape only, four groups of one to three digits; it does not
    // limit a group to 255.
    EXPECT_TRUE(std::regex_match(address, std::regex(R"(\d{1,3}(\.\d{1,3}){3})")))
        << context << ": " << address;
}

// ---- Each printer: title and syntax, telling description lines, examples ----

struct PrinterCase {
    // The keyword asked for, which need not be the one in the title: the row for "VH##SLEEP_3000"
    // expects a head that starts with "VH##SLEEP_1000". The pointer is stored as it is, so it must
    // point to a string that outlives the row; the rows use literals.
    const char* keyword;
    Lines head;    // the lines before the description
    Lines telling; // whole lines the description must hold
    // Lines after the short help, without the empty line and the separator that close the block,
    // since CheckPrinter adds those. Left empty, it is a check too: the full help must then end
    // where the short help ends.
    Lines examples;
    // Tells whether the last description line is empty. It comes last with a default so that rows
    // can leave it out; the row for "VH##CHECK_WOK_RUN_SEQ" is the one that sets it to false,
    // because there the separator follows the description directly.
    bool emptyLineBeforeSep = true;
};

// Shared by the three rows for setting, listing and clearing iteration variables, so a change here
// is expected in all three texts. The listing shows ten slots, #0 to #9, in line with the limit of
// 10 that the description of the setting command states; slots without a variable appear as "= 0".
Lines IterationVariableExamples()
{
    return {"Example: clearing, setting, listing Iteration Variables",
            "\tHOW TO CLEAR THE ITERATION VARIABLES SET",
            "\t>>> VH##CLEAR_ITERATION_VARIABLES",
            "",
            "\tHOW TO SET ITERATION VARIABLES",
            "\t>>> VH##SET_ITERATION_VARIABLE bound_1 100",
            "\t>>> VH##SET_ITERATION_VARIABLE bound_2 150",
            "\t>>> VH##SET_ITERATION_VARIABLE bound_3 200",
            "",
            "\tHOW TO LIST THE CURRENT ITERATION VARIABLES SET",
            "\t>>> VH##LIST_ITERATION_VARIABLES",
            "\t<<< #0: bound_1 = 10",
            "\t<<< #1: bound_2 = 15",
            "\t<<< #2: bound_3 = 20",
            "\t<<< #3: = 0",
            "\t<<< #4: = 0",
            "\t<<< #5: = 0",
            "\t<<< #6: = 0",
            "\t<<< #7: = 0",
            "\t<<< #8: = 0",
            "\t<<< #9: = 0"};
}

// The same block is expected under the three parameter commands: set, list and clear. As with
// iteration variables, ten slots are listed and the seven unused ones, #3 to #9, read "= 0",
// although the used ones show quoted strings.
Lines ParameterExamples()
{
    return {"Example: clearing, setting, listing Parameters",
            "\tHOW TO CLEAR THE PARAMETERS SET",
            "\t>>> VH##CLEAR_PARAMETERS_SET",
            "",
            "\tHOW TO SET PARAMETERS",
            "\t>>> VH##SET_PARAMETER id_1 \"first string value\"",
            "\t>>> VH##SET_PARAMETER id_2 \"second string value\"",
            "\t>>> VH##SET_PARAMETER id_3 \"third string value\"",
            "",
            "\tHOW TO LIST THE CURRENT PARAMETERS SET",
            "\t>>> VH##LIST_PARAMETERS",
            "\t<<< #0: id_1 = \"first string value\"",
            "\t<<< #1: id_2 = \"second string value\"",
            "\t<<< #2: id_3 = \"third string value\"",
            "\t<<< #3: = 0",
            "\t<<< #4: = 0",
            "\t<<< #5: = 0",
            "\t<<< #6: = 0",
            "\t<<< #7: = 0",
            "\t<<< #8: = 0",
            "\t<<< #9: = 0"};
}

// The arguments exist because two texts show the same session with different switch words: the
// "VH##TEXT_VS_HEX" row passes 1 and 0, the "VH##INPUT_HEX" row passes YES and NO. The list is
// laid out three entries to a row but is read across, giving 13 lines. The entry "\t<<< " keeps
// its trailing space, which the comparison requires.
Lines TextVsHexExamples(const std::string& on, const std::string& off)
{
    return {"Example:",       "\t>>> VH##TEXT_VS_HEX " + on,  "\t>>> VH##INPUT_HEX 41 54 2b 43 4f 50 53 3f",
            "\t<<< AT+COPS?", "\t<<< +COPS: 0,0,\"I TIM\",7", "\t<<< ",
            "\t<<< OK",       "\t>>> VH##TEXT_VS_HEX " + off, "\t>>> AT+COPS?",
            "\t<<< AT+COPS?", "\t<<< +COPS: 0,0,\"I TIM\",7", "\t<<< ",
            "\t<<< OK"};
}

// The line name is used in the command and also inside the two quoted actions. For "RI" the last
// line holds "VH##RI_EVENTS 1," followed by the comments ">> RI RAISE ACTIVE" and ">> RI DROP
// INACTIVE", with a blank after the comma between the actions but none after the 1.
Lines LineEventsExamples(const std::string& line)
{
    return {"Example:", "\t>>> VH##" + line + "_EVENTS 0", "",
            "\t>>> VH##" + line + "_EVENTS 1,\"VH##COMMENT >> " + line +
                " RAISE ACTIVE\", \"VH##COMMENT >> " + line + " DROP INACTIVE\""};
}

// Builds the row for one of the four modem lines. The keyword is what HelpText is asked for and
// the name is what the expected text is made from, so both arguments must mean the same line, as
// in "VH##CTS_EVENTS" with "CTS".
PrinterCase LineEvents(const char* keyword, const std::string& line)
{
    // This head stops at the syntax line and has no closing empty entry, unlike that of
    // ShowLineEvents. Whatever follows the syntax, an empty line included, therefore counts as
    // description and is not pinned exactly.
    return {keyword,
            {"VH##" + line + "_EVENTS", "\tVH##" + line + "_EVENTS <enable>[,<" + line +
                                            " Raise Active Action>[,<" + line + " Drop Inactive Action>]]"},
            {},
            LineEventsExamples(line)};
}

// These texts have neither fixed description lines nor examples. CheckPrinter still requires a
// description that is not empty, and a full help that adds nothing but the leading separator.
PrinterCase ShowLineEvents(const char* keyword, const std::string& line)
{
    return {keyword, {"VH##SHOW_" + line + "_EVENTS", "\tVH##SHOW_" + line + "_EVENTS", ""}, {}, {}};
}

// The digit passed as file appears in the command, in the name "ATCommands_Custom0.txt" and in the
// example, so a text copied from another digit and only partly adapted fails in one of these
// places.
PrinterCase ChangeFile(const char* keyword, const std::string& file)
{
    return {keyword,
            {"VH##CHANGE_FILE_" + file, "\tVH##CHANGE_FILE_" + file + " \"<FILEPATH>\"", ""},
            {"VH Command to change the file \"ATCommands_Custom" + file + ".txt\" with",
             "the file \"<FILEPATH>\" from your PC"},
            {"Example:", "\t>>> VH##CHANGE_FILE_" + file + " \"C:\\data\\MyFile.txt\""}};
}

// Expects the text of a command that is described by dots only. The title and the syntax line are
// both built from the keyword, so it must be the first line of the text and not merely an alias
// that leads there. The blank at the end of the description line is part of the text.
PrinterCase Placeholder(const char* keyword)
{
    return {keyword,
            {keyword, std::string("\t") + keyword + " ... ... ...", ""},
            {"VH Command to ... .. .. "},
            {}};
}

// Gives the four switch spellings in the order the texts print them, YES, 1, NO, 0, and then an
// empty line. The rows ask through different spellings, for example "VH##HEX_VIEW 0" and
// "VH##TIME_STAMP YES", yet expect this same whole list.
Lines OnOff(const std::string& keyword)
{
    return {keyword + " YES", keyword + " 1", keyword + " NO", keyword + " 0", ""};
}

// Builds the rows afresh on each call and returns them by value. The text for waiting on URCs has
// no row here because a test of its own compares it from the first byte to the last. A new help
// text needs a row here and an entry in the keyword-to-title table further down.
std::vector<PrinterCase> PrinterCases()
{
    // The module's answer that four examples print, one of them twice, kept in one place so that
    // they cannot drift apart. It is four lines long, and the third is the prompt with only a
    // blank after it.
    const Lines copsAnswer = {"\t<<< ATCOPS=?", "\t<<< +COPS: 0,0,\"I TIM\",0", "\t<<< ", "\t<<< OK"};
    // Puts the common answer between two groups of lines. The first group is taken by value
    // because it is extended in place and returned; the second is only read. The answer is
    // captured by reference, which holds because the lambda is used only inside this function.
    auto withCops = [&](Lines before, const Lines& after) {
        before.insert(before.end(), copsAnswer.begin(), copsAnswer.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    // Head of the reconnect text: one title per speed and an empty line, 16 + 1 = 17 lines. Since
    // the head is compared exactly, a speed that is added, dropped or moved in the text has to be
    // changed here as well.
    Lines reconnectTitles;
    for (const char* speed : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800",
                              "38400", "57600", "115200", "230400", "460800", "921600"})
        reconnectTitles.push_back(std::string("VH##RECONNECT_AT ") + speed);
    // The empty line that ends the head; without it the description would be taken to start one
    // line earlier.
    reconnectTitles.emplace_back("");
    // The list shows twelve slots, #1 to #9 and then #A to #C, which agrees with the "up to 12
    // URCs" in the text of the waiting command. The \xA7 escapes are single bytes and not UTF-8
    // sequences. A hex escape takes in every hex digit after it, so the blank after the last one
    // is what ends it.
    Lines waitedUrcs = {"Example: listing waited URCs",
                        "\t>>> VH##LIST_WAITED_URC",
                        "\t<<< \xA7\xA7\xA7\xA7\xA7\xA7 Waited URCs:",
                        "\t<<< URC #1: \"+ CMTI: \"ME\"\" (+) (0) (1)",
                        "\t<<< URC #2: \"#DTMFEV:\" (-) (0) (0)",
                        "\t<<< URC #3: \"+ CMTI: \" (+) (0) (1)",
                        "\t<<< URC #4:",
                        "\t<<< URC #5:",
                        "\t<<< URC #6:",
                        "\t<<< URC #7:",
                        "\t<<< URC #8:",
                        "\t<<< URC #9:",
                        "\t<<< URC #A:",
                        "\t<<< URC #B:",
                        "\t<<< URC #C:"};

    // Rows give keyword, head, telling lines and examples, in that order. Many ask through an
    // alias and not through the title, such as "VH##WAIT_4_OK" for "VH##WAIT_FOR_OK  or
    // VH##WAIT_4_OK", so the lookup is tested along with the text. Adjacent literals without a
    // comma form one line, and a comma lost between two lines would join them. In
    // "VH##GET_RESULT_VALUES" the nested withCops calls place the answer once in each example: the
    // outer one serves Example 1, the inner one Example 2.
    return {
        // Sequences, loops and flow
        {"VH##RUN_SEQ",
         {"VH##RUN_SEQ", "\tVH##RUN_SEQ \"root name\"[,<index>]", ""},
         {"(nb: <index> is 0-based)"},
         {"Example 1 VH##RUN_SEQ:", "\t>>> VH##RUN_SEQ \"test root\"", "",
          "Example 2:", "\t>>> VH##RUN_SEQ \"test root\",7"}},
        {"VH##STOP_SEQ", {"VH##STOP_SEQ", "\tVH##STOP_SEQ [\"root name\"]", ""}, {}, {}},
        {"VH##NEXT",
         {"VH##NEXT", "\tVH##NEXT[+<index>]", ""},
         {"(nb <index> is 0-based) "},
         {"Example VH##NEXT:", "\t>>> VH##IF", "\t    ATCommand:\"AT+CSCS?\"", "\t    Timeout:500",
          "\t    Prefix:\"+CSCS: \"", "\t    HowManyValues:1", "\t    Condition:\"(V1=\"IRA\")\"",
          "\t    OnTRUE:\"VH##NEXT\"", "\t    OnFALSE:\"VH##NEXT+7\"", "\t    OnERROR:\"AT+CMEE=2;#BND?\"",
          "\t    OnTIMEOUT:\"AT+CSCS?\""}},
        {"VH##LIST_PARAMETERS", {"VH##LIST_PARAMETERS", ""}, {}, ParameterExamples()},
        {"VH##SET_PARAMETER",
         {"VH##SET_PARAMETER", "\tVH##SET_PARAMETER <identifier> <stringvalue>", ""},
         {"it is possible to set up to 10 Parameters",
          "This association permits you to pass string values as paramenters"},
         ParameterExamples()},
        {"VH##CLEAR_PARAMETERS_SET", {"VH##CLEAR_PARAMETERS_SET", ""}, {}, ParameterExamples()},
        {"VH##CHECK_WOK_RUN_SEQ",
         {"VH##CHECK_WOK_RUN_SEQ", "VH##UNCHECK_WOK_RUN_SEQ", ""},
         {"When you send the AT command AT+ABC to the module you",
          "effectively send the command VH##WOK AT+ABC"},
         {},
         false},
        {"VH##DO_ITER",
         {"VH##DO_ITER  +  VH##ITERATE", "\tVH##DO_ITER <n>, <\"Sequence_A\">",
          "\tVH##ITERATE <\"Sequence_B\">[,<\"Sequence_C\"> | VH##NEXT]", ""},
         {},
         {"Example: VH##DO_ITER with <\"Sequence_B\"> equal to <\"Sequence_A\">:", "\t[-]STARTING_SEQUENCE",
          "\t\tVH##SET_ITERATION_VARIABLE IterationNbr 10",
          "\t\tVH##DO_ITER IterationNbr \"TEST_BLOCK [200ms]\"", "\t[-]TEST_BLOCK [200ms]",
          "\t\tVH##CLEAR_OUTPUT_SCREEN", "\t\tAT+CGMM", "\t\tAT+CGMR", "\t\tAT+CGSN",
          "\t\tVH##ITERATE \"TEST_BLOCK [200ms]\",\"CLOSING_SEQUENCE\"", "\t[-]CLOSING_SEQUENCE",
          "\t\tAT+COPS?", "\t\tAT#SHDN"}},
        {"VH##SET_ITERATION_VARIABLE",
         {"VH##SET_ITERATION_VARIABLE", "\tVH##SET_ITERATION_VARIABLE <identifier> <n>", ""},
         {"it is possible to set up to 10 Iteration Variables"},
         IterationVariableExamples()},
        {"VH##LIST_ITERATION_VARIABLES",
         {"VH##LIST_ITERATION_VARIABLES", ""},
         {},
         IterationVariableExamples()},
        {"VH##CLEAR_ITERATION_VARIABLES",
         {"VH##CLEAR_ITERATION_VARIABLES", ""},
         {},
         IterationVariableExamples()},
        {"VH##ENDLOOP",
         {"VH##DO_LOOP  +  VH##ENDLOOP", "\tVH##DO_LOOP <\"Sequence_A\">", "\tVH##ENDLOOP [<\"Sequence_B\">]",
          ""},
         {"VH##DO_LOOP starts the execution of an Unconditional Loop. ",
          "VH##ENDLOOP defines a bound for the flow of an Unconditional Loop. ",
          "You can stop an Unconditional Loop by pushing the button [Stop Loop]"},
         {"Example: VH##DO_LOOP with <\"Sequence_B\"> equal to <\"Sequence_A\">:", "\t[-] STARTING_SEQUENCE",
          "\t\tVH##DO_LOOP \"TEST_BLOCK [250ms]\"", "\t[-] TEST_BLOCK [250ms]", "\t\tVH##CLEAR_OUTPUT_SCREEN",
          "\t\tAT+CGMM", "\t\tAT+CGMR", "\t\tAT+CGSN", "\t\tVH##ENDLOOP\t\"TEST_BLOCK [250ms]\""}},
        {"VH##STOP_LOOP", {"VH##STOP_LOOP", "\tVH##STOP_LOOP[+<index>]", ""}, {}, {}},
        {"VH##SLEEP", {"VH##SLEEP", "\tVH##SLEEP <n>", ""}, {}, {}},
        {"VH##SLEEP_3000", {"VH##SLEEP_1000", "VH##SLEEP_3000", ""}, {}, {}},
        {"VH##SLEEP_AND_RUN_SEQ",
         {"VH##SLEEP_AND_RUN_SEQ", "\tVH##SLEEP_AND_RUN_SEQ \"root name\"", ""},
         {},
         {}},
        {"VH##SHOW_MYT", {"VH##SET_MYT", "VH##SHOW_MYT", ""}, {}, {}},
        {"VH##COMMENT", {"VH##COMMENT", "\tVH##COMMENT <Comment>", ""}, {}, {}},
        {"VH##DEACTIVE_STOPWATCH", {"VH##ACTIVE_STOPWATCH", "VH##DEACTIVE_STOPWATCH", ""}, {}, {}},
        {"VH##CLEAR_SCREEN", {"VH##CLEAR_OUTPUT_SCREEN", ""}, {}, {}},
        {"VH##LIST_ROOTS", {"VH##LIST_ROOTS", ""}, {}, {}},
        {"VH##LIST_ITEMS", {"VH##LIST_ITEMS", ""}, {}, {}},

        // Waits, conditions and result values
        {"VH##IF",
         {"VH##IIF  or  VH##IF",
          "\tVH##IIF "
          "\"<ATCommand>\"~<Timeout>~\"[<Prefix>]\"~<HowManyValues>~\"<Condition>\"~\"<OnTRUE>\"~\"<OnFALSE>"
          "\"~\"[<OnERROR>]\"~\"[<OnTIMEOUT>]\"",
          "  or", "\tVH##IF", "\tATCommand:\"<ATCommand>\"", "\tTimeout:<Timeout>", "\tPrefix:\"[<Prefix>]\"",
          "\tHowManyValues:<HowManyValues>", "\tCondition:\"<Condition>\"", "\tOnTRUE:\"<OnTRUE>\"",
          "\tOnFALSE:\"<OnFALSE>\"", "\tOnERROR:\"[<OnERROR>]\"", "\tOnTIMEOUT:\"[<OnTIMEOUT>]\"", ""},
         {"\"IF-like\" Conditional Control Structure."},
         {"Example VH##IIF:",
          "\t>>> VH##IIF \"AT+CSCS?\"~2000~\"+CSCS: "
          "\"~1~\"(V1=\"IRA\")\"~\"AT+CGMM\"~\"AT+CGMR\"~\"AT+CMEE=2;#BND?\"~"
          "\"AT+CSCS?\"",
          "", "Example VH##IF:", "\t>>> VH##IF", "\t    ATCommand:\"AT+CSCS?\"", "\t    Timeout:2000",
          "\t    Prefix:\"+CSCS: \"", "\t    HowManyValues:1", "\t    Condition:\"(V1=\"IRA\")\"",
          "\t    OnTRUE:\"AT+CGMM\"", "\t    OnFALSE:\"AT+CGMR\"", "\t    OnERROR:\"AT+CMEE=2;#BND?\"",
          "\t    OnTIMEOUT:\"AT+CSCS?\""}},
        {"VH##WAIT_4_OK",
         {"VH##WAIT_FOR_OK  or  VH##WAIT_4_OK",
          "\tVH##WAIT_FOR_OK \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"[<OnTIMEOUT>]\"", "  or",
          "\tVH##WAIT_4_OK", "\tATCommand:\"<ATCommand>\"", "\tTimeout:<Timeout>", "\tOnOK:\"<OnOK>\"",
          "\tOnTimeout:\"[<OnTIMEOUT>]\"", ""},
         {"Synchronous wait for the OK Result", "Code, as Response to an AT Command", "sent to the module"},
         {"Example: VH##WAIT_FOR_OK",
          "\t>>> VH##WAIT_FOR_OK \"AT+ COPS=?\"~120000~\"VH##COMMENT OK arrived on time\"~\"VH##COMMENT OK "
          "didn\x92t "
          "arrive on time\"",
          "", "Example: VH##WAIT_4_OK", "\t>>> VH##WAIT_4_OK", "\t    ATCommand:\"AT+ COPS=?\"",
          "\t    Timeout:120000", "\t    OnOK:\"VH##COMMENT OK arrived on time\"",
          "\t    OnTimeout:\"VH##COMMENT OK didn\x92t arrive on time\""}},
        {"VH##WAIT_FOR_CONNECT",
         {"VH##WAIT_FOR_CONNECT  or  VH##WAIT_4_CONNECT",
          "\tVH##WAIT_FOR_CONNECT \"<ATCommand>\"~<Timeout>~\"<OnCONNECT>\"~\"[<OnTIMEOUT>]\"", "  or",
          "\tVH##WAIT_4_CONNECT", "\tATCommand:\"<ATCommand>\"", "\tTimeout:<Timeout>",
          "\tOnCONNECT:\"<OnCONNECT>\"", "\tOnTimeout:\"[<OnTIMEOUT>]\"", ""},
         {},
         {"Example: VH##WAIT_FOR_CONNECT",
          "\t>>> VH##WAIT_FOR_CONNECT \"AT#SD=1,1,20510,\"<IPv4>\"\"~10000~\"VH##COMMENT CONNECT arrived on "
          "time\"~\"VH##COMMENT CONNECT didn\x92t arrive on time\"",
          "", "Example: VH##WAIT_4_CONNECT", "\t>>> VH##WAIT_4_CONNECT",
          "\t    ATCommand:\"AT#SD=1,1,20510,\"<IPv4>\"\"", "\t    Timeout:10000",
          "\t    OnCONNECT:\"VH##COMMENT CONNECT arrived on time\"",
          "\t    OnTimeout:\"VH##COMMENT CONNECT didn\x92t arrive on time\""}},
        {"VH##WAIT_OK_ERROR",
         {"VH##WAIT_OK_ERROR",
          "\tVH##WAIT_OK_ERROR \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"<OnERROR>\"~\"[<OnTIMEOUT>]\"", ""},
         {},
         // The empty line after the example is the first of the two before the separator.
         {"Example: VH##WAIT_OK_ERROR",
          "\t>>> VH##WAIT_OK_ERROR \"AT+COPS=?\"~120000~\"VH##COMMENT OK arrived on time\"~\"VH##COMMENT "
          "ERROR "
          "arrived on time\"~\"VH##COMMENT OK didn\x92t arrive on time\"",
          ""}},
        {"VH##WOK",
         {"VH##WOK", "\tVH##WOK \"<ATCommand>\"", ""},
         {},
         {"Example: VH##WOK", "\t>>> VH##WOK \"ATCOPS=?\""}},
        {"VH##GET_WOK_TIMEOUT", {"VH##SET_WOK_TIMEOUT", "VH##GET_WOK_TIMEOUT", ""}, {}, {}},
        {"VH##WCONNECT",
         {"VH##WCONNECT", ""},
         {},
         {"Example: VH##WCONNECT", "\t>>> VH##WCONNECT \"AT#SD=1,1,20510,\"<IPv4>\"\""}},
        {"VH##SET_WCONNECT_TIMEOUT", {"VH##SET_WCONNECT_TIMEOUT", "VH##GET_WCONNECT_TIMEOUT", ""}, {}, {}},
        {"VH##WPROMPT",
         {"VH##WPROMPT", ""},
         {},
         {"Example: VH##WPROMPT", "\t>>> VH##WPROMPT \"AT#SD=1,1,20510,\"<IPv4>\",0,30510,1\""}},
        {"VH##WECHOSTRING",
         {"VH##WECHOSTRING", ""},
         {},
         {"Example: VH##WECHOSTRING", "\t>>> VH##WECHOSTRING \"TEST STRING\""}},
        {"VH##WAIT&COUNT_4_URC",
         {"VH##WAIT&COUNT_FOR_URC  or  VH##WAIT&COUNT_4_URC", ""},
         {"Once arrived an URC, ir is not deleted from the list of expected URCs",
          "and the its counter of occurrences is incremented by 1"},
         {"Example: VH##WAIT&COUNT_FOR_URC",
          "\t>>> VH##WAIT&COUNT_FOR_URC \"+CMTI: \"SM\",2\"~5m~\"VH##COMMENT URC arrived on "
          "time\"~\"VH##COMMENT OK "
          "didn\x92t arrive on time\"",
          "", "Example: VH##WAIT&COUNT_4_URC", "\t>>> VH##WAIT&COUNT_4_URC", "\t    URC:\"+CMTI: \"SM\",2\"",
          "\t    Timeout:5m", "\t    OnURC:\"VH##COMMENT URC arrived on time\"",
          "\t    OnTimeout:\"VH##COMMENT URC didn\x92t arrive on time\""}},
        {"VH##LIST_WAITED_URC",
         {"VH##LIST_WAITED_URC", ""},
         {"VH Command that lists all the URCs of which PEMRO"},
         waitedUrcs},
        {"VH##STOPWAITING_FOR_URC",
         {"VH##STOPWAITING_FOR_URC", "\tVH##STOPWAITING_FOR_URC <URC> | #n | ALL", ""},
         {},
         {}},
        {"VH##ZEROCOUNTER_FOR_URC",
         {"VH##ZEROCOUNTER_FOR_URC", "\tVH##ZEROCOUNTER_FOR_URC <URC> | #n | ALL", ""},
         {"of an URC(of all URCs) of the URC Waiting List"},
         {}},
        {"VH##GET_RESULT_VALUES",
         {"VH##GET_RESULT_VALUES", "\tVH##GET_RESULT_VALUES \"<full AT Command>\"[,\"<full prefix>\"]", ""},
         {},
         withCops(
             {"Example 1: VH##GET_RESULT_VALUES", "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\""},
             withCops({"\t--- It sends to the module the command \"ATCOPS=?\"",
                       "\t--- and stores the Result Values along with the prefix",
                       "\t--- \"+COPS: 0\", \"0\", \"I TIM\", \"0\"", "", "Example 2: VH##GET_RESULT_VALUES",
                       "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\",\"+COPS: \""},
                      {"\t--- It sends to the module the command \"ATCOPS=?\"",
                       "\t--- and stores the Result Values without the prefix",
                       "\t--- \"0\", \"0\", \"I TIM\", \"0\""}))},
        {"VH##LAST_RESULT_VALUES",
         {"VH##LAST_RESULT_VALUES"},
         {},
         withCops({"Example: VH##LAST_RESULT_VALUES", "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\",\"+COPS: \""},
                  {"\t>>> VH##LAST_RESULT_VALUES", "\t<<< #0 = 0", "\t<<< #1 = 0", "\t<<< #2 = I TIM",
                   "\t<<< #3 = 0"})},
        {"VH##LRV",
         {"VH##LRV", "\tVH##LRV[<index>]", "\tVH##LRV[<index>] is the <index>th value"},
         {"\tfrom the list of all the Result Values returned by the ",
          "\tlast AT Command sent through VH##GET_RESULT_VALUES"},
         withCops({"Example: VH##LRV", "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\",\"+COPS: \""},
                  {"\t>>> AT+COPS=VH##LRV[0]", "\t<<< AT+COPS=0", "\t<<< OK"})},
        {"VH##BND_GET_LTE_BANDS",
         {"VH##BND_GET_LTE_BANDS", "VH##BND_SET_LTE_BANDS", "\tVH##BND_SET_LTE_BANDS B1, B5, B9, B12", ""},
         {"VH Commands to get / set the current LTE Bands", "LTE Bands are referred to as B1, B2, ..., Bn"},
         {}},

        // Connection, port and view settings
        {"VH##CONNECT", {"VH##CONNECT", ""}, {}, {}},
        {"VH##DISCONNECT", {"VH##DISCONNECT", ""}, {}, {}},
        {"VH##CHANGE_COM_NOOVER", {"VH##CHANGE_COM", "\tVH##CHANGE_COM <COM#>", ""}, {}, {}},
        {"VH##REFRESH_COM", {"VH##REFRESH_COM", "\tVH##REFRESH_COM", ""}, {}, {}},
        {"VH##RECONNECT_AT 921600", reconnectTitles, {}, {}},
        {"VH##STOP_LOGGING", {"VH##START_LOGGING", "VH##STOP_LOGGING", ""}, {}, {}},
        {"VH##TEXT_VS_HEX", OnOff("VH##TEXT_VS_HEX"), {}, TextVsHexExamples("1", "0")},
        {"VH##INPUT_HEX",
         {"VH##INPUT_HEX", "\tVH##INPUT_HEX xy zw vw ...", "  or", "\tVH##INPUT_HEX xyzwvw...", ""},
         {"NB: command line in hexadecimal format is required"},
         TextVsHexExamples("YES", "NO")},
        {"VH##HEX_VIEW 0", OnOff("VH##HEX_VIEW"), {}, {}},
        {"VH##TIME_STAMP YES", OnOff("VH##TIME_STAMP"), {}, {}},
        {"VH##LOCAL_ECHO NO", OnOff("VH##LOCAL_ECHO"), {}, {}},
        {"VH##LOCAL_ECHO_TIME_STAMP 1", OnOff("VH##LOCAL_ECHO_TIME_STAMP"), {}, {}},
        {"VH##HIDE_ALL_AT_CMD", {"VH##SHOW_ALL_AT_CMD", "VH##HIDE_ALL_AT_CMD", ""}, {}, {}},
        {"VH##DONT_SHOW_ALWAYS_MAIN_DLG",
         {"VH##SHOW_ALWAYS_MAIN_DLG", "VH##DONT_SHOW_ALWAYS_MAIN_DLG", ""},
         {"VH Commands that Show Always / Don't Show Always", "the Main Dialog"},
         {}},

        // Modem lines
        {"VH##DTR_DROP_INACTIVE", {"VH##DTR_RAISE_ACTIVE", "VH##DTR_DROP_INACTIVE", ""}, {}, {}},
        {"VH##RTS_RAISE_ACTIVE", {"VH##RTS_RAISE_ACTIVE", "VH##RTS_DROP_INACTIVE", ""}, {}, {}},
        LineEvents("VH##DTR_EVENTS", "DTR"),
        LineEvents("VH##RTS_EVENTS", "RTS"),
        LineEvents("VH##CTS_EVENTS", "CTS"),
        LineEvents("VH##RI_EVENTS", "RI"),
        ShowLineEvents("VH##SHOW_DTR_EVENTS", "DTR"),
        ShowLineEvents("VH##SHOW_RTS_EVENTS", "RTS"),
        ShowLineEvents("VH##SHOW_CTS_EVENTS", "CTS"),
        ShowLineEvents("VH##SHOW_RI_EVENTS", "RI"),

        // Files and module applications
        {"VH##UPLOAD_FILE",
         {"VH##UPLOAD_FILE", "\tVH##UPLOAD_FILE \"<FILEPATH>\",\"<FOLDERPATH>\"", ""},
         {},
         {"Example:", "\t>>> VH##UPLOAD_FILE \"C:\\data\\MyFile.txt\",\"/MOD\""}},
        {"VH##DOWNLOAD_FILE",
         {"VH##DOWNLOAD_FILE", "\tVH##DOWNLOAD_FILE \"<FILEPATH>\",\"<FOLDERPATH>\"", ""},
         {},
         {"Example:", "\t>>> VH##DOWNLOAD_FILE \"C:\\data\\MyFile.txt\",\"/MOD\""}},
        {"VH##KOLVANE_UPLOAD",
         {"VH##KOLVANE_UPLOAD", "\tVH##KOLVANE_UPLOAD \"<FILEPATH>\"", ""},
         {"VH Command to upload an Kolvane binary file", "to the folder  \\MOD"},
         {}},
        {"VH##KOLVANE_UPLOAD_RUN",
         {"VH##KOLVANE_UPLOAD_RUN", "\tVH##KOLVANE_UPLOAD_RUN \"<FILEPATH>\"", ""},
         {"VH Command to upload an Kolvane binary file", "to the folder  \\MOD", "and run it"},
         {}},
        {"VH##KOLVANE_UPLOAD_CLOSE",
         {"VH##KOLVANE_UPLOAD_CLOSE", "\tVH##KOLVANE_UPLOAD_CLOSE \"<FILEPATH>\"", ""},
         {"VH Command to upload an Kolvane binary file", "to the folder  \\MOD", "and close PEMRO"},
         {}},
        {"VH##KOLVANE_DOWNLOAD",
         {"VH##KOLVANE_DOWNLOAD", "\tVH##KOLVANE_DOWNLOAD \".........\"", ""},
         {"VH Command to download an Kolvane binary file"},
         {}},
        ChangeFile("VH##CHANGE_FILE_0", "0"),
        ChangeFile("VH##CHANGE_FILE_1", "1"),
        ChangeFile("VH##CHANGE_FILE_2", "2"),
        {"VH##CHANGE_ALL_FILES",
         {"VH##CHANGE_ALL_FILES", "\tVH##CHANGE_ALL_FILES \"<FOLDER_PATH>\"", ""},
         {"- ATCommands_Custom0.txt\"", "- ATCommands_Custom1.txt\"", "- ATCommands_Custom2.txt\"",
          "If any file is missing, the command will fail."},
         {"Example:", "\t>>> VH##CHANGE_ALL_FILES \"C:\\data\\MyFolder\""}},

        // Program and unfinished texts
        {"VH##RESTART_PEMRO",
         {"VH##RESTART_PEMRO", ""},
         {"1. close the connection,", "2. quit the current PEMRO session;",
          "3. open another PEMRO session and", "4. reconnect again the module,",
          "   without changing Connection properties"},
         {}},
        {"VH##RUN_PEMRO", {"VH##RUN_PEMRO", ""}, {}, {}},
        Placeholder("VH##INIT_FOR_KVCLIENT"),
    };
}

// A helper, so that a failed assertion ends only its own case.
void CheckPrinter(const PrinterCase& c)
{
    // Both forms are fetched first because the short one is the yardstick for the long one: once
    // its parts are checked, the full text has to repeat it byte for byte after its own leading
    // separator.
    const auto full = pemro::script::HelpText(c.keyword, true);
    const auto brief = pemro::script::HelpText(c.keyword, false);
    // The optionals are dereferenced from here on, so a keyword without a text has to end the case
    // at this point.
    ASSERT_TRUE(full && brief);

    // The short help: head, a description, the closing separator and an empty line.
    const std::string head = Text(c.head);
    // The separator line plus one empty line. It ends every short help, and it is also what
    // separates neighbouring blocks when the complete help strings them together.
    const std::string closing = Text({kSep, ""});
    // substr cuts at the end of the text and does not fail when the text is shorter than the head,
    // so a truncated help shows up as an ordinary mismatch. The check must be fatal, since the
    // offsets below are counted from the end of the head.
    ASSERT_EQ(brief->substr(0, head.size()), head);
    // Makes sure that head and closing separator do not overlap. Without it the length computed
    // for the description could wrap below zero, which for an unsigned size means a huge number.
    ASSERT_GE(brief->size(), head.size() + closing.size());
    EXPECT_EQ(brief->substr(brief->size() - closing.size()), closing);
    // Everything between head and closing separator. For "VH##WCONNECT" the head is 12 characters
    // plus two line endings, so the description starts at offset 16 and runs up to the separator.
    const std::string description = brief->substr(head.size(), brief->size() - head.size() - closing.size());
    // For rows with no telling lines this is the main demand on the description. It is not fatal,
    // so the checks below still run and report.
    EXPECT_FALSE(description.empty());
    // A separator inside the description would mean that the text holds two blocks, for instance
    // when another text was appended to it; the check of the ending alone would still accept that.
    EXPECT_EQ(description.find(kSep), std::string::npos);
    const Lines descriptionLines = SplitLines(description);
    // The comparison is by whole line: a telling line that occurs only as part of a longer one
    // does not count, and trailing blanks matter. The order of the lines within the description is
    // not checked.
    for (const std::string& line : c.telling)
        EXPECT_NE(std::find(descriptionLines.begin(), descriptionLines.end(), line), descriptionLines.end())
            << "missing line: " << line;
    // Guards back() in the next step, which is undefined on an empty list. The earlier check for
    // an empty description does not stop the function, so this one has to.
    ASSERT_FALSE(descriptionLines.empty());
    // Compared with the flag in both directions, so an empty line too many fails as well as a
    // missing one. "a\r\n\r\n" splits into "a" and an empty line and gives true; "a\r\n" gives
    // false.
    EXPECT_EQ(descriptionLines.back().empty(), c.emptyLineBeforeSep);

    // The full help: the separator first, then the short help, then the examples block if any.
    const std::string sepLine = Text({kSep});
    // Separator without an empty line after it: the title follows on the very next line. Fatal,
    // because the offset used for the short help is valid only when this line is there.
    ASSERT_EQ(full->substr(0, sepLine.size()), sepLine);
    // Shows that the switch only adds text around the short help and alters nothing inside it.
    // Once this holds, the full text is known to reach the end of the short help, so the cut that
    // follows cannot start beyond its end.
    ASSERT_EQ(full->substr(sepLine.size(), brief->size()), *brief);
    const std::string examples = full->substr(sepLine.size() + brief->size());
    Lines expected = c.examples;
    // The closing lines are added only when there are examples. With none, the expected list stays
    // empty and the size comparison below proves that nothing follows the short help.
    if (!expected.empty()) {
        // An examples block closes with an empty line, the separator and another empty line. In
        // "VH##WAIT_OK_ERROR" the row's own last empty entry comes before these, which gives two
        // empty lines ahead of the separator.
        expected.insert(expected.end(), {"", kSep, ""});
        // Needed before taking the last two characters, as the subtraction would wrap on a shorter
        // string.
        ASSERT_GE(examples.size(), 2u);
        // SplitLines treats an unfinished last line like a finished one, so the final CR LF is
        // asserted on the text itself.
        ASSERT_EQ(examples.substr(examples.size() - 2), "\r\n");
    }
    const Lines actual = SplitLines(examples);
    // Fatal because the loop reads both lists with one index and would run past the end of the
    // shorter expected list. The whole block is printed on failure, since a bare difference in
    // count does not show which line is extra or missing.
    ASSERT_EQ(actual.size(), expected.size()) << examples;
    // Goes through ExpectLine and not plain equality, because the socket examples hold an address
    // that may vary. The index in the message counts from 0 at the first example line.
    for (std::size_t i = 0; i < actual.size(); ++i)
        ExpectLine(actual[i], expected[i], "example line " + std::to_string(i));
}

// Runs the table through CheckPrinter. That helper's fatal checks return to this loop, so one
// wrong text does not hide the results of the rows after it.
TEST(HelpText, EachPrinterHasItsTitleSyntaxDescriptionAndExamples)
{
    for (const PrinterCase& c : PrinterCases()) {
        // Adds the keyword to every failure reported while this iteration runs, including those
        // raised inside the helpers, whose own messages do not name the row.
        SCOPED_TRACE(c.keyword);
        CheckPrinter(c);
    }
}

// Here the description is fixed completely, unlike in the table rows, where only chosen lines are.
// Both spellings have to give the very same text, which names the long form first in either case.
TEST(HelpText, UrcWaitPrintsItsWholeTextWithAndWithoutExamples)
{
    // The short help as one block: title, syntax, description, separator and the closing empty
    // line. Blanks at line ends count, as after "up to 12 URCs. ".
    const std::string body = Text({
        "VH##WAIT_FOR_URC  or  VH##WAIT_4_URC",
        "\tVH##WAIT_FOR_URC \"<URC>\"~<Timeout>~\"<OnURC>\"~\"[<OnTimeout>]\"",
        "  or",
        "\tVH##WAIT_4_URC",
        "\tURC:\"<URC>\"",
        "\tTimeout:<Timeout>",
        "\tOnURC:\"<OnURC>\"",
        "\tOnTimeout:\"[<OnTimeout>]\"",
        "",
        "VH Commands that permits you to define",
        "a 2-ways-out conditional \"Wait For URC\" Control Structure,",
        "based on the asynchronous wait for up to 12 URCs. ",
        "Once arrived an URC, it is deleted from the list of expected URCs",
        "",
        kSep,
        "",
    });
    // Only the full form has this block. The first command is one line split over three adjacent
    // literals, so no comma may go between them. The \x92 in it is a single byte; the letter t
    // after it is no hex digit and therefore ends the escape.
    const std::string examples = Text({
        "Example: VH##WAIT_FOR_URC",
        "\t>>> VH##WAIT_FOR_URC \"+CMTI: \"SM\",2\"~5m~\"VH##COMMENT URC arrived on time\"~\"VH##COMMENT OK "
        "didn\x92t "
        "arrive on time\"",
        "",
        "Example: VH##WAIT_4_URC",
        "\t>>> VH##WAIT_4_URC",
        "\t    URC:\"+CMTI: \"SM\",2\"",
        "\t    Timeout:5m",
        "\t    OnURC:\"VH##COMMENT URC arrived on time\"",
        "\t    OnTimeout:\"VH##COMMENT URC didn\x92t arrive on time\"",
        "",
        kSep,
        "",
    });
    for (const char* keyword : {"VH##WAIT_FOR_URC", "VH##WAIT_4_URC"}) {
        SCOPED_TRACE(keyword);
        // The returned optional is compared with the string directly: an empty optional is unequal
        // to any string, so a missing text fails here without being dereferenced. The full form is
        // the separator line, the short form and then the examples.
        EXPECT_EQ(pemro::script::HelpText(keyword, true), Text({kSep}) + body + examples);
        EXPECT_EQ(pemro::script::HelpText(keyword, false), body);
    }
}

// The closing line of a RTS text is the DTR one without its ";"; a blind copy would keep it.
TEST(HelpText, RaiseDropTextsDifferOnlyInTheLineAndTheSemicolon)
{
    // Taken as a modifiable copy, because the DTR text is turned step by step into the expected
    // RTS text.
    auto dtr = *pemro::script::HelpText("VH##DTR_RAISE_ACTIVE", false);
    const auto rts = *pemro::script::HelpText("VH##RTS_RAISE_ACTIVE", false);
    // Old and new name have the same length and "RTS" does not contain "DTR", so searching on from
    // the same position finds only later occurrences and the loop ends.
    for (std::size_t at = dtr.find("DTR"); at != std::string::npos; at = dtr.find("DTR", at))
        dtr.replace(at, 3, "RTS");
    // Finds the first semicolon of the text. As only this one is removed, the final comparison
    // also shows that any later difference in punctuation would be noticed.
    const std::size_t semicolon = dtr.find(';');
    // Has to be fatal: erase with npos as its position throws instead of giving a readable
    // failure.
    ASSERT_NE(semicolon, std::string::npos);
    // Confirms that the semicolon is the last character of its line, so that removing it changes
    // punctuation at a line end and does not join two parts of a sentence.
    EXPECT_EQ(dtr.substr(semicolon, 3), ";\r\n");
    dtr.erase(semicolon, 1);
    // With the name exchanged and one character removed, the texts must be identical, so a wording
    // change in one of them has to be made in the other too.
    EXPECT_EQ(rts, dtr);
}

// Every keyword the table gives a printer reaches the printer of its group.
TEST(HelpText, EveryKeywordWithAPrinterReachesItsGroupsText)
{
    // Pairs each keyword with the first line of the text it must lead to. Keywords of one group
    // share a title: "VH##RECONNECT_AT 9600" and "VH##RECONNECT_AT 921600" both expect
    // "VH##RECONNECT_AT 110", the first line of the common list. Where a text covers two
    // spellings, the title is the full line with "  or  " or "  +  ", including the double blanks.
    const std::pair<const char*, const char*> keywordTitles[] = {
        {"VH##INIT_FOR_KVCLIENT", "VH##INIT_FOR_KVCLIENT"},
        {"VH##CHANGE_ALL_FILES", "VH##CHANGE_ALL_FILES"},
        {"VH##SLEEP_1000", "VH##SLEEP_1000"},
        {"VH##SLEEP", "VH##SLEEP"},
        {"VH##SLEEP_3000", "VH##SLEEP_1000"},
        {"VH##SLEEP_AND_RUN_SEQ", "VH##SLEEP_AND_RUN_SEQ"},
        {"VH##CONNECT", "VH##CONNECT"},
        {"VH##DISCONNECT", "VH##DISCONNECT"},
        {"VH##LIST_ROOTS", "VH##LIST_ROOTS"},
        {"VH##LIST_ITEMS", "VH##LIST_ITEMS"},
        {"VH##RECONNECT_AT 110", "VH##RECONNECT_AT 110"},
        {"VH##RECONNECT_AT 9600", "VH##RECONNECT_AT 110"},
        {"VH##RECONNECT_AT 921600", "VH##RECONNECT_AT 110"},
        {"VH##CHANGE_COM_NOOVER", "VH##CHANGE_COM"},
        {"VH##CHANGE_COM", "VH##CHANGE_COM"},
        {"VH##REFRESH_COM", "VH##REFRESH_COM"},
        {"VH##START_LOGGING", "VH##START_LOGGING"},
        {"VH##STOP_LOGGING", "VH##START_LOGGING"},
        {"VH##TEXT_VS_HEX YES", "VH##TEXT_VS_HEX YES"},
        {"VH##TEXT_VS_HEX 1", "VH##TEXT_VS_HEX YES"},
        {"VH##TEXT_VS_HEX NO", "VH##TEXT_VS_HEX YES"},
        {"VH##TEXT_VS_HEX 0", "VH##TEXT_VS_HEX YES"},
        {"VH##TEXT_VS_HEX", "VH##TEXT_VS_HEX YES"},
        {"VH##INPUT_HEX", "VH##INPUT_HEX"},
        {"VH##SHOW_ALL_AT_CMD", "VH##SHOW_ALL_AT_CMD"},
        {"VH##HIDE_ALL_AT_CMD", "VH##SHOW_ALL_AT_CMD"},
        {"VH##SHOW_ALWAYS_MAIN_DLG", "VH##SHOW_ALWAYS_MAIN_DLG"},
        {"VH##DONT_SHOW_ALWAYS_MAIN_DLG", "VH##SHOW_ALWAYS_MAIN_DLG"},
        {"VH##HEX_VIEW YES", "VH##HEX_VIEW YES"},
        {"VH##HEX_VIEW 1", "VH##HEX_VIEW YES"},
        {"VH##HEX_VIEW NO", "VH##HEX_VIEW YES"},
        {"VH##HEX_VIEW 0", "VH##HEX_VIEW YES"},
        {"VH##TIME_STAMP YES", "VH##TIME_STAMP YES"},
        {"VH##TIME_STAMP 1", "VH##TIME_STAMP YES"},
        {"VH##TIME_STAMP NO", "VH##TIME_STAMP YES"},
        {"VH##TIME_STAMP 0", "VH##TIME_STAMP YES"},
        {"VH##LOCAL_ECHO YES", "VH##LOCAL_ECHO YES"},
        {"VH##LOCAL_ECHO 1", "VH##LOCAL_ECHO YES"},
        {"VH##LOCAL_ECHO NO", "VH##LOCAL_ECHO YES"},
        {"VH##LOCAL_ECHO 0", "VH##LOCAL_ECHO YES"},
        {"VH##LOCAL_ECHO_TIME_STAMP YES", "VH##LOCAL_ECHO_TIME_STAMP YES"},
        {"VH##LOCAL_ECHO_TIME_STAMP 1", "VH##LOCAL_ECHO_TIME_STAMP YES"},
        {"VH##LOCAL_ECHO_TIME_STAMP NO", "VH##LOCAL_ECHO_TIME_STAMP YES"},
        {"VH##LOCAL_ECHO_TIME_STAMP 0", "VH##LOCAL_ECHO_TIME_STAMP YES"},
        {"VH##DTR_RAISE_ACTIVE", "VH##DTR_RAISE_ACTIVE"},
        {"VH##DTR_DROP_INACTIVE", "VH##DTR_RAISE_ACTIVE"},
        {"VH##DTR_EVENTS", "VH##DTR_EVENTS"},
        {"VH##SHOW_DTR_EVENTS", "VH##SHOW_DTR_EVENTS"},
        {"VH##RTS_RAISE_ACTIVE", "VH##RTS_RAISE_ACTIVE"},
        {"VH##RTS_DROP_INACTIVE", "VH##RTS_RAISE_ACTIVE"},
        {"VH##RTS_EVENTS", "VH##RTS_EVENTS"},
        {"VH##SHOW_RTS_EVENTS", "VH##SHOW_RTS_EVENTS"},
        {"VH##CTS_EVENTS", "VH##CTS_EVENTS"},
        {"VH##SHOW_CTS_EVENTS", "VH##SHOW_CTS_EVENTS"},
        {"VH##RI_EVENTS", "VH##RI_EVENTS"},
        {"VH##SHOW_RI_EVENTS", "VH##SHOW_RI_EVENTS"},
        {"VH##BND_GET_LTE_BANDS", "VH##BND_GET_LTE_BANDS"},
        {"VH##BND_SET_LTE_BANDS", "VH##BND_GET_LTE_BANDS"},
        {"VH##IIF", "VH##IIF  or  VH##IF"},
        {"VH##IF", "VH##IIF  or  VH##IF"},
        {"VH##WAIT_FOR_CONNECT", "VH##WAIT_FOR_CONNECT  or  VH##WAIT_4_CONNECT"},
        {"VH##WAIT_4_CONNECT", "VH##WAIT_FOR_CONNECT  or  VH##WAIT_4_CONNECT"},
        {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK  or  VH##WAIT_4_OK"},
        {"VH##WAIT_OK_ERROR", "VH##WAIT_OK_ERROR"},
        {"VH##WAIT_4_OK", "VH##WAIT_FOR_OK  or  VH##WAIT_4_OK"},
        {"VH##WOK", "VH##WOK"},
        {"VH##SET_WOK_TIMEOUT", "VH##SET_WOK_TIMEOUT"},
        {"VH##GET_WOK_TIMEOUT", "VH##SET_WOK_TIMEOUT"},
        {"VH##GET_RESULT_VALUES", "VH##GET_RESULT_VALUES"},
        {"VH##LAST_RESULT_VALUES", "VH##LAST_RESULT_VALUES"},
        {"VH##LRV", "VH##LRV"},
        {"VH##WCONNECT", "VH##WCONNECT"},
        {"VH##SET_WCONNECT_TIMEOUT", "VH##SET_WCONNECT_TIMEOUT"},
        {"VH##GET_WCONNECT_TIMEOUT", "VH##SET_WCONNECT_TIMEOUT"},
        {"VH##WPROMPT", "VH##WPROMPT"},
        {"VH##WECHOSTRING", "VH##WECHOSTRING"},
        {"VH##WAIT&COUNT_FOR_URC", "VH##WAIT&COUNT_FOR_URC  or  VH##WAIT&COUNT_4_URC"},
        {"VH##WAIT_FOR_URC", "VH##WAIT_FOR_URC  or  VH##WAIT_4_URC"},
        {"VH##WAIT&COUNT_4_URC", "VH##WAIT&COUNT_FOR_URC  or  VH##WAIT&COUNT_4_URC"},
        {"VH##WAIT_4_URC", "VH##WAIT_FOR_URC  or  VH##WAIT_4_URC"},
        {"VH##STOPWAITING_FOR_URC", "VH##STOPWAITING_FOR_URC"},
        {"VH##ZEROCOUNTER_FOR_URC", "VH##ZEROCOUNTER_FOR_URC"},
        {"VH##LIST_WAITED_URC", "VH##LIST_WAITED_URC"},
        {"VH##RESTART_PEMRO", "VH##RESTART_PEMRO"},
        {"VH##RUN_PEMRO", "VH##RUN_PEMRO"},
        {"VH##LIST_PARAMETERS", "VH##LIST_PARAMETERS"},
        {"VH##SET_PARAMETER", "VH##SET_PARAMETER"},
        {"VH##CLEAR_PARAMETERS_SET", "VH##CLEAR_PARAMETERS_SET"},
        {"VH##LIST_ITERATION_VARIABLES", "VH##LIST_ITERATION_VARIABLES"},
        {"VH##SET_ITERATION_VARIABLE", "VH##SET_ITERATION_VARIABLE"},
        {"VH##CLEAR_ITERATION_VARIABLES", "VH##CLEAR_ITERATION_VARIABLES"},
        {"VH##ITERATE", "VH##DO_ITER  +  VH##ITERATE"},
        {"VH##DO_ITER", "VH##DO_ITER  +  VH##ITERATE"},
        {"VH##SET_MYT", "VH##SET_MYT"},
        {"VH##SHOW_MYT", "VH##SET_MYT"},
        {"VH##DO_LOOP", "VH##DO_LOOP  +  VH##ENDLOOP"},
        {"VH##ENDLOOP", "VH##DO_LOOP  +  VH##ENDLOOP"},
        {"VH##STOP_LOOP", "VH##STOP_LOOP"},
        {"VH##RUN_SEQ", "VH##RUN_SEQ"},
        {"VH##STOP_SEQ", "VH##STOP_SEQ"},
        {"VH##NEXT", "VH##NEXT"},
        {"VH##CHECK_WOK_RUN_SEQ", "VH##CHECK_WOK_RUN_SEQ"},
        {"VH##UNCHECK_WOK_RUN_SEQ", "VH##CHECK_WOK_RUN_SEQ"},
        {"VH##COMMENT", "VH##COMMENT"},
        {"VH##ACTIVE_STOPWATCH", "VH##ACTIVE_STOPWATCH"},
        {"VH##DEACTIVE_STOPWATCH", "VH##ACTIVE_STOPWATCH"},
        {"VH##CLEAR_OUTPUT_SCREEN", "VH##CLEAR_OUTPUT_SCREEN"},
        {"VH##CLEAR_SCREEN", "VH##CLEAR_OUTPUT_SCREEN"},
        {"VH##KOLVANE_UPLOAD_CLOSE", "VH##KOLVANE_UPLOAD_CLOSE"},
        {"VH##KOLVANE_UPLOAD_RUN", "VH##KOLVANE_UPLOAD_RUN"},
        {"VH##KOLVANE_UPLOAD", "VH##KOLVANE_UPLOAD"},
        {"VH##KOLVANE_DOWNLOAD", "VH##KOLVANE_DOWNLOAD"},
        {"VH##UPLOAD_FILE", "VH##UPLOAD_FILE"},
        {"VH##DOWNLOAD_FILE", "VH##DOWNLOAD_FILE"},
        {"VH##CHANGE_FILE_0", "VH##CHANGE_FILE_0"},
        {"VH##CHANGE_FILE_1", "VH##CHANGE_FILE_1"},
        {"VH##CHANGE_FILE_2", "VH##CHANGE_FILE_2"},
    };
    for (const auto& [keyword, title] : keywordTitles) {
        SCOPED_TRACE(keyword);
        // The rules on titles and line endings hold for both forms, so each keyword is fetched
        // twice; the forms differ here only in whether a separator line comes first.
        for (bool withSeparator : {true, false}) {
            const auto text = pemro::script::HelpText(keyword, withSeparator);
            // This check stands in the test body itself, so a keyword without a text ends the
            // whole test and the pairs after it are not tried. CheckPrinter behaves differently,
            // as it gives up one row only.
            ASSERT_TRUE(text);
            // Text puts CR LF after the title, so the comparison covers the complete first line. A
            // text that begins with "VH##SLEEP_AND_RUN_SEQ" is not accepted for "VH##SLEEP",
            // although it starts with the same characters.
            const std::string start = (withSeparator ? Text({kSep}) : std::string()) + Text({title});
            EXPECT_EQ(text->substr(0, start.size()), start);
            // The output writer turns "\r\r" into "\r": no text may rely on it, and every line ends in CR LF.
            EXPECT_EQ(text->find("\r\r"), std::string::npos);
            // Visits each line feed and demands a carriage return right before it. Testing the
            // position first keeps the index from going below zero when a text starts with a line
            // feed.
            for (std::size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 1))
                EXPECT_TRUE(at > 0 && (*text)[at - 1] == '\r') << "bare line feed at " << at;
            // The loop above proves only that each line feed has its carriage return; this adds
            // that the text does not stop in the middle of a line, so whatever is written next
            // starts on a fresh one.
            EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
        }
    }
}

// The counterpart of the keyword-to-title test: these names must give an empty result in both
// forms, not an empty string or some neighbour's text.
TEST(HelpText, KeywordsWithoutAPrinterGiveNothing)
{
    // The last row holds near misses of keywords that do have a text. "VH##RECONNECT_AT 1100"
    // begins with the valid "VH##RECONNECT_AT 110", so a lookup by prefix would wrongly accept it.
    // "VH##HEX_VIEW" gives nothing without its argument, while "VH##TEXT_VS_HEX" does have a text
    // in its bare form. The empty keyword is included as the shortest possible input.
    for (const char* keyword :
         {"VH##CLAC", "VH##CLAC_HELP", "VH##SLEEP_30MIN", "VH##SLEEP_3MIN", "VH##Q_CONNECTION",
          "VH##MODULE_NOT_CONNECTED", "VH##SHOW_COM_PORTS", "VH##DELAYED_CHANGE_COM_NOOVER",
          "VH##DELAYED_CHANGE_COM", "VH##UNCHECK_ALL", "VH##DTR_LOW_DTR_HIGH", "VH##CLEAR_SEQ_ERRORS",
          "VH##ADD_SEQ_ERROR", "VH##GET_SEQ_ERRORS", "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK",
          "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING", "VH##WAIT_FOR_STRING", "VH##WAIT_4_STRING",
          "VH##RESTART_GIRL", "VH##RESTART_BOY", "VH##KILL_PEMRO", "VH##GET_CI", "VH##SET_CHAR_DELAY",
          "VH##GET_CHAR_DELAY", "VH##JUMP_ON_CONNECTION", "VH##REFRESH_TREE", "VH##REFRESH_HIDE_TREE",
          "VH##SILENT_ROLLBACK_FILE_0", "VH##SILENT_CHANGE_FILE_0", "VH##CHANGE_F0_HIDDENTREE",
          "VH##CHANGE_F1_HIDDENTREE", "VH##CHANGE_F2_HIDDENTREE",
          // Only the literal itself names a printer: no other case, no argument, no help switch.
          "VH##wok", "VH##WOK ", "VH##WOK -H", "VH##RECONNECT_AT 1100", "VH##HEX_VIEW", "WOK", ""}) {
        SCOPED_TRACE(keyword);
        // Tests whether the optional holds a value, so even an empty text would count as a
        // failure.
        EXPECT_FALSE(pemro::script::HelpText(keyword, true));
        EXPECT_FALSE(pemro::script::HelpText(keyword, false));
    }
}

// ---- The command list and the complete help ----

TEST(CommandList, IsTheSixtyBlocksInOneText)
{
    // One block per row.
    // clang-format off
    const Lines lines = {
        "VH##RUN_SEQ", "\tVH##RUN_SEQ \"root name\"[,<index>]", "",
        "VH##STOP_SEQ", "\tVH##STOP_SEQ", "",
        "VH##NEXT", "\tVH##NEXT[+<index>]", "",
        "VH##SET_PARAMETER", "\tVH##SET_PARAMETER <identifier> <stringvalue>", "",
        "VH##LIST_PARAMETERS", "VH##CLEAR_PARAMETERS_SET", "",
        "VH##IIF  or  VH##IF",
        "\tVH##IIF \"<ATCommand>\"~<Timeout>~\"[<Prefix>]\"~<HowManyValues>~\"<Condition>\"~\"<OnTRUE>\"~\"<OnFALSE>\"~"
        "\"[<OnERROR>]\"~\"[<OnTIMEOUT>]\"",
        "  or", "\tVH##IF", "\tATCommand : \"<ATCommand>\"", "\tTimeout : <Timeout>", "\tPrefix : \"[<Prefix>]\"",
        "\tHowManyValues : <HowManyValues>", "\tCondition : \"<Condition>\"", "\tOnTRUE : \"<OnTRUE>\"",
        "\tOnFALSE : \"<OnFALSE>\"", "\tOnERROR : \"[<OnERROR>]\"", "\tOnTIMEOUT : \"[<OnTIMEOUT>]\"", "",
        "VH##DO_ITER  +  VH##ITERATE", "\tVH##DO_ITER <n>, <\"Sequence_A\">",
        "\tVH##ITERATE <\"Sequence_B\">[,<\"Sequence_C\"> | VH##NEXT]", "",
        "VH##SET_ITERATION_VARIABLE", "\tVH##SET_ITERATION_VARIABLE <identifier> <n>", "",
        "VH##LIST_ITERATION_VARIABLES", "VH##CLEAR_ITERATION_VARIABLES", "",
        "VH##DO_LOOP  +  VH##ENDLOOP", "\tVH##DO_LOOP <\"Sequence_A\">", "\tVH##ENDLOOP [<\"Sequence_B\">]", "",
        "VH##STOP_LOOP", "\tVH##STOP_LOOP[+<index>]", "",
        "VH##WAIT_FOR_OK  or  VH##WAIT_4_OK", "\tVH##WAIT_FOR_OK \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"[<OnTIMEOUT>]\"",
        "  or", "\tVH##WAIT_4_OK", "\tATCommand : \"<ATCommand>\"", "\tTimeout : <Timeout>", "\tOnOK : \"<OnOK>\"",
        "\tOnTIMEOUT : \"[<OnTIMEOUT>]\"", "",
        "VH##WAIT_OK_ERROR", "\tVH##WAIT_OK_ERROR \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"<OnERROR>\"~\"[<OnTIMEOUT>]\"",
        "",
        "VH##WAIT_FOR_URC  or  VH##WAIT_4_URC", "\tVH##WAIT_FOR_URC \"<URC>\"~<Timeout>~\"<OnURC>\"~\"[<OnTimeout>]\"",
        "  or", "\tVH##WAIT_4_URC", "\tURC : \"<URC>\"", "\tTimeout : <Timeout>", "\tOnURC : \"<OnURC>\"",
        "\tOnTimeout : \"[<OnTimeout>]\"", "",
        "VH##WAIT&COUNT_FOR_URC  or  VH##WAIT&COUNT_4_URC", "VH##LIST_WAITED_URC", "VH##STOPWAITING_FOR_URC",
        "\tVH##STOPWAITING_FOR_URC <URC> | #n | ALL", "",
        "VH##ZEROCOUNTER_FOR_URC", "\tVH##ZEROCOUNTER_FOR_URC <URC> | #n | ALL", "",
        "VH##WAIT_FOR_CONNECT  or  VH##WAIT_4_CONNECT", "\tVH##WAIT_FOR_CONNECT ... ...", "  or",
        "\tVH##WAIT_4_CONNECT", "\t... : \"...\"", "\t... : ...", "\t", "VH##WOK", "\tVH##WOK .... ....", "",
        "VH##SET_WOK_TIMEOUT", "\tVH##SET_WOK_TIMEOUT <WOK_TIMEOUT_VALUE>", "",
        "VH##GET_WOK_TIMEOUT", "",
        "VH##WPROMPT", "\tVH##WPROMPT .... ....", "",
        "VH##WCONNECT", "\tVH##WCONNECT .... ....", "",
        "VH##SET_WCONNECT_TIMEOUT", "\tVH##SET_WCONNECT_TIMEOUT <WCONNECT_TIMEOUT_VALUE>", "",
        "VH##GET_WCONNECT_TIMEOUT", "",
        "VH##WECHOSTRING", "\tVH##WECHOSTRING .... ....", "",
        "VH##GET_RESULT_VALUES", "\tVH##GET_RESULT_VALUES .... ....", "",
        "VH##LAST_RESULT_VALUES", "\tVH##LAST_RESULT_VALUES .... ....", "",
        "VH##LRV", "\tVH##LRV ... ...", "",
        "VH##COMMENT", "\tVH##COMMENT <Comment>", "",
        "VH##CHANGE_COM", "\tVH##CHANGE_COM <COM#>", "",
        "VH##REFRESH_COM", "",
        "VH##ACTIVE_STOPWATCH", "VH##DEACTIVE_STOPWATCH", "",
        "VH##CLEAR_OUTPUT_SCREEN", "",
        "VH##SLEEP", "VH##SLEEP_1000", "VH##SLEEP_3000", "VH##SLEEP_AND_RUN_SEQ", "",
        "VH##CONNECT", "",
        "VH##RECONNECT_AT 110", "VH##RECONNECT_AT 300", "VH##RECONNECT_AT 600", "VH##RECONNECT_AT 1200",
        "VH##RECONNECT_AT 2400", "VH##RECONNECT_AT 4800", "VH##RECONNECT_AT 9600", "VH##RECONNECT_AT 14400",
        "VH##RECONNECT_AT 19200", "VH##RECONNECT_AT 28800", "VH##RECONNECT_AT 38400", "VH##RECONNECT_AT 57600",
        "VH##RECONNECT_AT 115200", "VH##RECONNECT_AT 230400", "VH##RECONNECT_AT 460800", "VH##RECONNECT_AT 921600", "",
        "VH##START_LOGGING", "VH##STOP_LOGGING", "",
        "VH##TEXT_VS_HEX YES", "VH##TEXT_VS_HEX 1", "",
        "VH##INPUT_HEX", "",
        "VH##SHOW_ALL_AT_CMD", "VH##HIDE_ALL_AT_CMD", "",
        "VH##SHOW_ALWAYS_MAIN_DLG", "VH##DONT_SHOW_ALWAYS_MAIN_DLG", "",
        "VH##HEX_VIEW YES", "VH##HEX_VIEW 1", "VH##HEX_VIEW NO", "VH##HEX_VIEW 0", "",
        "VH##TIME_STAMP YES", "VH##TIME_STAMP 1", "VH##TIME_STAMP NO", "VH##TIME_STAMP 0", "",
        "VH##LOCAL_ECHO YES", "VH##LOCAL_ECHO 1", "VH##LOCAL_ECHO NO", "VH##LOCAL_ECHO 0", "",
        "VH##LOCAL_ECHO_TIME_STAMP YES", "VH##LOCAL_ECHO_TIME_STAMP 1", "VH##LOCAL_ECHO_TIME_STAMP NO",
        "VH##LOCAL_ECHO_TIME_STAMP 0", "",
        "VH##DTR_RAISE_ACTIVE", "VH##DTR_DROP_INACTIVE", "",
        "VH##DTR_EVENTS", "VH##SHOW_DTR_EVENTS", "",
        "VH##RTS_RAISE_ACTIVE", "VH##RTS_DROP_INACTIVE", "",
        "VH##RTS_EVENTS", "VH##SHOW_RTS_EVENTS", "",
        "VH##CTS_EVENTS", "VH##SHOW_CTS_EVENTS", "",
        "VH##BND_GET_LTE_BANDS", "VH##BND_SET_LTE_BANDS", "",
        "VH##UPLOAD_FILE", "\tVH##UPLOAD_FILE <filepath>,<folderpath>", "",
        "VH##DOWNLOAD_FILE", "\tVH##DOWNLOAD_FILE <filepath>,<folderpath>", "",
        "VH##KOLVANE_UPLOAD", "\tVH##KOLVANE_UPLOAD <filepath>", "",
        "VH##KOLVANE_UPLOAD_CLOSE", "\tVH##KOLVANE_UPLOAD_CLOSE <filepath>", "",
        "VH##KOLVANE_UPLOAD_RUN", "\tVH##KOLVANE_UPLOAD_RUN <filepath>", "",
        "VH##KOLVANE_DOWNLOAD", "\tVH##KOLVANE_DOWNLOAD <....>", "",
        "VH##RESTART_PEMRO", "",
        "VH##RUN_PEMRO", "",
        "VH##SET_MYT", "VH##SHOW_MYT", "",
        "VH##CLAC", "VH##CLAC_HELP", "VH##INIT_FOR_KVCLIENT",
    };
    // clang-format on
    const std::string list = pemro::script::CommandList();
    // Every row gets its CR LF from Text, and the empty rows are the gaps between blocks. Two
    // places depart from that pattern and are fixed as they stand: after "VH##WAIT_4_CONNECT" the
    // gap is a row with a single tab, and after the last name no empty line follows.
    EXPECT_EQ(list, Text(lines));
    // The same rule as for the single help texts: the output writer would shorten a double
    // carriage return, so the list must not contain one.
    EXPECT_EQ(list.find("\r\r"), std::string::npos);
}

// Expected blocks are taken from HelpText itself, so this test fixes which blocks appear and in
// what order, while their wording is left to the tests above. Having a help text does not put a
// keyword in this list: "VH##WAIT_OK_ERROR" and "VH##SET_PARAMETER" have one and are not part of
// it. Adding a block to the complete help means adding its keyword at the matching place here.
TEST(CompleteHelp, WritesTheShortHelpsInOrderWithOneSeparatorBetweenBlocks)
{
    // One keyword per printer, in the order of the complete help; DTR_LOW_DTR_HIGH writes nothing.
    const char* const order[] = {
        "VH##RUN_SEQ",
        "VH##STOP_SEQ",
        "VH##NEXT",
        "VH##CHECK_WOK_RUN_SEQ",
        "VH##IIF",
        "VH##DO_ITER",
        "VH##SET_ITERATION_VARIABLE",
        "VH##LIST_ITERATION_VARIABLES",
        "VH##CLEAR_ITERATION_VARIABLES",
        "VH##DO_LOOP",
        "VH##STOP_LOOP",
        "VH##WAIT_FOR_OK",
        "VH##WAIT_FOR_URC",
        "VH##WAIT&COUNT_FOR_URC",
        "VH##LIST_WAITED_URC",
        "VH##STOPWAITING_FOR_URC",
        "VH##ZEROCOUNTER_FOR_URC",
        "VH##WAIT_FOR_CONNECT",
        "VH##WOK",
        "VH##SET_WOK_TIMEOUT",
        "VH##WPROMPT",
        "VH##WCONNECT",
        "VH##SET_WCONNECT_TIMEOUT",
        "VH##WECHOSTRING",
        "VH##GET_RESULT_VALUES",
        "VH##LAST_RESULT_VALUES",
        "VH##LRV",
        "VH##COMMENT",
        "VH##CHANGE_COM",
        "VH##REFRESH_COM",
        "VH##ACTIVE_STOPWATCH",
        "VH##CLEAR_OUTPUT_SCREEN",
        "VH##SLEEP",
        "VH##SLEEP_1000",
        "VH##SLEEP_AND_RUN_SEQ",
        "VH##CONNECT",
        "VH##DISCONNECT",
        "VH##RECONNECT_AT 110",
        "VH##START_LOGGING",
        "VH##TEXT_VS_HEX 1",
        "VH##INPUT_HEX",
        "VH##SHOW_ALL_AT_CMD",
        "VH##SHOW_ALWAYS_MAIN_DLG",
        "VH##HEX_VIEW 1",
        "VH##TIME_STAMP 1",
        "VH##LOCAL_ECHO 1",
        "VH##LOCAL_ECHO_TIME_STAMP 1",
        "VH##DTR_RAISE_ACTIVE",
        "VH##DTR_EVENTS",
        "VH##SHOW_DTR_EVENTS",
        "VH##RTS_RAISE_ACTIVE",
        "VH##RTS_EVENTS",
        "VH##SHOW_RTS_EVENTS",
        "VH##CTS_EVENTS",
        "VH##SHOW_CTS_EVENTS",
        "VH##RI_EVENTS",
        "VH##SHOW_RI_EVENTS",
        "VH##DTR_LOW_DTR_HIGH",
        "VH##BND_GET_LTE_BANDS",
        "VH##UPLOAD_FILE",
        "VH##DOWNLOAD_FILE",
        "VH##KOLVANE_UPLOAD",
        "VH##KOLVANE_DOWNLOAD",
        "VH##CHANGE_FILE_0",
        "VH##CHANGE_FILE_1",
        "VH##CHANGE_FILE_2",
        "VH##RESTART_PEMRO",
        "VH##RUN_PEMRO",
        "VH##SET_MYT",
    };
    // One element for each block, in the same division that CompleteHelp returns. Two blocks
    // merged into one string would fail the comparison even if the joined text were the same.
    std::vector<std::string> expected;
    for (const char* keyword : order) {
        // "VH##DTR_LOW_DTR_HIGH" gives an empty optional and is passed over, so no empty string is
        // expected in its place. The short form is requested, as the complete help has neither
        // leading separators nor examples.
        if (auto text = pemro::script::HelpText(keyword, false))
            expected.push_back(*text);
    }
    // CLAC and CLAC_HELP have no help form, so their blocks come only from here.
    expected.push_back(
        Text({"VH##CLAC", "\tVH##CLAC ... ... ...", "", "VH Command to ... .. .. ", "", kSep, ""}));
    // Written out by hand like the block before it, since HelpText returns nothing for this
    // keyword. It has the same shape as the short helps: title, syntax, empty line, description,
    // empty line, separator, empty line.
    expected.push_back(
        Text({"VH##CLAC_HELP", "\tVH##CLAC_HELP ... ... ...", "", "VH Command to ... .. .. ", "", kSep, ""}));
    // Has to come after the two hand-written blocks, as it is the last element of the complete
    // help; that is why the keyword is not part of the ordered list above.
    expected.push_back(*pemro::script::HelpText("VH##INIT_FOR_KVCLIENT", false));

    // Fetched once and kept, so that all the checks below look at the same result.
    const std::vector<std::string> writes = pemro::script::CompleteHelp();
    EXPECT_EQ(writes, expected);
    // front() and back() are undefined on an empty vector, and the comparison above does not stop
    // the test when it fails.
    ASSERT_FALSE(writes.empty());
    // 13 is the length of the title with its line ending, 11 + 2. The check shows that the output
    // opens with a title and not with a separator, which would appear there if the full form had
    // been used.
    EXPECT_EQ(writes.front().substr(0, 13), "VH##RUN_SEQ\r\n");
    // The 4 stands for the two CR LF pairs after the separator: the end of its own line and the
    // empty line that follows.
    EXPECT_EQ(writes.back().substr(writes.back().size() - kSep.size() - 4), kSep + "\r\n\r\n");
    for (const std::string& write : writes) {
        // find returns the first occurrence. If that already lies at the closing position, there
        // is no other separator in the block, so one call proves both that it is present and that
        // it is the only one.
        EXPECT_EQ(write.find(kSep), write.size() - kSep.size() - 4) << write; // its closing separator only
        // ">>> " marks the commands typed in the examples, so finding it would mean that an
        // examples block had slipped into the complete help.
        EXPECT_EQ(write.find(">>> "), std::string::npos) << write;            // no examples
    }
}

// The keyword table names each entry's printer by a keyword; every name it uses must reach a text, or a
// help request would print nothing where the entry has help.
TEST(HelpTextOfTheKeywordTable, EveryPrinterTheTableNamesHasItsText)
{
    // Walks the real keyword table and not a copied list, so an entry added there is covered
    // without any change to this test.
    for (const pemro::script::KeywordEntry& entry : pemro::script::KeywordTable()) {
        // Two kinds of entry are passed over: those that name no printer, and those that name
        // "VH##DTR_LOW_DTR_HIGH", for which HelpText has to return nothing. A further name of that
        // second kind would have to be added to this condition.
        if (entry.printer.empty() || entry.printer == "VH##DTR_LOW_DTR_HIGH")
            continue;
        // Not fatal, so a single run reports every name in the table that leads to no text. The
        // name is added to the message because the loop sets no trace of its own.
        EXPECT_TRUE(pemro::script::HelpText(entry.printer, true).has_value()) << entry.printer;
        EXPECT_TRUE(pemro::script::HelpText(entry.printer, false).has_value()) << entry.printer;
    }
}

} // namespace
