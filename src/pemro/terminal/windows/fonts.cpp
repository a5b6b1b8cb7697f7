#include "pemro/terminal/windows/fonts.h"

#include <algorithm>
#include <cmath>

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
    const int pixels = height > 0 ? std::max(1, static_cast<int>(std::lround(height * 0.86))) : -height;
    font.setPixelSize(std::max(1, pixels));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    return font;
}

} // namespace pemro
