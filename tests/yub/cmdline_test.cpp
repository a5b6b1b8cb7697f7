/*
 * Checks how program arguments become settings and message boxes, and how the box listing the
 * allowed values is built. The parser picks its form by the number of arguments, so the main test
 * is a table with one row per argument list and the full expected result. Help requests and
 * argument lists it cannot use produce a usage box followed by one or two range boxes. The
 * remaining tests call the range builder directly to cover merging, hiding and splitting of the
 * port list.
 */
#include "yub/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yub {
namespace {

// Compared character by character with the box text, so a change of wording or spacing in the
// parser has to be repeated here.
const std::string kUsage = "Command-line usage:\n\n"
                           "YUB[.EXE]\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH | ACTION\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH [COMPORT | ACTION]\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH COMPORT [BAUDRATE | ACTION]\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH COMPORT BAUDRATE [AUTOTERMINATION | ACTION]\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH COMPORT BAUDRATE AUTOTERMINATION [LINKTIMEOUT | ACTION]\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH COMPORT BAUDRATE AUTOTERMINATION LINKTIMEOUT [DUMPFILE | ACTION]\n\n"
                           "\t\t- or -\n\n"
                           "YUB FILEPATH COMPORT BAUDRATE AUTOTERMINATION LINKTIMEOUT DUMPFILE ACTION\n\n";

// The part after the port list. It ends the single ranges text, or fills the second one when the
// list is split.
const std::string kRangesTail = "AUTOTERMINATION\n\t0\n\t1\n\t2\n\n"
                                "ACTION\n\tAUTOPROGRAM\n\n"
                                "LINKTIMEOUT\n\tvalue in sec.\n\n";

// The boxes a row expects: none, usage and ranges, or the same pair with the usage text headed by
// \"Too many parameters\".
enum class Boxes { None, Help, TooMany };

// Rows are filled by position, so the member order must match the columns of the table. Swapping
// two members of the same type would still compile and silently check the wrong fields.
struct Row {
    std::vector<std::string> args;
    std::string filePath, comPort, baudRate, action, dumpFile;
    int autoTermination, linkTimeout;
    bool autoProgram, startupHelp, commandLineMode;
    Boxes boxes;
};

// A single argument is either a known help spelling or ends as \"too many\", even a lone file
// path. Eight or more arguments end the same way, but with every field left empty or 0, whereas
// the single-argument case has already set LINKTIMEOUT to 50.
TEST(CommandLine, FormsByArgumentCount)
{
    // With two arguments the port is normalised, \"com3\" to \"COM3\" and \"usb1\" to \"USB 1.1\",
    // and the baud rate defaults to 115200. With three, \"com7\" and \"usb1\" stay as typed, and
    // AUTOTERMINATION becomes 2.
    const std::string img = "C:\\fw\\image.bin";
    // AUTOPROGRAM counts as an action only in some places: as the third argument it is stored as
    // the baud rate. Where it does count, case is ignored and ACTION holds the upper-case form.
    const std::string C7 = "COM7", BR = "115200", AP = "AUTOPROGRAM";
    // The fourth argument is matched as text: \"1\" gives 1, but \"01\" and \"3\" give 0. The
    // fifth is read as a leading number: \" -7x\" gives -7, \"abc\" gives 0, and 99999999999 is
    // held at 2147483647.
    constexpr bool T = true, F = false;
    using B = Boxes;
    // clang-format off
    const Row rows[] = {
        // args, file, comport, baud, action, dump, AUTOTERMINATION, LINKTIMEOUT, auto, help, mode, boxes
        {{}, "", "", "", "", "", 0, 0, F, T, F, B::None},
        {{"-help"}, "", "", "", "", "", 0, 0, F, F, T, B::Help},
        {{"\\?"}, "", "", "", "", "", 0, 0, F, F, T, B::Help},
        {{"\\h"}, "", "", "", "", "", 0, 0, F, F, T, B::Help},
        {{"\\HELP"}, "", "", "", "", "", 0, 0, F, F, T, B::Help},
        {{"-H"}, "", "", "", "", "", 0, 0, F, F, T, B::Help},
        {{"-?"}, "", "", "", "", "", 0, 0, F, F, T, B::Help},
        {{"/?"}, "", "", "", "", "", 0, 50, F, T, F, B::TooMany},
        {{img}, "", "", "", "", "", 0, 50, F, T, F, B::TooMany},
        {{img, "autoprogram"}, img, "", "115200", AP, "", 0, 50, T, F, T, B::None},
        {{img, "com3"}, img, "COM3", "115200", "", "", 0, 50, F, T, T, B::None},
        {{img, "usb1"}, img, "USB 1.1", "115200", "", "", 0, 50, F, T, T, B::None},
        {{img, C7, BR}, img, C7, BR, "", "", 2, 50, F, T, T, B::None},
        {{img, "COM7", AP}, img, "COM7", AP, "", "", 2, 50, F, T, T, B::None},
        {{img, "USB1.1", "115200"}, img, "USB 1.1", "115200", "", "", 2, 50, F, T, T, B::None},
        {{img, "usb1", "115200"}, img, "usb1", "115200", "", "", 2, 50, F, T, T, B::None},
        {{img, "com7", "115200"}, img, "com7", "115200", "", "", 2, 50, F, T, T, B::None},
        {{img, C7, BR, AP}, img, C7, BR, AP, "", 2, 50, T, F, T, B::None},
        {{img, C7, BR, "1"}, img, C7, BR, "", "", 1, 50, F, F, T, B::None},
        {{img, C7, BR, "01"}, img, C7, BR, "", "", 0, 50, F, F, T, B::None},
        {{img, C7, BR, "3"}, img, C7, BR, "", "", 0, 50, F, F, T, B::None},
        {{img, C7, BR, "2", "AutoProgram"}, img, C7, BR, AP, "", 2, 50, T, F, T, B::None},
        {{img, C7, BR, "2", "30"}, img, C7, BR, "", "", 2, 30, F, T, T, B::None},
        {{img, C7, BR, "1", " -7x"}, img, C7, BR, "", "", 1, -7, F, T, T, B::None},
        {{img, C7, BR, "1", "abc"}, img, C7, BR, "", "", 1, 0, F, T, T, B::None},
        {{img, C7, BR, "1", "99999999999"}, img, C7, BR, "", "", 1, 2147483647, F, T, T, B::None},
        {{img, C7, BR, "1", "40", AP}, img, C7, BR, AP, "", 1, 40, T, F, T, B::None},
        {{img, C7, BR, "1", "40", "dump.bin"}, img, C7, BR, "", "dump.bin", 1, 40, T, T, T, B::None},
        {{img, C7, BR, "2", "40", "d", "autoprogram"}, img, C7, BR, AP, "d", 2, 40, T, F, T, B::None},
        {{img, C7, BR, "2", "40", "d", "erase"}, img, C7, BR, "", "d", 2, 40, T, T, T, B::None},
        {{img, "USB1", BR, "2", "40", "d", "erase"}, img, "USB 1.1", BR, "", "d", 2, 40, T, T, T, B::None},
        {{img, C7, BR, "2", "40", "d", AP, "x"}, "", "", "", "", "", 0, 0, F, F, F, B::TooMany},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "", "", "", "", "", 0, 0, F, F, F, B::TooMany},
    };
    // clang-format on
    const std::vector<PortEntry> ports = {{"COM3", "Vorel LTE USB Modem #1"}};
    // COM7 appears in many rows but not here: the list comes from the ports passed in, not from
    // the arguments. FTDI(SPI) is added after them.
    const std::string ranges = "Ranges of allowed values:\n\nCOMPORT\n\tCOM3  (Vorel LTE USB Modem #1)\n"
                               "\tFTDI(SPI)\n\n" +
                               kRangesTail;

