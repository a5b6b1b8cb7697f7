/*
 * Draws the program's background and icon in code and gives its dialogs a common look. Both
 * pictures are drawn once, on first use, and then returned by reference; like any QPixmap they
 * need the GUI application object to exist first. PictureDialog paints the background beneath its
 * controls, while DialogUnits and StyleButton supply pixel geometry and button style.
 */
#include "yub/windows/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace yub {

namespace {

QPixmap DrawBackground()
{
    QPixmap picture(400, 400);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0.0, QColor(214, 229, 250));
    sky.setColorAt(0.55, QColor(240, 245, 253));
    sky.setColorAt(1.0, QColor(255, 255, 255));
    painter.fillRect(picture.rect(), sky);

    // Two quiet waves across the lower part, light enough for black text on top.
    for (int wave = 0; wave < 2; ++wave) {
        QPainterPath path;
        // The waves start at heights 250 and 295; the second is painted over the first and is more
        // transparent.
        const qreal base = 250 + wave * 45;
        path.moveTo(0, base);
        path.cubicTo(120, base - 40, 260, base + 40, 400, base - 10);
        path.lineTo(400, 400);
        path.lineTo(0, 400);
        path.closeSubpath();
        painter.fillPath(path, QColor(180, 200, 238, wave == 0 ? 60 : 40));
    }
    return picture;
}

QPixmap DrawIcon(int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 32 by 32 grid: size 48 scales them by 1.5 and size 16 by 0.5. The
    // divisor must stay floating point, or 16 / 32 would be 0.
    painter.scale(size / 32.0, size / 32.0);

    // A module: a rounded board with pins, and an arrow down into it.
    painter.setPen(QPen(QColor(40, 70, 130), 1.5));
    painter.setBrush(QColor(120, 160, 225));
    painter.drawRoundedRect(QRectF(5, 12, 22, 16), 3, 3);
    painter.setPen(QPen(QColor(40, 70, 130), 1.5));
    for (int pin = 0; pin < 4; ++pin) {
        // The pins stand at 9, 14, 19 and 24, within the board's edges at 5 and 27.
        const qreal x = 9 + pin * 5;
        painter.drawLine(QPointF(x, 28), QPointF(x, 31));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    QPainterPath arrow;
    arrow.moveTo(13, 2);
    arrow.lineTo(19, 2);
    arrow.lineTo(19, 11);
    arrow.lineTo(23, 11);
    arrow.lineTo(16, 20);
    arrow.lineTo(9, 11);
    arrow.lineTo(13, 11);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(40, 70, 130), 1.2));
    painter.drawPath(arrow);
    return picture;
}

} // namespace

const QPixmap& BackgroundPicture()
{
    static const QPixmap picture = DrawBackground();
    return picture;
}

const QIcon& ProgramIcon()
{
    static const QIcon icon = [] {
        QIcon drawn;
        for (int size : {16, 32, 48})
            drawn.addPixmap(DrawIcon(size));
        return drawn;
    }();
    return icon;
}

QRect DialogUnits(int x, int y, int width, int height)
{
    // The 8-point dialog font's average character is 6 x 13 pixels: 4 units across, 8 down.
    auto across = [](int units) { return (units * 6 + 2) / 4; };
    // Adding half the divisor rounds to the nearest pixel: 267 units across give 1604 / 4 = 401,
    // and 169 down give 2201 / 8 = 275.
    auto down = [](int units) { return (units * 13 + 4) / 8; };
    return QRect(across(x), down(y), across(width), down(height));
}

PictureDialog::PictureDialog(QWidget* parent) : QDialog(parent) {}

void PictureDialog::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, BackgroundPicture());
}

QFont ButtonFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setBold(true);
    // Asks for another sans-serif font where Arial is not installed.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void StyleButton(QWidget* button)
{
    // Works on a copy of the button's palette, so its other colours are kept.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, QColor(234, 242, 254));
    button->setPalette(palette);
    button->setFont(ButtonFont());
}

} // namespace yub
