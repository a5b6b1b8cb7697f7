#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Where the programs keep their files on Linux.
namespace platform {

// $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path ConfigHome();
// $XDG_DATA_HOME, else ~/.local/share; the programs' data folder root ("C:\MyProgramData\")
std::filesystem::path DataHome();
// $XDG_RUNTIME_DIR, else empty
std::filesystem::path RuntimeDir();
// The per-user scratch folder ("C:\temp\"): $XDG_DATA_HOME/Vorel/RUVO/temp, created with mode 0700.
// Empty when it cannot be created.
std::filesystem::path TempFolder();
// The folder of the running executable.
std::filesystem::path ProgramFolder();
// A Windows-style relative or data path ("yub\Yub.ini") turned into a native one: backslashes become
// separators; nothing else is interpreted.
std::filesystem::path NativePath(std::string_view windowsPath);
// Creates the folder and its parents with mode 0700 for the new ones; false when it cannot.
[[nodiscard]] bool CreatePrivateFolder(const std::filesystem::path& folder);

} // namespace platform
