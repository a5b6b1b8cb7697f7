/*
 * Checks CIniFile against real files in a temporary folder, because the exact bytes read and
 * written are part of what the tests pin down. A shared helper writes the bytes, loads them and
 * catches what the load prints; the save tests read the file back and compare it whole. Other
 * tests fill the object through its setters and check lookups, number parsing, index ranges and
 * removal in memory.
 */
#include "hoz/support/inifile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <sys/resource.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Holds the folder, the file path and the last printed text for one test. gtest builds a new
// fixture for each test, so no file or section carries over from one test to the next.
class IniFileTest : public ::testing::Test {
protected:
    // Loads the bytes from a real file; the stdout of the load is kept for the failure message.
    bool LoadFrom(CIniFile& ini, const std::string& bytes)
    {
        // The file must be complete before Load opens it. The write stays outside the capture, so
        // printed_ holds only what Load itself printed.
        WriteFile(file_, bytes);
        ::testing::internal::CaptureStdout();
        // Nothing may leave the function between the two capture calls: gtest allows a single
        // stdout capture at a time, and one left open would abort the next call.
        bool ok = ini.Load();
        printed_ = ::testing::internal::GetCapturedStdout();
        return ok;
    }

    // Must stay declared above file_, whose initializer uses it; members are initialized in the
    // order of declaration.
    testsupport::TempDir dir_;
    std::string file_ = dir_ / "Yub.ini";
    std::string printed_;
};

// content and expected are strings rather than pointers so that a row can build 100000 characters.
// An expected "DEF" means that nothing was found, since the test passes that text as the default.
struct LookupCase {
    const char* what;
    std::string content;
    const char* section;
    const char* name;
    std::string expected;
};

TEST_F(IniFileTest, LoadsPairsByTheExactRules)
{
    // Two rows need a closer look. In "[S] a=1 [T] [s] k=2" the last header finds the S that
    // already exists, so k lands there and not in T. In "[S]\n[abc\nk=1" the header has no closing
    // bracket and is skipped, so k still belongs to S.
    const LookupCase cases[] = {
        {"case of names ignored", "[System]\r\nPort=COM3\r\n", "system", "PORT", "COM3"},
        {"LF line ends", "[System]\nPort=COM3\n", "System", "Port", "COM3"},
        {"no line end at the end", "[System]\nPort=COM3", "System", "Port", "COM3"},
        {"blanks belong to name and value", "[S]\nSpeed = 115200\n", "S", "Speed ", " 115200"},
        {"name with blank is not the name", "[S]\nSpeed = 115200\n", "S", "Speed", "DEF"},
        {"empty value is not the default", "[S]\nPort=\n", "S", "Port", ""},
        {"value keeps ';' '#' and '='", "[S]\nkey=a;b#c=d\n", "S", "key", "a;b#c=d"},
        {"comment is no pair", "[S]\n;key=1\n", "S", "key", "DEF"},
        {"number sign comment is no pair", "[S]\n#key=1\n", "S", "key", "DEF"},
        {"line without marker ignored", "[S]\nnothing here\nk=1\n", "S", "k", "1"},
        {"section name untrimmed", "[ S ]\nk=1\n", " S ", "k", "1"},
        {"last bracket closes the name", "[a]b]\nk=1\n", "a]b", "k", "1"},
        {"unclosed header keeps the previous section", "[S]\n[abc\nk=1\n", "S", "k", "1"},
        {"pair before any header", "k=1\n[S]\n", "", "k", "1"},
        {"repeated header fills the first", "[S]\na=1\n[T]\n[s]\nk=2\n", "S", "k", "2"},
        {"a repeated name replaces the value", "[S]\nk=1\nK=2\n", "S", "k", "2"},
        {"CP1252 bytes after the first character", "[S]\nk=caf\xE9\n", "S", "k", "caf\xE9"},
        {"over-long line kept whole", "[S]\nk=" + std::string(100000, 'x') + "\n", "S", "k",
         std::string(100000, 'x')},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each row, so that a section left by the row before cannot answer the
        // lookup.
        CIniFile ini(file_);
        EXPECT_TRUE(LoadFrom(ini, c.content));
        EXPECT_EQ(ini.GetString(c.section, c.name, "DEF"), c.expected);
        // A load that stops early prints a message, so an empty capture shows that the whole
        // content was read.
        EXPECT_EQ(printed_, "");
    }
}

