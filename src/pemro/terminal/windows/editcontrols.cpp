#include "pemro/terminal/windows/editcontrols.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollBar>
#include <QTextCursor>

#include "pemro/terminal/edits.h"

namespace pemro {

namespace {

EditKey KeyOf(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Up:
        return EditKey::Up;
    case Qt::Key_Down:
        return EditKey::Down;
    case Qt::Key_Escape:
        return EditKey::Escape;
    default:
        return EditKey::Other;
    }
}

// The character code a key press types, as a Windows edit would receive it; 0 for a key that types none.
std::uint32_t CharacterOf(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
        return 9;
    default:
        break;
    }
    if (event.matches(QKeySequence::Paste))
        return 22;
    if (event.matches(QKeySequence::Undo))
        return 26;
    if (event.matches(QKeySequence::Copy))
        return 3;
    if (event.matches(QKeySequence::Cut))
        return 24;
    if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return static_cast<std::uint32_t>(event.key() - Qt::Key_A + 1);
    const QString text = event.text();
    if (text.isEmpty())
        return 0;
    return text.at(0).unicode();
}

bool IsTabOrBacktab(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

} // namespace

CEnterEdit::CEnterEdit(QWidget* parent) : QLineEdit(parent) {}

bool CEnterEdit::event(QEvent* event)
{
    // The edit wants every key: Tab stays here instead of moving the focus.
    if (IsTabOrBacktab(event)) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void CEnterEdit::keyPressEvent(QKeyEvent* event)
{
    switch (EnterEditKeyDown(KeyOf(*event))) {
    case EditAction::SendHistoryUp:
        emit historyUp();
        return;
    case EditAction::SendHistoryDown:
        emit historyDown();
        return;
    default:
        break;
    }
    const std::uint32_t c = CharacterOf(*event);
    if (c != 0 && EnterEditChar(c) == EditAction::SendEditComplete) {
        emit editComplete();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Kept by the edit, as a Windows edit that wants all keys does: it never closes the terminal.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

CHexEdit::CHexEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
}

bool CHexEdit::event(QEvent* event)
{
    if (IsTabOrBacktab(event)) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QPlainTextEdit::event(event);
}

void CHexEdit::keyPressEvent(QKeyEvent* event)
{
    const std::uint32_t c = CharacterOf(*event);
    if (c == 0) {
        // Arrows, Home, End, Delete: the edit's own handling.
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    switch (HexEditChar(c)) {
    case EditAction::SendHexEditComplete:
        emit hexEditComplete();
        return;
    case EditAction::Drop:
        event->accept();
        return;
    case EditAction::NoteBackspace:
        backspace_ = true;
        QPlainTextEdit::keyPressEvent(event);
        return;
    default:
        if (c == 27) {
            event->accept(); // the edit keeps Escape
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
}

CScrollEdit::CScrollEdit(Role role, QWidget* parent) : QPlainTextEdit(parent), role_(role)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CScrollEdit::AppendText(const QString& text, const QTextCharFormat& format)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CScrollEdit::keyPressEvent(QKeyEvent* event)
{
    if (ScrollEditKeyDown(KeyOf(*event)) == EditAction::Consume) {
        event->accept();
        return;
    }
    const std::uint32_t c = CharacterOf(*event);
    const ScrollView view = role_ == Role::Output ? ScrollView::Output : ScrollView::Hex;
    if (c != 0 && ScrollEditChar(view, c) == EditAction::SendScrollEditComplete) {
        emit scrollEditComplete();
        return;
    }
    if (c == 13) {
        event->accept(); // a read-only view inserts nothing, and Enter never reaches the dialog
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CScrollEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (role_ == Role::Hex) {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    // The press before the double click has put the caret on the line; the terminal takes it from there.
    event->accept();
    emit linePicked(0);
}

} // namespace pemro
