/*
 * Opens a file first and judges it afterwards through the descriptor, so the check and the later
 * reads concern the same file even if the name is changed in between. The whole-file reader builds
 * on the opener, adds a size bound and closes the descriptor itself, while a direct caller of the
 * opener has to close it. Failures travel as a status with an errno, which are turned into text
 * only on request.
 */
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {

namespace {

// With links not followed, a link at the name gives ELOOP and so counts as NotOpened, not Missing.
FileReadStatus OpenFailure(int error)
{
    return error == ENOENT ? FileReadStatus::Missing : FileReadStatus::NotOpened;
}

} // namespace

RegularFile OpenRegularFile(int folderFd, const std::filesystem::path& name, bool followLink)
{
    RegularFile file;
    // Non-blocking, so a FIFO without a writer opens at once (and is then refused) instead of waiting.
    const int fd = ::openat(folderFd, name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        file.error = errno;
        file.status = OpenFailure(file.error);
        return file;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // errno is saved before close, which may overwrite it.
        file.error = errno;
        file.status = FileReadStatus::NotOpened;
        ::close(fd);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.status = FileReadStatus::NotRegular;
        // A folder has the system's own word.
        file.error = S_ISDIR(status.st_mode) ? EISDIR : 0;
        ::close(fd);
        return file;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        file.error = errno;
        file.status = FileReadStatus::NotOpened;
        ::close(fd);
        return file;
    }
    // Only here does `fd` leave -1; the earlier returns have closed what they opened.
    file.status = FileReadStatus::Read;
    file.fd = fd;
    file.size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

FileRead ReadRegularFile(const std::filesystem::path& path, const FileReadOptions& options)
{
    FileRead read;
    // Set before the file is opened, so the bound is known whatever the outcome.
    read.limit = options.maxBytes;
    const RegularFile file = OpenRegularFile(AT_FDCWD, path, options.followLink);
    if (file.status != FileReadStatus::Read) {
        read.status = file.status;
        read.error = file.error;
        return read;
    }
    read.status = FileReadStatus::Read;
    if (file.size > options.maxBytes) {
        read.status = FileReadStatus::TooLarge;
    } else {
        // The reported size only saves reallocations; the loop reads to the end, so a file that
        // reports 0 but has content, as under /proc, is still read whole.
        read.bytes.reserve(static_cast<std::size_t>(file.size));
        char buffer[65536];
        for (;;) {
            // One byte past the bound shows a file that grew beyond it meanwhile.
            const std::uint64_t room = options.maxBytes - read.bytes.size() + 1;
            const ssize_t n = ::read(file.fd, buffer,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof buffer)));
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                read.error = errno;
                read.status = FileReadStatus::ReadFailed;
                break;
            }
            // With a bound of 10 and 10 bytes held, room is 1: one more byte means TooLarge, while
            // a file of exactly 10 bytes gives 0 and ends the loop as Read.
            if (static_cast<std::uint64_t>(n) >= room) {
                read.status = FileReadStatus::TooLarge;
                break;
            }
            read.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(file.fd);
    // Drops the part gathered before a failure, so a caller cannot take it for the file.
    if (read.status != FileReadStatus::Read)
        read.bytes.clear();
    return read;
}

std::string FileReadReason(const FileRead& read)
{
    switch (read.status) {
    case FileReadStatus::Read:
        return {};
    case FileReadStatus::NotRegular:
        // A folder carries EISDIR and gets the system's message below; the other kinds have no
        // errno to describe them.
        if (read.error == 0)
            return "Not a regular file";
        break;
    case FileReadStatus::TooLarge:
        return "Larger than " + std::to_string(read.limit) + " bytes";
    case FileReadStatus::Missing:
    case FileReadStatus::NotOpened:
    case FileReadStatus::ReadFailed:
        break;
    }
    return std::generic_category().message(read.error);
}

} // namespace platform
