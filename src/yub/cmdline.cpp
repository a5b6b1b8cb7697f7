/*
 * Turns the program's arguments into one CommandLine record. The number of arguments picks the
 * layout, and the last argument, compared in upper case with the action word, helps decide whether
 * programming starts by itself. A lone argument, or more than seven, queues the usage box and then
 * the ranges boxes in the record. Nothing is shown here, and file, port and speed are stored
 * without a check that they exist.
 */
#include "yub/cmdline.h"

#include "hoz/support/text.h"
#include "platform/decimal.h"

#include <climits>

namespace yub {

namespace {

const char kVorelDiagnostics[] = "Vorel Serial Diagnostics Interface";

using hoz::UpperAscii;

// Expects text already in upper case; "\help" typed in lower case matches only because the caller
// converts it.
bool IsHelpSwitch(const std::string& upper)
{
    return upper == "\\H" || upper == "\\HELP" || upper == "\\?" || upper == "-H" || upper == "-HELP" ||
           upper == "-?";
}

// Only the exact texts "1" and "2" count; "01", "3" or a word gives 0 and no error.
int ParseAutoTermination(const std::string& text)
{
    if (text == "1")
        return 1;
    if (text == "2")
        return 2;
    return 0;
}

// Leading white space and a sign are allowed; reading stops at the first non-digit. Out-of-range values
// saturate instead of overflowing.
int ParseLinkTimeout(const std::string& text)
{
    return platform::AtoiSaturating(text);
}

// Boxes are shown in the order they are queued, so the usage text goes in before the one or two
// ranges texts.
void AddUsageAndRanges(CommandLine& result, bool tooMany, const std::vector<PortEntry>& ports,
                       const std::vector<unsigned>& dosComNumbers, const std::string& caption)
{
    result.boxes.push_back({caption, UsageText(tooMany), BoxIcon::Warning});
    for (std::string& text : RangesTexts(ports, dosComNumbers))
        result.boxes.push_back({caption, std::move(text), BoxIcon::Information});
}

} // namespace

std::string UsageText(bool tooMany)
{
    std::string text;
    if (tooMany)
        text += "Too many parameters\n\n";
    text += "Command-line usage:\n\n";
    text += "YUB[.EXE]\n\n";
    const char* const forms[] = {
        "YUB FILEPATH | ACTION\n\n",
        "YUB FILEPATH [COMPORT | ACTION]\n\n",
        "YUB FILEPATH COMPORT [BAUDRATE | ACTION]\n\n",
        "YUB FILEPATH COMPORT BAUDRATE [AUTOTERMINATION | ACTION]\n\n",
        "YUB FILEPATH COMPORT BAUDRATE AUTOTERMINATION [LINKTIMEOUT | ACTION]\n\n",
        "YUB FILEPATH COMPORT BAUDRATE AUTOTERMINATION LINKTIMEOUT [DUMPFILE | ACTION]\n\n",
        "YUB FILEPATH COMPORT BAUDRATE AUTOTERMINATION LINKTIMEOUT DUMPFILE ACTION\n\n",
    };
    // Each form brings its own separator in front, so the bare program name above must stay first.
    for (const char* form : forms) {
        text += "\t\t- or -\n\n";
        text += form;
    }
    return text;
}

std::vector<std::string> RangesTexts(const std::vector<PortEntry>& ports,
                                     const std::vector<unsigned>& dosComNumbers)
{
    // The merge needs a list it can extend, so it works on a copy; the count below is taken
    // afterwards and includes the added ports.
    std::vector<PortEntry> entries = ports;
    hoz::AddDosComPorts(entries, dosComNumbers);
    return hoz::RangesMessages(entries.size(), hoz::PortBlock(entries, kVorelDiagnostics),
                               "AUTOTERMINATION\n"
                               "\t0\n\t1\n\t2\n\n"
                               "ACTION\n"
                               "\tAUTOPROGRAM\n\n"
                               "LINKTIMEOUT\n"
                               "\tvalue in sec.\n\n");
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::vector<PortEntry>& ports,
                             const std::vector<unsigned>& dosComNumbers, const std::string& caption)
{
    CommandLine r;
    const std::size_t count = args.size();
    // back() on an empty list is undefined, hence the guard for a start without arguments.
    const std::string lastUpper = count > 0 ? UpperAscii(args.back()) : std::string();
    const bool autoProgramGiven = lastUpper == "AUTOPROGRAM";

    switch (count) {
    case 0:
        r.startupHelp = true;
        break;
    case 1:
        if (IsHelpSwitch(lastUpper)) {
            AddUsageAndRanges(r, false, ports, dosComNumbers, caption);
            r.commandLineMode = true;
        } else {
            AddUsageAndRanges(r, true, ports, dosComNumbers, caption);
            r.LINKTIMEOUT = 50;
            r.startupHelp = true;
        }
        break;
    case 2:
        r.FILEPATH = args[0];
        // The second word is either the action or the port. Speed and time-out have no place in
        // this form and get fixed values below.
        if (autoProgramGiven)
            r.ACTION = lastUpper;
        else
            r.COMPORT = lastUpper;
        r.BAUDRATE = "115200";
        r.LINKTIMEOUT = 50;
        r.autoProgram = autoProgramGiven;
        r.startupHelp = !autoProgramGiven;
        r.commandLineMode = true;
        break;
    case 3:
        // The third argument is always the baud rate, even "AUTOPROGRAM".
        r.FILEPATH = args[0];
        r.COMPORT = args[1];
        r.BAUDRATE = args[2];
        r.AUTOTERMINATION = 2;
        r.LINKTIMEOUT = 50;
        r.startupHelp = true;
        r.commandLineMode = true;
        break;
    case 4:
    case 5:
    case 6:
    case 7:
        r.FILEPATH = args[0];
        r.COMPORT = args[1];
        r.BAUDRATE = args[2];
        r.commandLineMode = true;
        // The fourth argument is either the action word, which gives 2, or the auto-termination
        // value itself.
        if (count == 4) {
            r.AUTOTERMINATION = autoProgramGiven ? 2 : ParseAutoTermination(args[3]);
            r.LINKTIMEOUT = 50;
        } else {
            r.AUTOTERMINATION = ParseAutoTermination(args[3]);
        }
        // With five arguments the last may be the action word, and then the time-out falls back to
        // 50; with more, the fifth is always read as a number.
        if (count == 5)
            r.LINKTIMEOUT = autoProgramGiven ? 50 : ParseLinkTimeout(args[4]);
        if (count >= 6)
            r.LINKTIMEOUT = ParseLinkTimeout(args[4]);
        // A sixth and last argument names the dump file unless it is the action word; with seven,
        // the sixth is the dump file whatever it says.
        if (count == 6 && !autoProgramGiven)
            r.DUMPFILE = args[5];
        if (count == 7)
            r.DUMPFILE = args[5];
        if (autoProgramGiven)
            r.ACTION = lastUpper;
        // With a link time-out given, programming starts by itself whatever the last argument says; the
        // start-up help then comes first unless that argument was the action word.
        r.autoProgram = autoProgramGiven || count >= 6;
        // For example, "a.bin COM3 115200 1 30" gives auto-termination 1, time-out 30, start-up
        // help and no automatic start; without the "30" there is no help either.
        r.startupHelp = count != 4 && !autoProgramGiven;
        break;
    // Eight or more arguments: none of them is stored, and commandLineMode stays false.
    default:
        AddUsageAndRanges(r, true, ports, dosComNumbers, caption);
        break;
    }

    // Brings spellings such as "USB1.1" to the port list's own entry. The search is
    // case-sensitive, so "usb1.1" matches only in the two-argument form, which stores the port in
    // upper case.
    if (r.COMPORT.find("USB1") != std::string::npos)
        r.COMPORT = "USB 1.1";
    return r;
}

} // namespace yub
