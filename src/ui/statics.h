#pragma once

#include <QLabel>
#include <QPixmap>

// Static texts that sit on a window with a background picture: the picture shows behind the text.
namespace ui {

// Draws its text without a background over a copy of the parent's pixels under it, taken at its first
// paint.
class CTransparentCStatic : public QLabel {
    Q_OBJECT
public:
    explicit CTransparentCStatic(QWidget* parent = nullptr);
    explicit CTransparentCStatic(const QString& text, QWidget* parent = nullptr);
};

// The same, but the text cells are white. With SetGroupBox(true) it draws a group box: a frame with
// the text as its title.
class CWhiteBkgndCStatic : public QLabel {
    Q_OBJECT
public:
    explicit CWhiteBkgndCStatic(QWidget* parent = nullptr);
    explicit CWhiteBkgndCStatic(const QString& text, QWidget* parent = nullptr);
    void SetGroupBox(bool groupBox);
};

} // namespace ui
