#include "ui/text.h"

#include "platform/cp1252.h"

#include <QList>

namespace ui {

QString ToQString(std::string_view cp1252)
{
    QString result;
    result.reserve(static_cast<qsizetype>(cp1252.size()));
    // Every CP1252 byte maps to a code point of the Basic Multilingual Plane, so one QChar each.
    for (char c : cp1252)
        result.append(
            QChar(static_cast<char16_t>(platform::Cp1252ToCodePoint(static_cast<unsigned char>(c)))));
    return result;
}

std::string FromQString(const QString& text)
{
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    const QList<uint> codePoints = text.toUcs4();
    for (char32_t codePoint : codePoints) {
        int byte = platform::CodePointToCp1252(codePoint);
        result.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return result;
}

} // namespace ui
