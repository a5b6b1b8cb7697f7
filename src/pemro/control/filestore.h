#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Files of the transfer folder as the control interface writes and reads them: a file from outside is
// written under a fresh private name (O_EXCL, no link followed) and takes its name only once it is whole.
namespace pemro::control {

class IncomingFile {
public:
    // A new scratch file in `folder` for `name` (a plain file name); nullopt with `error` set when it
    // cannot be made.
    static std::optional<IncomingFile> Create(const std::filesystem::path& folder, const std::string& name,
                                              std::string* error);
    IncomingFile(IncomingFile&& other) noexcept;
    IncomingFile& operator=(IncomingFile&& other) noexcept;
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;
    // An uncommitted file is removed.
    ~IncomingFile();

    // False when the disk refused bytes (full disk, size limit).
    [[nodiscard]] bool Write(std::string_view bytes);
    [[nodiscard]] std::uint64_t Written() const { return written_; }
    // Flushed and renamed over `name` (a link of that name is replaced, never followed).
    [[nodiscard]] bool Commit(std::string* error);

private:
    IncomingFile(int folderFd, int fd, std::string scratch, std::string target);
    void Discard();

    // The folder stays open so the rename lands where the scratch file was made, whatever is swapped in
    // under the folder's path meanwhile. Both names are relative to it.
    int folderFd_ = -1;
    int fd_ = -1;
    std::string scratch_;
    std::string target_;
    std::uint64_t written_ = 0;
    // A refused write leaves the file short; it is never committed.
    bool failed_ = false;
};

// A regular file of the folder opened for reading without following a link; its descriptor and size.
struct OutgoingFile {
    int fd = -1;
    std::uint64_t size = 0;
};
// nullopt when there is no such file to send; `refusal` (when given) then says why a name that is there
// was refused (not a plain name, a link, a FIFO, a folder, unreadable), and stays empty when nothing has
// the name.
[[nodiscard]] std::optional<OutgoingFile>
OpenOutgoingFile(const std::filesystem::path& folder, std::string_view name, std::string* refusal = nullptr);

} // namespace pemro::control
