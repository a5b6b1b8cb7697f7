#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Replaces the whole content of a file so that readers see either the old or the new content, never a
// part: the bytes go to a new file beside it, which is flushed to disk and renamed over the old one. The
// old file's permission bits are kept; a symbolic link is followed and its target replaced. False (and
// the old file untouched, no scratch file left) when any step fails.
[[nodiscard]] bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes);

} // namespace platform
