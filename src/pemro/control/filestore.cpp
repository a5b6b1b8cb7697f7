/*
 * Receives a file under a scratch name and gives it its real name only once it is complete, and
 * opens stored files for sending. Create makes the scratch file, Write appends to it, and Commit
 * flushes, closes and renames it; a file that is never committed is removed by Discard, which the
 * destructor calls. Both directions accept plain file names only and work relative to an open
 * folder descriptor, so the folder's path is not resolved again between steps.
 */
#include "pemro/control/filestore.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pemro/control/framing.h"
#include "platform/safefile.h"

namespace pemro::control {

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

int OpenFolder(const std::filesystem::path& folder)
{
    // O_NOFOLLOW refuses a link only as the last part of the path; links in the parent folders are
    // still followed.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A leading dot keeps the scratch name out of reach of every name a client may give.
std::string ScratchName()
{
    // One generator per thread, so drawing a name needs no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t value = random();
    std::string name = ".incoming-";
    // Sixteen hex digits, lowest four bits first: 0x2f gives "f2" followed by fourteen zeros.
    for (int i = 0; i < 16; ++i, value >>= 4)
        name.push_back(digits[value & 0xf]);
    return name;
}

} // namespace

std::optional<IncomingFile> IncomingFile::Create(const std::filesystem::path& folder, const std::string& name,
                                                 std::string* error)
{
    if (!IsPlainFileName(name)) {
        SetError(error, "\"" + name + "\" is not a plain file name");
        return std::nullopt;
    }
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0) {
        SetError(error, "Cannot open the folder " + folder.string() + ": " + Reason(errno));
        return std::nullopt;
    }
    // Only a name that is already taken is worth another draw; any other error ends the loop at
    // once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string scratch = ScratchName();
        // O_EXCL makes creation fail if the name exists in any form, so an existing file is never
        // reused.
        const int fd =
            ::openat(folderFd, scratch.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, 0600);
        if (fd >= 0)
            return IncomingFile(folderFd, fd, std::move(scratch), name);
        if (errno != EEXIST) {
            SetError(error, "Cannot create a file in " + folder.string() + ": " + Reason(errno));
            ::close(folderFd);
            return std::nullopt;
        }
    }
    SetError(error, "Cannot create a file in " + folder.string() + ": no free scratch name");
    ::close(folderFd);
    return std::nullopt;
}

IncomingFile::IncomingFile(int folderFd, int fd, std::string scratch, std::string target)
    : folderFd_(folderFd), fd_(fd), scratch_(std::move(scratch)), target_(std::move(target))
{
}

IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : folderFd_(std::exchange(other.folderFd_, -1)), fd_(std::exchange(other.fd_, -1)),
      scratch_(std::move(other.scratch_)), target_(std::move(other.target_)),
      written_(std::exchange(other.written_, 0)), failed_(std::exchange(other.failed_, false))
{
    // A moved-from string may hold anything, so it is emptied explicitly.
    other.scratch_.clear();
}

IncomingFile& IncomingFile::operator=(IncomingFile&& other) noexcept
{
    if (this != &other) {
        // Our own unfinished file goes first, otherwise its descriptors and scratch file would be
        // left behind.
        Discard();
        folderFd_ = std::exchange(other.folderFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        scratch_ = std::move(other.scratch_);
        other.scratch_.clear();
        target_ = std::move(other.target_);
        written_ = std::exchange(other.written_, 0);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

IncomingFile::~IncomingFile()
{
    Discard();
}

bool IncomingFile::Write(std::string_view bytes)
{
    if (fd_ < 0 || failed_)
        return false;
    // write may take less than asked: if 4 of 10 bytes are accepted, the next round offers the
    // remaining 6.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The failure sticks: later writes are refused and Commit discards the file, since a
            // gap in the middle could not be repaired.
            failed_ = true;
            return false;
        }
        written_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool IncomingFile::Commit(std::string* error)
{
    if (fd_ < 0) {
        SetError(error, "The file \"" + target_ + "\" is no longer open");
        return false;
    }
    if (failed_) {
        SetError(error, "The file \"" + target_ + "\" is incomplete: the disk refused part of it");
        Discard();
        return false;
    }
    // Flushed before the rename, so a crash never leaves a short file under the real name.
    if (::fsync(fd_) != 0) {
        SetError(error, "Cannot write \"" + target_ + "\": " + Reason(errno));
        Discard();
        return false;
    }
    // The member becomes -1 before the result is known, so a Discard after a failure cannot close
    // the same number twice.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0 && errno != EINTR) {
        SetError(error, "Cannot write \"" + target_ + "\": " + Reason(errno));
        Discard();
        return false;
    }
    // rename replaces a link of the target's name itself and never writes through it.
    if (::renameat(folderFd_, scratch_.c_str(), folderFd_, target_.c_str()) != 0) {
        SetError(error, "Cannot store \"" + target_ + "\": " + Reason(errno));
        Discard();
        return false;
    }
    // The scratch name no longer exists after the rename, so there is nothing to unlink. Flushing
    // the folder then pushes the new name itself to disk.
    scratch_.clear();
    ::fsync(folderFd_);
    ::close(std::exchange(folderFd_, -1));
    return true;
}

// May be called repeatedly and does nothing after a successful Commit, as both descriptors are
// then -1. The folder must still be open for the unlink, so it is closed last.
void IncomingFile::Discard()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (folderFd_ >= 0) {
        if (!scratch_.empty())
            ::unlinkat(folderFd_, scratch_.c_str(), 0);
        ::close(std::exchange(folderFd_, -1));
    }
    scratch_.clear();
}

std::optional<OutgoingFile> OpenOutgoingFile(const std::filesystem::path& folder, std::string_view name,
                                             std::string* refusal)
{
    if (!IsPlainFileName(name)) {
        SetError(refusal, "the name is not a plain file name");
        return std::nullopt;
    }
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0)
        return std::nullopt;
    const std::string plain(name);
    const platform::RegularFile file = platform::OpenRegularFile(folderFd, plain, false);
    // Looked up without following links, and used only to word the refusal, not to decide whether
    // the file opens.
    struct stat there {};
    const bool exists = ::fstatat(folderFd, plain.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folderFd);
    switch (file.status) {
    case platform::FileReadStatus::Read:
        break;
    case platform::FileReadStatus::NotRegular:
        SetError(refusal, "\"" + plain + "\" is not a regular file");
        return std::nullopt;
    // A name that does not exist leaves the refusal text untouched, as does a folder that cannot
    // be opened; links and unopenable files get a reason.
    default:
        if (exists && S_ISLNK(there.st_mode))
            SetError(refusal, "\"" + plain + "\" is a link");
        else if (exists)
            SetError(refusal, "\"" + plain + "\" cannot be opened: " + Reason(file.error));
        return std::nullopt;
    }
    // The descriptor stays open and passes on to the result.
    return OutgoingFile{file.fd, file.size};
}

} // namespace pemro::control
