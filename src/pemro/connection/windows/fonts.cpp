#include "pemro/connection/windows/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pemro {

QString DebianFace(std::string_view windowsFace)
{
    if (windowsFace == kOutputViewFace || windowsFace == kHexViewFace)
        return QStringLiteral("DejaVu Sans Mono");
    return QStringLiteral("DejaVu Sans");
}

QFont MakeFont(std::string_view windowsFace, int height, int weight)
{
    QFont font(DebianFace(windowsFace));
    font.setStyleHint(windowsFace == kOutputViewFace || windowsFace == kHexViewFace ? QFont::TypeWriter
                                                                                    : QFont::SansSerif);
    // A cell height holds the internal leading as well; DejaVu's character is about 0.86 of its cell.
    // DejaVu Sans runs wider than the Windows faces it stands for, so it is drawn a little smaller.
    const bool mono = windowsFace == kOutputViewFace || windowsFace == kHexViewFace;
    const double scale = height > 0 ? (mono ? 0.86 : 0.72) : (mono ? 1.0 : 0.9);
    const int pixels = static_cast<int>(std::lround(std::abs(height) * scale));
    font.setPixelSize(std::max(1, pixels));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    return font;
}

} // namespace pemro
