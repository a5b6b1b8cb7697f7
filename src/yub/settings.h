#pragma once

#include <filesystem>
#include <string>

namespace yub {

// The choices of the main window kept in "Yub.ini", section "System". Defaults are those of a missing key.
struct Settings {
    std::string Port = "COM1";
    std::string Speed = "115200";
    std::string StartPath;
    int Debug = 0; // stored as "Debug" or "Verbose", see SettingsFile
    int Ack_Timeout = 120000;
    int SerialBufferSize = 32768;
};

// The folders searched for "Yub.ini", in this order. Tests replace them.
struct SettingsFolders {
    std::filesystem::path current;
    std::filesystem::path program;
    std::filesystem::path data; // created when a new file has to go there
};

// The working folder, the executable's folder and DataHome()/yub.
SettingsFolders DefaultSettingsFolders();

// Finds, reads and writes "Yub.ini". The level goes to "Debug" when some line of the file holds "Debug=",
// else to "Verbose".
class SettingsFile {
public:
    explicit SettingsFile(SettingsFolders folders = DefaultSettingsFolders());

    // Fills settings from the first file found (defaults for what is missing) and remembers its folder.
    // When no file exists one is created empty in the current folder, else in the data folder; false when
    // that fails, with the text to show in Message(). An existing file is never replaced, even when it
    // cannot be loaded.
    bool LoadSettings(Settings& settings);

    // Writes the settings' keys into the file found again from the settings folder, keeping everything
    // else it holds. False when the file cannot be loaded safely or written; the old file then stays whole.
    bool SaveSettings(const Settings& settings);

    // Where the file was found or created.
    const std::filesystem::path& Folder() const { return folder_; }
    // The message for the user after a failed LoadSettings.
    const std::string& Message() const { return message_; }

private:
    SettingsFolders folders_;
    std::filesystem::path folder_;
    std::string message_;
};

} // namespace yub
