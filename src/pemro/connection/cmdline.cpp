/*
 * Reads up to seven program arguments into CommandLineValues and builds the usage and
 * allowed-values boxes. The argument count picks the reading: port and baud rate come first, the
 * settings follow by position, and the last argument may be an action word or a keyword such as
 * PARITY:EVEN. Words are compared as upper-case copies, while port and baud rate are stored as
 * typed. From the third argument on, a word that does not fit its place is dropped without a
 * message. A lone help switch or more than seven arguments shows the boxes and ends the run.
 */
#include "pemro/connection/cmdline.h"

#include <array>
#include <span>
#include <string_view>

#include "hoz/support/text.h"

namespace pemro {

namespace {

using Member = int CommandLineValues::*;

struct Keyword {
    std::string_view word;
    Member member;
    int code;
};

constexpr Member kParity = &CommandLineValues::PARITY;
constexpr Member kDataBits = &CommandLineValues::DATABITS;
constexpr Member kStopBits = &CommandLineValues::STOPBITS;
constexpr Member kFlowControl = &CommandLineValues::FLOWCONTROL;

// The codes of a setting stay below its "not given" value: parity uses 0 to 4, and 5 means not
// given. A new code has to move that constant too.
constexpr std::array<Keyword, 12> kKeywords = {{
    {"PARITY:NONE", kParity, 0},
    {"PARITY:EVEN", kParity, 1},
    {"PARITY:ODD", kParity, 2},
    {"PARITY:MARK", kParity, 3},
    {"PARITY:SPACE", kParity, 4},
    {"DATABITS:8", kDataBits, 0},
    {"DATABITS:7", kDataBits, 1},
    {"STOPBITS:1", kStopBits, 0},
    {"STOPBITS:2", kStopBits, 1},
    {"FLOWCONTROL:OFF", kFlowControl, 0},
    {"FLOWCONTROL:MANUAL", kFlowControl, 1},
    {"FLOWCONTROL:HW", kFlowControl, 2},
}};

// The first six are the ones the seven-argument form takes whole before it looks for a server port.
constexpr std::array<std::string_view, 7> kActionWords = {
    "CONNECT",       "CONNECT_AUTORUN_SEQ", "CONNECT_AUTORUN_SEQ_AND_CLOSE", "CONNECT_NO_AT",
    "CONN_TL_NO_AT", "CONN_TR_NO_AT",       "CONNECT_NO_AT_AUTORUN_SEQ",
};

constexpr std::string_view kServerPort = "/SERVERPORT:";

bool IsActionWord(const std::string& upper, std::size_t count = kActionWords.size())
{
    for (std::size_t i = 0; i < count; ++i) {
        if (upper == kActionWords[i])
            return true;
    }
    return false;
}

// Sets the value of a whole keyword whose setting is one of `allowed`; false when there is none.
bool SetKeyword(const std::string& upper, CommandLineValues& values, std::span<const Member> allowed)
{
    for (const Keyword& keyword : kKeywords) {
        if (upper != keyword.word)
            continue;
        for (Member member : allowed) {
            if (member == keyword.member) {
                values.*member = keyword.code;
                return true;
            }
        }
    }
    return false;
}

bool SetAnyKeyword(const std::string& upper, CommandLineValues& values)
{
    constexpr Member all[] = {kParity, kDataBits, kStopBits, kFlowControl};
    return SetKeyword(upper, values, all);
}

// Sets the member when the argument is its keyword; otherwise the setting is not given.
void SetPositional(const std::string& upper, CommandLineValues& values, Member member, int notGiven)
{
    // Reset first, so that a word for another setting leaves this one not given: DATABITS:7 in the
    // parity place gives PARITY 5 and does not touch DATABITS.
    values.*member = notGiven;
    (void)SetKeyword(upper, values, std::span<const Member>(&member, 1));
}

// The third of three arguments: an action word as its prefix, possibly followed by the server port.
void ReadThirdOfThree(const std::string& upper, CommandLineValues& values)
{
    // The first match wins, so longer words stand before the words they begin with; with CONNECT
    // in front, CONNECT_NO_AT would be stored as CONNECT. Text after the prefix that is not a
    // server port is ignored.
    constexpr std::array<std::string_view, 7> prefixes = {
        "CONNECT_AUTORUN_SEQ_AND_CLOSE",
        "CONNECT_NO_AT_AUTORUN_SEQ",
        "CONNECT_AUTORUN_SEQ",
        "CONNECT_NO_AT",
        "CONN_TL_NO_AT",
        "CONN_TR_NO_AT",
        "CONNECT",
    };
    const std::string_view text = upper;
    for (std::string_view prefix : prefixes) {
        if (!text.starts_with(prefix))
            continue;
        // CONNECT_NO_AT/SERVERPORT:5000 gives the action CONNECT_NO_AT and, after 13 + 12
        // characters, the port text "5000".
        values.ACTION = prefix;
        // The closing action ends the run on its own; it never serves a port.
        if (prefix != prefixes[0] && text.substr(prefix.size()).starts_with(kServerPort))
            values.serverPort = text.substr(prefix.size() + kServerPort.size());
        return;
    }
    (void)SetAnyKeyword(upper, values);
}

// The last of seven arguments: an action word, or one of the three plain-AT actions with a server port.
void ReadSeventh(const std::string& upper, CommandLineValues& values)
{
    // The count of 6 leaves out the last word, CONNECT_NO_AT_AUTORUN_SEQ, which is compared by its
    // index further down. Reordering kActionWords would change both tests.
    if (IsActionWord(upper, 6)) {
        values.ACTION = upper;
        return;
    }
    const std::string_view text = upper;
    for (std::string_view action : {"CONNECT_NO_AT", "CONN_TL_NO_AT", "CONN_TR_NO_AT"}) {
        // CONNECT/SERVERPORT:5000 matches nothing here, although the three-argument form takes it.
        if (text.starts_with(action) && text.substr(action.size()).starts_with(kServerPort)) {
            values.ACTION = action;
            values.serverPort = text.substr(action.size() + kServerPort.size());
            return;
        }
    }
    if (upper == kActionWords[6])
        values.ACTION = upper;
}

void ShowUsageAndRanges(INotice& notice, bool tooMany, const PortListSource& ports)
{
    ShowCommandLineHelp(notice, tooMany);
    ShowAllowedValues(notice, ports);
}

} // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& args, CommandLineValues& values,
                                   INotice& notice, const PortListSource& ports)
{
    const std::size_t count = args.size();
    if (count == 0)
        return CommandLineResult::GoOn;
    if (count >= 8) {
        values.commandLine = false;
        ShowUsageAndRanges(notice, true, ports);
        return CommandLineResult::End;
    }

    std::vector<std::string> upper;
    upper.reserve(count);
    for (const std::string& arg : args)
        upper.push_back(hoz::UpperAscii(arg));
    values.commandLine = true;

    if (count == 1) {
        const std::string& word = upper[0];
        // A help switch counts only as the sole argument; with more arguments the same word is
        // taken as the port.
        if (word == "\\H" || word == "\\HELP" || word == "\\?") {
            ShowUsageAndRanges(notice, false, ports);
            return CommandLineResult::End;
        }
        if (IsActionWord(word))
            values.ACTION = word;
        else if (!SetAnyKeyword(word, values))
            values.COMPORT = args[0];
        // Set for an action or a keyword too, so one argument always fixes the baud rate. With two
        // arguments BAUDRATE is left alone when the second is an action or keyword.
        values.BAUDRATE = "115200";
        return CommandLineResult::GoOn;
    }

    values.COMPORT = args[0];
    if (count == 2) {
        if (IsActionWord(upper[1]))
            values.ACTION = upper[1];
        else if (!SetAnyKeyword(upper[1], values))
            values.BAUDRATE = args[1];
        return CommandLineResult::GoOn;
    }

    values.BAUDRATE = args[1];
    // Unlike the longer forms, this one resets no settings: whatever the third argument does not
    // set keeps the value it came in with.
    if (count == 3) {
        ReadThirdOfThree(upper[2], values);
        return CommandLineResult::GoOn;
    }
    if (count == 7) {
        SetPositional(upper[2], values, kParity, kParityNotGiven);
        SetPositional(upper[3], values, kDataBits, kDataBitsNotGiven);
        SetPositional(upper[4], values, kStopBits, kStopBitsNotGiven);
        SetPositional(upper[5], values, kFlowControl, kFlowControlNotGiven);
        ReadSeventh(upper[6], values);
        return CommandLineResult::GoOn;
    }

    // Four to six arguments: the positional settings up to the last, which is an action word or the
    // keyword of a setting that has no position of its own yet.
    const std::array<std::pair<Member, int>, 4> positions = {{
        {kParity, kParityNotGiven},
        {kDataBits, kDataBitsNotGiven},
        {kStopBits, kStopBitsNotGiven},
        {kFlowControl, kFlowControlNotGiven},
    }};
    const std::size_t positional = count - 3; // settings before the last argument
    // With COM3 9600 PARITY:EVEN DATABITS:7 STOPBITS:2, positional is 2: PARITY and DATABITS both
    // become 1, while STOPBITS and FLOWCONTROL are reset to 2 and 3. The last argument must be
    // read after this loop, or the reset would undo it; here it then sets STOPBITS to 1.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i < positional)
            SetPositional(upper[2 + i], values, positions[i].first, positions[i].second);
        else
            values.*positions[i].first = positions[i].second;
    }
    const std::string& last = upper[count - 1];
    // Whole words only: a /SERVERPORT: part is understood just with three or seven arguments.
    if (IsActionWord(last)) {
        values.ACTION = last;
    } else {
        // Settings before the last argument are closed, so a final PARITY:ODD cannot overwrite
        // what the parity place gave.
        std::vector<Member> open;
        for (std::size_t i = positional; i < positions.size(); ++i)
            open.push_back(positions[i].first);
        (void)SetKeyword(last, values, open);
    }
    return CommandLineResult::GoOn;
}

