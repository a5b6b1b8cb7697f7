/*
 * Feeds argument lists to ParseCommandLine and compares three outputs: the values it fills in, the
 * GoOn or End result, and the boxes it shows through the notice. The port lists come from a
 * callback that is due only when boxes are shown. AllowedValuesTexts, which builds the
 * allowed-values texts, is also tested directly: up to ten ports share one text with the other
 * settings, more get a text of their own. The expected texts are spelled out in full, so a changed
 * space in the wording fails a test.
 */
#include "pemro/connection/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/linkrecorders.h"

namespace pemro {
namespace {

using testsupport::RecordingNotice;

// Compared character for character, including the line breaks inside the longer forms and the
// space in "[ ACTION]".
const std::string kUsage =
    "How to run PEMRO from Windows Command Prompt:\n\n"
    "PEMRO[.EXE]\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT | ACTION\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT [BAUDRATE | ACTION]\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT BAUDRATE [PARITY | DATABITS |\n      STOPBITS | FLOWCONTROL | ACTION]\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT BAUDRATE PARITY [DATABITS |\n      STOPBITS | FLOWCONTROL | ACTION]\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT BAUDRATE PARITY DATABITS\n      [STOPBITS | FLOWCONTROL | ACTION]\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT BAUDRATE PARITY DATABITS\n      STOPBITS [FLOWCONTROL | ACTION]\n\n"
    "\t\t- or -\n\n"
    "PEMRO COMPORT BAUDRATE PARITY DATABITS\n      STOPBITS FLOWCONTROL [ ACTION]\n\n";

// Follows the port list in a single box, or stands under a repeated heading in a second box when
// the ports fill the first.
const std::string kValuesTail =
    "ACTION\n\tCONNECT\n\tCONNECT_AUTORUN_SEQ\n\n"
    "PARITY\n\tPARITY:NONE\n\tPARITY:EVEN\n\tPARITY:ODD\n\tPARITY:MARK\n\tPARITY:SPACE\n\n"
    "DATABITS\n\tDATABITS:8\n\tDATABITS:7\n\n"
    "STOPBITS\n\tSTOPBITS:1\n\tSTOPBITS:2\n\n"
    "FLOWCONTROL\n\tFLOWCONTROL:OFF\n\tFLOWCONTROL:MANUAL\n\tFLOWCONTROL:HW\n\n";

// Help expects the usage and allowed-values boxes; TooMany expects the same two with an extra line
// in front of the usage.
enum class Boxes { None, Help, TooMany };

struct Row {
    std::vector<std::string> args;
    CommandLineValues expected;
    // Defaulted so that rows which merely parse can leave it out.
    Boxes boxes = Boxes::None;
};

// The expected values: flag set, the rest as given.
CommandLineValues V(std::string port, std::string baud, std::string action = "", std::string server = "",
                    int parity = 5, int dataBits = 2, int stopBits = 2, int flow = 3)
{
    // Filled by position, so the order must match the members of CommandLineValues; two swapped
    // ints would still compile. The int defaults lie one past the last keyword of each setting and
    // stand for "not given": parity runs from NONE = 0 to SPACE = 4, so 5 is none of them, and
    // likewise 2 for data bits and stop bits and 3 for flow control.
    return {true,
            std::move(port),
            std::move(baud),
            std::move(action),
            std::move(server),
            parity,
            dataBits,
            stopBits,
            flow};
}

// The same word is read differently by argument count: "CONNECTED" is taken as the speed in second
// place, as CONNECT by prefix in third place, and is ignored in fourth place, where the whole word
// must match. Actions are stored in upper case, while the port keeps the case it was typed in.
TEST(PemroCommandLine, FormsByArgumentCount)
{
    // In third place the longest action wins, so CONNECT_NO_AT_AUTORUN_SEQ is not cut to
    // CONNECT_NO_AT. The server port counts only directly after the action:
    // "CONNECT/SERVERPORT:6000" gives 6000, "CONNECTX/SERVERPORT:6000" gives CONNECT without a
    // port. CONNECT_AUTORUN_SEQ_AND_CLOSE keeps its name but drops the port.
    const std::string C7 = "COM7", BR = "115200";
    // clang-format off
    const Row rows[] = {
        {{}, CommandLineValues{}},
        // One argument: always 115200 baud; "-h" is no help switch.
        {{"CONNECT"}, V("", BR, "CONNECT")},
        {{"connect_no_at"}, V("", BR, "CONNECT_NO_AT")},
        {{"-h"}, V("-h", BR)},
        {{"com3"}, V("com3", BR)},
        {{"parity:odd"}, V("", BR, "", "", 2)},
        {{"\\h"}, V("", ""), Boxes::Help},
        {{"\\HELP"}, V("", ""), Boxes::Help},
        {{"\\?"}, V("", ""), Boxes::Help},
        // Two: the stored speed applies unless the second is a speed.
        {{C7, "CONNECT"}, V(C7, "", "CONNECT")},
        {{C7, "9600"}, V(C7, "9600")},
        {{C7, "stopbits:2"}, V(C7, "", "", "", 5, 2, 1)},
        {{C7, "CONNECTED"}, V(C7, "CONNECTED")},
        // Three: the action is read as a prefix, a server port may follow it.
        {{"com7", BR, "connect_no_at/serverport:6000"}, V("com7", BR, "CONNECT_NO_AT", "6000")},
        {{C7, BR, "CONNECT_AUTORUN_SEQ_AND_CLOSE/SERVERPORT:6000"}, V(C7, BR, "CONNECT_AUTORUN_SEQ_AND_CLOSE")},
        {{C7, BR, "CONNECTED"}, V(C7, BR, "CONNECT")},
        {{C7, BR, "CONNECT_NO_AT_AUTORUN_SEQ/SERVERPORT:7000"}, V(C7, BR, "CONNECT_NO_AT_AUTORUN_SEQ", "7000")},
        {{C7, BR, "CONNECT_AUTORUN_SEQ/SERVERPORT:1"}, V(C7, BR, "CONNECT_AUTORUN_SEQ", "1")},
        {{C7, BR, "CONN_TR_NO_AT/SERVERPORT:42"}, V(C7, BR, "CONN_TR_NO_AT", "42")},
        {{C7, BR, "CONNECT/SERVERPORT:6000"}, V(C7, BR, "CONNECT", "6000")},
        {{C7, BR, "CONNECTX/SERVERPORT:6000"}, V(C7, BR, "CONNECT")},
        {{C7, BR, "CONNECT/SERVERPORT:"}, V(C7, BR, "CONNECT")},
        {{C7, BR, "FLOWCONTROL:HW"}, V(C7, BR, "", "", 5, 2, 2, 2)},
        {{C7, BR, "junk"}, V(C7, BR)},
        // Four: a parity position, then a whole action word or another setting's keyword.
        {{C7, BR, "CONNECT/SERVERPORT:6000", "X"}, V(C7, BR)},
        {{C7, BR, "PARITY:ODD", "XYZ"}, V(C7, BR, "", "", 2)},
        {{C7, BR, "PARITY:EVEN", "DATABITS:7"}, V(C7, BR, "", "", 1, 1)},
        {{C7, BR, "PARITY:EVEN", "PARITY:ODD"}, V(C7, BR, "", "", 1)},
        {{C7, BR, "x", "connect_no_at"}, V(C7, BR, "CONNECT_NO_AT")},
        {{C7, BR, "PARITY:NONE", "CONNECTED"}, V(C7, BR, "", "", 0)},
        // Five and six.
        {{C7, BR, "PARITY:MARK", "DATABITS:8", "STOPBITS:2"}, V(C7, BR, "", "", 3, 0, 1)},
        {{C7, BR, "PARITY:MARK", "STOPBITS:2", "DATABITS:7"}, V(C7, BR, "", "", 3)},
        {{C7, BR, "PARITY:MARK", "DATABITS:8", "CONN_TL_NO_AT"}, V(C7, BR, "CONN_TL_NO_AT", "", 3, 0)},
        {{C7, BR, "PARITY:SPACE", "DATABITS:7", "STOPBITS:1", "FLOWCONTROL:OFF"}, V(C7, BR, "", "", 4, 1, 0, 0)},
        {{C7, BR, "PARITY:SPACE", "DATABITS:7", "STOPBITS:1", "CONNECT_AUTORUN_SEQ"},
         V(C7, BR, "CONNECT_AUTORUN_SEQ", "", 4, 1, 0)},
        // Seven: the plain-AT actions may carry a server port.
        {{C7, BR, "PARITY:NONE", "DATABITS:8", "STOPBITS:1", "FLOWCONTROL:MANUAL", "CONNECT_AUTORUN_SEQ"},
         V(C7, BR, "CONNECT_AUTORUN_SEQ", "", 0, 0, 0, 1)},
        {{C7, BR, "PARITY:NONE", "DATABITS:8", "STOPBITS:1", "FLOWCONTROL:HW", "conn_tl_no_at/serverport:5000"},
         V(C7, BR, "CONN_TL_NO_AT", "5000", 0, 0, 0, 2)},
        {{C7, BR, "x", "x", "x", "x", "CONNECT_NO_AT_AUTORUN_SEQ"}, V(C7, BR, "CONNECT_NO_AT_AUTORUN_SEQ")},
        {{C7, BR, "x", "x", "x", "x", "CONNECT/SERVERPORT:6000"}, V(C7, BR)},
        {{C7, BR, "x", "x", "x", "x", "CONNECT_NO_AT_AUTORUN_SEQ/SERVERPORT:1"}, V(C7, BR)},
        {{C7, BR, "x", "x", "x", "x", "CONNECT_NO_ATX"}, V(C7, BR)},
        // Eight or more: the usage boxes and the end, with nothing taken.
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, CommandLineValues{}, Boxes::TooMany},
    };
    // clang-format on
    const PortLists lists{{{"COM3", "Vorel LTE USB Modem #1"}}, {}};
    // One listed port and no extra port numbers stay under the split limit, so a single
    // allowed-values box is expected.
    const std::string allowed = "Ranges of allowed values:\n\nCOMPORT\n\tCOM3  (Vorel LTE USB Modem #1)\n"
                                "\tFTDI(SPI)\n\n" +
                                kValuesTail;