    for (const Row& row : rows) {
        std::string label;
        for (const std::string& a : row.args)
            label += "[" + a + "]";
        // Names the row by its arguments in a failure message, as all rows share the same checks.
        SCOPED_TRACE(label);
        const CommandLine r = ParseCommandLine(row.args, ports, {}, "Yub");
        EXPECT_EQ(r.FILEPATH, row.filePath);
        EXPECT_EQ(r.COMPORT, row.comPort);
        EXPECT_EQ(r.BAUDRATE, row.baudRate);
        EXPECT_EQ(r.ACTION, row.action);
        EXPECT_EQ(r.DUMPFILE, row.dumpFile);
        EXPECT_EQ(r.AUTOTERMINATION, row.autoTermination);
        EXPECT_EQ(r.LINKTIMEOUT, row.linkTimeout);
        EXPECT_EQ(r.autoProgram, row.autoProgram);
        EXPECT_EQ(r.startupHelp, row.startupHelp);
        EXPECT_EQ(r.commandLineMode, row.commandLineMode);

        // Stays empty for rows without boxes, so the comparison at the end also proves that no box
        // was asked for.
        std::vector<MessageBoxRequest> boxes;
        if (row.boxes != Boxes::None) {
            const std::string usage = (row.boxes == Boxes::TooMany ? "Too many parameters\n\n" : "") + kUsage;
            // Order matters: the usage warning comes first, the ranges after it.
            boxes.push_back({"Yub", usage, BoxIcon::Warning});
            boxes.push_back({"Yub", ranges, BoxIcon::Information});
        }
        EXPECT_EQ(r.boxes, boxes);
    }
}