TEST_F(IniFileTest, StopsAtALineThatDoesNotStartPrintable)
{
    // The message gives the first byte of the line as a signed char: 0xEF is 239, and 239 - 256 =
    // -17; 0xC4 is 196, which gives -60. In the last row the line is "\r\r\n", so one carriage
    // return is left once the line end is taken off, and 13 is not printable.
    const struct {
        const char* what;
        std::string content;
        const char* message;
        const char* firstSection;
    } cases[] = {
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[System]\r\nPort=COM3\r\n", "Failing on char -17\n", ""},
        {"tab", "[System]\r\nPort=COM3\r\n\tSpeed=1\r\n[Next]\r\n", "Failing on char 9\n", "System"},
        {"CP1252 letter", "[S]\n\xC4=1\n", "Failing on char -60\n", "S"},
        {"lone carriage return", "[S]\n\r\r\n", "Failing on char 13\n", "S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CIniFile ini(file_);
        EXPECT_FALSE(LoadFrom(ini, c.content));
        EXPECT_EQ(printed_, c.message);
        // Sections read before the stop remain. With the byte-order mark the very first line
        // fails, so not even the first section exists.
        EXPECT_EQ(ini.GetSectionName(0), c.firstSection);
        // In the tab row the [Next] header comes after the stop and is not read, so index 1 is
        // past the end.
        EXPECT_EQ(ini.GetSectionName(1), "");
    }
}

TEST_F(IniFileTest, TabStopKeepsWhatCameBefore)
{
    CIniFile ini(file_);
    // The Baud line is well formed but stands below the tab line, so its absence shows that the
    // load ends there instead of skipping one line.
    EXPECT_FALSE(LoadFrom(ini, "[System]\r\nPort=COM3\r\n\tSpeed=1\r\nBaud=9600\r\n"));
    EXPECT_EQ(ini.GetString("System", "Port", ""), "COM3");
    EXPECT_EQ(ini.GetString("System", "Baud", "none"), "none");
}

TEST_F(IniFileTest, LoadFailuresKeepTheContent)
{
    CIniFile ini(dir_ / "missing.ini");
    // Gives the object content that a failed load could destroy. The same pair is looked up after
    // both failures.
    ini.SetString("S", "k", "v", true);
    EXPECT_FALSE(ini.Load());
    ini.SetFilePath(dir_.path());
    EXPECT_FALSE(ini.Load()); // a folder cannot be read as a file
    EXPECT_EQ(ini.GetString("S", "k", ""), "v");
    EXPECT_EQ(ini.CountNames("S"), 1u);

    CIniFile empty(file_);
    // A file without any section counts as a failed load, yet the comment read on the way is kept,
    // including its leading blank.
    EXPECT_FALSE(LoadFrom(empty, "; only a comment\n\nno section\n"));
    EXPECT_EQ(empty.GetFileComment(0), " only a comment");
}

TEST_F(IniFileTest, LoadAndSaveKeepCommentsAndUnknownKeys)
{
    CIniFile ini(file_);
    // The text mixes what a save normalizes with what it must keep. LF becomes CRLF, '#' becomes
    // ';', and a section's comments move above its pairs, as ";tail" does. The blank in "Speed=
    // 115200" and the key Unknown come back unchanged.
    ASSERT_TRUE(LoadFrom(ini, "; settings\n#second\n\n[System]\nPort=COM3\n# about speed\nSpeed= 115200\n"
                              "Unknown=kept\n\n[Other]\nx=1\n;tail\n"));
    ini.SetString("System", "Port", "COM4", false);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile(file_),
              "; settings\r\n;second\r\n\r\n"
              "[System]\r\n; about speed\r\nPort=COM4\r\nSpeed= 115200\r\nUnknown=kept\r\n\r\n"
              "[Other]\r\n;tail\r\nx=1\r\n\r\n");

    // Saving what was saved changes nothing.
    CIniFile again(file_);
    // Reads the normalized text back in. The second save must give the same bytes, so that
    // repeated load and save cycles do not make the file drift.
    ASSERT_TRUE(again.Load());
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadFile(file_),
              "; settings\r\n;second\r\n\r\n"
              "[System]\r\n; about speed\r\nPort=COM4\r\nSpeed= 115200\r\nUnknown=kept\r\n\r\n"
              "[Other]\r\n;tail\r\nx=1\r\n\r\n");
}