    for (const Row& row : rows) {
        // Rows have no names; the bracketed arguments identify a failing one.
        std::string label;
        for (const std::string& a : row.args)
            label += "[" + a + "]";
        SCOPED_TRACE(label);
        RecordingNotice notice;
        int asked = 0;
        // Fresh for each row, because the rows with no arguments or with eight expect the values
        // to stay as constructed.
        CommandLineValues values;
        const CommandLineResult result = ParseCommandLine(row.args, values, notice, [&] {
            ++asked;
            return lists;
        });
        // Help rows are compared too: they expect the flag set and an empty port and speed,
        // although the result is End.
        EXPECT_EQ(values, row.expected);
        EXPECT_EQ(result, row.boxes == Boxes::None ? CommandLineResult::GoOn : CommandLineResult::End);

        std::vector<RecordingNotice::Box> boxes;
        if (row.boxes != Boxes::None) {
            // The parentheses matter: + binds tighter than ?:, so without them the TooMany text
            // would lose the usage.
            const std::string usage = (row.boxes == Boxes::TooMany ? "Too many parameters\n\n" : "") + kUsage;
            boxes.push_back({usage, NoticeIcon::Warning});
            boxes.push_back({allowed, NoticeIcon::Information});
        }
        // Comparing the whole list checks number, order, text and icon at once, and that a parsed
        // row shows no box.
        EXPECT_EQ(notice.boxes, boxes);
        // The devices are only scanned for the box.
        EXPECT_EQ(asked, row.boxes == Boxes::None ? 0 : 1);
    }
}

TEST(PemroCommandLine, AllowedValuesMergeDosPorts)
{
    // Described ports come first in their given order, then the bare numbers not yet listed. That
    // is why COM4 stands after COM5, with empty parentheses for its missing description.
    const std::vector<hoz::PortEntry> ports = {
        {"COM3", "Vorel LTE USB Modem #1"},
        {"COM5", "Vorel Serial Diagnostics Interface"},
    };
    // 0 is no port; a number already listed, or seen twice, gets one line.
    EXPECT_EQ(AllowedValuesTexts(ports, {3, 0, 4, 4, 5}),
              std::vector<std::string>{"Ranges of allowed values:\n\nCOMPORT\n"
                                       "\tCOM3  (Vorel LTE USB Modem #1)\n"
                                       "\tCOM5  (Vorel Serial Diagnostics Interface)\n"
                                       "\tCOM4  ()\n"
                                       "\tFTDI(SPI)\n\n" +
                                       kValuesTail});
    // The FTDI(SPI) line is there even when no port was found.
    EXPECT_EQ(
        AllowedValuesTexts({}, {}),
        std::vector<std::string>{"Ranges of allowed values:\n\nCOMPORT\n\tFTDI(SPI)\n\n" + kValuesTail});
}

TEST(PemroCommandLine, MoreThanTenPortsGetABoxOfTheirOwn)
{
    std::vector<unsigned> numbers;
    std::string lines;
    for (unsigned n = 1; n <= 10; ++n) {
        numbers.push_back(n);
        lines += "\tCOM" + std::to_string(n) + "  ()\n";
    }
    // Ten COM lines still fit one text; the FTDI(SPI) line does not count towards the limit.
    EXPECT_EQ(AllowedValuesTexts({}, numbers).size(), 1u);

    // COM20 is the eleventh port and causes the split. It leads the list because it is a described
    // port, not because of its number.
    const std::vector<std::string> texts = AllowedValuesTexts({{"COM20", "x"}}, numbers);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Ranges of allowed values:\n\nCOMPORT\n\tCOM20  (x)\n" + lines + "\tFTDI(SPI)\n\n",
                         "Ranges of allowed values:\n\n" + kValuesTail,
                     }));
}