TEST(CommandLine, RangesMergeDosPortsAndHideDiagnostics)
{
    const std::vector<PortEntry> ports = {
        {"COM3", "Vorel LTE USB Modem #1"},
        {"COM5", "Vorel Serial Diagnostics Interface"},
    };
    // 0 is no port; a number already listed or seen twice gets one line.
    const std::vector<std::string> texts = RangesTexts(ports, {3, 0, 4, 4, 5});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Ranges of allowed values:\n\nCOMPORT\n"
                        "\tCOM3  (Vorel LTE USB Modem #1)\n"
                        "\tCOM4  ()\n"
                        "\tFTDI(SPI)\n\n" +
                            kRangesTail);

    // Without any port the list still offers FTDI(SPI).
    EXPECT_EQ(
        RangesTexts({}, {}),
        std::vector<std::string>{"Ranges of allowed values:\n\nCOMPORT\n\tFTDI(SPI)\n\n" + kRangesTail});
}

TEST(CommandLine, RangesSplitIntoTwoBoxesAfterTenPorts)
{
    std::vector<unsigned> numbers;
    for (unsigned n = 1; n <= 10; ++n)
        numbers.push_back(n);
    // Ten ports are the most that still fit in one text together with the rest.
    EXPECT_EQ(RangesTexts({}, numbers).size(), 1u);

    // Eleven listed ports split the text, even when one of them shows no line.
    numbers.pop_back();
    const std::vector<std::string> texts =
        RangesTexts({{"COM20", "Vorel Serial Diagnostics Interface"}, {"COM21", "x"}}, numbers);
    ASSERT_EQ(texts.size(), 2u);
    // The searched string is 22 characters long, 10 for the COM9 line and 12 for the rest, so this
    // position means the first text ends with it. The numbered ports thus come after the described
    // ones.
    EXPECT_EQ(texts[0].rfind("\tCOM9  ()\n\tFTDI(SPI)\n\n"), texts[0].size() - 22);
    EXPECT_EQ(texts[0].find("COM20"), std::string::npos);
    // The second text repeats the heading, so it can be read on its own.
    EXPECT_EQ(texts[1], "Ranges of allowed values:\n\n" + kRangesTail);
}

TEST(CommandLine, ManyPortsGiveWholeTexts)
{
    std::vector<unsigned> numbers;
    std::string expectedPorts;
    for (unsigned n = 1; n <= 300; ++n) {
        numbers.push_back(n);
        expectedPorts += "\tCOM" + std::to_string(n) + "  ()\n";
    }
    // Eight arguments are one more than the longest form, which forces the boxes. Their values do
    // not matter.
    const CommandLine r = ParseCommandLine({"a", "b", "c", "d", "e", "f", "g", "h"}, {}, numbers, "Yub");
    // One usage box and two for the ranges, as 300 ports are far above the split limit.
    ASSERT_EQ(r.boxes.size(), 3u);
    EXPECT_EQ(r.boxes[0].text, "Too many parameters\n\n" + kUsage);
    EXPECT_EQ(r.boxes[1].text, "Ranges of allowed values:\n\nCOMPORT\n" + expectedPorts + "\tFTDI(SPI)\n\n");
    // The port lines alone take 3492 characters: 9 of 10, 90 of 11 and 201 of 12. This makes sure
    // the sample stays long enough to reveal a text cut at 2048.
    EXPECT_GT(r.boxes[1].text.size(), 2048u);
    EXPECT_EQ(r.boxes[2].text, "Ranges of allowed values:\n\n" + kRangesTail);
}

TEST(CommandLine, ContainsStringIsCaseSensitive)
{
    const std::vector<std::string> list = {"COM1", "COM2"};
    EXPECT_TRUE(ContainsString(list, "COM2"));
    EXPECT_FALSE(ContainsString(list, "com2"));
    // An empty list is valid input and contains nothing.
    EXPECT_FALSE(ContainsString({}, "COM1"));
}

} // namespace
} // namespace yub
