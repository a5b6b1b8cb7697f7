/*
 * Checks that the config and data folders follow the XDG environment variables, that the temp
 * folder is kept at owner-only access, and that backslash paths become native ones. The expected
 * paths are built from the live environment, so XDG_CONFIG_HOME, XDG_DATA_HOME and HOME must be
 * set before these tests run.
 */
#include "platform/folders.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

TEST(Folders, FollowTheXdgVariables)
{
    EXPECT_EQ(platform::ConfigHome(), std::filesystem::path(std::getenv("XDG_CONFIG_HOME")));
    EXPECT_EQ(platform::DataHome(), std::filesystem::path(std::getenv("XDG_DATA_HOME")));
}

TEST(Folders, RelativeXdgValueFallsBackUnderHome)
{
    std::string saved = std::getenv("XDG_DATA_HOME");
    // A relative value counts as unset. The saved value is put back below because later tests in
    // this process read the same environment.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(platform::DataHome(), std::filesystem::path(std::getenv("HOME")) / ".local/share");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Folders, TempFolderIsPrivateToTheUser)
{
    std::filesystem::path temp = platform::TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp, platform::DataHome() / "Vorel" / "RUVO" / "temp");
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Folders, TempFolderTightensLooseModes)
{
    std::filesystem::path temp = platform::TempFolder();
    // Loosening the mode first shows that a further call repairs an existing folder, not just a
    // new one.
    ASSERT_EQ(chmod(temp.c_str(), 0777), 0);
    EXPECT_EQ(platform::TempFolder(), temp);
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Folders, NativePathTurnsBackslashesIntoSeparators)
{
    EXPECT_EQ(platform::NativePath("yub\\Yub.ini"), std::filesystem::path("yub/Yub.ini"));
    EXPECT_EQ(platform::NativePath("plain.txt"), std::filesystem::path("plain.txt"));
}

} // namespace