TEST(PemroCommandLine, HundredsOfPortsAreListedWhole)
{
    std::vector<hoz::PortEntry> ports;
    std::string lines;
    for (unsigned n = 1; n <= 400; ++n) {
        std::string name = "COM" + std::to_string(n);
        std::string description = "USB serial adapter number " + std::to_string(n);
        // Must come before the push_back below, which moves both strings away.
        lines += "\t" + name + "  (" + description + ")\n";
        ports.push_back({std::move(name), std::move(description)});
    }
    RecordingNotice notice;
    CommandLineValues values;
    // Nine arguments are refused like the eight in the table above.
    const std::vector<std::string> many(9, "x");
    ASSERT_EQ(ParseCommandLine(many, values, notice,
                               [&] {
                                   return PortLists{ports, {}};
                               }),
              CommandLineResult::End);
    // An assertion, since the checks below index the boxes and must not run on a shorter list.
    ASSERT_EQ(notice.boxes.size(), 3u);
    EXPECT_EQ(notice.boxes[0].text, "Too many parameters\n\n" + kUsage);
    EXPECT_EQ(notice.boxes[1],
              (RecordingNotice::Box{"Ranges of allowed values:\n\nCOMPORT\n" + lines + "\tFTDI(SPI)\n\n",
                                    NoticeIcon::Information}));
    // Keeps the sample large enough to show a text cut at some buffer size: 400 lines come to
    // roughly 16,000 characters, well over the 10,240 asked for here.
    EXPECT_GT(notice.boxes[1].text.size(), 2048u * 5);
    EXPECT_EQ(notice.boxes[2],
              (RecordingNotice::Box{"Ranges of allowed values:\n\n" + kValuesTail, NoticeIcon::Information}));
}

} // namespace
} // namespace pemro
