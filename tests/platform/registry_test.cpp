/*
 * Checks a registry kept in text files, one per hive, in the REGEDIT4 export format. The tests go
 * through the static Registry calls with RegKey handles and compare both the results and the bytes
 * on disk, so the file format is part of what is fixed here. The fixture clears the folder and
 * creates one writable key before each of its tests, while the RegistryFolder tests work without
 * it because they alter the folder itself. Beyond plain reads and writes they cover damaged files,
 * leftovers of an interrupted write, two writing processes and missing permissions.
 */
#include "platform/registry.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Gives each test an otherwise empty registry and a writable handle to Software\Vorel under the
// current user.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before CreateKey, which writes a fresh hive; values left by an earlier test
        // would upset the enumeration and missing-value checks.
        std::filesystem::remove_all(Registry::Folder());
        ASSERT_EQ(Registry::CreateKey(RegKey::CurrentUser(), "Software\\Vorel", key_), kRegSuccess);
    }

    // Builds raw value data from numbers, so zero bytes and bytes above 0x7f can be listed
    // plainly. A string literal passed without a length would end at the first zero.
    static std::string Bytes(std::initializer_list<int> list)
    {
        std::string out;
        for (int b : list)
            out.push_back(static_cast<char>(b));
        return out;
    }

    RegKey key_;
};

TEST_F(RegistryTest, EveryTypeSurvivesTheFile)
{
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
        const char* line; // how the value is written into the file
    };
    // A string is written as quoted text only if it ends in its zero byte and has no line breaks;
    // otherwise its bytes go out as hex(1), so nothing is lost. A dword needs exactly four bytes,
    // stored low byte first: 0a 00 00 00 becomes 0000000a, while two bytes fall back to hex(4).
    // Other types use hex(n) with the type number itself in hex, so type 11 is hex(b), and plain
    // hex stands for binary.
    const Case cases[] = {
        {"Text", kRegSz, std::string("hello\0", 6), "\"Text\"=\"hello\""},
        {"Empty", kRegSz, std::string("\0", 1), "\"Empty\"=\"\""},
        {"Escapes", kRegSz, std::string("C:\\dir\\\"q\" \xE9\0", 13),
         "\"Escapes\"=\"C:\\\\dir\\\\\\\"q\\\" \xE9\""},
        {"Na\"me\\", kRegSz, std::string("x\0", 2), "\"Na\\\"me\\\\\"=\"x\""},
        {"", kRegSz, std::string("default\0", 8), "@=\"default\""},
        {"Lines", kRegSz, std::string("a\r\nb\0", 5), "\"Lines\"=hex(1):61,0d,0a,62,00"},
        {"NoNul", kRegSz, "ab", "\"NoNul\"=hex(1):61,62"},
        {"Number", kRegDword, Bytes({0x0a, 0, 0, 0}), "\"Number\"=dword:0000000a"},
        {"Max", kRegDword, Bytes({0xff, 0xff, 0xff, 0xff}), "\"Max\"=dword:ffffffff"},
        {"ShortDword", kRegDword, Bytes({1, 2}), "\"ShortDword\"=hex(4):01,02"},
        {"Blob", kRegBinary, Bytes({0, 0x7f, 0x80, 0xff}), "\"Blob\"=hex:00,7f,80,ff"},
        {"NoBytes", kRegBinary, "", "\"NoBytes\"=hex:"},
        {"Expand", kRegExpandSz, std::string("%H%\0", 4), "\"Expand\"=hex(2):25,48,25,00"},
        {"Multi", kRegMultiSz, std::string("a\0b\0\0", 5), "\"Multi\"=hex(7):61,00,62,00,00"},
        {"None", kRegNone, "", "\"None\"=hex(0):"},
        {"Qword", 11, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), "\"Qword\"=hex(b):01,00,00,00,00,00,00,00"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(Registry::SetValue(key_, c.name, c.type, c.data), kRegSuccess) << c.name;

    // The file is read after the last SetValue, so the checks also show that later writes kept the
    // earlier values.
    std::string file = ReadFile(Registry::HiveFile(RegHive::CurrentUser));
    EXPECT_EQ(file.rfind("REGEDIT4\r\n", 0), 0u);
    EXPECT_NE(file.find("\r\n[HKEY_CURRENT_USER\\Software\\Vorel]\r\n"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line breaks on both sides make this match a whole line, not a part of a longer one.
        EXPECT_NE(file.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos);
        RegValue value;
        ASSERT_EQ(Registry::QueryValue(key_, c.name, value), kRegSuccess);
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.data, c.data);
    }
}

