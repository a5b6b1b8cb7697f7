#pragma once

#include <QLabel>
#include <QPixmap>

// Static texts that sit on a window with a background picture: the picture shows behind the text.
namespace ui {

// What both share: a copy of the parent's pixels under the control, taken at its first paint and
// painted under the text from then on.
class BackgroundCopyLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Stores the text and repaints at once, so the copy covers the old text before the new one is drawn.
    void setText(const QString& text);
    // The copy of the parent's pixels (null before the first paint).
    const QPixmap& BackgroundCopy() const { return background_; }

protected:
    // Paints the copy; false on the first paint, which only takes it.
    bool PaintBackground(QPainter& painter);

private:
    QPixmap background_;
};

// Draws its text without a background over the copy.
class CTransparentCStatic : public BackgroundCopyLabel {
    Q_OBJECT
public:
    explicit CTransparentCStatic(QWidget* parent = nullptr);
    explicit CTransparentCStatic(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The same, but the text cells are white. With SetGroupBox(true) it draws a group box: a frame with
// the text as its title.
class CWhiteBkgndCStatic : public BackgroundCopyLabel {
    Q_OBJECT
public:
    explicit CWhiteBkgndCStatic(QWidget* parent = nullptr);
    explicit CWhiteBkgndCStatic(const QString& text, QWidget* parent = nullptr);
    void SetGroupBox(bool groupBox);
    bool IsGroupBox() const { return groupBox_; }
    // Where the text's white cells go.
    QRect TextCells() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool groupBox_ = false;
};

} // namespace ui
