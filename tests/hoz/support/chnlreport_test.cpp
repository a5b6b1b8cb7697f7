/*
 * Tests the ini access, the test pattern and the build info file of CChnlReportObject, using real
 * files for the first and last. Ini open, write and close and the build info call return true on
 * failure, while the pattern calls return 0 or -1. Messages go to the installed Reporter, which
 * ReportCapture points at a file that the test reads back. The pattern is a stream: each read goes
 * on where the previous one stopped, until PatternInit starts it over.
 */
#include "hoz/support/chnlreport.h"
#include "hoz/support/config.h"
#include "hoz/support/report.h"
#include "platform/folders.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

Config DeviceConfig()
{
    Config config;
    config.DeviceName = "DUT";
    config.Debug = 5;
    return config;
}

// Installs a Reporter writing into a file of its own, so that a test can see what was reported.
class ReportCapture {
public:
    ReportCapture() { Reporter::Install(std::make_unique<Reporter>((dir_ / "report.txt").string(), 0)); }
    // The destructor body runs before the members are destroyed, so the Reporter is uninstalled
    // while its folder still exists.
    ~ReportCapture() { Reporter::Install(nullptr); }
    std::string Lines() const
    {
        // A missing file counts as nothing reported.
        return fs::exists(dir_ / "report.txt") ? ReadFile(dir_ / "report.txt") : std::string();
    }

private:
    testsupport::TempDir dir_{"report"};
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class IniAccess : public ::testing::Test {
protected:
    testsupport::TempDir dir_{"ini"};
    // Built from `dir_`, so it must stay declared after it. This is only a name; no file is
    // created here.
    std::string ini_ = (dir_ / "device.ini").string();
    CChnlReportObject report_{DeviceConfig()};
};

TEST_F(IniAccess, EveryCallNeedsAnOpenFile)
{
    ReportCapture capture;
    std::string value = "untouched";
    // -1 marks a closed ini. A read on an open one returns the length of the text delivered, also
    // when that is the default.
    EXPECT_EQ(report_.IniRead("S", "K", value, 100, "def"), -1);
    EXPECT_TRUE(report_.IniWrite("S", "K", "V"));
    EXPECT_TRUE(report_.IniClose());
    EXPECT_FALSE(fs::exists(ini_));
    EXPECT_TRUE(Contains(capture.Lines(), "Ini not opened"));
}

TEST_F(IniAccess, SecondOpenFailsAndKeepsTheFirstName)
{
    ReportCapture capture;
    EXPECT_FALSE(report_.IniOpen(ini_));
    EXPECT_FALSE(fs::exists(ini_)); // opening touches nothing
    EXPECT_TRUE(report_.IniOpen((dir_ / "other.ini").string()));
    EXPECT_EQ(report_.GetIniFileName(), ini_);
    EXPECT_TRUE(Contains(capture.Lines(), "Ini already opened"));

    // Closing clears the name, and that lets the next IniOpen succeed.
    EXPECT_FALSE(report_.IniClose());
    EXPECT_EQ(report_.GetIniFileName(), "");
    EXPECT_TRUE(Contains(capture.Lines(), "Ini file closed"));
    EXPECT_FALSE(report_.IniOpen((dir_ / "other.ini").string()));
}

TEST_F(IniAccess, WrittenValuesReadBackWithDefaultsAndSizeLimit)
{
    ASSERT_FALSE(report_.IniOpen(ini_));
    EXPECT_FALSE(report_.IniWrite("Device", "Port", "COM7"));
    EXPECT_FALSE(report_.IniWrite("Device", "Speed", "115200"));

    struct Case {
        const char* section;
        const char* key;
        // Counts like a C buffer with room for the terminator: size 4 leaves three characters, so
        // 115200 is read as 115 and the call returns 3.
        int size;
        const char* value;
    };
    // Section and key are found regardless of case. A missing key and a missing section both give
    // the default.
    const Case cases[] = {
        {"Device", "Port", 100, "COM7"},    {"device", "PORT", 100, "COM7"},
        {"Device", "Speed", 4, "115"},      {"Device", "Missing", 100, "fallback"},
        {"Other", "Port", 100, "fallback"},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(report_.IniRead(c.section, c.key, value, c.size, "fallback"),
                  static_cast<int>(std::string(c.value).size()))
            << c.section << "/" << c.key;
        EXPECT_EQ(value, c.value);
    }
    EXPECT_TRUE(Contains(ReadFile(ini_), "Port=COM7"));
}

TEST_F(IniAccess, WriteThatCannotReachTheFileFails)
{
    WriteFile(dir_ / "plain", "x");
    ASSERT_FALSE(report_.IniOpen((dir_ / "plain" / "below.ini").string())); // unwritable even for root
    // IniOpen touches nothing and so could not notice the bad path; the write is the first call
    // that can fail.
    EXPECT_TRUE(report_.IniWrite("S", "K", "V"));
    std::string value;
    // Reading from a file that cannot exist is no error: the default comes back with its length,
    // 4.
    EXPECT_EQ(report_.IniRead("S", "K", value, 100, "none"), 4);
    EXPECT_EQ(value, "none");
}

// Pattern lines worked out by hand: counter column, five boxes of nine cells, the moving '*'.
const char* const kFirstLetterMode0[] = {
    "0   |---------|   |---------|   |---------|   |---------|   |---------|  *\r\n",
    "1   |    A    |   |    A    |   |    A    |   |    A    |   |    A    |   *\r\n",
    "2   |   AAA   |   |   AAA   |   |   AAA   |   |   AAA   |   |   AAA   |    *\r\n",
    "3   |  AAAAA  |   |  AAAAA  |   |  AAAAA  |   |  AAAAA  |   |  AAAAA  |     *\r\n",
    "4   | AAAAAAA |   | AAAAAAA |   | AAAAAAA |   | AAAAAAA |   | AAAAAAA |      *\r\n",
    "5   |AAAAAAAAA|   |AAAAAAAAA|   |AAAAAAAAA|   |AAAAAAAAA|   |AAAAAAAAA|       *\r\n",
    "6   | AAAAAAA |   | AAAAAAA |   | AAAAAAA |   | AAAAAAA |   | AAAAAAA |      *\r\n",
    "7   |  AAAAA  |   |  AAAAA  |   |  AAAAA  |   |  AAAAA  |   |  AAAAA  |     *\r\n",
    "8   |   AAA   |   |   AAA   |   |   AAA   |   |   AAA   |   |   AAA   |    *\r\n",
    "9   |    A    |   |    A    |   |    A    |   |    A    |   |    A    |   *\r\n",
    "10  |---------|   |---------|   |---------|   |---------|   |---------|  *\r\n",
    "11                                                                      *\r\n",
    "12  |---------|   |---------|   |---------|   |---------|   |---------|  *\r\n",
    "13  |    B    |   |    B    |   |    B    |   |    B    |   |    B    |   *\r\n",
};

// Reads the pattern in pieces of an awkward size and splits it into lines.
std::vector<std::string> ReadLines(CChnlReportObject& report, size_t lines, int piece = 37)
{
    std::string text;
    std::vector<std::string> result;
    while (result.size() < lines) {
        // Filled with a byte that the expected lines do not contain, so any part PatternRead left
        // unwritten would show up in the comparison.
        std::string chunk(static_cast<size_t>(piece), '\x7f');
        EXPECT_EQ(report.PatternRead(chunk.data(), piece), 0);
        text += chunk;
        // Only whole lines are taken out. A remainder, even a lone \r at the end of a chunk, waits
        // for the next chunk. What was read beyond the last requested line is dropped on return,
        // so a second call would not start at a line's beginning.
        for (size_t end; (end = text.find("\r\n")) != std::string::npos && result.size() < lines;) {
            result.push_back(text.substr(0, end + 2));
            text.erase(0, end + 2);
        }
    }
    return result;
}

TEST(Pattern, FirstLettersByteExact)
{
    CChnlReportObject report{DeviceConfig()};
    ASSERT_EQ(report.PatternInit(0), 0);
    std::vector<std::string> lines = ReadLines(report, std::size(kFirstLetterMode0));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], kFirstLetterMode0[i]) << "line " << i;
    // 76 is 4 for the counter, 55 for five boxes of 11, 12 for four gaps of 3, two blanks, the
    // star and the line end of 2.
    EXPECT_EQ(lines[0].size(), 76u);
}