TEST_F(RegistryTest, ReadsAHandWrittenExport)
{
    // The text differs from what the registry itself writes: bare LF, a comment, indentation,
    // blanks around "=", a hex list continued over two lines and a dword with two digits. It must
    // load all the same.
    WriteFile(Registry::HiveFile(RegHive::LocalMachine),
              "REGEDIT4\n"
              "; written by hand\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Vorel\\VorelActiveObj]\n"
              "\"WorkingPath\"=\"D:\\\\Bench\\\\\"\n"
              "  \"Long\" = hex:01,02,\\\n"
              "    03,04\n"
              "\"Count\"=dword:1F\n");
    RegKey key;
    ASSERT_EQ(
        Registry::OpenKey(RegKey::LocalMachine(), "software\\VOREL\\VorelActiveObj", RegAccess::Read, key),
        kRegSuccess);
    std::string text;
    EXPECT_EQ(Registry::QueryString(key, "workingpath", text), kRegSuccess);
    EXPECT_EQ(text, "D:\\Bench\\");
    RegValue value;
    ASSERT_EQ(Registry::QueryValue(key, "LONG", value), kRegSuccess);
    EXPECT_EQ(value.data, Bytes({1, 2, 3, 4}));
    ASSERT_EQ(Registry::QueryValue(key, "Count", value), kRegSuccess);
    // 1F is filled up to 0000001f and stored low byte first.
    EXPECT_EQ(value.data, Bytes({0x1f, 0, 0, 0}));
    // Parents of a section exist even without sections of their own.
    std::vector<std::string> names;
    ASSERT_EQ(Registry::EnumSubKeys(RegKey::LocalMachine(), names), kRegSuccess);
    EXPECT_EQ(names, std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling)
{
    RegKey again;
    ASSERT_EQ(Registry::CreateKey(RegKey::CurrentUser(), "SOFTWARE\\vorel\\Brimdesk", again), kRegSuccess);
    // Parts of the path that exist keep the spelling they were created with; only the new last
    // part takes the caller's.
    EXPECT_EQ(again.Path(), "Software\\Vorel\\Brimdesk");
    ASSERT_EQ(Registry::SetString(key_, "ComPort", "COM1"), kRegSuccess);
    // The name matches ComPort, so this replaces the data and leaves a single value under its
    // first spelling.
    ASSERT_EQ(Registry::SetString(key_, "COMPORT", "COM2"), kRegSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(Registry::EnumValues(key_, names), kRegSuccess);
    EXPECT_EQ(names, std::vector<std::string>{"ComPort"});
    std::string text;
    EXPECT_EQ(Registry::QueryString(key_, "comport", text), kRegSuccess);
    EXPECT_EQ(text, "COM2");
}

TEST_F(RegistryTest, EnumerationOrderIsStable)
{
    RegKey child;
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"})
        ASSERT_EQ(Registry::CreateKey(key_, name, child), kRegSuccess);
    for (const char* name : {"z", "a", "M"})
        ASSERT_EQ(Registry::SetDword(key_, name, 1), kRegSuccess);
    std::vector<std::string> keys, values;
    ASSERT_EQ(Registry::EnumSubKeys(key_, keys), kRegSuccess);
    // Subkeys come sorted without regard to case, whatever order they were created in. A plain
    // byte comparison would put ALPHA2 ahead of Alpha.
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
    ASSERT_EQ(Registry::EnumValues(key_, values), kRegSuccess);
    // Values, unlike subkeys, keep the order in which they were first written.
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "M"}));
    // Deleting gives up the place in the order, so the value set again under "a" moves to the end.
    // Overwriting without the deletion would not show this.
    ASSERT_EQ(Registry::DeleteValue(key_, "A"), kRegSuccess);
    ASSERT_EQ(Registry::SetDword(key_, "a", 2), kRegSuccess);
    ASSERT_EQ(Registry::EnumValues(key_, values), kRegSuccess);
    EXPECT_EQ(values, (std::vector<std::string>{"z", "M", "a"}));
}

