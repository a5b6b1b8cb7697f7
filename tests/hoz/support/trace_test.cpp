/*
 * Checks TraceFile against real files: how it picks a name from the date and a counter, how its
 * text and hex records look, and which switches let them through. Names carry no folder, so the
 * fixture moves the process into a temporary folder and back. Writers return true on success and
 * false when switched off or when the file cannot be opened. Records are appended, so a test that
 * wants a single record removes the file first.
 */
#include "hoz/support/trace.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Trace files lie in the current folder, so every test runs inside a folder of its own.
class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old folder has to be noted before the move. It is where TearDown returns, which
        // happens before dir_ is destroyed, so the process is not inside the temporary folder by
        // then.
        saved_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(saved_); }

    // The date part as the C library names it in the "C" locale, the test process's locale.
    static std::string Stem()
    {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[64];
        // Ends at the N, so that each test adds the counter and extension it expects. %d keeps a
        // leading zero and %y gives two digits.
        std::strftime(buf, sizeof buf, "trace_%B_%d_%y_N", &tm);
        return buf;
    }

    testsupport::TempDir dir_{"trace"};
    fs::path saved_;
};

TEST_F(TraceFileTest, NameCarriesTheEnglishDateAndNoFolder)
{
    TraceFile trace;
    std::string before = Stem();
    EXPECT_EQ(trace.GetFileName(), before + "0.txt");
    EXPECT_TRUE(
        std::regex_match(trace.GetFileName(),
                         std::regex("trace_(January|February|March|April|May|June|July|August|"
                                    "September|October|November|December)_[0-3][0-9]_[0-9]{2}_N0\\.txt")));
    const unsigned char byte = 0x41;
    // Hex dumps work on a fresh object without any switch. The dump creates the file, which shows
    // that the bare name ends up in the current folder.
    ASSERT_TRUE(trace.WriteHexDump(&byte, 1, 1));
    EXPECT_TRUE(fs::exists(dir_.path() / trace.GetFileName()));
}

TEST_F(TraceFileTest, FindFreeFileNameSkipsTakenNamesAndKeepsItsCounter)
{
    TraceFile trace;
    std::string stem = Stem();
    // Looking for a name creates nothing, so with an empty folder the search returns N0 again.
    EXPECT_TRUE(trace.FindFreeFileName());
    EXPECT_EQ(trace.GetFileName(), stem + "0.txt");

    // Empty files are enough to take the names; 0 and 1 are gone, so the search arrives at 2.
    WriteFile(stem + "0.txt", "");
    WriteFile(stem + "1.txt", "");
    EXPECT_TRUE(trace.FindFreeFileName());
    EXPECT_EQ(trace.GetFileName(), stem + "2.txt");

    // A freed N0 is taken again; otherwise the count goes on after the last number used, even when
    // an earlier number is free.
    fs::remove(stem + "1.txt");
    fs::remove(stem + "0.txt");
    EXPECT_TRUE(trace.FindFreeFileName());
    EXPECT_EQ(trace.GetFileName(), stem + "0.txt");
    WriteFile(stem + "0.txt", "");
    // N1 was removed and N2 was handed out but never written, so both are free on disk. The
    // counter still stands at 2 from the earlier search and goes on to 3.
    EXPECT_TRUE(trace.FindFreeFileName());
    EXPECT_EQ(trace.GetFileName(), stem + "3.txt");
}

TEST_F(TraceFileTest, FileExistsCountsFoldersToo)
{
    TraceFile trace;
    // A folder has to count as taken, because a trace file could not be opened under its name.
    fs::create_directory("folder");
    EXPECT_TRUE(trace.FileExists("folder"));
    EXPECT_FALSE(trace.FileExists("missing.txt"));
}

TEST_F(TraceFileTest, TextRecordsStartDisabled)
{
    TraceFile trace;
    EXPECT_FALSE(trace.WriteText("first"));
    EXPECT_FALSE(fs::exists(trace.GetFileName()));

    // Text records are switched on through the hex setter: passing false enables them here, and
    // passing true does so further down.
    trace.SetHexDisabled(false);
    EXPECT_TRUE(trace.WriteText("second"));
    EXPECT_TRUE(trace.WriteText("third"));
    EXPECT_TRUE(
        std::regex_match(ReadFile(trace.GetFileName()), std::regex("\\d\\d:\\d\\d:\\d\\d TEXT: second\r\n"
                                                                   "\\d\\d:\\d\\d:\\d\\d TEXT: third\r\n")));

    trace.SetTextDisabled(true);
    // Returns false because text is switched off, and the last check makes sure that nothing
    // reached the file.
    EXPECT_FALSE(trace.WriteText("fourth"));
    trace.SetHexDisabled(true);
    const unsigned char byte = 0;
    EXPECT_FALSE(trace.WriteHexDump(&byte, 1, 1));
    EXPECT_TRUE(trace.WriteText("fifth")); // disabling hex dumps enables the text records
    EXPECT_EQ(ReadFile(trace.GetFileName()).find("fourth"), std::string::npos);
}

