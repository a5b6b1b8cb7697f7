/*
 * Checks the two ways of getting at a regular file: ReadRegularFile, which returns the whole
 * content under a size bound, and OpenRegularFile, which hands out a descriptor for streaming.
 * Both must turn away FIFOs without hanging and links they were not told to follow; devices,
 * folders, sockets and missing names are tried on the reading one. The tests build each kind of
 * object in a temporary folder and compare status, errno value and the text FileReadReason makes
 * of them.
 */
#include "platform/safefile.h"
#include "support/fifo.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using platform::FileRead;
using platform::FileReadStatus;
using platform::ReadRegularFile;
using testsupport::WriteFile;

TEST(SafeFile, ReadsARegularFileWholeUpToItsBound)
{
    testsupport::TempDir dir;
    struct Case {
        std::string bytes;
        std::uint64_t bound;
        FileReadStatus status;
    };
    // The length is given because the text holds a NUL, at which a plain C string would end after
    // one byte.
    const std::string binary("a\0b\r\n\xff", 6);
    // The bound is inclusive: 6 bytes pass with a bound of 6 and are TooLarge with 5. The
    // 200000-byte cases repeat this at a size that may take more than one read.
    const Case cases[] = {
        {"", 0, FileReadStatus::Read},
        {binary, 6, FileReadStatus::Read},
        {binary, 100, FileReadStatus::Read},
        {binary, 5, FileReadStatus::TooLarge},
        {std::string(200000, 'x'), 200000, FileReadStatus::Read},
        {std::string(200000, 'x'), 199999, FileReadStatus::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, bound " + std::to_string(c.bound));
        WriteFile(dir / "f", c.bytes);
        const FileRead read = ReadRegularFile(dir / "f", {.maxBytes = c.bound});
        EXPECT_EQ(read.status, c.status);
        // A file over the bound yields no bytes at all, not its first part.
        EXPECT_EQ(read.bytes, c.status == FileReadStatus::Read ? c.bytes : "");
        EXPECT_EQ(read.limit, c.bound);
    }
    // The file still holds the last case's 200000 bytes, so a bound of 10 is exceeded.
    const FileRead large = ReadRegularFile(dir / "f", {.maxBytes = 10});
    EXPECT_EQ(platform::FileReadReason(large), "Larger than 10 bytes");
}

TEST(SafeFile, RefusesAFifoAtOnceWithoutAWriter)
{
    testsupport::TempDir dir;
    const testsupport::Fifo fifo(dir / "fifo");
    FileRead read;
    // A plain blocking open of a FIFO for reading waits until a writer comes; here the call has to
    // return with none.
    EXPECT_TRUE(fifo.ReturnsWithoutWriter([&] { read = ReadRegularFile(fifo.path(), {.maxBytes = 1000}); }));
    EXPECT_EQ(read.status, FileReadStatus::NotRegular);
    EXPECT_EQ(platform::FileReadReason(read), "Not a regular file");

    // Streaming readers are refused the same way, and get no descriptor.
    platform::RegularFile opened;
    EXPECT_TRUE(
        fifo.ReturnsWithoutWriter([&] { opened = platform::OpenRegularFile(AT_FDCWD, fifo.path(), true); }));
    EXPECT_EQ(opened.status, FileReadStatus::NotRegular);
    EXPECT_EQ(opened.fd, -1);
}

TEST(SafeFile, RefusesWhatIsNotARegularFile)
{
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // A socket's name cannot be opened at all.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "sock").string();
    // strcpy below checks no length; a size strictly under the array's leaves room for the ending
    // NUL.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's name in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::filesystem::path path;
        FileReadStatus status;
        int error;
    };
    // The error is 0 where only the file's type was the reason. A folder is NotRegular as well but
    // carries EISDIR, while a socket fails in the open itself with ENXIO.
    const Case cases[] = {
        // Read without a bound, /dev/zero would never end.
        {"/dev/zero", FileReadStatus::NotRegular, 0},
        {"/dev/null", FileReadStatus::NotRegular, 0},
        {dir / "folder", FileReadStatus::NotRegular, EISDIR},
        {dir / "sock", FileReadStatus::NotOpened, ENXIO},
        {dir / "none", FileReadStatus::Missing, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const FileRead read = ReadRegularFile(c.path, {.maxBytes = 1 << 20, .followLink = true});
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.bytes.empty());
    }
    // Where an error number is set, the reason is the system's text for it: the folder gives "Is a
    // directory", while the FIFO above gave "Not a regular file".
    EXPECT_EQ(platform::FileReadReason(ReadRegularFile(dir / "none", {.maxBytes = 1})),
              "No such file or directory");
    EXPECT_EQ(platform::FileReadReason(ReadRegularFile(dir / "folder", {.maxBytes = 1})), "Is a directory");
    ::close(sock);
}

TEST(SafeFile, FollowsALinkOnlyWhenAskedTo)
{
    testsupport::TempDir dir;
    WriteFile(dir / "target", "text");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink("/dev/zero", dir / "zero");

    const FileRead followed = ReadRegularFile(dir / "link", {.maxBytes = 100, .followLink = true});
    EXPECT_EQ(followed.status, FileReadStatus::Read);
    EXPECT_EQ(followed.bytes, "text");

    // Without followLink the link itself is refused, with ELOOP, the error open gives for a link
    // under O_NOFOLLOW.
    const FileRead refused = ReadRegularFile(dir / "link", {.maxBytes = 100});
    EXPECT_EQ(refused.status, FileReadStatus::NotOpened);
    EXPECT_EQ(refused.error, ELOOP);
    EXPECT_TRUE(refused.bytes.empty());

    // A followed link still leads only to a regular file.
    EXPECT_EQ(ReadRegularFile(dir / "zero", {.maxBytes = 100, .followLink = true}).status,
              FileReadStatus::NotRegular);
}

TEST(SafeFile, OpensARegularFileForStreamingBlockingAndSized)
{
    testsupport::TempDir dir;
    WriteFile(dir / "data", "0123456789");
    // Serves as the base for the bare names "data" and "link" below, which would otherwise be
    // looked up in the working folder.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const platform::RegularFile file = platform::OpenRegularFile(folder, "data", false);
    ASSERT_EQ(file.status, FileReadStatus::Read);
    EXPECT_EQ(file.size, 10u);
    ASSERT_GE(file.fd, 0);
    // A reader that streams expects read to wait for data, so the descriptor must not be handed
    // over in non-blocking mode.
    EXPECT_EQ(::fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0);
    char bytes[16];
    // The buffer has room for 16, so a result of 10 shows that reading starts at the beginning and
    // that the size was right.
    EXPECT_EQ(::read(file.fd, bytes, sizeof bytes), 10);
    ::close(file.fd);

    std::filesystem::create_symlink(dir / "data", dir / "link");
    const platform::RegularFile link = platform::OpenRegularFile(folder, "link", false);
    EXPECT_EQ(link.status, FileReadStatus::NotOpened);
    // A refusal hands out no descriptor, so there is nothing to close.
    EXPECT_EQ(link.fd, -1);
    ::close(folder);
}

} // namespace