TEST_F(RegistryTest, DeletionAndMissingThings)
{
    RegKey child, grandChild;
    ASSERT_EQ(Registry::CreateKey(key_, "A\\B", grandChild), kRegSuccess);
    EXPECT_EQ(Registry::DeleteKey(key_, "A"), kRegAccessDenied); // still has a subkey
    EXPECT_EQ(Registry::DeleteKey(key_, "A\\missing"), kRegFileNotFound);
    ASSERT_EQ(Registry::DeleteKey(key_, "a\\b"), kRegSuccess);
    // The handle outlives its key. A write through it must report the deletion and not quietly
    // bring the key back, which the OpenKey below confirms.
    EXPECT_EQ(Registry::SetDword(grandChild, "x", 1), kRegKeyDeleted);
    EXPECT_EQ(Registry::OpenKey(key_, "A\\B", RegAccess::Read, child), kRegFileNotFound);
    ASSERT_EQ(Registry::DeleteKey(key_, "A"), kRegSuccess);

    RegValue value;
    EXPECT_EQ(Registry::QueryValue(key_, "missing", value), kRegFileNotFound);
    EXPECT_EQ(Registry::DeleteValue(key_, "missing"), kRegFileNotFound);
    // A default-constructed RegKey refers to no key and gets an error code of its own, distinct
    // from a missing value.
    EXPECT_EQ(Registry::QueryValue(RegKey(), "x", value), kRegInvalidHandle);
    // A hive that was never written reads as empty.
    EXPECT_EQ(Registry::OpenKey(RegKey::LocalMachine(), "Software", RegAccess::Read, child),
              kRegFileNotFound);
    // Filled beforehand to show that a successful listing replaces the vector's content, even when
    // there is nothing to list.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(Registry::EnumSubKeys(RegKey::LocalMachine(), names), kRegSuccess);
    EXPECT_TRUE(names.empty());
}

TEST_F(RegistryTest, StringReadsCheckTypeAndSize)
{
    ASSERT_EQ(Registry::SetString(key_, "Path", "0123456789"), kRegSuccess);
    ASSERT_EQ(Registry::SetDword(key_, "Number", 5), kRegSuccess);
    std::string text = "unchanged";
    // The limit counts the terminating zero: ten characters need 11 bytes, so 10 is too small and
    // 11 is enough. On failure the caller's string stays as it was.
    EXPECT_EQ(Registry::QueryString(key_, "Path", text, 10), kRegMoreData);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(Registry::QueryString(key_, "Path", text, 11), kRegSuccess);
    EXPECT_EQ(text, "0123456789");
    // A dword is not converted to text; the type mismatch is reported instead.
    EXPECT_EQ(Registry::QueryString(key_, "Number", text), kRegUnsupportedType);
}

TEST_F(RegistryTest, NamesThatWouldBreakTheFileAreRefused)
{
    RegKey child;
    // A line break in a key or value name would split its line in the file and make the hive
    // unreadable.
    EXPECT_EQ(Registry::CreateKey(key_, "a\nb", child), kRegInvalidParameter);
    // A single key name of 256 characters is already too long.
    EXPECT_EQ(Registry::CreateKey(key_, std::string(256, 'k'), child), kRegInvalidParameter);
    EXPECT_EQ(Registry::SetDword(key_, "line\r\nbreak", 1), kRegInvalidParameter);
    // An empty path would name the key behind the handle itself, and that is refused.
    EXPECT_EQ(Registry::DeleteKey(key_, ""), kRegInvalidParameter);
}

