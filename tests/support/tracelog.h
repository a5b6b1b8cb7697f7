#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace testsupport {

// The file this process's log lines go to; the first call starts the global logger at level 1.
std::filesystem::path LogPath();
// Bytes in the log so far (0 before it exists).
std::size_t LogSize();
// Waits (bounded) until the log holds `text` after byte offset `from`.
bool LogShows(const std::string& text, std::size_t from = 0);

} // namespace testsupport
