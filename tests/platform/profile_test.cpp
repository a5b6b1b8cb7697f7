/*
 * Checks reading and writing of INI files through functions modelled on the Windows private
 * profile calls. The read tests write a small file and compare the value, number or name list that
 * comes back, with the default standing in for anything missing. The write tests compare the
 * complete file text after a change, since lines not concerned must survive byte for byte. The
 * last tests cover requests that must fail and leave the file as it was.
 */
#include "platform/profile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// One file text and one lookup in it. An expected value of DEF means the key must not be found,
// since that is the default the test passes.
struct ReadCase {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;
};

TEST(Profile, ReadsValuesAsCallersExpect)
{
    // The search does not stop at the end of the first matching section: with [a], [b] and [A] in
    // the file, a key that stands only under [A] is still found for "a". Within the matches the
    // first key wins. A pair of quotes is removed after trimming, so blanks inside the quotes
    // stay.
    const ReadCase cases[] = {
        {"plain", "[System]\r\nPort=COM3\r\n", "System", "Port", "COM3"},
        {"names fold ASCII case", "[System]\r\nPort=COM3\r\n", "SYSTEM", "port", "COM3"},
        {"LF line ends", "[a]\nk=v\n", "a", "k", "v"},
        {"no line end at the end", "[a]\nk=v", "a", "k", "v"},
        {"blanks and tabs trimmed", " [ a ] \n \tk\t =  v w \t\r\n", "a", "k", "v w"},
        {"double quotes removed", "[a]\nk=\" v \"\n", "a", "k", " v "},
        {"single quotes removed", "[a]\nk='v'\n", "a", "k", "v"},
        {"unmatched quotes kept", "[a]\nk=\"v'\n", "a", "k", "\"v'"},
        {"empty value is not the default", "[a]\nk=\n", "a", "k", ""},
        {"UTF-8 mark skipped", "\xEF\xBB\xBF[a]\r\nk=v\r\n", "a", "k", "v"},
        {"value keeps further '=' and ';'", "[a]\nk=x=y;z\n", "a", "k", "x=y;z"},
        {"comment line is no key", "[a]\n;k=1\n", "a", "k", "DEF"},
        {"line without '=' ignored", "[a]\nk\nk=2\n", "a", "k", "2"},
        {"first of two keys wins", "[a]\nk=1\nk=2\n", "a", "k", "1"},
        {"key of another section", "[a]\nk=1\n[b]\n", "b", "k", "DEF"},
        {"key before any section belongs to none", "k=1\n[a]\n", "a", "k", "DEF"},
        {"repeated section is searched too", "[a]\nx=1\n[b]\n[A]\nk=3\n", "a", "k", "3"},
        {"CP1252 bytes pass untouched", "[a]\nk=\xE9\x80\n", "a", "k", "\xE9\x80"},
    };
    testsupport::TempDir dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is rewritten for each case, so a read must reflect the current content and
        // not an earlier one.
        std::string file = dir / "p.ini";
        WriteFile(file, c.content);
        EXPECT_EQ(platform::GetPrivateProfileString(c.section, c.key, "DEF", file), c.expected);
    }
}

TEST(Profile, MissingFileSectionOrKeyGivesTheDefault)
{
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    EXPECT_EQ(platform::GetPrivateProfileString("a", "k", "def", file), "def");
    // The numeric default comes back unchanged, including a negative one as below.
    EXPECT_EQ(platform::GetPrivateProfileInt("a", "k", 7, file), 7);
    EXPECT_TRUE(platform::GetPrivateProfileSectionNames(file).empty());
    WriteFile(file, "[a]\nk=1\n");
    EXPECT_EQ(platform::GetPrivateProfileString("b", "k", "def", file), "def");
    EXPECT_EQ(platform::GetPrivateProfileString("a", "x", "def", file), "def");
    EXPECT_EQ(platform::GetPrivateProfileInt("a", "x", -3, file), -3);
}

TEST(Profile, CutsLongValuesToMaxChars)
{
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    WriteFile(file, "[a]\nk=" + std::string(5000, 'x') + "\n");
    // Without a limit the result stops at 1023 characters. A limit given by the caller counts
    // characters of the result with no place for a terminator, so 3 gives "xxx".
    EXPECT_EQ(platform::GetPrivateProfileString("a", "k", "", file), std::string(1023, 'x'));
    EXPECT_EQ(platform::GetPrivateProfileString("a", "k", "", file, 3), "xxx");
    // The default is cut by the same limit as a stored value.
    EXPECT_EQ(platform::GetPrivateProfileString("a", "none", "default", file, 3), "def");
}

// Parsing takes an optional sign and the digits up to the first other character, so "12abc" is 12.
// A key that exists but holds no number gives 0, not the default 1234, which is kept for a missing
// key. Quotes go before the number is read, and numbers out of range stop at INT_MAX or INT_MIN.
TEST(Profile, ReadsLeadingNumbers)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"\"9\"", 9},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteFile(file, std::string("[a]\nk=") + c.value + "\n");
        EXPECT_EQ(platform::GetPrivateProfileInt("a", "k", 1234, file), c.expected);
    }
}

