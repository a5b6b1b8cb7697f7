/*
 * Checks how a log file name is picked for a date, a current folder and a data folder, using real
 * temporary folders. Touch plants earlier logs by counter, the call under test returns a name and
 * a message, and the tests then look at the disk as well as at the result. A name in the current
 * folder comes back relative and leaves an empty file there; a fallback name comes back with its
 * path and no file. Some tests change process-wide state, the working folder or TZ, and put it
 * back before they assert.
 */
#include "log/logfile.h"

#include "platform/folders.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kDate = "15_12_2025";

std::string Name(int n)
{
    return "trace_" + kDate + "_N" + std::to_string(n) + ".log";
}

// An empty counter list still creates the folder. The content "old" shows later whether a log was
// truncated.
void Touch(const fs::path& folder, const std::vector<int>& counters)
{
    fs::create_directories(folder);
    for (int n : counters)
        WriteFile(folder / Name(n), "old");
}

TEST(LogFileName, FirstFreeCounterInTheCurrentFolder)
{
    struct Case {
        std::vector<int> existing;
        int expected;
    };
    // Gaps are filled: with N0 and N2 present the answer is 1, and with N1 alone it is 0, so it is
    // not the highest number plus one.
    const Case cases[] = {{{}, 0}, {{0, 1}, 2}, {{0, 2}, 1}, {{1}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir current("cur");
        TempDir data("data");
        Touch(current.path(), c.existing);
        const auto choice = logging::CreateLogFileName(kDate, current.path(), data.path());
        EXPECT_EQ(Name(c.expected), choice.name) << "relative to the current folder";
        EXPECT_TRUE(choice.message.empty());
        EXPECT_EQ(0u, fs::file_size(current / Name(c.expected))) << "the probe leaves an empty file";
        for (int n : c.existing)
            EXPECT_EQ("old", testsupport::ReadFile(current / Name(n))) << "existing logs are untouched";
        EXPECT_FALSE(fs::exists(data / "yub"));
    }
}

TEST(LogFileName, UnwritableCurrentFolderFallsBackToPrivateDataFolder)
{
    // A folder under a regular file cannot take files, even for root.
    TempDir scratch("cur");
    WriteFile(scratch / "file", "");
    TempDir data("data");
    // The folder share does not exist yet, so the call has to create both share and yub.
    const auto choice = logging::CreateLogFileName(kDate, scratch / "file" / "sub", data / "share");
    EXPECT_EQ((data / "share" / "yub" / Name(0)).string(), choice.name);
    EXPECT_TRUE(choice.message.empty());
    struct stat st {};
    ASSERT_EQ(0, stat((data / "share" / "yub").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777) << "the fallback folder is the user's own";
}

TEST(LogFileName, FallbackCounterContinuesFromTheCurrentFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    struct Case {
        std::vector<int> inFallback;
        int expected;
    };
    // The current folder holds N0..N2, so its search ended at 3; the fallback goes on from there.
    const Case cases[] = {{{}, 0}, {{0}, 4}, {{0, 4}, 5}, {{0, 1, 2, 3}, 4}};
    // N0 is tried first, so an empty fallback gives 0. Once N0 is taken the search resumes after
    // 3, which gives 4 for {0} and 5 for {0, 4}.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir current("cur");
        TempDir data("data");
        Touch(current.path(), {0, 1, 2});
        Touch(data / "yub", c.inFallback);
        // Without write permission the old logs can still be seen, but no new file can be made.
        fs::permissions(current.path(), fs::perms::owner_read | fs::perms::owner_exec);
        const auto choice = logging::CreateLogFileName(kDate, current.path(), data.path());
        fs::permissions(current.path(), fs::perms::owner_all);
        EXPECT_EQ((data / "yub" / Name(c.expected)).string(), choice.name);
        EXPECT_FALSE(fs::exists(data / "yub" / Name(c.expected))) << "the fallback name is not probed";
    }
}

TEST(LogFileName, NoFolderForTheLog)
{
    TempDir scratch("x");
    WriteFile(scratch / "file", "");
    const fs::path nowhere = scratch / "file" / "sub";

    auto choice = logging::CreateLogFileName(kDate, nowhere, scratch / "file" / "share");
    EXPECT_EQ("", choice.name);
    EXPECT_EQ("Unable to create directory MyProgramData", choice.message);

    TempDir data("data");
    // Here the data folder exists and only yub is blocked, which gives the second message.
    WriteFile(data / "yub", "a file where the folder should be");
    choice = logging::CreateLogFileName(kDate, nowhere, data.path());
    EXPECT_EQ("", choice.name);
    EXPECT_EQ("Unable to create directory yub", choice.message);
}

TEST(LogFileName, DefaultsUseTheCurrentFolderAndLocalDate)
{
    TempDir current("cur");
    const fs::path saved = fs::current_path();
    fs::current_path(current.path());
    const auto choice = logging::CreateLogFileName();
    fs::current_path(saved);
    EXPECT_EQ("trace_" + logging::LogFileDate() + "_N0.log", choice.name);
    EXPECT_TRUE(fs::exists(current / choice.name));
    EXPECT_TRUE(std::regex_match(logging::LogFileDate(), std::regex(R"(\d{2}_\d{2}_\d{4})")));
}

TEST(LogFileName, DateIsLocal)
{
    // Zones 26 hours apart never share a calendar date, so a date taken in UTC matches at most one.
    const char* old = std::getenv("TZ");
    // setenv may invalidate the pointer from getenv, so the value is copied first; old is later
    // only tested for null.
    const std::string saved = old ? old : "";
    // POSIX zone strings count westward: UTC-14 is 14 hours ahead of UTC, UTC+12 is 12 hours
    // behind.
    setenv("TZ", "UTC-14", 1);
    const std::string east = logging::LogFileDate();
    setenv("TZ", "UTC+12", 1);
    const std::string west = logging::LogFileDate();
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    EXPECT_NE(east, west);
}

} // namespace