std::string CommandLineHelpText(bool tooMany)
{
    std::string text;
    if (tooMany)
        text += "Too many parameters\n\n";
    text += "How to run PEMRO from Windows Command Prompt:\n\n";
    text += "PEMRO[.EXE]\n\n";
    const char* const forms[] = {
        "PEMRO COMPORT | ACTION\n\n",
        "PEMRO COMPORT [BAUDRATE | ACTION]\n\n",
        "PEMRO COMPORT BAUDRATE [PARITY | DATABITS |\n      STOPBITS | FLOWCONTROL | ACTION]\n\n",
        "PEMRO COMPORT BAUDRATE PARITY [DATABITS |\n      STOPBITS | FLOWCONTROL | ACTION]\n\n",
        "PEMRO COMPORT BAUDRATE PARITY DATABITS\n      [STOPBITS | FLOWCONTROL | ACTION]\n\n",
        "PEMRO COMPORT BAUDRATE PARITY DATABITS\n      STOPBITS [FLOWCONTROL | ACTION]\n\n",
        "PEMRO COMPORT BAUDRATE PARITY DATABITS\n      STOPBITS FLOWCONTROL [ ACTION]\n\n",
    };
    // The bare PEMRO[.EXE] line above is the first form, so each further form is led by the
    // separator.
    for (const char* form : forms) {
        text += "\t\t- or -\n\n";
        text += form;
    }
    return text;
}