TEST_F(IniFileTest, RepeatedHeaderIsSavedTwice)
{
    CIniFile ini(file_);
    // The second [S] adds a section of its own at index 1, but lookup by name finds the first. So
    // b=2 and the note both go to index 0, and the second section stays empty and is saved as a
    // bare header.
    ASSERT_TRUE(LoadFrom(ini, "[S]\na=1\n[S]\nb=2\n;note\n"));
    EXPECT_EQ(ini.GetSectionName(1), "S");
    EXPECT_EQ(ini.CountNames(1u), 0u);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile(file_), "[S]\r\n;note\r\na=1\r\nb=2\r\n\r\n[S]\r\n\r\n");
}

TEST_F(IniFileTest, LoadingOntoContentKeepsALeadingComment)
{
    CIniFile ini(file_);
    ini.SetString("Held", "k", "v", true);
    // A comment above the first header of the file goes to the file, even though the object
    // already holds a section that could have taken it.
    ASSERT_TRUE(LoadFrom(ini, ";lead\n[S]\nk=1\n"));
    EXPECT_EQ(ini.GetFileComment(0), "lead");
    EXPECT_EQ(ini.GetString("S", "k", ""), "1");
}

TEST_F(IniFileTest, SaveWithoutLoadWritesOnlyWhatWasSet)
{
    WriteFile(file_, "[Old]\r\nx=1\r\n");
    CIniFile ini(file_);
    ini.SetString("System", "Port", "COM3", true);
    // Overwritten by the next line. The value changes in place, so Speed is saved once, between
    // Port and Ratio.
    ini.SetInt("System", "Speed", 115200);
    ini.SetInt("System", "Speed", -5);
    ini.SetFloat("System", "Ratio", 0.5);
    // Save writes the object and does not merge with the file on disk, so the [Old] section is
    // gone afterwards.
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile(file_), "[System]\r\nPort=COM3\r\nSpeed=-5\r\nRatio=0.500000\r\n\r\n");
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFile)
{
    WriteFile(file_, "[Old]\r\nx=1\r\n");
    CIniFile ini(file_);
    // Much larger than the 4096-byte limit set below, so the save must fail part way through its
    // output.
    ini.SetString("S", "k", std::string(100000, 'x'), true);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that Save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = ini.Save();
    // Limit and signal handler go back before the checks, so that a failed check cannot leave them
    // in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(file_), "[Old]\r\nx=1\r\n");

    // "plain" is a file, so a path below it cannot be created, whatever rights the user has.
    WriteFile(dir_ / "plain", "x");
    ini.SetFilePath(dir_ / "plain" / "Yub.ini"); // unwritable even for root
    EXPECT_FALSE(ini.Save());
}

TEST_F(IniFileTest, ReadsNumbers)
{
    // Parsing takes the longest number at the start and ignores the rest. "1e3" is 1 as an int,
    // because the digits end at the 'e', but 1000 as a float. Integers beyond the range stop at
    // INT_MAX or INT_MIN.
    const struct {
        const char* value;
        int asInt;
        double asFloat;
    } cases[] = {
        {"42", 42, 42.0},
        {"  -17x", -17, -17.0},
        {"+8", 8, 8.0},
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"2.75", 2, 2.75},
        {"1e3", 1, 1000.0},
        {"99999999999", INT_MAX, 99999999999.0},
        {"-99999999999", INT_MIN, -99999999999.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CIniFile ini(file_);
        ini.SetString("S", "n", c.value, true);
        // The default 7 tells a missing name from unreadable text: "" and "abc" exist, so they
        // give 0 and not 7.
        EXPECT_EQ(ini.GetInt("S", "n", 7), c.asInt);
        EXPECT_DOUBLE_EQ(ini.GetFloat("S", "n", 7.0), c.asFloat);
    }
    CIniFile ini(file_);
    EXPECT_EQ(ini.GetInt("S", "missing", -3), -3);
    EXPECT_EQ(ini.GetInt("S", "missing", INT_MIN), INT_MIN);
    // The default comes back exactly, not cut to six decimals.
    EXPECT_EQ(ini.GetFloat("S", "missing", 1e-9), 1e-9);
}

