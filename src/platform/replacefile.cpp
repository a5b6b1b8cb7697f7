/*
 * Swaps in new content through a scratch file in the target's own folder, since a rename cannot
 * cross file systems. Writing, mode and flush all come before the rename, so the name never leads
 * to unfinished content. A failure after the scratch file is created ends in its removal.
 */
#include "platform/replacefile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part: if 4 of 10 bytes went out, the next call starts at the
        // fifth.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes)
{
    std::error_code ec;
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file, ec)) {
        target = std::filesystem::weakly_canonical(file, ec);
        if (ec)
            return false;
    }

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        return false;

    static std::atomic<unsigned> counter{0};
    std::filesystem::path scratch = target;
    // The pid tells processes apart and the counter tells calls within one process apart.
    scratch += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);

    // 0666 lets the umask decide for a new file, as any other file the program creates.
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    // The umask has already cut the mode given at creation: under 022, an old 0664 would come back
    // as 0644.
    if (ok && existed)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(scratch.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(scratch.c_str());
    return ok;
}

} // namespace platform
