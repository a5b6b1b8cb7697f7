/*
 * Parses and builds the lines of the custom and base command files, and reads and writes those
 * files whole. A line loses its leading white space, then its level marker, then its tags, and the
 * rest is its text; RootLine and ItemLine build custom lines for ParseCustomLine to read, and
 * ReadBackFaultOf runs both to compare. Writing and copying share WriteThroughTemporary, which
 * checks the target, fills a temporary file and then puts it in place. Failures are returned as
 * errno values or finished texts, and no box is shown from here.
 */
#include "pemro/commandtree/commandfiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemro {

namespace {

// The C library's white space in the "C" locale; bytes from 0x80 up never count, whatever the locale.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view DropLeadingSpace(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    return text.substr(at);
}

enum class TagKind { None, Bold, Italic, Disabled };

// Matches exactly three bytes at the position, so "</b>" is plain text. A position too near the
// end gives None, which lets the callers probe after the last tag without a check of their own.
TagKind TagAt(std::string_view text, std::size_t at)
{
    if (text.size() < at + 3 || text[at] != '<' || text[at + 2] != '>')
        return TagKind::None;
    switch (text[at + 1]) {
    case 'B':
    case 'b':
        return TagKind::Bold;
    case 'I':
    case 'i':
        return TagKind::Italic;
    case 'D':
    case 'd':
        return TagKind::Disabled;
    default:
        return TagKind::None;
    }
}

