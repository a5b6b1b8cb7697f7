#pragma once

#include <filesystem>
#include <string>

// Choosing YUB's log file and reading its Debug setting.
namespace logging {

struct LogFileChoice {
    // Relative to the current folder when it was chosen there, else a path in the data folder; empty
    // when no folder can take the log.
    std::string name;
    // Set with an empty name: "Unable to create directory MyProgramData" or "Unable to create directory yub",
    // for the caller to show.
    std::string message;
};

// The local date as the log file name carries it: "%d_%m_%Y".
std::string LogFileDate();

// "trace_" + date + "_N" + the first free counter + ".log", in the current folder if a file can be created
// there, else in the per-user data folder DataHome()/yub (created with mode 0700). A name chosen in the
// current folder is left behind as an empty file.
LogFileChoice CreateLogFileName();
// The same with the date and the folders given; currentFolder stands for the current folder and the
// name chosen there is returned relative to it.
LogFileChoice CreateLogFileName(const std::string& date, const std::filesystem::path& currentFolder,
                                const std::filesystem::path& dataHome);

// What the Debug value of Yub.ini asks of the logger.
struct DebugSetting {
    int level;     // for set_level
    bool log_file; // whether to create a log file and start the logger
};
DebugSetting DebugSettingFor(int debug);

} // namespace logging