TEST_F(TraceFileTest, DirectionStampOnlyOneMeansReceived)
{
    TraceFile trace;
    struct Case {
        int flag;
        const char* marker;
    };
    // Only the value 1 selects the receive marker; 2 and -1 show that other non-zero flags count
    // as sent.
    for (Case c : {Case{1, " RX<< "}, Case{0, " TX>> "}, Case{2, " TX>> "}, Case{-1, " TX>> "}}) {
        std::string stamp = trace.BuildDirectionStamp(c.flag);
        // Eight characters of time and six of marker. ASSERT, because the substr calls below need
        // that length.
        ASSERT_EQ(stamp.size(), 14u) << c.flag;
        EXPECT_TRUE(
            std::regex_match(stamp.substr(0, 8), std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")));
        EXPECT_EQ(stamp.substr(8), c.marker) << c.flag;
    }
}

// Body of a hex-dump record after its stamp.
std::string DumpBody(int length, int flag, const std::string& fileName, TraceFile& trace)
{
    // At least one byte is allocated, so that data() is a usable pointer for the zero and negative
    // lengths too.
    std::vector<unsigned char> data(length > 0 ? length : 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(0xF0 + i);
    // Dumps are appended, so the file of the previous case has to go or its record would come
    // first.
    fs::remove(fileName);
    EXPECT_TRUE(trace.WriteHexDump(data.data(), length, flag));
    std::string text = ReadFile(fileName);
    EXPECT_GE(text.size(), 14u);
    // substr throws when the start lies beyond the end, so a text that is too short goes back
    // whole and fails the comparison.
    return text.size() < 14 ? text : text.substr(14);
}

TEST_F(TraceFileTest, HexDumpRowsWrapAfterTwentyNineBytes)
{
    TraceFile trace;
    const std::string indent(14, ' ');
    // Builds the expected hex groups for bytes from to to-1 in DumpBody's pattern, which wraps
    // after 0xFF: index 15 gives FF, index 16 gives 00.
    auto groups = [](int from, int to) {
        static const char* digits = "0123456789ABCDEF";
        std::string s;
        for (int i = from; i < to; ++i) {
            unsigned v = (0xF0 + i) & 0xFF;
            s += digits[v >> 4];
            s += digits[v & 15];
            s += ' ';
        }
        return s;
    };
    struct Case {
        int length;
        std::string body;
    };
    // The line break comes as soon as a row holds 29 bytes, not when the next byte arrives. So 28
    // bytes stay on one row, while 29 and 58 end with a row of nothing but the 14 blanks. Zero and
    // negative lengths give an empty body.
    const Case cases[] = {
        {0, "\r\n"},
        {-5, "\r\n"},
        {1, "F0 \r\n"},
        {28, groups(0, 28) + "\r\n"},
        {29, groups(0, 29) + "\r\n" + indent + "\r\n"},
        {30, groups(0, 29) + "\r\n" + indent + groups(29, 30) + "\r\n"},
        {58, groups(0, 29) + "\r\n" + indent + groups(29, 58) + "\r\n" + indent + "\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DumpBody(c.length, 1, trace.GetFileName(), trace), c.body) << c.length;

    // Checks the helper against a literal, since the table above is built with it.
    EXPECT_EQ(groups(0, 3), "F0 F1 F2 ");
}

TEST_F(TraceFileTest, RecordsAppendWithTheirStamps)
{
    TraceFile trace;
    const unsigned char rx[] = {0x0D, 0x0A};
    const unsigned char tx[] = {0xAB};
    ASSERT_TRUE(trace.WriteHexDump(rx, 2, 1));
    ASSERT_TRUE(trace.WriteHexDump(tx, 1, 0));
    EXPECT_TRUE(
        std::regex_match(ReadFile(trace.GetFileName()), std::regex("\\d\\d:\\d\\d:\\d\\d RX<< 0D 0A \r\n"
                                                                   "\\d\\d:\\d\\d:\\d\\d TX>> AB \r\n")));
}

TEST_F(TraceFileTest, UnopenableFileFailsAndTheObjectStaysUsable)
{
    TraceFile trace;
    fs::create_directory(trace.GetFileName()); // a folder cannot be opened for appending, not even by root
    // Text has to be enabled first, or WriteText would return false for being switched off and not
    // for the failed open.
    trace.SetHexDisabled(false);
    const unsigned char byte = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trace.WriteHexDump(&byte, 1, 1));
    EXPECT_FALSE(trace.WriteText("note"));
    // One message for each failed write, with no line end between them.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening output fileError opening output file");

    // The folder counts as a taken name, so the search moves past it and the same object can write
    // again.
    EXPECT_TRUE(trace.FindFreeFileName());
    EXPECT_TRUE(trace.WriteHexDump(&byte, 1, 1));
}

TEST(TraceHexString, LowerCasePairsWithoutSeparators)
{
    TraceFile trace;
    const unsigned char data[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    std::string result = "stale";
    trace.HexString(data, 5, result);
    EXPECT_EQ(result, "000fa5ff10");
    // The result is replaced, not appended to, so a length of zero clears the old text.
    trace.HexString(data, 0, result);
    EXPECT_EQ(result, "");
}

} // namespace
