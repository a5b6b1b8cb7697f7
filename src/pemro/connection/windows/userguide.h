#pragma once

#include <filesystem>
#include <functional>

#include "pemro/connection/links.h"

// The user guide behind the main window's Help key and the terminal's "?" button.
namespace pemro {

// ".\user guide\..." of the current folder.
inline constexpr const char* kUserGuideFolder = "user guide";
inline constexpr const char* kUserGuideFile = "4QX7720518_Vorel_Halvenord_Cordwain_User_Guide.pdf";
inline constexpr const char* kUserGuideMissingText = "The user guide was not found:\n";
inline constexpr const char* kUserGuideNoViewerText = "No viewer could be started for the user guide:\n";

// Hands a document to a viewer; false when none could be started.
using DocumentOpener = std::function<bool(const std::filesystem::path&)>;

// The user guide's full path, from the current folder.
[[nodiscard]] std::filesystem::path UserGuidePath();

// The desktop's default viewer: xdg-open with the path as its one argument, no shell in between.
[[nodiscard]] bool OpenWithDesktopViewer(const std::filesystem::path& document);

// Opens the user guide with `open` (empty: the desktop's viewer); a missing document or a viewer that
// cannot be started is said in a box that names the path.
void OpenUserGuide(INotice& notice, const DocumentOpener& open = {});

} // namespace pemro