TEST_F(RegistryTest, KeyOpenedForReadingRefusesChanges)
{
    RegKey readOnly;
    ASSERT_EQ(Registry::OpenKey(RegKey::CurrentUser(), "Software\\Vorel", RegAccess::Read, readOnly),
              kRegSuccess);
    EXPECT_FALSE(readOnly.CanWrite());
    EXPECT_EQ(Registry::SetDword(readOnly, "x", 1), kRegAccessDenied);
    RegKey child;
    EXPECT_EQ(Registry::CreateKey(readOnly, "Sub", child), kRegAccessDenied);
    // An empty path opens the same key again. A handle for reading cannot be turned into one for
    // writing this way.
    EXPECT_EQ(Registry::OpenKey(readOnly, "", RegAccess::ReadWrite, child), kRegAccessDenied);
}

TEST_F(RegistryTest, FilesAndFolderArePrivate)
{
    ASSERT_EQ(Registry::SetDword(key_, "x", 1), kRegSuccess);
    struct stat st {};
    ASSERT_EQ(stat(Registry::Folder().c_str(), &st), 0);
    // The folder is open to its owner alone, and the hive file below also lacks the execute bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(Registry::HiveFile(RegHive::CurrentUser).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The values of a hive share one file, so a write has to carry over what the other process stored
// meanwhile. If both loaded the same state and then saved in turn, the later save would drop the
// other's value. The value names hold the process number, so each of the 200 writes can be checked
// on its own.
TEST_F(RegistryTest, TwoProcessesWritingTogetherLoseNothing)
{
    constexpr int kPerProcess = 100;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            // A failed assertion in the child would not reach the parent's test result, so
            // failures are counted and passed on through the exit status.
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i)
                if (Registry::SetDword(key_, "p" + std::to_string(p) + "_" + std::to_string(i),
                                       static_cast<uint32_t>(i)) != kRegSuccess)
                    ++failures;
            // Leaves without running exit handlers or returning into the test framework, which
            // would go on with the remaining tests in the child as well.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Both children must have ended before the values are read, or some could still be
        // missing.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kPerProcess; ++i) {
            RegValue value;
            ASSERT_EQ(Registry::QueryValue(key_, "p" + std::to_string(p) + "_" + std::to_string(i), value),
                      kRegSuccess)
                << p << " " << i;
            // The low byte comes first and i stays below 100, so this one byte holds the whole
            // number.
            EXPECT_EQ(static_cast<unsigned char>(value.data[0]), i & 0xFF);
        }
    }
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndKeptByteForByte)
{
    // Each text breaks one rule: a missing header, a value outside any key, an unclosed key name,
    // a key of another hive, a bad hex digit, a list ending in a comma, an open quote, nine dword
    // digits, an unknown type, or a continuation with nothing after it. A comment alone does not
    // make up for the header.
    const char* damaged[] = {
        "hello world\r\n",
        "REGEDIT4\r\n\"Orphan\"=dword:00000001\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\r\n",
        "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=hex:0g\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=hex:01,\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=\"unterminated\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=dword:123456789\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=word:12\r\n",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n\"x\"=hex:01,\\\r\n",
        "; only a comment\r\n",
    };
    std::filesystem::path file = Registry::HiveFile(RegHive::CurrentUser);
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        WriteFile(file, text);
        RegValue value;
        // The query is for the root key, while most of the damage sits under Software. It still
        // fails, because the file is judged as a whole and not just in the part asked for.
        EXPECT_EQ(Registry::QueryValue(RegKey::CurrentUser(), "x", value), kRegBadDb);
        EXPECT_NE(Registry::LastErrorText().find(file.string()), std::string::npos);
        EXPECT_NE(Registry::LastErrorText().find("line "), std::string::npos);
        RegKey key;
        EXPECT_EQ(Registry::OpenKey(RegKey::CurrentUser(), "Software", RegAccess::Read, key), kRegBadDb);
        // Writes must fail as well. Saving a hive that could not be fully read would lose whatever
        // the parser did not understand, hence the comparison with the original text below.
        EXPECT_EQ(Registry::CreateKey(RegKey::CurrentUser(), "Software\\New", key), kRegBadDb);
        EXPECT_EQ(Registry::SetDword(RegKey::CurrentUser(), "x", 1), kRegBadDb);
        EXPECT_EQ(ReadFile(file), text);
    }
    // Repaired, it takes writes again.
    WriteFile(file, "REGEDIT4\r\n");
    EXPECT_EQ(Registry::SetDword(RegKey::CurrentUser(), "x", 1), kRegSuccess);
}