TEST(Pattern, ReadsContinueTheLineAndHonourTheExactLength)
{
    CChnlReportObject report{DeviceConfig()};
    ASSERT_EQ(report.PatternInit(1), 0);
    char buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(report.PatternRead(buffer, 10), 0);
    // The two '#' left at the end show that exactly 10 bytes were written, with no terminator
    // after them.
    EXPECT_EQ(std::string(buffer, 12), "000 |-----##");
    EXPECT_EQ(report.PatternRead(buffer, 10), 0);
    EXPECT_EQ(std::string(buffer, 10), "----|   |-");
    // A read of length 0 succeeds and must not move the position; the next read would otherwise
    // start at the wrong character.
    EXPECT_EQ(report.PatternRead(buffer, 0), 0);

    // A single long read crosses line ends the same way.
    std::string rest(76 - 20 + 4, '\0');
    // 60 bytes: the 56 left of the 76 after two reads of 10, then the first four of the next line.
    EXPECT_EQ(report.PatternRead(rest.data(), static_cast<int>(rest.size())), 0);
    EXPECT_EQ(rest, "--------|   |---------|   |---------|   |---------|  *\r\n001 ");
}

TEST(Pattern, CounterFormatsAndWraps)
{
    struct Case {
        int mode;
        size_t line;
        std::string start; // the line's first characters
    };
    const Case cases[] = {
        {0, 999, "999 "},
        {0, 1000, "1000|"}, // a four-digit decimal counter loses its blank
        {0, 9999, "9999|"}, // ...and goes back to 0 after 9999
        {0, 10000, "0   |"},
        {1, 10, "00A |"},
        {1, 4095, "FFF |  ddddd  |"},
        {1, 4096, "1000| ddddddd |"}, // four hex digits fill the width: no blank
        {2, 0, "0000 |-"},
        {2, 26, "001A |   CCC   |"},
    };
    for (const Case& c : cases) {
        // A new object for each case, since a line can only be reached by reading all the lines
        // before it.
        CChnlReportObject report{DeviceConfig()};
        ASSERT_EQ(report.PatternInit(c.mode), 0);
        std::vector<std::string> lines = ReadLines(report, c.line + 1, 4096);
        EXPECT_EQ(lines.back().substr(0, c.start.size()), c.start) << "mode " << c.mode << " line " << c.line;
    }
}

