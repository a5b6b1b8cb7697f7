#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>

#include <cstdint>

// The terminal's command edit, hex edit and views. They decide nothing themselves (pemro/terminal/edits.h
// does); they report Enter, the history keys and picks to the terminal through their signals.
namespace pemro {

// Command edit 1091: Enter, Up and Down go to the terminal; Escape and Tab stay in the edit.
class CEnterEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CEnterEdit(QWidget* parent = nullptr);

signals:
    void editComplete(); // UWM_EDIT_COMPLETE
    void historyUp();    // UWM_EDIT_KEYDOWN_VK_UP
    void historyDown();  // UWM_EDIT_KEYDOWN_VK_DOWN

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Hex edit 1368: hex digits, blanks and punctuation pass; Enter goes to the terminal.
class CHexEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CHexEdit(QWidget* parent = nullptr);

    bool BackspaceFlag() const { return backspace_; }
    void SetBackspaceFlag(bool on) { backspace_ = on; }

signals:
    void hexEditComplete(); // UWM_HEXEDIT_COMPLETE

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool backspace_ = false;
};

// Output view 1001 and hex view 1002: read-only, text appended at the end.
class CScrollEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    enum class Role { Output, Hex };
    CScrollEdit(Role role, QWidget* parent = nullptr);

    Role ViewRole() const { return role_; }
    // Appends at the end in the format and shows the last line at the bottom.
    void AppendText(const QString& text, const QTextCharFormat& format);

signals:
    void scrollEditComplete();            // UWM_SCROLLEDIT_COMPLETE (output view only)
    void linePicked(std::uint32_t flags); // a double click on a line of the output view

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Role role_;
};

} // namespace pemro
