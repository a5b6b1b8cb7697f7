#pragma once

#include <QCheckBox>
#include <QRadioButton>

// Check boxes and radio buttons that sit on a tiled background: nothing of their own is painted behind
// the text or the box, so the parent's picture shows through.
namespace pemro {

class CTransparentCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CTransparentCheckBox(const QString& text, QWidget* parent = nullptr);
};

class CTransparentRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit CTransparentRadioButton(const QString& text, QWidget* parent = nullptr);
};

// A three-state box that only the program (or the keyboard, when it has the focus) changes: mouse clicks
// never reach it, so an indeterminate state the program set stays. It paints over its parent's background.
class CTriStateCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CTriStateCheckBox(const QString& text, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace pemro
