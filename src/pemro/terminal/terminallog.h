#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pemro/connection/links.h"
#include "pemro/terminal/outputwriter.h"

// The terminal log file: one stamped line per text line, appended while logging is on. The file is opened
// and closed for every text so that it can be read while the program runs. GUI thread only.
namespace pemro {

inline constexpr std::string_view kLogFileDisabledText = "Log file: -disabled-";
inline constexpr std::string_view kStopLoggingText = "Stop logging before changing log file name";
inline constexpr std::string_view kLogFileNameCaption = "Log File Name";
inline constexpr std::string_view kLogFileFilter = "My Log File (*.log)|*.log||";

struct LogFileName {
    std::string name;           // the bare file name, as the status bar shows it
    std::filesystem::path path; // the file that is written
};

// The data folder ("C:\MyProgramData\Vorel\RUVO\DATA\"): $XDG_DATA_HOME/Vorel/RUVO/DATA.
[[nodiscard]] std::filesystem::path DataFolder();
// "ATCommands_LogFile.log" in the folder, else "ATCommands_LogFile<n>.log" with the first n from 1 whose
// file does not exist yet, so each run logs into a new file.
[[nodiscard]] LogFileName DefaultLogFile(const std::filesystem::path& folder);
// The name and path chosen in the Save As dialog, each with ".log" appended unless it holds it already.
[[nodiscard]] LogFileName ChosenLogFile(std::string name, std::filesystem::path path);
// "%02d/%02d/%02d %02d:%02d:%02d.%03d ": day, month, four-digit year, time of day.
[[nodiscard]] std::string LogTimeStamp(const LocalTime& time);

class TerminalLog final : public ILogLines {
public:
    // notice: where a file that cannot be written is reported.
    TerminalLog(INotice& notice, LogFileName file);

    const LogFileName& File() const { return file_; }
    // Only while logging is off (the window refuses with kStopLoggingText otherwise).
    void SetFile(LogFileName file) { file_ = std::move(file); }

    bool Logging() const override { return logging_; }
    void SetLogging(bool on);
    // Status pane 0: "Log file: <name>" while logging, else kLogFileDisabledText.
    [[nodiscard]] std::string StatusText() const;

    // Nothing while logging is off. Otherwise the stamped line is appended to the file; its line ends are
    // written as CR LF whatever they were. A file that cannot be written drops the line and is reported
    // once until a line gets through again, and logging stays on so the next line tries again.
    void WriteLogLine(std::string_view line, const LocalTime& time) override;
    // The same for each line, with the file opened and written once for all of them.
    void WriteLogLines(std::span<const std::string> lines, const LocalTime& time) override;

private:
    void Write(const std::string& bytes);
    [[nodiscard]] int Append(const std::string& bytes) const;

    INotice& notice_;
    LogFileName file_;
    bool logging_ = false;
    bool failing_ = false;
};

} // namespace pemro