std::vector<std::string> AllowedValuesTexts(const std::vector<hoz::PortEntry>& ports,
                                            const std::vector<unsigned>& dosComNumbers)
{
    // The caller's list is const, so the DOS names are added to a copy; the count and the port
    // block are taken after that.
    std::vector<hoz::PortEntry> entries = ports;
    hoz::AddDosComPorts(entries, dosComNumbers);
    // The values are plain text, not built from kKeywords, so a new keyword has to be entered in
    // both places.
    return hoz::RangesMessages(entries.size(), hoz::PortBlock(entries),
                               "ACTION\n"
                               "\tCONNECT\n\tCONNECT_AUTORUN_SEQ\n\n"
                               "PARITY\n"
                               "\tPARITY:NONE\n\tPARITY:EVEN\n\tPARITY:ODD\n\tPARITY:MARK\n\tPARITY:SPACE\n\n"
                               "DATABITS\n"
                               "\tDATABITS:8\n\tDATABITS:7\n\n"
                               "STOPBITS\n"
                               "\tSTOPBITS:1\n\tSTOPBITS:2\n\n"
                               "FLOWCONTROL\n"
                               "\tFLOWCONTROL:OFF\n\tFLOWCONTROL:MANUAL\n\tFLOWCONTROL:HW\n\n");
}

void ShowCommandLineHelp(INotice& notice, bool tooMany)
{
    notice.Show(CommandLineHelpText(tooMany), NoticeIcon::Warning);
}

void ShowAllowedValues(INotice& notice, const PortListSource& ports)
{
    // Calling an empty std::function would throw, so without a source the lists are simply empty.
    const PortLists lists = ports ? ports() : PortLists{};
    for (const std::string& text : AllowedValuesTexts(lists.ports, lists.dosComNumbers))
        notice.Show(text, NoticeIcon::Information);
}

} // namespace pemro
