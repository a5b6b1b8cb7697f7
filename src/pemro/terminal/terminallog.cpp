/*
 * Picks the log file's name and appends stamped text to it. Each write call builds its whole block
 * of bytes first, then opens, writes and closes the file once, so no descriptor stays open between
 * texts. Append returns an errno value or 0, and Write turns that into at most one notice per run
 * of failures.
 */
#include "pemro/terminal/terminallog.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/folders.h"

namespace pemro {

namespace {

// Looks at the entry itself, so a symbolic link with a missing target counts as existing. A path
// whose state cannot be read counts as absent, which ends the search in DefaultLogFile.
bool Exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void AppendLogSuffix(std::string& text)
{
    // Found anywhere in the text, not just at its end: "run" becomes "run.log", while
    // "run.log.txt" stays as it is.
    if (text.find(".log") == std::string::npos)
        text += ".log";
}

} // namespace

std::filesystem::path DataFolder()
{
    return platform::DataHome() / "Vorel" / "RUVO" / "DATA";
}

LogFileName DefaultLogFile(const std::filesystem::path& folder)
{
    // With the plain name and number 1 taken, the loop stops at "ATCommands_LogFile2.log". Nothing
    // is created here; the file appears with the first write.
    std::string name = "ATCommands_LogFile.log";
    for (int n = 1; Exists(folder / name); ++n)
        name = "ATCommands_LogFile" + std::to_string(n) + ".log";
    return {name, folder / name};
}

LogFileName ChosenLogFile(std::string name, std::filesystem::path path)
{
    AppendLogSuffix(name);
    std::string native = path.native();
    AppendLogSuffix(native);
    return {std::move(name), std::filesystem::path(std::move(native))};
}

std::string LogTimeStamp(const LocalTime& time)
{
    // Seven 32-bit ints of up to 11 characters and 7 separators make 84, so the buffer holds any
    // values.
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d.%03d ", time.day, time.month, time.year,
                  time.hour, time.minute, time.second, time.millisecond);
    return stamp;
}

TerminalLog::TerminalLog(INotice& notice, LogFileName file) : notice_(notice), file_(std::move(file)) {}

void TerminalLog::SetLogging(bool on)
{
    logging_ = on;
    // Switching on starts a new run of failures, so a file that still cannot be written is
    // reported again.
    if (on)
        failing_ = false;
}

std::string TerminalLog::StatusText() const
{
    return logging_ ? "Log file: " + file_.name : std::string(kLogFileDisabledText);
}

namespace {

// Every line end becomes CR LF, an existing CR LF staying one: the file reads the same on any system.
void AddStamped(std::string& bytes, std::string_view line, const std::string& stamp)
{
    bytes.reserve(bytes.size() + stamp.size() + line.size() + 2);
    bytes += stamp;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // The CR is skipped because the LF after it brings its own: "a\r\nb\n" becomes
        // "a\r\nb\r\n". No line end is added to a text without one.
        if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            continue;
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
}

} // namespace

void TerminalLog::WriteLogLine(std::string_view line, const LocalTime& time)
{
    if (!logging_)
        return;
    std::string bytes;
    AddStamped(bytes, line, LogTimeStamp(time));
    Write(bytes);
}

void TerminalLog::WriteLogLines(std::span<const std::string> lines, const LocalTime& time)
{
    if (!logging_ || lines.empty())
        return;
    // One stamp serves the whole batch, so all its lines show the same time.
    const std::string stamp = LogTimeStamp(time);
    std::string bytes;
    for (const std::string& line : lines)
        AddStamped(bytes, line, stamp);
    Write(bytes);
}

void TerminalLog::Write(const std::string& bytes)
{
    const int error = Append(bytes);
    if (error == 0) {
        failing_ = false;
        return;
    }
    // One box per run of failures: a box for every received line would bury the session.
    if (failing_)
        return;
    failing_ = true;
    notice_.Show("Cannot write the log file " + file_.path.string() + ": " +
                     std::system_category().message(error),
                 NoticeIcon::Warning);
}

int TerminalLog::Append(const std::string& bytes) const
{
    const auto open = [&] {
        // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor
        // out of programs started meanwhile.
        return ::open(file_.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    };
    int fd = open();
    // The data folder does not exist before the first file is put there.
    if (fd < 0 && errno == ENOENT && !file_.path.parent_path().empty() &&
        platform::CreatePrivateFolder(file_.path.parent_path()))
        fd = open();
    if (fd < 0)
        return errno;
    int error = 0;
    // A write may take only part of the bytes: if 60 of 100 went out, the next call starts at 60
    // with 40 left. EINTR before any byte simply repeats the call.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can reveal a write error that was delayed until then; an earlier error takes
    // precedence.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

} // namespace pemro
