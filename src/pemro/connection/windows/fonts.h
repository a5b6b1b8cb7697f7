#pragma once

#include <QFont>
#include <QString>

#include <string_view>

// The windows' fonts. They are named after the Windows faces the windows were drawn with; each maps to a
// Debian font of the same kind here, in this one place. No window asks for a Windows face by name: where
// another package installs a look-alike of one (ghostscript's fonts stand in for "Arial"), a window would
// otherwise be drawn in whatever that happens to be.
namespace pemro {

// "Lucida Sans Typewriter" and "Courier New" -> "DejaVu Sans Mono"; "Arial Unicode MS" -> "Noto Sans" where
// it is installed; "Arial", "MS Shell Dlg", "Lucida Sans Unicode" and the rest -> "DejaVu Sans".
[[nodiscard]] QString DebianFace(std::string_view windowsFace);

// A font as the window asks for one: a positive height is the character cell, a negative one the
// character itself (both in pixels); weight 100..1000 as Windows counts it.
[[nodiscard]] QFont MakeFont(std::string_view windowsFace, int height, int weight);

inline constexpr std::string_view kOutputViewFace = "Lucida Sans Typewriter";
inline constexpr std::string_view kHexViewFace = "Courier New";
inline constexpr std::string_view kButtonFace = "Arial";
inline constexpr std::string_view kDialogFace = "MS Shell Dlg";
inline constexpr std::string_view kTileFace = "Lucida Sans Unicode";
inline constexpr std::string_view kUnicodeFace = "Arial Unicode MS";

} // namespace pemro
