/*
 * Draws labels over a stored picture of the parent's background. Each paint first goes through
 * PaintBackground, which copies the parent on the first call and draws that copy on later ones;
 * the text comes after it. The copy is taken once and not renewed here, so a later move, resize or
 * change of the parent leaves it as it was. TextCells decides which area turns white, and painting
 * in both modes relies on it.
 */
#include "ui/statics.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QtDebug>

namespace ui {

namespace {

// Left inset of a group box's title, and the gap around it.
constexpr int kTitleInset = 8;
constexpr int kTitleGap = 2;

} // namespace

void BackgroundCopyLabel::setText(const QString& text)
{
    QLabel::setText(text);
    repaint();
}

bool BackgroundCopyLabel::PaintBackground(QPainter& painter)
{
    if (!background_.isNull()) {
        painter.drawPixmap(0, 0, background_);
        return true;
    }
    QWidget* parent = parentWidget();
    if (!parent) {
        qWarning("Static text control painted without a parent window; no background copy taken");
        return false;
    }
    // The parent's own painting (its background and picture) under this control, without any child.
    qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but drawn in logical ones: a 100x20 label at ratio 2
    // gets 200x40 pixels and still covers 100x20.
    QPixmap copy(size() * ratio);
    copy.setDevicePixelRatio(ratio);
    copy.fill(Qt::transparent);
    // Leaving out DrawChildren matters: this label is itself a child, so rendering children would
    // paint it again from inside its own paint.
    parent->render(&copy, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    background_ = copy;
    return false;
}

CTransparentCStatic::CTransparentCStatic(QWidget* parent) : BackgroundCopyLabel(parent) {}

CTransparentCStatic::CTransparentCStatic(const QString& text, QWidget* parent)
    : BackgroundCopyLabel(text, parent)
{
}

void CTransparentCStatic::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QLabel opens its own; a widget takes one active
        // painter at a time.
        QPainter painter(this);
        PaintBackground(painter);
    }
    QLabel::paintEvent(event);
}

CWhiteBkgndCStatic::CWhiteBkgndCStatic(QWidget* parent) : BackgroundCopyLabel(parent) {}

CWhiteBkgndCStatic::CWhiteBkgndCStatic(const QString& text, QWidget* parent)
    : BackgroundCopyLabel(text, parent)
{
}

void CWhiteBkgndCStatic::SetGroupBox(bool groupBox)
{
    groupBox_ = groupBox;
    update();
}

QRect CWhiteBkgndCStatic::TextCells() const
{
    if (text().isEmpty())
        return {};
    QFontMetrics metrics = fontMetrics();
    if (groupBox_) {
        // A title 40 pixels wide starts at x = 8; the gap widens its cells to x = 6 and width 44.
        QRect title = metrics.boundingRect(QRect(kTitleInset, 0, width(), height()),
                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
        return title.adjusted(-kTitleGap, 0, kTitleGap, 0).intersected(rect());
    }
    int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    return metrics.boundingRect(area, flags, text()).intersected(rect());
}

void CWhiteBkgndCStatic::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    PaintBackground(painter);
    QRect cells = TextCells();
    if (!groupBox_) {
        painter.fillRect(cells, Qt::white);
        painter.end();
        QLabel::paintEvent(event);
        return;
    }
    // A group box: an etched frame from the middle of the title line down, broken by the title.
    int top = fontMetrics().height() / 2;
    // Two outlines one pixel apart make the etching. For a 100x50 control and a font height of 16,
    // the dark one covers x 0 to 98 and y 8 to 48, the light one x 1 to 99 and y 9 to 49.
    QRect frame = rect().adjusted(0, top, -1, -1);
    painter.save();
    if (!cells.isEmpty())
        painter.setClipRegion(QRegion(rect()).subtracted(QRegion(cells)));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    painter.restore();
    if (!cells.isEmpty()) {
        painter.fillRect(cells, Qt::white);
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(cells, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

} // namespace ui
