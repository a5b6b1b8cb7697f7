#include "pemro/terminal/outputwriter.h"

#include "pemro/connection/linebytes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace pemro {

namespace {

constexpr std::string_view kCommentMarker = "VH##COMMENT";
constexpr std::string_view kReceivedPrefix = "<<<:  ";
constexpr std::string_view kCommentPrefix = "###:  ";
constexpr std::string_view kLineEnd = "\r\n";
// Received lines under a stamped echo keep its indentation.
constexpr std::string_view kStampBlanks = "              ";

bool EndsWithLineEnd(const std::string& copy)
{
    return copy.size() >= 2 && copy.compare(copy.size() - 2, 2, kLineEnd) == 0;
}

} // namespace

LocalTime CurrentLocalTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // Every text received is stamped: the calendar time is worked out once a second. A zone's offset only
    // changes on a whole second.
    thread_local std::time_t lastSeconds = -1;
    thread_local std::tm lastTm{};
    if (seconds != lastSeconds) {
        localtime_r(&seconds, &lastTm);
        lastSeconds = seconds;
    }
    const std::tm& tm = lastTm;
    LocalTime time;
    time.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
    time.dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    time.day = static_cast<std::uint16_t>(tm.tm_mday);
    time.hour = static_cast<std::uint16_t>(tm.tm_hour);
    time.minute = static_cast<std::uint16_t>(tm.tm_min);
    time.second = static_cast<std::uint16_t>(tm.tm_sec);
    time.millisecond = static_cast<std::uint16_t>(ms < 0 ? ms + 1000 : ms);
    return time;
}

std::string ViewTimeStamp(const LocalTime& time)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d- ", time.hour, time.minute, time.second,
                  time.millisecond);
    return stamp;
}

OutputWriter::OutputWriter(IOutputViews& views, ILogLines& log) : views_(views), log_(log) {}

void OutputWriter::AppendOutput(std::string_view text, const OutputOptions& options, const LocalTime& now)
{
    // The module echoes a command as A T CR CR LF: one CR per run is enough for the views and the log.
    std::string copy;
    copy.reserve(text.size());
    std::size_t from = 0;
    ForEachOf(text, '\r', '\r', [&](std::size_t cr) {
        copy.append(text.substr(from, cr - from));
        if (copy.empty() || copy.back() != '\r')
            copy += '\r';
        from = cr + 1;
        return true;
    });
    copy.append(text.substr(from));
    if (text.starts_with(kCommentMarker))
        comment_ = true;

    WriteLog(copy, now);
    WriteMain(text, copy, options, now);
    const bool hexWritten = options.hexView && WriteHex(text, now);
    hexLineStart_ = EndsWithLineEnd(copy) || hexWritten;
}

void OutputWriter::WriteLog(const std::string& copy, const LocalTime& now)
{
    if (!log_.Logging())
        return;
    const std::string_view prefix = comment_ ? kCommentPrefix : kReceivedPrefix;
    // The lines of a text go to the log together: one write for a screenful of short lines.
    std::size_t count = 0;
    auto write = [&](std::string_view piece) {
        if (count == logLines_.size())
            logLines_.emplace_back();
        std::string& line = logLines_[count++];
        line.clear();
        line.reserve(prefix.size() + piece.size() + kLineEnd.size());
        line.append(prefix).append(piece).append(kLineEnd);
    };
    const std::string_view all(copy);
    std::size_t end = all.find(kLineEnd);
    if (end == std::string_view::npos) {
        write(all);
    } else {
        // A text that only finishes the line before it has no line of its own to log.
        const bool skipFirst = end == 0 && all.size() > 2;
        std::size_t start = 0;
        for (; end != std::string_view::npos; end = all.find(kLineEnd, start)) {
            if (start != 0 || !skipFirst)
                write(all.substr(start, end - start));
            start = end + kLineEnd.size();
        }
        if (start < all.size())
            write(all.substr(start));
    }
    log_.WriteLogLines(std::span<const std::string>(logLines_.data(), count), now);
    // A burst of many lines leaves no large buffers behind.
    if (logLines_.size() > 256)
        logLines_.clear();
}

