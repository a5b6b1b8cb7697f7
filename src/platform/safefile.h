#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Files read whole, from paths that somebody else may have named: a FIFO, a device or a folder under the
// name is refused at once instead of waiting for a writer or reading without end, and a file larger than
// its reader's bound is refused before it is read.
namespace platform {

enum class FileReadStatus {
    Read,       // the whole file is in `bytes`
    Missing,    // nothing has the name
    NotOpened,  // it is there but could not be opened (a link where none is followed among others)
    NotRegular, // a FIFO, a device, a socket or a folder
    TooLarge,   // more bytes than the bound
    ReadFailed, // a read failed
};

struct FileRead {
    FileReadStatus status = FileReadStatus::NotOpened;
    int error = 0;           // the errno of Missing, NotOpened and ReadFailed; EISDIR for a folder
    std::uint64_t limit = 0; // the bound it was read with
    std::string bytes;       // the whole file when Read, else empty
    [[nodiscard]] bool Ok() const { return status == FileReadStatus::Read; }
};

struct FileReadOptions {
    std::uint64_t maxBytes = 0;
    // A link at the name itself is followed (a path the user chose may be one); else it is not opened.
    bool followLink = false;
};

// Opens without waiting, takes only a regular file of at most options.maxBytes, and reads it whole.
[[nodiscard]] FileRead ReadRegularFile(const std::filesystem::path& path, const FileReadOptions& options);

// Why a read was refused, in the system's style of text ("Not a regular file", "No such file or
// directory"); empty for a file that was read.
[[nodiscard]] std::string FileReadReason(const FileRead& read);

// A regular file opened for reading, for readers that stream it rather than take it whole.
struct RegularFile {
    FileReadStatus status = FileReadStatus::NotOpened; // Read: open, `fd` is the caller's to close
    int error = 0;
    int fd = -1; // blocking again once it is known to be a regular file
    std::uint64_t size = 0;
};
// `name` relative to the folder descriptor (AT_FDCWD: the current folder, or an absolute path).
[[nodiscard]] RegularFile OpenRegularFile(int folderFd, const std::filesystem::path& name, bool followLink);

} // namespace platform
