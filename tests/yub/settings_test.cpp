/*
 * Checks how the program's settings are found, read and written back as Yub.ini, using real files
 * in temporary folders. A SettingsFile gets three candidate folders; LoadSettings picks one and
 * fills a Settings, and SaveSettings writes to the folder that the load settled on. Each test
 * therefore loads before it saves, and then looks at the bytes on disk or loads again through a
 * new object. The later tests make folders unwritable or damage the file, to pin down which
 * failures are reported and that the old content survives them.
 */
#include "yub/settings.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Gives every test its own folder tree, so no Yub.ini is carried over from one test to the next.
class SettingsTest : public ::testing::Test {
protected:
    // The data folder is left uncreated on purpose: tests check that it stays absent when it is
    // not needed and appears when the fallback uses it.
    SettingsTest()
    {
        folders.current = dir / "current";
        folders.program = dir / "program";
        folders.data = dir / "data" / "yub";
        fs::create_directories(folders.current);
        fs::create_directories(folders.program);
    }

    TempDir dir{"settings"};
    yub::SettingsFolders folders;
};

TEST_F(SettingsTest, SearchesCurrentThenProgramThenDataFolder)
{
    struct Case {
        bool inCurrent, inProgram, inData;
        const char* expected; // folder member name
    };
    // Each row takes the file away from the folder that won the row before, so the next folder in
    // the order has to win.
    const Case cases[] = {
        {true, true, true, "current"},
        {false, true, true, "program"},
        {false, false, true, "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // A new tree for each case; a file left in "current" by the first case would win all the
        // later ones.
        TempDir root("order");
        yub::SettingsFolders f{root / "current", root / "program", root / "data"};
        for (const auto& [present, folder] :
             {std::pair{c.inCurrent, f.current}, std::pair{c.inProgram, f.program},
              std::pair{c.inData, f.data}}) {
            // All three folders exist in every case, so only the presence of the file can decide.
            fs::create_directories(folder);
            // The port value is the folder's own name, which lets the loaded Port tell which of
            // the files was really read.
            if (present)
                WriteFile(folder / "Yub.ini", "[System]\r\nPort=" + folder.filename().string() + "\r\n");
        }
        yub::SettingsFile file(f);
        yub::Settings settings;
        ASSERT_TRUE(file.LoadSettings(settings));
        EXPECT_EQ(settings.Port, c.expected);
        EXPECT_EQ(file.Folder().filename(), c.expected);
    }
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndIsCreatedEmptyInCurrentFolder)
{
    yub::SettingsFile file(folders);
    yub::Settings settings;
    // Values set beforehand must not survive a load that finds no file: "stale" has to become COM1
    // and 7 has to become 0.
    settings.Port = "stale";
    settings.Debug = 7;
    ASSERT_TRUE(file.LoadSettings(settings));
    EXPECT_EQ(settings.Port, "COM1");
    EXPECT_EQ(settings.Speed, "115200");
    EXPECT_EQ(settings.StartPath, "");
    EXPECT_EQ(settings.Debug, 0);
    EXPECT_EQ(settings.Ack_Timeout, 120000);
    EXPECT_EQ(settings.SerialBufferSize, 32768);
    EXPECT_EQ(file.Folder(), folders.current);
    // The load itself creates the file, but with no content; the defaults reach the disk only with
    // a save.
    EXPECT_EQ(ReadFile(folders.current / "Yub.ini"), "");
    EXPECT_FALSE(fs::exists(folders.data));

    // A file without "Debug=" carries the level as Verbose.
    settings = {"COM4", "921600", "/fw/a b.bin", 2, 5000, 4096};
    ASSERT_TRUE(file.SaveSettings(settings));
    EXPECT_EQ(ReadFile(folders.current / "Yub.ini"),
              "[System]\r\nPort=COM4\r\nSpeed=921600\r\n"
              "StartPath=/fw/a b.bin\r\nVerbose=2\r\nAck_Timeout=5000\r\n"
              "SerialBufferSize=4096\r\n\r\n");

    // A new Settings and a new SettingsFile make sure the values come from the disk. The level 2
    // was stored as "Verbose=2" and must come back in Debug.
    yub::Settings again;
    yub::SettingsFile reread(folders);
    ASSERT_TRUE(reread.LoadSettings(again));
    EXPECT_EQ(again.Port, "COM4");
    EXPECT_EQ(again.Speed, "921600");
    EXPECT_EQ(again.StartPath, "/fw/a b.bin");
    EXPECT_EQ(again.Debug, 2);
    EXPECT_EQ(again.Ack_Timeout, 5000);
    EXPECT_EQ(again.SerialBufferSize, 4096);
}

TEST_F(SettingsTest, ReadsValuesAsWrittenInTheFile)
{
    WriteFile(folders.current / "Yub.ini",
              "[System]\r\nPort=\r\nSpeed=1000000\r\nAck_Timeout=abc\r\nSerialBufferSize=-5\r\n");
    yub::SettingsFile file(folders);
    yub::Settings settings;
    ASSERT_TRUE(file.LoadSettings(settings));
    EXPECT_EQ(settings.Port, ""); // empty value, not the default
    EXPECT_EQ(settings.Speed, "1000000");
    EXPECT_EQ(settings.StartPath, "");
    // Text that is no number reads as 0, not as the default 120000 that a missing key would give.
    EXPECT_EQ(settings.Ack_Timeout, 0);
    // Negative numbers pass through without being limited to a range.
    EXPECT_EQ(settings.SerialBufferSize, -5);
}

TEST_F(SettingsTest, LevelKeyFollowsDebugTextInFile)
{
    struct Case {
        const char* content;
        const char* savedKey;
        const char* otherKey;
    };
    const Case cases[] = {
        {"[System]\r\nDebug=3\r\n", "Debug=4", "Verbose="},
        {"[System]\r\nVerbose=3\r\n", "Verbose=4", "Debug="},
        // "Debug=" anywhere in a line counts, even in a comment.
        {"[System]\r\n;Debug=\r\nDebug=3\r\nVerbose=9\r\n", "Debug=4", "Verbose=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(folders.current / "Yub.ini", c.content);
        yub::SettingsFile file(folders);
        yub::Settings settings;
        ASSERT_TRUE(file.LoadSettings(settings));
        // The third case holds both keys, Debug=3 and Verbose=9, and the Debug value has to win.
        EXPECT_EQ(settings.Debug, 3);
        settings.Debug = 4;
        ASSERT_TRUE(file.SaveSettings(settings));
        const std::string saved = ReadFile(folders.current / "Yub.ini");
        // The line breaks on both sides demand a whole line, so "Debug=4" inside a comment or
        // "Debug=40" would not match.
        EXPECT_NE(saved.find(std::string("\r\n") + c.savedKey + "\r\n"), std::string::npos) << saved;
        EXPECT_EQ(saved.find(std::string("\n") + c.otherKey + "4"), std::string::npos) << saved;
    }
}

TEST_F(SettingsTest, SaveKeepsContentItDoesNotOwn)
{
    WriteFile(folders.current / "Yub.ini", "; made by hand\r\n[System]\r\nPort=COM2\r\nExtra=1\r\n"
                                           "Debug=1\r\n[Other]\r\nKey=v\r\n");
    yub::SettingsFile file(folders);
    yub::Settings settings;
    ASSERT_TRUE(file.LoadSettings(settings));
    settings.Port = "COM9";
    ASSERT_TRUE(file.SaveSettings(settings));
    // Keys already present keep their place and unknown ones stay. Missing keys are added at the
    // end of [System], before [Other], and a blank line follows each block. The level stays under
    // Debug because the file already had that key.
    EXPECT_EQ(ReadFile(folders.current / "Yub.ini"),
              "; made by hand\r\n\r\n[System]\r\nPort=COM9\r\nExtra=1\r\nDebug=1\r\nSpeed=115200\r\n"
              "StartPath=\r\nAck_Timeout=120000\r\nSerialBufferSize=32768\r\n\r\n[Other]\r\nKey=v\r\n\r\n");
}

TEST_F(SettingsTest, SaveCutsPortAndSpeedToFieldLength)
{
    yub::SettingsFile file(folders);
    yub::Settings settings;
    ASSERT_TRUE(file.LoadSettings(settings));
    // 34 characters go in and 31 come back, so exactly the "XYZ" is lost. Speed drops from 40
    // characters to 31.
    settings.Port = std::string(31, 'p') + "XYZ";
    settings.Speed = std::string(40, '1');
    ASSERT_TRUE(file.SaveSettings(settings));
    yub::Settings again;
    ASSERT_TRUE(yub::SettingsFile(folders).LoadSettings(again));
    EXPECT_EQ(again.Port, std::string(31, 'p'));
    EXPECT_EQ(again.Speed, std::string(31, '1'));
}

TEST_F(SettingsTest, FileFoundInProgramFolderIsRewrittenThere)
{
    WriteFile(folders.program / "Yub.ini", "[System]\r\nPort=COM6\r\n");
    yub::SettingsFile file(folders);
    yub::Settings settings;
    ASSERT_TRUE(file.LoadSettings(settings));
    EXPECT_EQ(settings.Port, "COM6");
    settings.Speed = "9600";
    ASSERT_TRUE(file.SaveSettings(settings));
    // A save goes back to where the file was found. A copy in the current folder would hide the
    // program folder's file at the next load.
    EXPECT_FALSE(fs::exists(folders.current / "Yub.ini"));
    EXPECT_NE(ReadFile(folders.program / "Yub.ini").find("Speed=9600\r\n"), std::string::npos);
}

TEST_F(SettingsTest, DamagedFileIsNeverReplaced)
{
    struct Case {
        const char* name;
        std::string content;
        const char* port; // read before the damaged line
    };
    // With the byte order mark in front, "[System]" is not recognised and Port keeps its default.
    // In the second case reading stops at the indented line, after Port was taken. The escape \xBF
    // ends at the bracket only because that is no hex digit; a letter from A to F there would be
    // swallowed.
    const Case cases[] = {
        {"bom", "\xEF\xBB\xBF[System]\r\nPort=COM3\r\nStartPath=/a\r\n", "COM1"},
        {"tab", "[System]\r\nPort=COM3\r\n\tStartPath=/a\r\nExtra=1\r\n", "COM3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folders.current / "Yub.ini";
        WriteFile(path, c.content);
        yub::SettingsFile file(folders);
        yub::Settings settings;
        // Damage does not fail the load; it shows only when the save is refused.
        EXPECT_TRUE(file.LoadSettings(settings));
        EXPECT_EQ(settings.Port, c.port);
        EXPECT_EQ(settings.StartPath, "");
        // Compared once after the load and again after the save, since either step could have
        // rewritten the file.
        EXPECT_EQ(ReadFile(path), c.content);
        EXPECT_FALSE(file.SaveSettings(settings));
        EXPECT_EQ(ReadFile(path), c.content);
    }
}

TEST_F(SettingsTest, UnwritableCurrentFolderFallsBackToDataFolder)
{
    // A folder under a regular file cannot be written, not even by root.
    WriteFile(dir / "plain", "x");
    folders.current = dir / "plain" / "sub";

    yub::SettingsFile file(folders);
    yub::Settings settings;
    ASSERT_TRUE(file.LoadSettings(settings));
    // The program folder exists and is writable here, yet it is passed over when a new file has to
    // be created.
    EXPECT_EQ(file.Folder(), folders.data);
    EXPECT_EQ(ReadFile(folders.data / "Yub.ini"), "");
    EXPECT_EQ(file.Message(), "");
}

TEST_F(SettingsTest, NoFolderCanTakeTheFile)
{
    WriteFile(dir / "plain", "x");
    folders.current = dir / "plain" / "sub";
    {
        // Works on a copy, so the second block still has the usual data folder, while the current
        // folder is unusable in both.
        yub::SettingsFolders f = folders;
        f.data = dir / "plain" / "yub";
        yub::SettingsFile file(f);
        yub::Settings settings;
        EXPECT_FALSE(file.LoadSettings(settings));
        EXPECT_EQ(file.Message(), "Unable to create directory");
        // The defaults are filled in even when the load reports failure.
        EXPECT_EQ(settings.Port, "COM1");
        // Nothing found anywhere: the save goes to the current folder and reports that it failed.
        EXPECT_FALSE(file.SaveSettings(settings));
    }
    {
        // The data folder exists but the name is taken by a dangling link.
        fs::create_directories(folders.data);
        // The link's target lies in a folder that does not exist, so creating the file through the
        // link fails although the data folder itself is writable.
        fs::create_symlink(dir / "nowhere" / "Yub.ini", folders.data / "Yub.ini");
        yub::SettingsFile file(folders);
        yub::Settings settings;
        EXPECT_FALSE(file.LoadSettings(settings));
        EXPECT_EQ(file.Message(), "Couldn't create the file!");
    }
}

TEST_F(SettingsTest, FailedSaveLeavesOldFileWhole)
{
    // Root ignores the permission bits, so the save would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string content = "[System]\r\nPort=COM2\r\n";
    WriteFile(folders.current / "Yub.ini", content);
    yub::SettingsFile file(folders);
    yub::Settings settings;
    ASSERT_TRUE(file.LoadSettings(settings));
    ::chmod(folders.current.c_str(), 0500);
    settings.Port = "COM8";
    // Only the folder is read-only, the file is not, so overwriting it in place would succeed.
    // EXPECT rather than ASSERT lets the test go on to restore the permissions, which removing the
    // folder needs.
    EXPECT_FALSE(file.SaveSettings(settings));
    ::chmod(folders.current.c_str(), 0700);
    EXPECT_EQ(ReadFile(folders.current / "Yub.ini"), content);
}

} // namespace
