#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The markers a restart leaves in the per-user data folder for the new instance: which of the two
// restarts it was, and the two views' texts. Each is taken (read and removed) once, at start-up.
namespace pemro {

inline constexpr const char* kRestartMarker = "DoRestartRUVO.bat";
inline constexpr const char* kRestartAndConnectMarker = "DoRestartRUVO_AndConnect.bat";
inline constexpr const char* kRestartMainViewFile = "OnRestartRUVO_MainEditContent.txt";
inline constexpr const char* kRestartHexViewFile = "OnRestartRUVO_HexEditContent.txt";
// The largest view file taken back; a larger one is refused unread.
inline constexpr std::uint64_t kMaxRestartViewBytes = 256 * 1024 * 1024;

struct RestartMarkers {
    bool restart = false;                // show the terminal
    bool restartAndConnect = false;      // connect, then show the terminal
    std::optional<std::string> mainView; // first line of the saved output view
    std::optional<std::string> hexView;  // first line of the saved hex view
    // A view file that was there but could not be read (it is removed all the same): its name and why.
    std::vector<std::string> unreadable;
};

// The data folder ("C:\MyProgramData\Vorel\RUVO\DATA\"): $XDG_DATA_HOME/Vorel/RUVO/DATA.
[[nodiscard]] std::filesystem::path RestartDataFolder();

// Reads and removes the markers found in folder. A view file is read only as a regular file opened
// without following a link; only its first line (up to the first line feed) counts.
[[nodiscard]] RestartMarkers TakeRestartMarkers(const std::filesystem::path& folder);

// Writes one file of a restart: created anew (an old file or link of that name is removed first, never
// followed), mode 0600, in a folder created private. An empty text on success, else why it failed.
[[nodiscard]] std::string WriteRestartFile(const std::filesystem::path& path, std::string_view content);

// Replaces the process with a new run of the same program ("/proc/self/exe") with these arguments, argv[0]
// first; no shell reads them. Returns only when that failed, with the system's text.
[[nodiscard]] std::string RestartProgram(const std::vector<std::string>& argv);

} // namespace pemro