TEST(Profile, EnumeratesSectionsAndKeysInFileOrder)
{
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    // [B] and [b] are one section, listed once in its first spelling, and their keys are joined. Z
    // repeats z and is dropped, the comment line gives no key, and "top" belongs to no section,
    // which leaves z, y, x.
    WriteFile(file, "top=1\n[B]\nz=1\n;c=2\ny = 2\nZ=3\n[a]\nq=1\n[b]\nx=4\n");
    EXPECT_EQ(platform::GetPrivateProfileSectionNames(file), (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(platform::GetPrivateProfileKeys("b", file), (std::vector<std::string>{"z", "y", "x"}));
    EXPECT_TRUE(platform::GetPrivateProfileKeys("none", file).empty());
}

// One change and the whole file text expected after it. An empty "before" means that no file
// exists, a null value deletes the key, and a null key deletes the section.
struct WriteCase {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST(Profile, WritesChangeOnlyTheLinesTheyMust)
{
    // A new file gets CR LF, while an existing one keeps its own line ends. A replaced line is
    // written afresh as key=value in the caller's spelling, so its indentation and the "; x" go,
    // the latter being part of the old value. A new key goes right after the last key of its
    // section, ahead of trailing comments and blank lines.
    const WriteCase cases[] = {
        {"new file", "", "a", "k", "v", "[a]\r\nk=v\r\n"},
        {"replace keeps comments, blanks and CR LF", "; head\r\n[a]\r\n  k = old ; x\r\nj=1\r\n\r\n", "A",
         "K", "new", "; head\r\n[a]\r\nK=new\r\nj=1\r\n\r\n"},
        {"new key after the last key of the section", "[a]\nk=1\n; tail\n\n[b]\nx=1\n", "a", "n", "2",
         "[a]\nk=1\nn=2\n; tail\n\n[b]\nx=1\n"},
        {"new key in an empty section", "[a]\n[b]\n", "a", "n", "2", "[a]\nn=2\n[b]\n"},
        {"new section appended after a blank line", "[a]\nk=1", "b", "n", "2", "[a]\nk=1\n\n[b]\nn=2\n"},
        {"UTF-8 mark and unknown lines kept", "\xEF\xBB\xBFjunk line\n[a]\nk=1\n", "a", "k", "2",
         "\xEF\xBB\xBFjunk line\n[a]\nk=2\n"},
        {"delete key", "[a]\nk=1\nj=2\n[b]\nk=3\n", "a", "k", nullptr, "[a]\nj=2\n[b]\nk=3\n"},
        {"delete section with its repeats", "; c\n[a]\nk=1\n[b]\nx=1\n[A]\nk=2\n", "a", nullptr, nullptr,
         "; c\n[b]\nx=1\n"},
    };
    testsupport::TempDir dir;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = dir / "p.ini";
        // Without this, a case that starts with no file would see what the previous case left.
        std::filesystem::remove(file);
        if (!c.before.empty())
            WriteFile(file, c.before);
        EXPECT_TRUE(platform::WritePrivateProfileString(c.section, c.key, c.value, file));
        EXPECT_EQ(ReadFile(file), c.after);
    }
}

TEST(Profile, WrittenValuesReadBack)
{
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    ASSERT_TRUE(platform::WritePrivateProfileString("Net", "Port", "COM3", file));
    ASSERT_TRUE(platform::WritePrivateProfileString("Net", "Speed", "115200", file));
    // An empty value is stored as a key of its own; the read at the end must give "" and not the
    // default.
    ASSERT_TRUE(platform::WritePrivateProfileString("Other", "x", "", file));
    EXPECT_EQ(platform::GetPrivateProfileString("net", "port", "", file), "COM3");
    EXPECT_EQ(platform::GetPrivateProfileInt("NET", "SPEED", 0, file), 115200);
    EXPECT_EQ(platform::GetPrivateProfileString("Other", "x", "def", file), "");
}

TEST(Profile, DeletingFromAMissingFileCreatesNothing)
{
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    // Deleting what is not there counts as success, but must not leave an empty file behind.
    EXPECT_TRUE(platform::WritePrivateProfileString("a", "k", nullptr, file));
    EXPECT_TRUE(platform::WritePrivateProfileString("a", nullptr, nullptr, file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Profile, RefusesWhatWouldDamageTheFile)
{
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    WriteFile(file, "[a]\nk=1\n");
    EXPECT_FALSE(platform::WritePrivateProfileString(nullptr, "k", "v", file));
    // Written as it stands, this value would end its line early and add a section [b] with a key
    // of its own on the next read. A line break in the key would split the line in the same way.
    EXPECT_FALSE(platform::WritePrivateProfileString("a", "k", "2\n[b]\nx=1", file));
    EXPECT_FALSE(platform::WritePrivateProfileString("a", "k\r", "2", file));
    EXPECT_EQ(ReadFile(file), "[a]\nk=1\n");
}

TEST(Profile, UnwritableFileGivesFalse)
{
    testsupport::TempDir dir;
    WriteFile(dir / "plain", "x");
    // Under a regular file nothing can be created, not even by root.
    EXPECT_FALSE(platform::WritePrivateProfileString("a", "k", "v", dir / "plain" / "p.ini"));
    // Here the target path is itself a folder, so it can be neither read nor replaced as a file.
    EXPECT_FALSE(platform::WritePrivateProfileString("a", "k", "v", dir.path()));
}

TEST(Profile, UnreadableFileIsNeverReplaced)
{
    // Root passes the permission check, so the write below would succeed and the test would fail
    // for no good reason.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    testsupport::TempDir dir;
    std::string file = dir / "p.ini";
    WriteFile(file, "[a]\nk=1\n");
    // With mode 0200 the file can be written but not read. A writer that took the failed read for
    // an empty file would drop k=1.
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_FALSE(platform::WritePrivateProfileString("a", "j", "2", file));
    // Read access is needed again for the comparison that follows.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(file), "[a]\nk=1\n");
}

} // namespace