TEST_F(IniFileTest, FormattedValues)
{
    CIniFile ini(file_);
    EXPECT_TRUE(ini.SetFormatted("S", "pair", "%d,%s", 3, "four"));
    EXPECT_EQ(ini.GetString("S", "pair", ""), "3,four");
    int a = 0;
    char b[16] = {};
    // The width 15 leaves room for the closing zero in the 16 bytes of b.
    EXPECT_EQ(ini.GetFormatted("S", "pair", "%d,%15s", &a, b), 2);
    EXPECT_EQ(a, 3);
    EXPECT_STREQ(b, "four");
    // No match, a blank value and an empty value all count as 0 fields read, not as a negative
    // end-of-input result.
    EXPECT_EQ(ini.GetFormatted("S", "missing", "%d", &a), 0);
    ini.SetString("S", "blank", "   ", true);
    EXPECT_EQ(ini.GetFormatted("S", "blank", "%d", &a), 0);
    ini.SetString("S", "empty", "", true);
    EXPECT_EQ(ini.GetFormatted("S", "empty", "%d", &a), 0);

    // Formatted text is cut at 2047 characters, and the call still reports success.
    EXPECT_TRUE(ini.SetFormatted("S", "long", "%s", std::string(5000, 'y').c_str()));
    EXPECT_EQ(ini.GetString("S", "long", ""), std::string(2047, 'y'));
}

TEST_F(IniFileTest, SetStringCreatesOnlyWhenAsked)
{
    CIniFile ini(file_);
    EXPECT_FALSE(ini.SetString("S", "k", "v", false));
    // The refused call must not leave an empty section behind.
    EXPECT_EQ(ini.FindSection("S"), -1);
    EXPECT_TRUE(ini.SetString("S", "k", "v", true));
    EXPECT_FALSE(ini.SetString("s", "other", "v", false));
    EXPECT_TRUE(ini.SetString("s", "K", "w", false));
    EXPECT_EQ(ini.GetNameAt("S", 0), "k"); // the name keeps the letters it was added with
    EXPECT_EQ(ini.GetString("S", "k", ""), "w");
    EXPECT_EQ(ini.CountNames("S"), 1u);
}

TEST_F(IniFileTest, IndexedAccessStaysInRange)
{
    CIniFile ini(file_);
    EXPECT_EQ(ini.FindName(0, "k"), -1);
    EXPECT_EQ(ini.AddSection("A"), 0u);
    EXPECT_EQ(ini.AddSection("B"), 1u);
    // AddSection does not look for an existing name, so "a" becomes a third section beside "A".
    // FindSection then returns the first match, index 0.
    EXPECT_EQ(ini.AddSection("a"), 2u);
    EXPECT_EQ(ini.FindSection("A"), 0);
    ini.SetString("B", "x", "1", true);
    ini.SetString("B", "y", "2", true);
    EXPECT_EQ(ini.FindName(1, "Y"), 1);
    EXPECT_EQ(ini.FindName(1, "z"), -1);
    EXPECT_EQ(ini.FindName(9, "x"), -1);
    EXPECT_EQ(ini.GetStringAt(1, 1, "d"), "2");
    // Section B has two names, so index 2 is the first one past the end; likewise section index 3
    // after three sections.
    EXPECT_EQ(ini.GetStringAt(1, 2, "d"), "d");
    EXPECT_EQ(ini.GetStringAt(3, 0, "d"), "d");
    EXPECT_EQ(ini.GetSectionName(2), "a");
    EXPECT_EQ(ini.GetSectionName(3), "");
    EXPECT_EQ(ini.GetNameAt(1, 0), "x");
    EXPECT_EQ(ini.GetNameAt(1, 5), "");
    EXPECT_EQ(ini.GetNameAt("none", 0), "");
    EXPECT_EQ(ini.CountNames(7u), 0u);
    EXPECT_EQ(ini.CountNames("none"), 0u);
    EXPECT_TRUE(ini.SetStringAt(1, 0, "new"));
    EXPECT_FALSE(ini.SetStringAt(1, 2, "new"));
    EXPECT_FALSE(ini.SetStringAt(3, 0, "new"));
    EXPECT_EQ(ini.GetString("B", "x", ""), "new");
    // Only ASCII letters are folded; the byte 0xC9 stays as it is.
    EXPECT_EQ(ini.FoldCase("AbC[\xC9]"), "abc[\xC9]");
}