TEST(Pattern, LettersRunThroughCapitalsAndSmallLettersAndStartOver)
{
    CChnlReportObject report{DeviceConfig()};
    ASSERT_EQ(report.PatternInit(0), 0);
    // A letter takes 12 lines: a border, nine rows, a border and a line without boxes. With 52
    // letters, 53 * 12 lines reach one letter past the wrap.
    std::vector<std::string> lines = ReadLines(report, 53 * 12, 4096);
    struct Case {
        size_t line;
        const char* text;
    };
    // Each index is the letter's number times 12 plus the row. 25 * 12 + 5 is 305, the full row of
    // Z, and 52 * 12 + 1 is 625, the first row of A again.
    const Case cases[] = {
        {25 * 12 + 5, "305 |ZZZZZZZZZ|   |ZZZZZZZZZ|   |ZZZZZZZZZ|   |ZZZZZZZZZ|   |ZZZZZZZZZ|       *\r\n"},
        {26 * 12 + 1, "313 |    a    |   |    a    |   |    a    |   |    a    |   |    a    |   *\r\n"},
        {51 * 12 + 9, "621 |    z    |   |    z    |   |    z    |   |    z    |   |    z    |   *\r\n"},
        {52 * 12 + 1, "625 |    A    |   |    A    |   |    A    |   |    A    |   |    A    |   *\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lines[c.line], c.text) << "line " << c.line;
}

TEST(Pattern, WidestLineOfModeTwoFitsTheLine)
{
    CChnlReportObject report{DeviceConfig()};
    ASSERT_EQ(report.PatternInit(2), 0);
    std::vector<std::string> lines = ReadLines(report, 6);
    EXPECT_EQ(lines[5],
              "0005 |AAAAAAAAA|   |AAAAAAAAA|   |AAAAAAAAA|   |AAAAAAAAA|   |AAAAAAAAA|       *\r\n");
    // Row 5 is the longest because the star stands furthest right there: 5 for counter and blank,
    // 67 for boxes and gaps, 7 blanks, the star and 2 for the line end.
    EXPECT_EQ(lines[5].size(), 82u);
}

TEST(Pattern, UnknownModeLeavesThePatternNotSetUp)
{
    CChnlReportObject report{DeviceConfig()};
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(report.PatternRead(buffer, 4), -1); // not set up before the first init
    for (int mode : {3, -1, 7}) {
        // A valid init comes first on each pass, so the failing read proves that a refused mode
        // also discards a pattern already set up.
        ASSERT_EQ(report.PatternInit(0), 0);
        EXPECT_EQ(report.PatternInit(mode), -1) << mode;
        EXPECT_EQ(report.PatternRead(buffer, 4), -1) << mode;
    }
    // None of the refused reads wrote to the buffer.
    EXPECT_EQ(std::string(buffer, 4), "####");

    // A new init starts the pattern over.
    ASSERT_EQ(report.PatternInit(0), 0);
    ASSERT_EQ(report.PatternRead(buffer, 4), 0);
    ASSERT_EQ(report.PatternInit(0), 0);
    std::vector<std::string> lines = ReadLines(report, 2);
    EXPECT_EQ(lines[0], kFirstLetterMode0[0]);
    EXPECT_EQ(lines[1], kFirstLetterMode0[1]);
}

class BuildInfoFile : public ::testing::Test {
protected:
    fs::path folder_ = platform::DataHome() / "BuildInfos";
    fs::path file_ = folder_ / "VorelBuildInfo.xml";
    CChnlReportObject report_{DeviceConfig()};
    // The report object chooses the location itself, so the folder is shared between tests and
    // removed with everything in it. MissingFolderIsAFailure depends on it being gone.
    void TearDown() override { fs::remove_all(folder_); }
};

TEST_F(BuildInfoFile, MissingFolderIsAFailure)
{
    ReportCapture capture;
    // The writer does not create the folder; it reports the failure and returns true.
    EXPECT_TRUE(report_.WriteBuildInfo("yub", "1.0", "7"));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(Contains(capture.Lines(), "Can not save \\BuildInfos\\VorelBuildInfo.xml"));
}

TEST_F(BuildInfoFile, ReplacesTheWholeFile)
{
    fs::create_directories(folder_);
    // Longer than the new text, so old bytes would remain visible after a write that did not
    // truncate the file.
    WriteFile(file_, std::string(4000, 'x'));
    EXPECT_FALSE(report_.WriteBuildInfo("Y&B", "2.1", "0815"));
    // Compared byte for byte, including the CRLF line ends and the blank in the BuildNr end tag.
    // The & in the name has to arrive escaped.
    EXPECT_EQ(ReadFile(file_), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                               "<ProjectBuildInfo>\r\n"
                               "\t<BuildEntryList>\r\n"
                               "\t\t<BuildEntry name=\"Y&amp;B\">\r\n"
                               "\t\t\t<Version>2.1</Version>\r\n"
                               "\t\t\t<BuildNr>0815</BuildNr >\r\n"
                               "\t\t</BuildEntry>\r\n"
                               "\t</BuildEntryList>\r\n"
                               "</ProjectBuildInfo>\r\n");
}

} // namespace