// write may take fewer bytes than asked, or be interrupted by a signal before taking any, so the
// loop goes on from where it got to. Returns 0 or the errno; empty bytes succeed without a call.
int WriteAll(int fd, std::string_view bytes)
{
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// A file without any write permission counts as read-only, as the Windows attribute would, even for a user
// whom the system would let write it: a rename over it would otherwise replace it silently.
int CheckWritable(const std::filesystem::path& target, struct stat* existing, bool* exists)
{
    *exists = false;
    // A missing target may be created, so ENOENT gives 0 with exists left false. Other errors are
    // passed on, since nothing is known of the target then.
    if (::stat(target.c_str(), existing) != 0)
        return errno == ENOENT ? 0 : errno;
    *exists = true;
    if (S_ISDIR(existing->st_mode))
        return EISDIR;
    // access answers for this process and also covers a read-only file system; the mode bits catch
    // a file of mode 0444 under root, for whom access succeeds.
    if ((existing->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
        return EACCES;
    return 0;
}

// Without overwrite the name must be claimed in one step, since a check followed by a plain rename
// could replace a file created in between. On failure the temporary stays for the caller to
// remove.
int PlaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target, bool overwrite)
{
    if (overwrite)
        return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean the flag is not supported and lead to the hard link; others, such as
    // EEXIST, are the real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Some file systems know no RENAME_NOREPLACE; a hard link refuses an existing name just as well.
    if (::link(temporary.c_str(), target.c_str()) != 0)
        return errno;
    ::unlink(temporary.c_str());
    return 0;
}

int WriteThroughTemporary(const std::filesystem::path& target, std::string_view bytes, bool overwrite)
{
    struct stat existing {};
    bool exists = false;
    const int unwritable = CheckWritable(target, &existing, &exists);
    // Tested before the result of CheckWritable, so an existing folder or read-only file reports
    // EEXIST when it may not be overwritten.
    if (exists && !overwrite)
        return EEXIST;
    if (unwritable != 0)
        return unwritable;

    static std::atomic<unsigned> serial{0};
    // The temporary has to be in the target's folder, because rename cannot cross file systems. A
    // bare file name has an empty parent, which means the current folder.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // The process id keeps running programs apart and the atomic serial keeps calls within one
        // apart, as in .ATCommands_Custom0.txt.4711.0.tmp. A leftover of the same name gives
        // EEXIST and the next serial is tried, up to 100 times.
        temporary = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                              std::to_string(serial++) + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

    int error = 0;
    // The rename puts a new file under the name, so the old permissions would be lost unless
    // copied. A target that did not exist keeps 0666 less the umask.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        error = errno;
    if (error == 0)
        error = WriteAll(fd, bytes);
    // The data must be on disk before the name points to it; otherwise a crash after the rename
    // could leave the target empty or cut short.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Runs after an earlier error too, to free the descriptor, but the first error is the one
    // kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = PlaceFile(temporary, target, overwrite);
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

} // namespace

// Stops at the first thing that is not a new tag and leaves it as text: "<b><I>AT" gives bold,
// italic and length 6, while "<b><B>AT" gives bold and length 3, with "<B>AT" left over.
TagRun ReadTagRun(std::string_view text)
{
    TagRun run;
    for (int i = 0; i < 3; ++i) {
        const TagKind kind = TagAt(text, run.length);
        bool* flag = kind == TagKind::Bold       ? &run.bold
                     : kind == TagKind::Italic   ? &run.italic
                     : kind == TagKind::Disabled ? &run.disabled
                                                 : nullptr;
        if (flag == nullptr || *flag)
            break;
        *flag = true;
        run.length += 3;
    }
    return run;
}

// A tag the level does not allow ends the run and stays in the text. At level 2 "<b><i>AT" gives
// bold with "<i>AT" left over; at top level a leading "<i>" gives length 0.
TagRun ReadBaseTagRun(std::string_view text, bool topLevel)
{
    TagRun run;
    for (int i = 0; i < 2; ++i) {
        const TagKind kind = TagAt(text, run.length);
        bool taken = false;
        if (kind == TagKind::Disabled && !run.disabled) {
            run.disabled = taken = true;
        } else if (kind == TagKind::Bold && !run.bold && (topLevel || !run.italic)) {
            run.bold = taken = true;
        } else if (kind == TagKind::Italic && !topLevel && !run.bold && !run.italic) {
            run.italic = taken = true;
        }
        if (!taken)
            break;
        run.length += 3;
    }
    return run;
}

// A tab, ";<b>AT" and a CR become a bold item with the text "AT". White space is dropped only
// before the ";", so a blank after it hides a following tag, and both stay in the text.
CustomLine ParseCustomLine(std::string_view line)
{
    std::string withoutCr(line);
    withoutCr.erase(std::remove(withoutCr.begin(), withoutCr.end(), '\r'), withoutCr.end());
    const std::string_view text = DropLeadingSpace(withoutCr);

    CustomLine out;
    if (text.empty())
        return out;
    const bool item = text.front() == ';';
    const std::string_view body = item ? text.substr(1) : text;
    const TagRun run = ReadTagRun(body);
    out.kind = item ? CustomLineKind::Item : CustomLineKind::Root;
    out.bold = run.bold;
    out.italic = run.italic;
    out.disabled = run.disabled;
    out.text = std::string(body.substr(run.length));
    // Tested after the tags, so ";<b>#note" is a comment as well, both bold and italic. A root
    // beginning with "#" stays an ordinary root.
    if (item && !out.text.empty() && out.text.front() == '#') {
        out.comment = true;
        out.italic = true;
    }
    return out;
}

BaseLine ParseBaseLine(std::string_view line)
{
    const std::string_view text = DropLeadingSpace(line);
    BaseLine out;
    std::string_view body = text;
    // The longer marker is tried first, since ";;" also starts with ";". A third ";" would stay in
    // the text.
    if (text.starts_with(";;")) {
        out.level = BaseLevel::Level3;
        body = text.substr(2);
    } else if (text.starts_with(";")) {
        out.level = BaseLevel::Level2;
        body = text.substr(1);
    }
    const TagRun run = ReadBaseTagRun(body, out.level == BaseLevel::Top);
    out.bold = run.bold;
    out.italic = run.italic;
    out.disabled = run.disabled;
    out.text = std::string(body.substr(run.length));
    return out;
}

// "a,,b," split at commas gives "a", an empty piece and "b".
std::vector<std::string> SplitString(std::string_view text, char delimiter)
{
    std::vector<std::string> chunks;
    std::size_t start = 0;
    for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
         at = text.find(delimiter, start)) {
        chunks.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        chunks.emplace_back(text.substr(start));
    return chunks;
}

std::string DefaultCustomFileContent(int file)
{
    return "<B>File " + std::to_string(file) +
           " Test 0\r\n"
           "\t;<b>AT\r\n"
           "\t;<b>AT+CGMM\r\n"
           "\t;<b>AT+CGMR\r\n"
           "\t;<b>AT+COPS?\r\n";
}

std::string DefaultBaseFileContent()
{
    // Commands of 3GPP TS 27.007 and 27.005 by subject: a subject, its commands, then their other forms.
    static constexpr const char* kLines[] = {
        "<B>General",  ";AT",         ";ATI",           ";AT+CGMI",     ";AT+CGMM",         ";AT+CGMR",
        ";AT+CGSN",    ";AT+CMEE?",   ";;AT+CMEE=2",    "<B>SIM",       ";AT+CPIN?",        ";AT+CIMI",
        ";AT+CCID",    "<B>Network",  ";AT+CSQ",        ";;AT+CSQ=?",   ";AT+CREG?",        ";;AT+CREG=2",
        ";AT+COPS?",   ";;AT+COPS=?", "<B>Packet data", ";AT+CGDCONT?", ";AT+CGATT?",       ";AT+CGREG?",
        "<B>Messages", ";AT+CMGF?",   ";;AT+CMGF=1",    ";AT+CPMS?",    ";AT+CMGL=\"ALL\"", "<B>Phonebook",
        ";AT+CPBS?",   ";AT+CPBR=?",
    };
    std::string content;
    for (const char* line : kLines) {
        content += line;
        content += "\r\n";
    }
    return content;
}

std::string RootLine(const TreeItemRecord& record, std::string_view name)
{
    std::string line;
    // Nine bytes are three tags of three bytes; ItemLine reserves two more for its tab and ";".
    line.reserve(name.size() + 9);
    if (record.bold)
        line += "<B>";
    if (record.italic)
        line += "<I>";
    if (record.disabled)
        line += "<D>";
    line += name;
    return line;
}

// The tags come in another order than in RootLine, which makes no difference to ReadTagRun. CRs
// are taken out of the text here, whereas RootLine writes the name as given.
std::string ItemLine(const TreeItemRecord& record, std::string_view text)
{
    std::string line = "\t;";
    line.reserve(text.size() + 11);
    if (record.disabled)
        line += "<d>";
    if (record.italic)
        line += "<i>";
    if (record.bold)
        line += "<b>";
    const std::size_t start = line.size();
    line += text;
    line.erase(std::remove(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '\r'), line.end());
    return line;
}

// Writes the entry as a line and parses it, so the answer follows the reader itself. An item
// "<b>AT" without the bold flag comes back as bold "AT" and gives Tag; with the flag, the line
// holds the tag twice, the second stays text and the result is None.
ReadBackFault ReadBackFaultOf(const TreeItemRecord& record, std::string_view text, bool root)
{
    // The length 2 is needed because a view made from the literal alone would end at the NUL. The
    // test comes first since ParseCustomLine sees a single line and would keep both bytes as text.
    if (text.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
        return ReadBackFault::LineEnd;
    std::string typed(text);
    std::erase(typed, '\r');
    const CustomLine back = ParseCustomLine(root ? RootLine(record, typed) : ItemLine(record, typed));
    // A comment item reads back italic whatever its tags: that is the format's rule, not typed syntax.
    if (back.kind == (root ? CustomLineKind::Root : CustomLineKind::Item) && back.text == typed &&
        back.bold == record.bold && back.italic == (record.italic || back.comment) &&
        back.disabled == record.disabled)
        return ReadBackFault::None;
    // Only a root line without tags loses its start to the reader; anything else is a tag it took.
    if (root && !typed.empty() && IsSpace(typed.front()))
        return ReadBackFault::RootSpace;
    if (root && typed.starts_with(';'))
        return ReadBackFault::RootSemicolon;
    return ReadBackFault::Tag;
}

std::string FileErrorText(const std::filesystem::path& path, int error)
{
    return path.string() + "\n" + std::generic_category().message(error) + ".";
}

platform::FileRead ReadCommandFile(const std::filesystem::path& path)
{
    return platform::ReadRegularFile(path, {.maxBytes = kMaxCommandFileBytes, .followLink = true});
}

std::string ReadFailureText(const platform::FileRead& read)
{
    return platform::FileReadReason(read) + ".";
}

int WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    return WriteThroughTemporary(target, bytes, true);
}

std::string CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                               bool overwrite)
{
    // The whole source is in memory before the target is touched, so a source that cannot be read
    // creates nothing.
    const platform::FileRead read = ReadCommandFile(source);
    if (!read.Ok())
        return ReadFailureText(read);
    if (const int error = WriteThroughTemporary(target, read.bytes, overwrite); error != 0)
        return std::generic_category().message(error) + ".";
    return {};
}

} // namespace pemro
