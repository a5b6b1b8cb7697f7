/*
 * Builds the help text of one VH command as a single string whose lines end in a carriage return
 * and line feed. PrintCommandHelp looks the text up through Texts, which hands back a Block of
 * body lines and example lines, then lays the two parts out between separators. Blocks that
 * several commands have in common come from small builder functions, and some texts are derived
 * from another one by text substitution, so an edit to a builder shows up in each command that
 * uses it. All lines are built afresh on each call; apart from the two constant strings no state
 * is kept, so calls may come in any order.
 */
#include "pemro/script/helptextdata.h"

#include <string_view>
#include <utility>
#include <vector>

namespace pemro::script {

namespace {

using Lines = std::vector<std::string>;

// PrintCommandHelp writes this rule after the body in both of its modes, before the body when
// asked to, and again after the examples. The view may be held for the whole run because it points
// at a string literal.
constexpr std::string_view kSeparator = "-------------------------------------------";

// Everything before the closing separator, then the examples (empty when there are none).
struct Block {
    // Titles, syntax and description, one entry per printed line and without line endings. With
    // the one exception noted at its case, the bodies built here end with an empty entry, which
    // puts a gap before the closing separator.
    Lines body;
    // Example session lines, printed only when PrintCommandHelp is called with withSeparator set.
    // The empty line after them is added there, so the builders normally leave it out.
    Lines examples;
};

// Swaps one piece of text for another in a whole list of lines, matching case. The list is taken
// by value, so the caller's copy stays as it was unless it is moved in. The search text must not
// be empty: an empty text matches at every position and the inner loop would not end. For instance
// "DTR" to "RI" turns "VH##SHOW_DTR_EVENTS" into "VH##SHOW_RI_EVENTS", and a line without a match
// passes through unchanged.
Lines Replaced(Lines lines, std::string_view from, std::string_view to)
{
    for (std::string& line : lines) {
        // The search goes on behind the inserted text, not at its start, so a replacement that
        // contains the searched text cannot be matched again and loop forever. In
        // "VH##SHOW_DTR_EVENTS" the match is at 9; after "RI" goes in, the search resumes at 11,
        // which also allows for the two texts having different lengths.
        for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    }
    return lines;
}

// Appends the second list to a copy of the first, or to the first itself when it is a temporary.
// Nothing is put between the two, so a caller that wants a gap has to supply an empty line. Calls
// can be nested to chain more than two lists, and the innermost pair is printed first.
Lines Joined(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// ---- Blocks that several printers show ----

Lines IterationVariableExamples()
{
    // Three commands print this same session: setting, listing and clearing Iteration Variables.
    // Any change here alters the help of all three.
    Lines lines = {"Example: clearing, setting, listing Iteration Variables",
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
                   "\t<<< #2: bound_3 = 20"};
    // Fills the listing up to ten slots: #0 to #2 are written out above and this adds #3 to #9,
    // which agrees with the limit of 10 variables given in the help of VH##SET_ITERATION_VARIABLE.
    // The explicit std::string is needed, because adding a char to a bare literal would move the
    // pointer instead of appending the digit.
    for (char slot = '3'; slot <= '9'; ++slot)
        lines.push_back(std::string("\t<<< #") + slot + ": = 0");
    return lines;
}

Lines ParameterExamples()
{
    // Shown by the set, list and clear commands for Parameters alike. The listing part repeats the
    // three identifiers and strings of the setting part, so the two have to be edited together.
    Lines lines = {"Example: clearing, setting, listing Parameters",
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
                   "\t<<< #2: id_3 = \"third string value\""};
    // Seven unused slots, #3 to #9, complete the ten that the help of VH##SET_PARAMETER allows.
    for (char slot = '3'; slot <= '9'; ++slot)
        lines.push_back(std::string("\t<<< #") + slot + ": = 0");
    return lines;
}

Lines UrcExamples()
{
    // Byte 0x92 is the closing single quote in Windows-1252, so these lines are single-byte text
    // and not valid UTF-8; whoever displays or converts them has to allow for that. The escape
    // ends before the "t" since that is not a hexadecimal digit; a letter from a to f in that
    // place would be swallowed by it. The neighbouring literals with no comma between them form
    // one printed line.
    return {
        "Example: VH##WAIT_FOR_URC",
        "\t>>> VH##WAIT_FOR_URC \"+CMTI: \"SM\",2\"~5m~\"VH##COMMENT URC arrived on time\"~\"VH##COMMENT OK "
        "didn\x92t arrive on time\"",
        "",
        "Example: VH##WAIT_4_URC",
        "\t>>> VH##WAIT_4_URC",
        "\t    URC:\"+CMTI: \"SM\",2\"",
        "\t    Timeout:5m",
        "\t    OnURC:\"VH##COMMENT URC arrived on time\"",
        "\t    OnTimeout:\"VH##COMMENT URC didn\x92t arrive on time\""};
}

Lines UrcDescriptionHead()
{
    // The second line ends in a comma on purpose: the sentence is left open, and both callers
    // continue it with their own "based on the asynchronous wait" lines. The difference between
    // waiting for URCs and counting them is told only in that continuation.
    return {"VH Commands that permits you to define",
            "a 2-ways-out conditional \"Wait For URC\" Control Structure,"};
}

// The module's answer to "ATCOPS=?" that the result-value examples show.
Lines CopsAnswer()
{
    // The examples of three commands repeat these lines and then explain the values in them. Split
    // at the commas, the second line gives 0, 0, I TIM and 0, and those are the values that the
    // help of VH##GET_RESULT_VALUES, VH##LAST_RESULT_VALUES and VH##LRV goes on to show. New
    // values here need the same change in all three.
    return {"\t<<< ATCOPS=?", "\t<<< +COPS: 0,0,\"I TIM\",0", "\t<<< ", "\t<<< OK"};
}

Lines TextVsHexExamples()
{
    // The hexadecimal input is the ASCII form of the command echoed below it: 41 54 2b 43 4f 50 53
    // 3f reads AT+COPS?. Changing one of them calls for changing the other. The mode commands are
    // written with 1 and 0 here, and the help of VH##INPUT_HEX rewrites exactly those two strings,
    // so their spelling matters to it.
    return {"Example:",       "\t>>> VH##TEXT_VS_HEX 1",      "\t>>> VH##INPUT_HEX 41 54 2b 43 4f 50 53 3f",
            "\t<<< AT+COPS?", "\t<<< +COPS: 0,0,\"I TIM\",7", "\t<<< ",
            "\t<<< OK",       "\t>>> VH##TEXT_VS_HEX 0",      "\t>>> AT+COPS?",
            "\t<<< AT+COPS?", "\t<<< +COPS: 0,0,\"I TIM\",7", "\t<<< ",
            "\t<<< OK"};
}

Lines SynchronousWait(std::string_view code)
{
    // The result code lands in the middle of a sentence that is broken over three lines: "OK or
    // the ERROR" gives "Synchronous wait for the OK or the ERROR Result", continued by "Code, as
    // Response to an AT Command". No empty line is included, so callers append one to keep the gap
    // before the separator.
    return {"Synchronous wait for the " + std::string(code) + " Result", "Code, as Response to an AT Command",
            "sent to the module"};
}

Lines OnOffTitles(std::string_view keyword)
{
    // A string_view cannot be joined to a literal with +, hence the std::string copy.
    // "VH##HEX_VIEW" yields the four titles VH##HEX_VIEW YES, VH##HEX_VIEW 1, VH##HEX_VIEW NO and
    // VH##HEX_VIEW 0, with both spellings of "on" ahead of those of "off".
    const std::string k(keyword);
    return {k + " YES", k + " 1", k + " NO", k + " 0"};
}

// The same server address in every example that opens a socket.
constexpr std::string_view kSocketCommand = "AT#SD=1,1,20510,\"203.0.113.10\"";

Block DtrRaiseDrop()
{
    // Doubles as the template for the RTS command, where each "DTR" is exchanged. That case also
    // edits the entry at index 3, the first description line, by position, so inserting or
    // removing a line above it would make the edit hit the wrong text.
    return {{"VH##DTR_RAISE_ACTIVE", "VH##DTR_DROP_INACTIVE", "",
             "VH Commands that raise active / drop inactive the DTR line;",
             "like a click on the DTR icon of the status bar", ""},
            {}};
}

Block DtrEvents()
{
    // Template for the RTS, CTS and RI event commands as well. Wording placed here has to hold for
    // all four lines, and a "DTR" that should survive in the other texts cannot be written,
    // because ForLine exchanges them all, in the syntax line and the example too.
    return {
        {"VH##DTR_EVENTS",
         "\tVH##DTR_EVENTS <enable>[,<DTR Raise Active Action>[,<DTR Drop Inactive Action>]]",
         "VH Command that enables/disables the management of the events",
         "DTR-RAISE-ACTIVE and DTR-DROP-INACTIVE and, where given,", "sets the action of each event", ""},
        {"Example:", "\t>>> VH##DTR_EVENTS 0", "",
         "\t>>> VH##DTR_EVENTS 1,\"VH##COMMENT >> DTR RAISE ACTIVE\", \"VH##COMMENT >> DTR DROP INACTIVE\""}};
}

Block ShowDtrEvents()
{
    // Also the source of the RTS, CTS and RI variants, through ForLine. With the example list
    // empty, the help of these commands is the same in both modes except for the leading
    // separator.
    return {{"VH##SHOW_DTR_EVENTS", "\tVH##SHOW_DTR_EVENTS", "",
             "VH Command that shows whether the management of the DTR events",
             "is enabled and which actions are defined", ""},
            {}};
}

// Derives the help of another modem line from a DTR text by exchanging the three letters in both
// parts. With "CTS", DTR-RAISE-ACTIVE becomes CTS-RAISE-ACTIVE and <DTR Drop Inactive Action>
// becomes <CTS Drop Inactive Action>. The two members are moved out separately, which is fine
// because the block is a by-value parameter that is not used afterwards.
Block ForLine(Block dtr, std::string_view line)
{
    return {Replaced(std::move(dtr.body), "DTR", line), Replaced(std::move(dtr.examples), "DTR", line)};
}

// Shared by the three upload commands, which differ in the keyword and in how the description
// sentence ends. The optional extra line completes that sentence, for example "and run it" after
// "to the folder  \MOD".
Block KolvaneUpload(std::string_view keyword, std::string_view extraLine)
{
    const std::string k(keyword);
    Lines body = {k, "\t" + k + " \"<FILEPATH>\"", "", "VH Command to upload an Kolvane binary file",
                  "to the folder  \\MOD"};
    // Without this test a command that has no extra line would get a second empty line before its
    // separator. emplace_back is used because the std::string constructor that takes a string_view
    // is explicit, so push_back would not accept the view.
    if (!extraLine.empty())
        body.emplace_back(extraLine);
    // Added after the optional line, never before it, so that the gap stays at the end of the
    // body.
    body.emplace_back("");
    return {body, {}};
}

Block ChangeFile(char file)
{
    // The digit is passed as a character and goes into both the keyword and the file name: '1'
    // gives VH##CHANGE_FILE_1 and ATCommands_Custom1.txt. A number 1 in place of '1' would compile
    // and put a control character into both.
    const std::string keyword = std::string("VH##CHANGE_FILE_") + file;
    return {{keyword, "\t" + keyword + " \"<FILEPATH>\"", "",
             std::string("VH Command to change the file \"ATCommands_Custom") + file + ".txt\" with",
             "the file \"<FILEPATH>\" from your PC", ""},
            {"Example:", "\t>>> " + keyword + " \"C:\\data\\MyFile.txt\""}};
}

Block Placeholder(std::string_view keyword)
{
    const std::string k(keyword);
    return {{k, "\t" + k + " ... ... ...", "", "VH Command to ... .. .. ", ""}, {}};
}

// Maps each printer to its text. In the nested braces the outer pair is the Block, the first inner
// pair its body and the second its examples, where {} means that there are none. One string is one
// printed line, so a comma lost between two literals silently merges two lines, while literals
// split on purpose to fit the source width must stay without one. A new text should close its body
// with an empty string, as its neighbours do.
Block Texts(HelpPrinter printer)
{
    // There is no default label, which lets compilers that check enum switches point out an
    // enumerator without a case.
    switch (printer) {
    // ---- Sequences, loops and flow ----
    case HelpPrinter::RunSeq:
        // Because the index counts from 0, the second example, with index 7, starts at the eighth
        // item of "test root".
        return {{"VH##RUN_SEQ", "\tVH##RUN_SEQ \"root name\"[,<index>]", "",
                 "VH Command that sends/executes one after the other the items",
                 "of the command sequence \"root name\", from the item <index> when given",
                 "(nb: <index> is 0-based)", ""},
                {"Example 1 VH##RUN_SEQ:", "\t>>> VH##RUN_SEQ \"test root\"", "",
                 "Example 2:", "\t>>> VH##RUN_SEQ \"test root\",7"}};
    case HelpPrinter::StopSeq:
        return {{"VH##STOP_SEQ", "\tVH##STOP_SEQ [\"root name\"]", "",
                 "VH Command that stops the sequential sending of a command sequence", ""},
                {}};
    case HelpPrinter::Next:
        // By the rule in this text, VH##NEXT from item i goes to i+1 and VH##NEXT+7 goes to i+8;
        // VH##NEXT+0 would equal plain VH##NEXT. The example shows both forms as the two branches
        // of a VH##IF.
        return {{"VH##NEXT", "\tVH##NEXT[+<index>]", "",
                 "VH Command that moves the flow of the current sequence:", "VH##NEXT to the next item,",
                 "VH##NEXT+<index> to the <index>th item after the next one", "(nb <index> is 0-based) ", ""},
                {"Example VH##NEXT:", "\t>>> VH##IF", "\t    ATCommand:\"AT+CSCS?\"", "\t    Timeout:500",
                 "\t    Prefix:\"+CSCS: \"", "\t    HowManyValues:1", "\t    Condition:\"(V1=\"IRA\")\"",
                 "\t    OnTRUE:\"VH##NEXT\"", "\t    OnFALSE:\"VH##NEXT+7\"",
                 "\t    OnERROR:\"AT+CMEE=2;#BND?\"", "\t    OnTIMEOUT:\"AT+CSCS?\""}};
    case HelpPrinter::WokRunSeq:
        // The last description line runs straight into the closing separator.
        return {{"VH##CHECK_WOK_RUN_SEQ", "VH##UNCHECK_WOK_RUN_SEQ", "",
                 "VH Commands that switch on/off the automatic wait for OK (or ERROR)",
                 "after every AT command sent.", "When you send the AT command AT+ABC to the module you",
                 "effectively send the command VH##WOK AT+ABC"},
                {}};
    case HelpPrinter::If:
        // Both notations take the same nine values in the same order: VH##IIF puts them on one
        // line with ~ between them, VH##IF gives each a labelled line of its own. Square brackets
        // mark the prefix and the last two actions as optional. The examples below carry the same
        // values in both notations, so an edit to one form belongs in the other too.
        return {{"VH##IIF  or  VH##IF",
                 "\tVH##IIF "
                 "\"<ATCommand>\"~<Timeout>~\"[<Prefix>]\"~<HowManyValues>~\"<Condition>\"~\"<OnTRUE>\"~"
                 "\"<OnFALSE>\"~\"[<OnERROR>]\"~\"[<OnTIMEOUT>]\"",
                 "  or", "\tVH##IF", "\tATCommand:\"<ATCommand>\"", "\tTimeout:<Timeout>",
                 "\tPrefix:\"[<Prefix>]\"", "\tHowManyValues:<HowManyValues>", "\tCondition:\"<Condition>\"",
                 "\tOnTRUE:\"<OnTRUE>\"", "\tOnFALSE:\"<OnFALSE>\"", "\tOnERROR:\"[<OnERROR>]\"",
                 "\tOnTIMEOUT:\"[<OnTIMEOUT>]\"", "", "VH Commands that permit you to define an",
                 "\"IF-like\" Conditional Control Structure.",
                 "The condition is defined on the information response to an AT command", ""},
                {"Example VH##IIF:",
                 "\t>>> VH##IIF \"AT+CSCS?\"~2000~\"+CSCS: "
                 "\"~1~\"(V1=\"IRA\")\"~\"AT+CGMM\"~\"AT+CGMR\"~\"AT+CMEE=2;"
                 "#BND?\"~\"AT+CSCS?\"",
                 "", "Example VH##IF:", "\t>>> VH##IF", "\t    ATCommand:\"AT+CSCS?\"", "\t    Timeout:2000",
                 "\t    Prefix:\"+CSCS: \"", "\t    HowManyValues:1", "\t    Condition:\"(V1=\"IRA\")\"",
                 "\t    OnTRUE:\"AT+CGMM\"", "\t    OnFALSE:\"AT+CGMR\"", "\t    OnERROR:\"AT+CMEE=2;#BND?\"",
                 "\t    OnTIMEOUT:\"AT+CSCS?\""}};
    case HelpPrinter::Iterate:
        // In the example Sequence_A and Sequence_B are both "TEST_BLOCK [200ms]", which is what
        // closes the loop, and Sequence_C is "CLOSING_SEQUENCE". The count comes from the variable
        // IterationNbr, set to 10 one line before VH##DO_ITER uses it.
        return {{"VH##DO_ITER  +  VH##ITERATE", "\tVH##DO_ITER <n>, <\"Sequence_A\">",
                 "\tVH##ITERATE <\"Sequence_B\">[,<\"Sequence_C\"> | VH##NEXT]", "",
                 "VH Commands that permit you to define a \"For-like\" iterative loop",
                 "over a range of integer values", ""},
                {"Example: VH##DO_ITER with <\"Sequence_B\"> equal to <\"Sequence_A\">:",
                 "\t[-]STARTING_SEQUENCE", "\t\tVH##SET_ITERATION_VARIABLE IterationNbr 10",
                 "\t\tVH##DO_ITER IterationNbr \"TEST_BLOCK [200ms]\"", "\t[-]TEST_BLOCK [200ms]",
                 "\t\tVH##CLEAR_OUTPUT_SCREEN", "\t\tAT+CGMM", "\t\tAT+CGMR", "\t\tAT+CGSN",
                 "\t\tVH##ITERATE \"TEST_BLOCK [200ms]\",\"CLOSING_SEQUENCE\"", "\t[-]CLOSING_SEQUENCE",
                 "\t\tAT+COPS?", "\t\tAT#SHDN"}};
    case HelpPrinter::SetIterationVariable:
        return {{"VH##SET_ITERATION_VARIABLE", "\tVH##SET_ITERATION_VARIABLE <identifier> <n>", "",
                 "VH Command that binds the value <n> to <identifier>, an Iteration Variable;",
                 "it is possible to set up to 10 Iteration Variables",
                 "so that a program can set the number of iterations of a loop", ""},
                IterationVariableExamples()};
    case HelpPrinter::ListIterationVariables:
        return {{"VH##LIST_ITERATION_VARIABLES", "",
                 "VH Command that shows the current Iteration Variables with their values", ""},
                IterationVariableExamples()};
    case HelpPrinter::ClearIterationVariables:
        return {{"VH##CLEAR_ITERATION_VARIABLES", "",
                 "VH Command that clears the list of Iteration Variables", ""},
                IterationVariableExamples()};
    case HelpPrinter::Loop:
        // Unlike the iterating pair, this one takes no count. The example again names "TEST_BLOCK
        // [250ms]" both as the start and as the target of VH##ENDLOOP.
        return {{"VH##DO_LOOP  +  VH##ENDLOOP", "\tVH##DO_LOOP <\"Sequence_A\">",
                 "\tVH##ENDLOOP [<\"Sequence_B\">]", "",
                 "VH##DO_LOOP starts the execution of an Unconditional Loop. ",
                 "VH##ENDLOOP defines a bound for the flow of an Unconditional Loop. ",
                 "You can stop an Unconditional Loop by pushing the button [Stop Loop]", ""},
                {"Example: VH##DO_LOOP with <\"Sequence_B\"> equal to <\"Sequence_A\">:",
                 "\t[-] STARTING_SEQUENCE", "\t\tVH##DO_LOOP \"TEST_BLOCK [250ms]\"",
                 "\t[-] TEST_BLOCK [250ms]", "\t\tVH##CLEAR_OUTPUT_SCREEN", "\t\tAT+CGMM", "\t\tAT+CGMR",
                 "\t\tAT+CGSN", "\t\tVH##ENDLOOP\t\"TEST_BLOCK [250ms]\""}};
    case HelpPrinter::StopLoop:
        return {{"VH##STOP_LOOP", "\tVH##STOP_LOOP[+<index>]", "", "VH Command that stops any loop", ""}, {}};
    case HelpPrinter::SetParameter:
        return {{"VH##SET_PARAMETER", "\tVH##SET_PARAMETER <identifier> <stringvalue>", "",
                 "VH Command that binds <stringvalue> to <identifier>, a Parameter;",
                 "it is possible to set up to 10 Parameters",
                 "This association permits you to pass string values as paramenters", "to a sequence", ""},
                ParameterExamples()};
    case HelpPrinter::ListParameters:
        return {{"VH##LIST_PARAMETERS", "",
                 "VH Command that shows the current Parameters with their string values", ""},
                ParameterExamples()};
    case HelpPrinter::ClearParametersSet:
        return {{"VH##CLEAR_PARAMETERS_SET", "", "VH Command that clears the list of the sequence Parameters",
                 ""},
                ParameterExamples()};
    case HelpPrinter::Sleep:
        return {{"VH##SLEEP", "\tVH##SLEEP <n>", "", "VH Command that suspends the flow for <n> milliseconds",
                 ""},
                {}};
    case HelpPrinter::SleepFixed:
        return {{"VH##SLEEP_1000", "VH##SLEEP_3000", "",
                 "VH Commands that suspend the flow for 1000 or 3000 milliseconds", ""},
                {}};
    // The fixed pause of 1800000 milliseconds is 30 minutes.
    case HelpPrinter::SleepAndRunSeq:
        return {{"VH##SLEEP_AND_RUN_SEQ", "\tVH##SLEEP_AND_RUN_SEQ \"root name\"", "",
                 "VH Command that suspends the flow for 1800000 milliseconds,",
                 "then starts the command sequence \"root name\"", ""},
                {}};
    case HelpPrinter::Myt:
        return {{"VH##SET_MYT", "VH##SHOW_MYT", "", "VH Commands that set and show the variable [MyT]", ""},
                {}};
    case HelpPrinter::Comment:
        return {{"VH##COMMENT", "\tVH##COMMENT <Comment>", "",
                 "VH Command that puts a comment into the main output window",
                 "of the \"AT Terminal\" dialog, and into the log", ""},
                {}};
    case HelpPrinter::Stopwatch:
        return {{"VH##ACTIVE_STOPWATCH", "VH##DEACTIVE_STOPWATCH", "",
                 "VH Commands that activate and deactivate a stopwatch", ""},
                {}};
    case HelpPrinter::ClearScreen:
        return {{"VH##CLEAR_OUTPUT_SCREEN", "", "VH Command that clears the main output window", ""}, {}};
    case HelpPrinter::ListRoots:
        return {{"VH##LIST_ROOTS", "", "VH Command that lists the sequence names", ""}, {}};
    case HelpPrinter::ListItems:
        return {{"VH##LIST_ITEMS", "", "VH Command that lists the sequence items", ""}, {}};

    // ---- Waits, conditions and result values ----
    case HelpPrinter::WaitForOk:
        // The inner call adds the closing empty line to the shared sentence, and the outer one
        // puts the syntax of both notations in front. The empty string that ends the syntax list
        // is the gap between syntax and description.
        return {Joined({"VH##WAIT_FOR_OK  or  VH##WAIT_4_OK",
                        "\tVH##WAIT_FOR_OK \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"[<OnTIMEOUT>]\"", "  or",
                        "\tVH##WAIT_4_OK", "\tATCommand:\"<ATCommand>\"", "\tTimeout:<Timeout>",
                        "\tOnOK:\"<OnOK>\"", "\tOnTimeout:\"[<OnTIMEOUT>]\"", ""},
                       Joined(SynchronousWait("OK"), {""})),
                {"Example: VH##WAIT_FOR_OK",
                 "\t>>> VH##WAIT_FOR_OK \"AT+ COPS=?\"~120000~\"VH##COMMENT OK arrived on "
                 "time\"~\"VH##COMMENT OK "
                 "didn\x92t arrive on time\"",
                 "", "Example: VH##WAIT_4_OK", "\t>>> VH##WAIT_4_OK", "\t    ATCommand:\"AT+ COPS=?\"",
                 "\t    Timeout:120000", "\t    OnOK:\"VH##COMMENT OK arrived on time\"",
                 "\t    OnTimeout:\"VH##COMMENT OK didn\x92t arrive on time\""}};
    // The braces give the local string its own scope; without them the later case labels would
    // jump past its initialisation, which C++ rejects. The command is copied into a std::string so
    // that it can be joined into both example notations.
    case HelpPrinter::WaitForConnect: {
        const std::string command(kSocketCommand);
        return {
            Joined({"VH##WAIT_FOR_CONNECT  or  VH##WAIT_4_CONNECT",
                    "\tVH##WAIT_FOR_CONNECT \"<ATCommand>\"~<Timeout>~\"<OnCONNECT>\"~\"[<OnTIMEOUT>]\"",
                    "  or", "\tVH##WAIT_4_CONNECT", "\tATCommand:\"<ATCommand>\"", "\tTimeout:<Timeout>",
                    "\tOnCONNECT:\"<OnCONNECT>\"", "\tOnTimeout:\"[<OnTIMEOUT>]\"", ""},
                   Joined(SynchronousWait("CONNECT"), {""})),
            {"Example: VH##WAIT_FOR_CONNECT",
             "\t>>> VH##WAIT_FOR_CONNECT \"" + command +
                 "\"~10000~\"VH##COMMENT CONNECT arrived on time\"~\"VH##COMMENT CONNECT didn\x92t arrive on "
                 "time\"",
             "", "Example: VH##WAIT_4_CONNECT", "\t>>> VH##WAIT_4_CONNECT",
             "\t    ATCommand:\"" + command + "\"", "\t    Timeout:10000",
             "\t    OnCONNECT:\"VH##COMMENT CONNECT arrived on time\"",
             "\t    OnTimeout:\"VH##COMMENT CONNECT didn\x92t arrive on time\""}};
    }
    case HelpPrinter::WaitOkError:
        return {
            Joined(
                {"VH##WAIT_OK_ERROR",
                 "\tVH##WAIT_OK_ERROR \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"<OnERROR>\"~\"[<OnTIMEOUT>]\"",
                 ""},
                Joined(SynchronousWait("OK or the ERROR"), {""})),
            // Two empty lines before the closing separator: the second comes with every examples block.
            {"Example: VH##WAIT_OK_ERROR",
             "\t>>> VH##WAIT_OK_ERROR \"AT+COPS=?\"~120000~\"VH##COMMENT OK arrived on time\"~\"VH##COMMENT "
             "ERROR arrived on time\"~\"VH##COMMENT OK didn\x92t arrive on time\"",
             ""}};
    case HelpPrinter::Wok:
        return {{"VH##WOK", "\tVH##WOK \"<ATCommand>\"", "",
                 "VH Command: synchronous wait for the OK Result Code,",
                 "as Response to an AT Command sent to the module", ""},
                {"Example: VH##WOK", "\t>>> VH##WOK \"ATCOPS=?\""}};
    case HelpPrinter::WokTimeout:
        return {{"VH##SET_WOK_TIMEOUT", "VH##GET_WOK_TIMEOUT", "",
                 "VH Commands that set and show the default timeout of WOK", ""},
                {}};
    case HelpPrinter::Wconnect:
        return {{"VH##WCONNECT", "", "VH Command: synchronous wait for the CONNECT Result Code,",
                 "as Response to an AT Command sent to the module", ""},
                {"Example: VH##WCONNECT", "\t>>> VH##WCONNECT \"" + std::string(kSocketCommand) + "\""}};
    case HelpPrinter::WconnectTimeout:
        return {{"VH##SET_WCONNECT_TIMEOUT", "VH##GET_WCONNECT_TIMEOUT", "",
                 "VH Commands that set and show the default timeout of WCONNECT", ""},
                {}};
    case HelpPrinter::Wprompt:
        // The prompt example reuses the common socket command and appends three further arguments
        // after the quoted address, so changing the shared constant changes this line as well as
        // the CONNECT examples.
        return {
            {"VH##WPROMPT", "", "VH Command: synchronous wait for the prompt,",
             "as Response to an AT Command sent to the module", ""},
            {"Example: VH##WPROMPT", "\t>>> VH##WPROMPT \"" + std::string(kSocketCommand) + ",0,30510,1\""}};
    case HelpPrinter::WechoString:
        return {{"VH##WECHOSTRING", "", "VH Command: synchronous wait for the echo",
                 "of a string sent to the module", ""},
                {"Example: VH##WECHOSTRING", "\t>>> VH##WECHOSTRING \"TEST STRING\""}};
    case HelpPrinter::WaitForUrc:
        // Three pieces make up the body: syntax, the open sentence from UrcDescriptionHead, and
        // its continuation with the final empty line. The stated limit of 12 URCs is also the
        // number of slots listed in the help of VH##LIST_WAITED_URC.
        return {Joined({"VH##WAIT_FOR_URC  or  VH##WAIT_4_URC",
                        "\tVH##WAIT_FOR_URC \"<URC>\"~<Timeout>~\"<OnURC>\"~\"[<OnTimeout>]\"", "  or",
                        "\tVH##WAIT_4_URC", "\tURC:\"<URC>\"", "\tTimeout:<Timeout>", "\tOnURC:\"<OnURC>\"",
                        "\tOnTimeout:\"[<OnTimeout>]\"", ""},
                       Joined(UrcDescriptionHead(),
                              {"based on the asynchronous wait for up to 12 URCs. ",
                               "Once arrived an URC, it is deleted from the list of expected URCs", ""})),
                UrcExamples()};
    case HelpPrinter::WaitAndCountForUrc:
        // The examples are those of the plain wait with the keyword exchanged. Two passes are
        // needed since FOR and 4 are different spellings, and each pass changes a heading and a
        // command line. Their order does not matter, as neither replacement contains the text that
        // the other pass looks for.
        return {Joined(Joined({"VH##WAIT&COUNT_FOR_URC  or  VH##WAIT&COUNT_4_URC", ""}, UrcDescriptionHead()),
                       {"based on the asynchronous wait for up to 12 URCs, recording",
                        "the number of occurrences of each URC. ",
                        "Once arrived an URC, ir is not deleted from the list of expected URCs",
                        "and the its counter of occurrences is incremented by 1", ""}),
                Replaced(Replaced(UrcExamples(), "VH##WAIT_FOR_URC", "VH##WAIT&COUNT_FOR_URC"),
                         "VH##WAIT_4_URC", "VH##WAIT&COUNT_4_URC")};
    case HelpPrinter::ListWaitedUrc: {
        // Byte 0xA7 is the section sign in Windows-1252, so this list too is single-byte text. The
        // three filled slots are written out; the loop below supplies the empty ones.
        Lines examples = {"Example: listing waited URCs",
                          "\t>>> VH##LIST_WAITED_URC",
                          "\t<<< \xA7\xA7\xA7\xA7\xA7\xA7 Waited URCs:",
                          "\t<<< URC #1: \"+ CMTI: \"ME\"\" (+) (0) (1)",
                          "\t<<< URC #2: \"#DTMFEV:\" (-) (0) (0)",
                          "\t<<< URC #3: \"+ CMTI: \" (+) (0) (1)"};
        // One character per slot, #4 to #C, makes nine lines and brings the list to twelve, with
        // A, B and C as the tenth to twelfth. The string_view matters: looping over the literal
        // itself would also visit its terminating zero and add a thirteenth line.
        for (char slot : std::string_view("456789ABC"))
            examples.push_back(std::string("\t<<< URC #") + slot + ":");
        return {{"VH##LIST_WAITED_URC", "", "VH Command that lists all the URCs of which PEMRO",
                 "is waiting for, with additional information", ""},
                examples};
    }
    case HelpPrinter::StopWaitingForUrc:
        return {{"VH##STOPWAITING_FOR_URC", "\tVH##STOPWAITING_FOR_URC <URC> | #n | ALL", "",
                 "VH Command that deletes an URC (or all URCs)", "from the URC Waiting List", ""},
                {}};
    case HelpPrinter::ZeroCounterForUrc:
        return {{"VH##ZEROCOUNTER_FOR_URC", "\tVH##ZEROCOUNTER_FOR_URC <URC> | #n | ALL", "",
                 "VH Command that resets the counter of occurrences",
                 "of an URC(of all URCs) of the URC Waiting List", ""},
                {}};
    case HelpPrinter::GetResultValues:
        // The two examples send the same command and get the same answer, differing only in the
        // prefix argument. Without it the first stored value is "+COPS: 0"; with "+COPS: " given
        // it is "0". The nested joins print heading and answer, then the explanation with the
        // second heading, then the answer once more with its own explanation.
        return {{"VH##GET_RESULT_VALUES", "\tVH##GET_RESULT_VALUES \"<full AT Command>\"[,\"<full prefix>\"]",
                 "", "\tVH Command that sends the AT Command \"<full AT Command>\"",
                 "\tand stores the Result Values, split at the commas;",
                 "\tin the second form \"<full prefix>\" is taken as the prefix of the Result Values.",
                 "\tThe Result Values are read back through VH##LAST_RESULT_VALUES and VH##LRV", ""},
                Joined(Joined(Joined({"Example 1: VH##GET_RESULT_VALUES",
                                      "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\""},
                                     CopsAnswer()),
                              {"\t--- It sends to the module the command \"ATCOPS=?\"",
                               "\t--- and stores the Result Values along with the prefix",
                               "\t--- \"+COPS: 0\", \"0\", \"I TIM\", \"0\"", "",
                               "Example 2: VH##GET_RESULT_VALUES",
                               "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\",\"+COPS: \""}),
                       Joined(CopsAnswer(), {"\t--- It sends to the module the command \"ATCOPS=?\"",
                                             "\t--- and stores the Result Values without the prefix",
                                             "\t--- \"0\", \"0\", \"I TIM\", \"0\""}))};
    case HelpPrinter::LastResultValues:
        // Uses the form with a prefix, which is why #0 is shown as a bare 0. The numbering starts
        // at 0, so the four values run from #0 to #3 and I TIM is #2.
        return {{"VH##LAST_RESULT_VALUES", "\tVH Command that shows all the Result Values returned by the",
                 "\tlast AT Command sent through VH##GET_RESULT_VALUES", ""},
                Joined(Joined({"Example: VH##LAST_RESULT_VALUES",
                               "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\",\"+COPS: \""},
                              CopsAnswer()),
                       {"\t>>> VH##LAST_RESULT_VALUES", "\t<<< #0 = 0", "\t<<< #1 = 0", "\t<<< #2 = I TIM",
                        "\t<<< #3 = 0"})};
    case HelpPrinter::Lrv:
        // The index is the number shown by VH##LAST_RESULT_VALUES. For the answer printed here,
        // VH##LRV[0] is 0, and that is why AT+COPS=VH##LRV[0] is echoed as AT+COPS=0.
        return {{"VH##LRV", "\tVH##LRV[<index>]", "\tVH##LRV[<index>] is the <index>th value",
                 "\tfrom the list of all the Result Values returned by the ",
                 "\tlast AT Command sent through VH##GET_RESULT_VALUES", ""},
                Joined(Joined({"Example: VH##LRV", "\t>>> VH##GET_RESULT_VALUES \"ATCOPS=?\",\"+COPS: \""},
                              CopsAnswer()),
                       {"\t>>> AT+COPS=VH##LRV[0]", "\t<<< AT+COPS=0", "\t<<< OK"})};
    case HelpPrinter::Bnd:
        return {{"VH##BND_GET_LTE_BANDS", "VH##BND_SET_LTE_BANDS", "\tVH##BND_SET_LTE_BANDS B1, B5, B9, B12",
                 "", "VH Commands to get / set the current LTE Bands",
                 "LTE Bands are referred to as B1, B2, ..., Bn", ""},
                {}};

    // ---- Connection, port and view settings ----
    case HelpPrinter::Connect:
        return {{"VH##CONNECT", "", "VH Command that starts a connection",
                 "with the current connection settings", ""},
                {}};
    case HelpPrinter::Disconnect:
        return {{"VH##DISCONNECT", "", "VH Command that stops the current connection", ""}, {}};
    case HelpPrinter::ChangeCom:
        return {{"VH##CHANGE_COM", "\tVH##CHANGE_COM <COM#>", "",
                 "VH Command that closes the connection on the current COM port",
                 "and opens one on the COM port <COM#>, keeping the connection settings", ""},
                {}};
    case HelpPrinter::RefreshCom:
        return {{"VH##REFRESH_COM", "\tVH##REFRESH_COM", "",
                 "VH Command that closes the connection and opens it",
                 "again on the same COM port, keeping every setting", ""},
                {}};
    // Makes one title line per baud rate, from 110 to 921600 in rising order, so supporting
    // another rate in the help takes one more entry in the list. The description starts with an
    // empty line because the loop leaves no gap after the last title.
    case HelpPrinter::ReconnectAt: {
        Lines body;
        for (std::string_view speed : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                                       "28800", "38400", "57600", "115200", "230400", "460800", "921600"})
            body.push_back("VH##RECONNECT_AT " + std::string(speed));
        return {Joined(body, {"", "VH Commands that close the current connection",
                              "and open a new one at another baud rate", ""}),
                {}};
    }
    case HelpPrinter::Logging:
        return {{"VH##START_LOGGING", "VH##STOP_LOGGING", "",
                 "VH Commands that start and stop the logging of the current connection", ""},
                {}};
    case HelpPrinter::TextVsHex:
        // OnOffTitles ends directly with the last title, so the description list has to begin with
        // an empty string; the other on/off commands below follow the same pattern.
        return {
            Joined(OnOffTitles("VH##TEXT_VS_HEX"), {"", "VH Commands that switch the input mode between",
                                                    "'standard textual mode' and 'hexadecimal mode'", ""}),
            TextVsHexExamples()};
    case HelpPrinter::InputHex:
        // Shows the session of VH##TEXT_VS_HEX with YES and NO in place of 1 and 0, which that
        // command's titles list as equal spellings. The digit is part of the search text, so the
        // two mode lines can be told apart and the VH##INPUT_HEX line is left alone.
        return {{"VH##INPUT_HEX", "\tVH##INPUT_HEX xy zw vw ...", "  or", "\tVH##INPUT_HEX xyzwvw...", "",
                 "VH Command that enters and executes a command line written in hexadecimal",
                 "NB: command line in hexadecimal format is required", ""},
                Replaced(Replaced(TextVsHexExamples(), "VH##TEXT_VS_HEX 1", "VH##TEXT_VS_HEX YES"),
                         "VH##TEXT_VS_HEX 0", "VH##TEXT_VS_HEX NO")};
    case HelpPrinter::HexView:
        return {Joined(OnOffTitles("VH##HEX_VIEW"),
                       {"", "VH Commands that switch on/off the hexadecimal representation",
                        "in the \"Hex\" tab, like the check box \"Hex View\"", ""}),
                {}};
    case HelpPrinter::TimeStamp:
        return {Joined(OnOffTitles("VH##TIME_STAMP"),
                       {"", "VH Commands that show/hide the time stamps of the commands sent",
                        "and of the responses in the \"Text\" tab, like the check box \"Time Stamp\"", ""}),
                {}};
    case HelpPrinter::LocalEcho:
        return {Joined(OnOffTitles("VH##LOCAL_ECHO"),
                       {"", "VH Commands that show/hide a local echo of the AT commands sent,",
                        "like the check box \"Local Echo\"", ""}),
                {}};
    case HelpPrinter::LocalEchoTimeStamp:
        return {Joined(OnOffTitles("VH##LOCAL_ECHO_TIME_STAMP"),
                       {"", "VH Commands that show/hide the time stamp of the local echo",
                        "in the \"Text\" tab, like the check box \"Loc Echo TS\"", ""}),
                {}};
    case HelpPrinter::ShowAllAtCmd:
        return {{"VH##SHOW_ALL_AT_CMD", "VH##HIDE_ALL_AT_CMD", "",
                 "VH Commands that show/hide all the AT commands sent by the minor dialogs", ""},
                {}};
    case HelpPrinter::ShowAlwaysMainDlg:
        return {{"VH##SHOW_ALWAYS_MAIN_DLG", "VH##DONT_SHOW_ALWAYS_MAIN_DLG", "",
                 "VH Commands that Show Always / Don't Show Always", "the Main Dialog", ""},
                {}};

    // ---- Modem lines ----
    case HelpPrinter::DtrRaiseDrop:
        return DtrRaiseDrop();
    case HelpPrinter::RtsRaiseDrop: {
        // The substitution runs first and keeps the number and order of the lines, so index 3
        // still is the first description line, the one that ends in "the RTS line;". Removing its
        // last character is correct only as long as the DTR template has the semicolon there.
        Block rts = ForLine(DtrRaiseDrop(), "RTS");
        rts.body[3].pop_back(); // the RTS text has no ";" there
        return rts;
    }
    case HelpPrinter::DtrEvents:
        return DtrEvents();
    case HelpPrinter::RtsEvents:
        return ForLine(DtrEvents(), "RTS");
    case HelpPrinter::CtsEvents:
        return ForLine(DtrEvents(), "CTS");
    case HelpPrinter::RiEvents:
        return ForLine(DtrEvents(), "RI");
    case HelpPrinter::ShowDtrEvents:
        return ShowDtrEvents();
    case HelpPrinter::ShowRtsEvents:
        return ForLine(ShowDtrEvents(), "RTS");
    case HelpPrinter::ShowCtsEvents:
        return ForLine(ShowDtrEvents(), "CTS");
    case HelpPrinter::ShowRiEvents:
        return ForLine(ShowDtrEvents(), "RI");
    case HelpPrinter::DtrLowDtrHigh:
        break; // writes nothing

    // ---- Files and module applications ----
    case HelpPrinter::UploadFile:
        // Backslashes are doubled only in the source; the reader of the help sees
        // C:\data\MyFile.txt.
        return {{"VH##UPLOAD_FILE", "\tVH##UPLOAD_FILE \"<FILEPATH>\",\"<FOLDERPATH>\"", "",
                 "VH Command that uploads the file \"<FILEPATH>\" from the PC",
                 "into the folder \"<FOLDERPATH>\" of the module's file system", ""},
                {"Example:", "\t>>> VH##UPLOAD_FILE \"C:\\data\\MyFile.txt\",\"/MOD\""}};
    case HelpPrinter::DownloadFile:
        return {{"VH##DOWNLOAD_FILE", "\tVH##DOWNLOAD_FILE \"<FILEPATH>\",\"<FOLDERPATH>\"", "",
                 "VH Command that copies the file \"<FILEPATH>\" of the module's file system",
                 "into the folder \"<FOLDERPATH>\" of the PC", ""},
                {"Example:", "\t>>> VH##DOWNLOAD_FILE \"C:\\data\\MyFile.txt\",\"/MOD\""}};
    case HelpPrinter::KolvaneUpload:
        return KolvaneUpload("VH##KOLVANE_UPLOAD", "");
    case HelpPrinter::KolvaneUploadRun:
        return KolvaneUpload("VH##KOLVANE_UPLOAD_RUN", "and run it");
    case HelpPrinter::KolvaneUploadClose:
        return KolvaneUpload("VH##KOLVANE_UPLOAD_CLOSE", "and close PEMRO");
    case HelpPrinter::KolvaneDownload:
        return {{"VH##KOLVANE_DOWNLOAD", "\tVH##KOLVANE_DOWNLOAD \".........\"", "",
                 "VH Command to download an Kolvane binary file", ""},
                {}};
    case HelpPrinter::ChangeFile0:
        return ChangeFile('0');
    case HelpPrinter::ChangeFile1:
        return ChangeFile('1');
    case HelpPrinter::ChangeFile2:
        return ChangeFile('2');
    case HelpPrinter::ChangeAllFiles:
        return {{"VH##CHANGE_ALL_FILES", "\tVH##CHANGE_ALL_FILES \"<FOLDER_PATH>\"", "",
                 "VH Command to change the files", "- ATCommands_Custom0.txt\"", "- ATCommands_Custom1.txt\"",
                 "- ATCommands_Custom2.txt\"",
                 "with the files of the same names in the folder \"<FOLDER_PATH>\".",
                 "If any file is missing, the command will fail.", ""},
                {"Example:", "\t>>> VH##CHANGE_ALL_FILES \"C:\\data\\MyFolder\""}};

    // ---- Program, command list and unfinished texts ----
    case HelpPrinter::RestartPemro:
        return {{"VH##RESTART_PEMRO", "", "VH Command that lets you", "1. close the connection,",
                 "2. quit the current PEMRO session;", "3. open another PEMRO session and",
                 "4. reconnect again the module,", "   without changing Connection properties", ""},
                {}};
    case HelpPrinter::RunPemro:
        return {{"VH##RUN_PEMRO", "", "VH Command that starts another instance of PEMRO",
                 "without connecting it to a module", ""},
                {}};
    case HelpPrinter::Clac:
        return Placeholder("VH##CLAC");
    case HelpPrinter::ClacHelp:
        return Placeholder("VH##CLAC_HELP");
    case HelpPrinter::InitForKvclient:
        return Placeholder("VH##INIT_FOR_KVCLIENT");
    }
    // Reached by the one case that breaks and by a value outside the enumeration. The empty Block
    // would still be printed as a separator and an empty line, which is why PrintCommandHelp turns
    // the first of these away before it calls Texts.
    return {};
}

// The line ending is added here and nowhere else, so the entries of a Block must not carry their
// own. An empty view writes just the ending, which is how gaps are made, and the last line of a
// text is terminated like the others.
void AppendLine(std::string& text, std::string_view line)
{
    text += line;
    text += "\r\n";
}

} // namespace

// Returns the whole help text, or no value for the one printer that has nothing to write, so a
// caller has to test the result before using it. The flag does more than its name says: besides
// the leading separator it also switches the examples on. VH##CLEAR_OUTPUT_SCREEN, with four body
// lines and no examples, gives six lines without the flag and seven with it.
std::optional<std::string> PrintCommandHelp(HelpPrinter printer, bool withSeparator)
{
    if (printer == HelpPrinter::DtrLowDtrHigh)
        return std::nullopt;
    // Both parts are built even when the examples will not be printed, so the flag affects the
    // layout and not what Texts returns.
    const Block block = Texts(printer);
    std::string text;
    if (withSeparator)
        AppendLine(text, kSeparator);
    for (const std::string& line : block.body)
        AppendLine(text, line);
    // Written in both modes, so the short form too ends with a rule and an empty line and can be
    // followed directly by other output.
    AppendLine(text, kSeparator);
    AppendLine(text, "");
    // Testing for an empty list avoids a second separator with nothing above it for commands that
    // have no examples.
    if (withSeparator && !block.examples.empty()) {
        for (const std::string& line : block.examples)
            AppendLine(text, line);
        // This supplies the gap that the example lists leave out. A list that already ends in an
        // empty line, as that of VH##WAIT_OK_ERROR does, therefore shows two.
        AppendLine(text, "");
        AppendLine(text, kSeparator);
        AppendLine(text, "");
    }
    return text;
}

} // namespace pemro::script
