#include "pemro/connection/windows/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QStringList>

namespace pemro {

namespace {

bool Monospaced(std::string_view windowsFace)
{
    return windowsFace == kOutputViewFace || windowsFace == kHexViewFace;
}

} // namespace

QString DebianFace(std::string_view windowsFace)
{
    if (Monospaced(windowsFace))
        return QStringLiteral("DejaVu Sans Mono");
    if (windowsFace == kUnicodeFace)
        return QStringLiteral("Noto Sans");
    return QStringLiteral("DejaVu Sans");
}

QFont MakeFont(std::string_view windowsFace, int height, int weight)
{
    QFont font(DebianFace(windowsFace));
    // Noto covers the most scripts but is not always installed; DejaVu is, and fontconfig finds the rest
    // of a text's characters.
    if (windowsFace == kUnicodeFace)
        font.setFamilies({DebianFace(windowsFace), DebianFace(kButtonFace)});
    const bool mono = Monospaced(windowsFace);
    font.setStyleHint(mono ? QFont::TypeWriter : QFont::SansSerif);
    // A cell height holds the internal leading as well; DejaVu's character is about 0.86 of its cell.
    // DejaVu Sans runs wider than the Windows faces it stands for, so it is drawn a little smaller.
    const double scale = height > 0 ? (mono ? 0.86 : 0.72) : (mono ? 1.0 : 0.9);
    const int pixels = static_cast<int>(std::lround(std::abs(height) * scale));
    font.setPixelSize(std::max(1, pixels));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    return font;
}

} // namespace pemro
