/*
 * Exercises the receiving and sending sides of the control file store on real files in a temporary
 * folder. Incoming files go through Create, Write and Commit, and the tests list the folder
 * between these steps: a dot-named entry while bytes arrive, the real name after the commit,
 * nothing if the object dies first. Outgoing files are opened by name and checked through the
 * returned descriptor, which the test has to close. Both sides refuse a name that is not a plain
 * one inside the folder.
 */
#include "pemro/control/filestore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tempdir.h"

namespace pemro::control {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Directory order is unspecified, so the names are sorted to compare equal to a fixed list. Dot
// files are listed too, which is how an uncommitted file shows up.
std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(int fd)
{
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// The store's folder sits one level below the temporary root, so a test can put files outside it
// and notice anything that escapes. root_ has to stay declared before folder_, whose initializer
// uses it.
class ControlFileStore : public ::testing::Test {
protected:
    testsupport::TempDir root_{"filestore"};
    fs::path folder_ = root_ / "transfer";
    void SetUp() override { fs::create_directory(folder_); }
};

TEST_F(ControlFileStore, CommittedFileAppearsWholeUnderItsName)
{
    std::string error;
    auto file = IncomingFile::Create(folder_, "data.bin", &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Write("first "));
    // The explicit length keeps the leading NUL, at which a plain literal would end as an empty
    // string. It adds 7 bytes to the 6 of "first ", hence 13.
    ASSERT_TRUE(file->Write(std::string("\0second", 7)));
    EXPECT_EQ(file->Written(), 13u);
    // Nothing under the real name until it is whole.
    EXPECT_FALSE(fs::exists(folder_ / "data.bin"));
    ASSERT_EQ(Entries(folder_).size(), 1u);
    EXPECT_EQ(Entries(folder_)[0].front(), '.');

    ASSERT_TRUE(file->Commit(&error)) << error;
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(ReadFile(folder_ / "data.bin"), std::string("first \0second", 13));
    EXPECT_EQ(fs::status(folder_ / "data.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    file.reset();
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"data.bin"});
}

TEST_F(ControlFileStore, CommitReplacesAnOldFileAndAnEmptyFileIsAFile)
{
    WriteFile(folder_ / "x", "old contents");
    auto file = IncomingFile::Create(folder_, "x", nullptr);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Commit(nullptr));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "x"));
    EXPECT_EQ(ReadFile(folder_ / "x"), "");
}

TEST_F(ControlFileStore, LinkUnderTheTargetNameIsReplacedNotFollowed)
{
    const fs::path outside = root_ / "precious";
    WriteFile(outside, "keep me");
    fs::create_symlink(outside, folder_ / "evil");

    auto file = IncomingFile::Create(folder_, "evil", nullptr);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("payload"));
    std::string error;
    ASSERT_TRUE(file->Commit(&error)) << error;

    EXPECT_FALSE(fs::is_symlink(folder_ / "evil"));
    EXPECT_EQ(ReadFile(folder_ / "evil"), "payload");
    EXPECT_EQ(ReadFile(outside), "keep me");
}

TEST_F(ControlFileStore, UncommittedFileLeavesNothingBehind)
{
    {
        auto file = IncomingFile::Create(folder_, "half", nullptr);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("part of it"));
        // Moved twice: only the last owner removes it, once.
        IncomingFile moved = std::move(*file);
        auto other = IncomingFile::Create(folder_, "other", nullptr);
        ASSERT_TRUE(other);
        *other = std::move(moved);
        // The count travels with the ownership: 10 bytes of "part of it", where other itself had
        // written none.
        EXPECT_EQ(other->Written(), 10u);
        EXPECT_EQ(Entries(folder_).size(), 1u); // the overwritten one is gone already
    }
    EXPECT_TRUE(Entries(folder_).empty());
}

TEST_F(ControlFileStore, CreateRefusesNamesOutsideTheFolderAndMissingFolders)
{
    for (const std::string& name :
         std::vector<std::string>{"../escape", "", ".hidden", "a/b", std::string("a\0b", 3)}) {
        SCOPED_TRACE(::testing::PrintToString(name));
        std::string error;
        EXPECT_FALSE(IncomingFile::Create(folder_, name, &error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_FALSE(IncomingFile::Create(root_ / "missing", "a", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_TRUE(Entries(folder_).empty());
    // "../escape" would have landed beside the folder, not in it, so the root is listed as well.
    EXPECT_EQ(Entries(root_.path()), std::vector<std::string>{"transfer"});
}

// The disk refusing bytes: a size limit on the writing process, with the signal it raises ignored, makes
// write() fail as a full disk does.
TEST_F(ControlFileStore, RefusedWriteFailsAndIsNeverCommitted)
{
    // The limit binds the whole process, and a lowered hard limit cannot be raised again without
    // privilege, so a child takes it. Failures there reach the parent only as exit codes, a
    // different one for each step.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = IncomingFile::Create(folder_, "big", nullptr);
        if (!file)
            ::_exit(10);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10, 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(11);
        // Of the 100 bytes 10 fit under the limit, so Write reports failure while Written still
        // counts those 10.
        if (file->Write(std::string(100, 'x')))
            ::_exit(12);
        if (file->Written() != 10)
            ::_exit(13);
        if (file->Write("y"))
            ::_exit(14);
        std::string error;
        if (file->Commit(&error) || error.empty())
            ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // _exit runs no destructors, so the partial file must have been removed by the failing calls
    // themselves.
    EXPECT_TRUE(Entries(folder_).empty());
}

TEST_F(ControlFileStore, OutgoingFileIsARegularFileOpenedForBlockingReads)
{
    WriteFile(folder_ / "report.txt", "contents\n");
    const auto file = OpenOutgoingFile(folder_, "report.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 9u);
    const int flags = ::fcntl(file->fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_NE(::fcntl(file->fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ReadAll(file->fd), "contents\n");
    ::close(file->fd);
}

// The link's target exists outside the folder, so that refusal is due to the link itself and not
// to a missing file.
TEST_F(ControlFileStore, OutgoingRefusesLinksFifosFoldersAndOutsideNames)
{
    WriteFile(root_ / "secret", "outside");
    fs::create_symlink(root_ / "secret", folder_ / "link");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder_ / "sub");
    WriteFile(folder_ / ".hidden", "dot");
    for (const char* name : {"link", "fifo", "sub", "missing", "../secret", ".hidden", "name\r\n"}) {
        SCOPED_TRACE(name);
        // A FIFO without a writer would block an ordinary open; the test would hang here.
        const auto file = OpenOutgoingFile(folder_, name);
        EXPECT_FALSE(file);
        if (file)
            ::close(file->fd);
    }
    EXPECT_FALSE(OpenOutgoingFile(root_ / "missing", "secret"));
}

} // namespace
} // namespace pemro::control