TEST_F(RegistryTest, StaleTemporaryFileNeverReplacesTheHive)
{
    ASSERT_EQ(Registry::SetString(key_, "Good", "yes"), kRegSuccess);
    std::filesystem::path file = Registry::HiveFile(RegHive::CurrentUser);
    std::string good = ReadFile(file);
    // What a writer that died between writing and renaming leaves behind.
    std::filesystem::path temp = file;
    // The temporary file stands beside the hive under the same name with .tmp added.
    temp += ".tmp";
    // Cut off inside a key name, so taking it for the hive would show up as a damaged file.
    WriteFile(temp, "REGEDIT4\r\n[HKEY_CURRENT_USER\\Half");

    std::string text;
    EXPECT_EQ(Registry::QueryString(key_, "Good", text), kRegSuccess);
    EXPECT_EQ(text, "yes");
    EXPECT_EQ(ReadFile(file), good);

    // The next write must cope with the leftover: it succeeds, keeps the old value, and no
    // temporary file remains afterwards.
    ASSERT_EQ(Registry::SetString(key_, "More", "too"), kRegSuccess);
    EXPECT_EQ(Registry::QueryString(key_, "Good", text), kRegSuccess);
    EXPECT_EQ(Registry::QueryString(key_, "More", text), kRegSuccess);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(RegistryFolder, UnwritableFolderGivesAClearError)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    // Creates the folder and a value while writing is still allowed; the read at the end needs
    // both.
    ASSERT_EQ(Registry::SetString(RegKey::LocalMachine(), "Shared", "value"), kRegSuccess);
    std::filesystem::path folder = Registry::Folder();
    // Mode 0500 lets the owner list and enter the folder but not create or rename files in it.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    RegKey key;
    // Asking for write access fails at the open already, so a caller learns of it before the first
    // value is set.
    EXPECT_EQ(Registry::OpenKey(RegKey::LocalMachine(), "", RegAccess::ReadWrite, key), kRegAccessDenied);
    EXPECT_NE(Registry::LastErrorText().find(folder.string()), std::string::npos);
    EXPECT_EQ(Registry::SetString(RegKey::LocalMachine(), "Other", "value"), kRegAccessDenied);
    EXPECT_NE(Registry::LastErrorText().find("Permission denied"), std::string::npos);
    // Reading needs no more than read access.
    ASSERT_EQ(Registry::OpenKey(RegKey::LocalMachine(), "", RegAccess::Read, key), kRegSuccess);
    std::string text;
    EXPECT_EQ(Registry::QueryString(key, "Shared", text), kRegSuccess);
    EXPECT_EQ(text, "value");
    // Later tests use the same folder and could not write to it or clear it otherwise.
    chmod(folder.c_str(), 0700);
}

TEST(RegistryFolder, FolderBelowAFileGivesAClearError)
{
    testsupport::TempDir dir;
    WriteFile(dir / "file", "x");
    std::string saved = std::getenv("XDG_CONFIG_HOME");
    // With a regular file in place of the config folder, no folder can be created below it, not
    // even by root. That is why this test needs no skip, unlike the one before.
    setenv("XDG_CONFIG_HOME", (dir / "file").c_str(), 1);
    RegKey key;
    EXPECT_EQ(Registry::CreateKey(RegKey::CurrentUser(), "Software", key), kRegAccessDenied);
    EXPECT_NE(Registry::LastErrorText().find((dir / "file").string()), std::string::npos);
    EXPECT_EQ(Registry::OpenKey(RegKey::CurrentUser(), "", RegAccess::ReadWrite, key), kRegAccessDenied);
    // Nothing to read is an empty hive, not an error.
    EXPECT_EQ(Registry::OpenKey(RegKey::CurrentUser(), "", RegAccess::Read, key), kRegSuccess);
    // The variable belongs to the whole process, so it must point back to the usual folder for the
    // tests that follow.
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

} // namespace
