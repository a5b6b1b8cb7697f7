#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The AT terminal's output writer: what the module sent (or a comment) becomes runs for the main view,
// lines for the hex view and lines for the terminal log. Plain C++; the terminal window implements the
// views. GUI thread only: the receive thread posts what it read, so calls never overlap and nothing here
// locks.
namespace pemro {

// A calendar time with milliseconds, as the stamps print it.
struct LocalTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t millisecond = 0;
};

// The system clock's present moment in local time.
[[nodiscard]] LocalTime CurrentLocalTime();

enum class TerminalView { Main, Hex };

enum class CharFormat {
    Received,    // main view: automatic colour, not italic
    ReceivedHex, // hex view: bold, RGB(200, 0, 0)
    LocalEcho,   // main view: what Send/Execute sent, italic, RGB(0, 0, 255)
    SentHex,     // hex view: what Send/Execute sent, bold, RGB(0, 154, 70)
};

// The terminal's two views as the writer uses them.
class IOutputViews {
public:
    virtual ~IOutputViews() = default;
    // Appends at the end of the view in the format, and scrolls so that the last line is visible. The
    // text holds no NUL.
    virtual void AppendRichEditText(TerminalView view, std::string_view text, CharFormat format) = 0;
};

// Where the writer's log lines go (the terminal log file).
class ILogLines {
public:
    virtual ~ILogLines() = default;
    // line normally ends with CR LF; it may hold NULs and any other byte.
    virtual void WriteLogLine(std::string_view line, const LocalTime& time) = 0;
    // The lines of one text, in order, as that many WriteLogLine calls would write them.
    virtual void WriteLogLines(std::span<const std::string> lines, const LocalTime& time)
    {
        for (const std::string& line : lines)
            WriteLogLine(line, time);
    }
    // False while lines would be dropped: writers then build none.
    virtual bool Logging() const { return true; }
};

// The display options the writer reads at each call.
struct OutputOptions {
    bool timeStamp = false;        // Time Stamp (setting TimeInMainTab)
    bool locEchoTimeStamp = false; // Loc Echo TS (setting TimeInMainTabOUT)
    bool hexView = false;          // Hex View (setting EnableHexTabLog)
    // What Send/Execute last took from the command edit; the module's echo of it is stamped.
    std::string_view commandText;
};

class OutputWriter {
public:
    // A main-view chunk and a hex line are handed over at most this long (before their CR LF).
    static constexpr std::size_t kMainChunk = 16384;
    static constexpr std::size_t kHexChunk = 4096;

    OutputWriter(IOutputViews& views, ILogLines& log);

    // One text received from the module, or a comment: CP1252 bytes, any length, NULs allowed. `now` is
    // the local time of this call; every stamp and log line of the call uses it.
    void AppendOutput(std::string_view text, const OutputOptions& options, const LocalTime& now);

    // The interpreter's flags: set while a comment or a command's own result is printed, cleared when
    // Send/Execute finishes. A text beginning with "VH##COMMENT" sets the comment flag itself.
    bool CommentFlag() const { return comment_; }
    void SetCommentFlag(bool on) { comment_ = on; }
    bool CommandOutputFlag() const { return commandOutput_; }
    void SetCommandOutputFlag(bool on) { commandOutput_ = on; }

    // A text that ended in a CR keeps it back in case its LF opens the next text. Anything else written
    // into the main view must end that line first; a cleared view has no line to end.
    void EndWithheldLine();
    void DropWithheldLine() { crWithheld_ = false; }

    // The carried line state, for the window's tests and the restart read-back.
    bool LineStart() const { return lineStart_; }
    bool HexLineStart() const { return hexLineStart_; }

private:
    void WriteLog(const std::string& copy, const LocalTime& now);
    void WriteMain(std::string_view text, const std::string& copy, const OutputOptions& options,
                   const LocalTime& now);
    void WriteStamped(std::string_view text, const std::string& copy, const OutputOptions& options,
                      const LocalTime& now, std::string& buffer);
    // The line state after one more byte of the main view.
    void FollowLine(char c);
    // A main-view piece of kMainChunk bytes is full: it goes to the view with a line end of its own.
    void EndMainChunk(std::string& buffer);
    bool WriteHex(std::string_view text, const LocalTime& now);

    IOutputViews& views_;
    ILogLines& log_;
    // Kept from call to call for the whole run: a CR LF split across two texts still ends one line.
    bool lineStart_ = true;
    bool crSeen_ = true;
    bool hexLineStart_ = true;
    bool crWithheld_ = false; // the main view has not been given the CR that ended the last text
    bool comment_ = false;
    bool commandOutput_ = false;
    std::vector<std::string> logLines_; // WriteLog's lines, kept for their capacity
};

// "%02d:%02d:%02d.%03d- ": the 14-character stamp of the views.
[[nodiscard]] std::string ViewTimeStamp(const LocalTime& time);

} // namespace pemro
