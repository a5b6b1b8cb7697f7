/*
 * Runs platform::ReplaceFileContents on real files in a temporary folder and looks at what is on
 * disk afterwards. On success the new text, the old permission bits and any link on the way must
 * be there. On failure the old content must still stand. Two of the tests, one of success and one
 * of failure, also list the folder to see that no helper file stays behind.
 */
#include "platform/replacefile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// An empty folder passes too, so callers check the file's own content separately.
bool OnlyFileIn(const std::filesystem::path& dir, const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != name)
            return false;
    }
    return true;
}

TEST(ReplaceFile, ReplacesAndKeepsPermissions)
{
    testsupport::TempDir dir;
    auto file = dir / "f.ini";
    // Longer than the new text, so a tail left from an overwrite in place would show.
    WriteFile(file, "old content that is longer");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(platform::ReplaceFileContents(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(OnlyFileIn(dir.path(), "f.ini"));
}

TEST(ReplaceFile, FollowsASymbolicLink)
{
    testsupport::TempDir dir;
    WriteFile(dir / "real.ini", "old");
    // The target is relative, so it must be resolved from the link's folder and not from the
    // working folder.
    std::filesystem::create_symlink("real.ini", dir / "link.ini");
    ASSERT_TRUE(platform::ReplaceFileContents(dir / "link.ini", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "new");
}

TEST(ReplaceFile, WriteFailingHalfWayLeavesTheOldFile)
{
    testsupport::TempDir dir;
    auto file = dir / "f.ini";
    WriteFile(file, "old");
    // A file size limit makes the kernel refuse the write part way through.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = platform::ReplaceFileContents(file, std::string(100000, 'x'));
    // The limit holds for the whole process, so it is lifted before anything else writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_TRUE(OnlyFileIn(dir.path(), "f.ini"));
}

TEST(ReplaceFile, FailsWhereNothingCanBeWritten)
{
    testsupport::TempDir dir;
    WriteFile(dir / "plain", "x");
    // Three failures: the parent is a plain file, the parent does not exist, the target is itself
    // a folder.
    EXPECT_FALSE(platform::ReplaceFileContents(dir / "plain" / "f.ini", "new"));
    EXPECT_FALSE(platform::ReplaceFileContents(dir / "missing" / "f.ini", "new"));
    EXPECT_FALSE(platform::ReplaceFileContents(dir.path(), "new"));
    EXPECT_EQ(ReadFile(dir / "plain"), "x");
}

} // namespace