void OutputWriter::WriteMain(std::string_view text, const std::string& copy, const OutputOptions& options,
                             const LocalTime& now)
{
    const bool stamping = options.timeStamp || options.locEchoTimeStamp;
    std::string buffer;
    buffer.reserve(std::min(copy.size(), kMainChunk) + 64);
    if (crWithheld_ && !copy.empty()) {
        // An LF completes it and a CR carries its run on (the echo's CR CR LF may be split anywhere);
        // after anything else it still ends its line.
        if (copy.front() != '\n' && copy.front() != '\r')
            buffer += '\r';
        crWithheld_ = false;
    }
    if (stamping) {
        WriteStamped(text, copy, options, now, buffer);
    } else {
        // Without stamps only the chunk ends add anything, and the line state follows from the last two
        // bytes alone.
        for (std::size_t from = 0; from < copy.size(); from += kMainChunk) {
            const std::string_view piece = std::string_view(copy).substr(from, kMainChunk);
            for (std::size_t at = 0; at < piece.size();) {
                const std::size_t nul = piece.find('\0', at);
                const std::size_t end = nul == std::string_view::npos ? piece.size() : nul;
                buffer.append(piece.substr(at, end - at));
                at = end + 1;
            }
            if (piece.size() == kMainChunk)
                EndMainChunk(buffer);
        }
        for (std::size_t pos = copy.size() - std::min<std::size_t>(copy.size(), 2); pos < copy.size(); ++pos)
            FollowLine(copy[pos]);
    }
    if (buffer.empty())
        return;
    // Its LF usually starts the next text and completes the line through the line state.
    if (buffer.back() == '\r') {
        buffer.pop_back();
        crWithheld_ = true;
    }
    views_.AppendRichEditText(TerminalView::Main, buffer, CharFormat::Received);
    // A comment or command result ends its own line, with one line end: a text that ends its line
    // already gets no empty line after it.
    if ((comment_ || commandOutput_) && !buffer.ends_with(kLineEnd)) {
        views_.AppendRichEditText(TerminalView::Main, kLineEnd, CharFormat::Received);
        lineStart_ = true;
        crWithheld_ = false;
    }
}

void OutputWriter::EndMainChunk(std::string& buffer)
{
    buffer += kLineEnd;
    views_.AppendRichEditText(TerminalView::Main, buffer, CharFormat::Received);
    buffer.clear();
}

void OutputWriter::FollowLine(char c)
{
    if (c == '\r') {
        crSeen_ = true;
        lineStart_ = false;
    } else if (c == '\n') {
        lineStart_ = crSeen_;
        crSeen_ = false;
    } else {
        crSeen_ = false;
        lineStart_ = false;
    }
}

void OutputWriter::WriteStamped(std::string_view text, const std::string& copy, const OutputOptions& options,
                                const LocalTime& now, std::string& buffer)
{
    const std::string stamp = ViewTimeStamp(now);
    const bool echo = !options.commandText.empty() && text.starts_with(options.commandText);
    std::size_t pos = 0;
    // Only a line end starts a line: the bytes between line ends go over as runs, NULs left out, cut where
    // a main-view chunk ends.
    const auto lineStart = [&] {
        if (!lineStart_)
            return;
        if (pos == 0 && echo)
            buffer += stamp;
        else if (pos + 1 < text.size()) // nothing goes before the last character of a text
            buffer += options.timeStamp ? std::string_view(stamp) : kStampBlanks;
    };
    const auto next = [&] {
        if (++pos % kMainChunk == 0)
            EndMainChunk(buffer);
    };
    const auto run = [&](std::size_t end) {
        while (pos < end) {
            lineStart();
            const std::size_t stop = std::min(end, (pos / kMainChunk + 1) * kMainChunk);
            for (std::size_t at = pos; at < stop;) {
                const void* nul = std::memchr(copy.data() + at, '\0', stop - at);
                const std::size_t until =
                    nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - copy.data()) : stop;
                buffer.append(copy, at, until - at);
                at = until + 1;
            }
            crSeen_ = false;
            lineStart_ = false;
            pos = stop - 1;
            next();
        }
    };
    ForEachOf(copy, '\r', '\n', [&](std::size_t end) {
        run(end);
        lineStart();
        buffer += copy[pos];
        FollowLine(copy[pos]);
        next();
        return true;
    });
    run(copy.size());
}

void OutputWriter::EndWithheldLine()
{
    if (!crWithheld_)
        return;
    crWithheld_ = false;
    views_.AppendRichEditText(TerminalView::Main, "\r", CharFormat::Received);
}

bool OutputWriter::WriteHex(std::string_view text, const LocalTime& now)
{
    // Each byte's "xx " from a table, written into a line made at its full size.
    static constexpr auto kHex = [] {
        constexpr char digits[] = "0123456789abcdef";
        std::array<std::array<char, 3>, 256> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte)
            table[byte] = {digits[byte >> 4], digits[byte & 0x0f], ' '};
        return table;
    }();
    const std::string stamp = ViewTimeStamp(now);
    std::string line;
    for (std::size_t pos = 0; pos < text.size(); pos += kHexChunk) {
        const std::string_view piece = text.substr(pos, kHexChunk);
        const std::string_view head = !hexLineStart_ ? std::string_view() : pos == 0 ? stamp : kStampBlanks;
        line.resize(head.size() + 3 * piece.size() + kLineEnd.size());
        char* out = std::copy(head.begin(), head.end(), line.data());
        for (const char c : piece)
            out = std::copy_n(kHex[static_cast<unsigned char>(c)].data(), 3, out);
        std::copy(kLineEnd.begin(), kLineEnd.end(), out);
        views_.AppendRichEditText(TerminalView::Hex, line, CharFormat::ReceivedHex);
    }
    return !text.empty();
}

} // namespace pemro
