/*
 * Carries the state of a restart from one run of the program to the next through small files, then
 * replaces the process. The run that ends writes them with WriteRestartFile and calls
 * RestartProgram; the run that starts calls TakeRestartMarkers, which reports what it finds and
 * unlinks each entry, so that a marker counts for one start.
 */
#include "pemro/connection/restartfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"
#include "platform/safefile.h"

namespace pemro {

namespace {

namespace fs = std::filesystem;

// True when something of that name was there (a link counts and is removed, never followed).
bool TakeMarker(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    ::unlink(path.c_str());
    return true;
}

// Three outcomes: nothing there (present false), read (text set), or refused (present true, text
// unset, error filled).
struct ViewRead {
    bool present = false;
    std::optional<std::string> text;
    std::string error;
};

ViewRead TakeView(const fs::path& path)
{
    ViewRead read;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return read;
    read.present = true;
    // A link planted under the file's name is never followed: the open fails and the entry goes.
    const platform::FileRead file = platform::ReadRegularFile(path, {.maxBytes = kMaxRestartViewBytes});
    switch (file.status) {
    case platform::FileReadStatus::Read:
        // Without a line feed, find gives npos and substr keeps everything. "ab\ncd" gives "ab";
        // an empty file gives an empty text that still counts as read.
        read.text = file.bytes.substr(0, file.bytes.find('\n'));
        break;
    case platform::FileReadStatus::NotRegular:
        read.error = "not a regular file";
        break;
    case platform::FileReadStatus::TooLarge:
        read.error = "larger than " + std::to_string(kMaxRestartViewBytes) + " bytes";
        break;
    default:
        read.error = std::strerror(file.error);
        break;
    }
    ::unlink(path.c_str());
    return read;
}

} // namespace

std::filesystem::path RestartDataFolder()
{
    return platform::DataHome() / "Vorel" / "RUVO" / "DATA";
}

RestartMarkers TakeRestartMarkers(const std::filesystem::path& folder)
{
    RestartMarkers markers;
    markers.restart = TakeMarker(folder / kRestartMarker);
    markers.restartAndConnect = TakeMarker(folder / kRestartAndConnectMarker);
    const auto view = [&](const char* name, std::optional<std::string>& text) {
        ViewRead read = TakeView(folder / name);
        // Tested before the text is moved out. An absent file leaves the text unset and adds
        // nothing to unreadable.
        if (read.present && !read.text)
            markers.unreadable.push_back(std::string(name) + ": " + read.error);
        text = std::move(read.text);
    };
    view(kRestartMainViewFile, markers.mainView);
    view(kRestartHexViewFile, markers.hexView);
    return markers;
}

std::string WriteRestartFile(const std::filesystem::path& path, std::string_view content)
{
    if (!platform::CreatePrivateFolder(path.parent_path()))
        return "cannot create " + path.parent_path().string();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::strerror(errno);
    // O_EXCL: whatever appeared under the name since is left alone rather than written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::strerror(errno);
    std::string error;
    // A write may take fewer bytes than asked: of 10 bytes, if 4 are taken, the next call sends 6
    // from offset 4. Empty content skips the loop and leaves an empty file.
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a late write error; an earlier error is kept, being the first cause.
    if (::close(fd) != 0 && error.empty())
        error = std::strerror(errno);
    // A partly written file is removed, or the next start would take a cut text for the whole one.
    if (!error.empty())
        ::unlink(path.c_str());
    return error;
}

std::string RestartProgram(const std::vector<std::string>& argv)
{
    // The pointers borrow the strings of argv, which outlive the call; execv needs the closing
    // null pointer and does not change the strings.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    return std::strerror(errno);
}

} // namespace pemro