TEST_F(IniFileTest, RemovesNamesSectionsAndEverything)
{
    CIniFile ini(file_);
    ini.SetString("A", "x", "1", true);
    ini.SetString("A", "y", "2", true);
    ini.AddSectionComment("A", "c");
    ini.SetString("B", "z", "3", true);
    // Removing x moves y down to index 0. The name and value lookups below must both see that
    // shift.
    EXPECT_TRUE(ini.RemoveName("a", "X"));
    EXPECT_FALSE(ini.RemoveName("a", "x"));
    EXPECT_FALSE(ini.RemoveName("none", "y"));
    EXPECT_EQ(ini.GetNameAt("A", 0), "y");
    EXPECT_EQ(ini.GetStringAt(0, 0, ""), "2"); // names and values stay paired
    EXPECT_TRUE(ini.RemoveSection("a"));
    EXPECT_FALSE(ini.RemoveSection("A"));
    EXPECT_EQ(ini.GetSectionName(0), "B");
    EXPECT_EQ(ini.GetString("B", "z", ""), "3");
    ini.AddFileComment("f");
    ini.Empty();
    EXPECT_EQ(ini.FindSection("B"), -1);
    EXPECT_EQ(ini.GetFileComment(0), "");
    // An emptied object still saves, and the result is a file of zero bytes.
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile(file_), "");
}

TEST_F(IniFileTest, Comments)
{
    CIniFile ini(file_);
    ini.AddFileComment("one");
    ini.AddFileComment("two");
    EXPECT_EQ(ini.GetFileComment(1), "two");
    EXPECT_EQ(ini.GetFileComment(2), "");
    EXPECT_TRUE(ini.RemoveFileComment(0));
    EXPECT_FALSE(ini.RemoveFileComment(1));
    EXPECT_EQ(ini.GetFileComment(0), "two");

    // Unlike SetString with true, adding a comment does not create the section, so both calls fail
    // until AddSection has run.
    EXPECT_FALSE(ini.AddSectionComment("S", "c"));
    EXPECT_FALSE(ini.AddSectionComment(0, "c"));
    ini.AddSection("S");
    EXPECT_TRUE(ini.AddSectionComment("s", "c1"));
    EXPECT_TRUE(ini.AddSectionComment(0, "c2"));
    EXPECT_EQ(ini.CountSectionComments("S"), 2u);
    EXPECT_EQ(ini.CountSectionComments(1), 0u);
    EXPECT_EQ(ini.GetSectionComment("S", 1), "c2");
    EXPECT_EQ(ini.GetSectionComment(0, 2), "");
    EXPECT_EQ(ini.GetSectionComment("none", 0), "");
    EXPECT_FALSE(ini.RemoveSectionComment("S", 2));
    EXPECT_FALSE(ini.RemoveSectionComment("none", 0));
    EXPECT_TRUE(ini.RemoveSectionComment(0, 0));
    EXPECT_EQ(ini.GetSectionComment(0, 0), "c2");
    EXPECT_FALSE(ini.RemoveSectionComments("none"));
    EXPECT_TRUE(ini.RemoveSectionComments("S"));
    EXPECT_EQ(ini.CountSectionComments(0), 0u);
    ASSERT_TRUE(ini.Save());
    // The file comment is followed by a blank line, and a section without pairs is still written.
    EXPECT_EQ(ReadFile(file_), ";two\r\n\r\n[S]\r\n\r\n");
}

} // namespace
