/*
 * Turns key presses into character codes and actions for two edits and a read-only text view, and
 * stores, measures and paints that view's text. Appended bytes go into paged storage with their
 * line ends reduced to LF, while line marks, style runs and the widest line are updated in the
 * same pass. Painting, hit testing and copying then find lines by number from those marks. One
 * byte is one column throughout, so a column can be added straight to a line's start offset. The
 * view's state belongs to one thread; a snapshot shares the pages and can be read on others.
 */
#include "pemro/terminal/windows/editcontrols.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>

#include "pemro/connection/linebytes.h"
#include "pemro/terminal/edits.h"
#include "ui/text.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pemro {

namespace {

// Room between the view's border and its text.
constexpr int kMargin = 3;

// Other covers Return and the typed characters too; those are judged by their code from
// CharacterOf instead.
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
    // Keys with a fixed code come first, so modifiers and the event's text have no say:
    // Ctrl+Backspace is still 8, and the keypad's Enter is 13 like Return.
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
    // The platform can bind these shortcuts to more than Ctrl and a letter, such as Shift+Insert
    // for paste. Matching them first gives them the same codes as Ctrl+V, Ctrl+Z, Ctrl+C and
    // Ctrl+X.
    if (event.matches(QKeySequence::Paste))
        return 22;
    if (event.matches(QKeySequence::Undo))
        return 26;
    if (event.matches(QKeySequence::Copy))
        return 3;
    if (event.matches(QKeySequence::Cut))
        return 24;
    // Control with a letter gives the letter's place in the alphabet: Ctrl+A is 1, and Ctrl+H is
    // 8, the code Backspace has too.
    if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return static_cast<std::uint32_t>(event.key() - Qt::Key_A + 1);
    const QString text = event.text();
    if (text.isEmpty())
        return 0;
    // A key that produces several UTF-16 units is judged by its first one.
    return text.at(0).unicode();
}

// Shift+Tab arrives as Backtab, a key of its own, so both are tested. The type check must come
// before the cast, because event() receives events of many kinds.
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
        // Returning true ends the event here, so Tab reaches neither keyPressEvent nor the focus
        // handling of QWidget.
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
    // A key without a character skips the rule and goes on to QLineEdit, which moves the cursor
    // for Left or Home. On completion the key is not passed on, and the text stays in the edit for
    // the signal's receiver.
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
        // Called directly because the base event() may use Tab to move the focus before the key
        // handler is reached. Tab is thus put to HexEditChar as code 9, whereas the command edit
        // swallows it.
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
    // The rules see a character before the base class does, so a dropped one is not inserted and a
    // completing Enter adds no line.
    switch (HexEditChar(c)) {
    case EditAction::SendHexEditComplete:
        emit hexEditComplete();
        return;
    case EditAction::Drop:
        event->accept();
        return;
    case EditAction::NoteBackspace:
        // Nothing in this class resets the flag by itself: it stays set until
        // SetBackspaceFlag(false). The key still goes on, so the deletion takes place.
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

void CScrollEdit::AddPage(std::vector<Page>& pages, std::vector<Page>& spare)
{
    // A spare page comes back with its old bytes. Readers stop at size_, which passes an element
    // after it has been written, so those bytes are not seen.
    if (!spare.empty()) {
        pages.push_back(std::move(spare.back()));
        spare.pop_back();
        return;
    }
    // A page is one huge page of the system where it has them, faulted in by one call: taking fresh memory
    // one small page at a time on first touch costs many times what the writes into it do. Without either
    // call the memory is faulted in as it is written.
    auto* memory = static_cast<char*>(std::aligned_alloc(kPageSize, kPageSize));
    if (memory == nullptr)
        throw std::bad_alloc();
    // Memory from aligned_alloc has to go back through free, while the default deleter of a char[]
    // pointer would call delete[].
    Page page(memory, [](char* p) { std::free(p); });
    ::madvise(memory, kPageSize, MADV_HUGEPAGE);
    ::madvise(memory, kPageSize, MADV_POPULATE_WRITE);
    pages.push_back(std::move(page));
}

void CScrollEdit::Release(std::vector<Page>& pages, std::vector<Page>& spare)
{
    // Snapshots are taken on this thread only, so a page no snapshot holds stays free of readers; the one
    // that let go last may have been another thread, whose reads come before the next writes here.
    for (Page& page : pages) {
        // A count of 1 means this vector alone holds the page. One that a snapshot holds is let go
        // instead, so later appends cannot overwrite what the snapshot reads. Eight spares of 2
        // MiB keep at most 16 MiB.
        if (page.use_count() == 1 && spare.size() < kSparePages)
            spare.push_back(std::move(page));
    }
    // use_count() reads the count without ordering. The fence pairs with the release in another
    // thread's last decrement.
    std::atomic_thread_fence(std::memory_order_acquire);
    pages.clear();
}

CScrollEdit::CScrollEdit(Role role, QWidget* parent) : QAbstractScrollArea(parent), role_(role)
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent draws no background of its own and relies on this fill to wipe the former
    // contents.
    viewport()->setAutoFillBackground(true);
}

int CScrollEdit::StyleOf(const QTextCharFormat& format)
{
    // The writer hands the same few formats over and over: a shared format compares at once.
    if (lastStyle_ >= 0 && format == lastFormat_)
        return lastStyle_;
    // Without a foreground the colour stays invalid, and paintEvent then takes the palette's text
    // colour, so such text follows a palette change.
    Style style;
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        style.colour = format.foreground().color();
    style.bold = format.fontWeight() >= QFont::Bold;
    style.italic = format.fontItalic();
    int index = 0;
    // Entries are not removed, even by Clear, so an index held in a run or in lastStyle_ stays
    // valid.
    while (index < static_cast<int>(styles_.size()) && !(styles_[static_cast<std::size_t>(index)] == style))
        ++index;
    if (index == static_cast<int>(styles_.size()))
        styles_.push_back(style);
    lastFormat_ = format;
    lastStyle_ = index;
    return index;
}

void CScrollEdit::AppendText(std::string_view cp1252, const QTextCharFormat& format)
{
    const int index = StyleOf(format);
    // A run starts where the style changes. If the last run starts at the very end of the text, as
    // after an empty append, it covers no byte yet and just takes the new style. Run offsets thus
    // stay strictly ascending for the binary search in paintEvent.
    if (runs_.empty() || runs_.back().style != index) {
        if (!runs_.empty() && runs_.back().offset == text_.size())
            runs_.back().style = index;
        else
            runs_.push_back({text_.size(), index});
    }

    // The bytes between line ends go in whole; CR LF, a lone CR and a lone LF each become one LF.
    std::size_t from = 0;
    // For ab CR LF cd the CR is at 2: ab and an LF are stored and from becomes 4. The LF at 3 lies
    // below from and is passed over, and cd goes in after the loop.
    ForEachOf(cp1252, '\r', '\n', [&](std::size_t end) {
        if (end < from)
            return true; // the LF of a CR LF
        text_.append(cp1252.data() + from, end - from);
        from = end + (cp1252[end] == '\r' && end + 1 < cp1252.size() && cp1252[end + 1] == '\n' ? 2 : 1);
        // Measured before the LF is stored, so the width counts the line's text alone.
        widestLine_ = std::max(widestLine_, static_cast<int>(text_.size() - lastStart_));
        text_.push_back('\n');
        lastStart_ = text_.size();
        if (lines_++ % kLinesPerMark == 0)
            marks_.push_back(lastStart_);
        return true;
    });
    // The tail belongs to the last line, which is still open: the next append continues it, and
    // its width is then taken again.
    text_.append(cp1252.data() + from, cp1252.size() - from);
    widestLine_ = std::max(widestLine_, static_cast<int>(text_.size() - lastStart_));
    ShowEnd();
}

void CScrollEdit::ShowEnd()
{
    // A window that is never painted (no display) keeps no scroll bars: their ranges and the font
    // metrics behind them only serve drawing. They are brought up to date when it paints again.
    if (!updatesEnabled()) {
        scrollBarsStale_ = true;
        return;
    }
    scrollBarsStale_ = false;
    // The range comes first, because its new maximum is the position that puts the last line at
    // the bottom. An append therefore scrolls down even if the view had been scrolled up.
    UpdateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void CScrollEdit::Clear()
{
    text_.clear();
    // Empty text still counts as one empty line, so LineCount() - 1 is a valid line after a clear.
    lines_ = 1;
    lastStart_ = 0;
    marks_.clear();
    // A start remembered from the old text would send Start() to a wrong place in the new one.
    foundLine_ = foundStart_ = 0;
    runs_.clear();
    widestLine_ = 0;
    anchor_ = caret_ = {};
    ShowEnd();
}

std::size_t CScrollEdit::Start(int line) const
{
    const auto wanted = static_cast<std::size_t>(line);
    if (wanted + 1 >= lines_)
        return lastStart_;
    // From the mark before the line, or from the line found last when that lies between them.
    const std::size_t mark = wanted / kLinesPerMark;
    std::size_t from = mark * kLinesPerMark;
    std::size_t at = mark == 0 ? 0 : marks_[mark - 1];
    if (foundLine_ <= wanted && foundLine_ > from) {
        from = foundLine_;
        at = foundStart_;
    }
    for (; from < wanted; ++from)
        at = text_.Find('\n', at) + 1;
    foundLine_ = wanted;
    foundStart_ = at;
    return at;
}

std::size_t CScrollEdit::EndFrom(int line, std::size_t begin) const
{
    // The end is the position of the LF itself, so a line's length leaves it out. The last line
    // has no LF and ends with the text.
    return static_cast<std::size_t>(line) + 1 < lines_ ? text_.Find('\n', begin) : text_.size();
}

std::string CScrollEdit::Line(int line) const
{
    if (line < 0 || line >= LineCount())
        return {};
    const std::size_t begin = Start(line);
    return text_.Copy(begin, EndFrom(line, begin) - begin);
}

QString CScrollEdit::PlainText() const
{
    return ui::ToQString(text_.Copy(0, text_.size()));
}

CScrollEdit::Snapshot CScrollEdit::TakeSnapshot() const
{
    Snapshot snapshot;
    // Copies page pointers, not bytes. Later appends write past size_, and a clear does not reuse
    // a page that is held here, so the bytes below size_ stay as they are.
    snapshot.pages_.assign(text_.Pages().begin(), text_.Pages().end());
    snapshot.size_ = text_.size();
    snapshot.lines_ = static_cast<std::size_t>(LineCount());
    return snapshot;
}

std::string CScrollEdit::Snapshot::JoinedCrLf(std::size_t limit) const
{
    // Each LF but none else becomes CR LF, so the final size is known before a byte is copied.
    const std::size_t whole = JoinedSize();
    // The text a LF b has 3 bytes and 2 lines, which gives 3 + 1 = 4 bytes. The limit applies
    // before the allocation, so a short excerpt of a large text needs little memory.
    std::string joined(std::min(whole, limit), '\0');
    char* out = joined.data();
    char* const stop = out + joined.size();
    std::size_t left = size_;
    for (const auto& page : pages_) {
        if (out == stop)
            break;
        // In the last page just the first left bytes belong to the snapshot; what follows may be
        // written by appends meanwhile.
        const std::size_t inPage = std::min(left, kPageSize);
        const char* at = page.get();
        const char* const end = at + inPage;
        while (at < end && out < stop) {
            const auto* lf =
                static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* const upTo = lf ? lf : end;
            const auto run =
                std::min(static_cast<std::size_t>(upTo - at), static_cast<std::size_t>(stop - out));
            out = std::copy(at, at + run, out);
            // Without an LF the rest of the page has been copied, and the line may go on in the
            // next page.
            if (lf == nullptr || out == stop)
                break;
            *out++ = '\r';
            // The limit can fall between the two: a LF b cut to 2 bytes ends with the CR.
            if (out < stop)
                *out++ = '\n';
            at = lf + 1;
        }
        left -= inPage;
    }
    return joined;
}

std::pair<CScrollEdit::Position, CScrollEdit::Position> CScrollEdit::Ordered() const
{
    // Dragging up or left puts the caret before the anchor. Columns decide only when both are on
    // one line.
    const bool forward =
        anchor_.line < caret_.line || (anchor_.line == caret_.line && anchor_.column <= caret_.column);
    return forward ? std::pair{anchor_, caret_} : std::pair{caret_, anchor_};
}

void CScrollEdit::SetSelection(Position anchor, Position caret)
{
    anchor_ = anchor;
    caret_ = caret;
    viewport()->update();
}

std::string CScrollEdit::SelectedText() const
{
    const auto [from, to] = Ordered();
    std::string selected;
    for (int line = from.line; line <= to.line && line < LineCount(); ++line) {
        const std::string text = Line(line);
        const int begin = line == from.line ? std::min(from.column, static_cast<int>(text.size())) : 0;
        const int end = line == to.line ? std::min(to.column, static_cast<int>(text.size()))
                                        : static_cast<int>(text.size());
        if (line != from.line)
            selected += "\r\n";
        if (end > begin)
            selected += text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    }
    return selected;
}

int CScrollEdit::LineHeight() const
{
    // At least 1, because the result serves as a divisor; the same holds for ColumnWidth.
    return std::max(1, fontMetrics().lineSpacing());
}

int CScrollEdit::ColumnWidth() const
{
    // The width of M stands for every column, so the grid suits a fixed-pitch font.
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

int CScrollEdit::VisibleLines() const
{
    return std::max(1, viewport()->height() / LineHeight());
}

QRect CScrollEdit::LineRect(int line) const
{
    // The clamp serves the length alone: y follows the number as given and is negative for a line
    // above the view. An empty line is still one column wide.
    const int h = LineHeight();
    return QRect(kMargin - horizontalScrollBar()->value() * ColumnWidth(),
                 (line - verticalScrollBar()->value()) * h,
                 std::max(1, LineLength(std::clamp(line, 0, LineCount() - 1))) * ColumnWidth(), h);
}

CScrollEdit::Position CScrollEdit::PositionAt(QPoint point) const
{
    const int line = std::clamp(verticalScrollBar()->value() + point.y() / LineHeight(), 0, LineCount() - 1);
    // Half a column is added so that a point picks the nearest gap between characters. With
    // columns 8 wide, x = 14 gives 15 / 8 = 1 and x = 16 gives 17 / 8 = 2.
    const int column =
        horizontalScrollBar()->value() + (point.x() - kMargin + ColumnWidth() / 2) / ColumnWidth();
    return {line, std::clamp(column, 0, LineLength(line))};
}

void CScrollEdit::UpdateScrollBars()
{
    const int lines = VisibleLines();
    // 100 lines with 25 in sight give a range of 0 to 75; at 75 the last line, 99, is at the
    // bottom.
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - lines));
    verticalScrollBar()->setPageStep(lines);
    const int columns = std::max(1, viewport()->width() / ColumnWidth());
    // One column beyond the widest line, so that the caret position after its last character can
    // be scrolled into sight.
    horizontalScrollBar()->setRange(0, std::max(0, widestLine_ + 1 - columns));
    horizontalScrollBar()->setPageStep(columns);
}

void CScrollEdit::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CScrollEdit::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Line height and column width come from the font, so the ranges and page steps change
        // with it.
        UpdateScrollBars();
        viewport()->update();
    }
}

void CScrollEdit::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    viewport()->update();
}

void CScrollEdit::paintEvent(QPaintEvent* /*event*/)
{
    // Has to come before the scroll bar values are read below, since ShowEnd changes them.
    if (scrollBarsStale_)
        ShowEnd();
    QPainter painter(viewport());
    painter.translate(kMargin, 0);
    const QFontMetrics metrics = fontMetrics();
    const int h = LineHeight();
    const int w = ColumnWidth();
    const int firstLine = verticalScrollBar()->value();
    const int firstColumn = horizontalScrollBar()->value();
    // The division rounds down; the extra columns, like the extra lines below, cover those partly
    // in sight.
    const int columns = viewport()->width() / w + 2;
    const int lastLine = std::min(LineCount(), firstLine + viewport()->height() / h + 2);
    const auto [from, to] = Ordered();
    const bool hasSelection = !(from == to);
    const QColor text = palette().color(QPalette::Text);

    for (int line = firstLine; line < lastLine; ++line) {
        const int y = (line - firstLine) * h;
        const std::size_t begin = Start(line);
        const std::size_t end = EndFrom(line, begin);
        if (hasSelection && line >= from.line && line <= to.line) {
            const int selBegin = line == from.line ? from.column : 0;
            // A selection that goes on to the next line takes one column more, which shows the
            // line end as selected and makes an empty line visible in it.
            const int selEnd = line == to.line ? to.column : static_cast<int>(end - begin) + 1;
            painter.fillRect(QRect((selBegin - firstColumn) * w, y, (selEnd - selBegin) * w, h),
                             palette().color(QPalette::Highlight).lighter(160));
        }
        std::size_t at = begin + static_cast<std::size_t>(firstColumn);
        // On a line shorter than the first column, at points beyond the line. The cut at end then
        // leaves at >= stop, and nothing is drawn.
        const std::size_t stop = std::min(end, at + static_cast<std::size_t>(columns));
        if (at >= stop)
            continue;
        // The style runs that cover the columns in sight.
        auto run = std::upper_bound(runs_.begin(), runs_.end(), at,
                                    [](std::size_t offset, const Run& r) { return offset < r.offset; });
        // With runs at 0, 10 and 25 and at = 12, the search yields the run at 25, and one step
        // back is the run at 10 that covers it. The first piece then ends at 25 or at stop.
        if (run != runs_.begin())
            --run;
        while (at < stop) {
            const auto next = run == runs_.end() || std::next(run) == runs_.end()
                                  ? stop
                                  : std::min(stop, std::next(run)->offset);
            const Style& style = run == runs_.end() ? Style{} : styles_[static_cast<std::size_t>(run->style)];
            QString piece = ui::ToQString(text_.Copy(at, next - at));
            // Control characters would draw with no width and shift the columns after them.
            for (QChar& c : piece) {
                if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
                    c = QLatin1Char(' ');
            }
            QFont f = font();
            f.setBold(style.bold);
            f.setItalic(style.italic);
            painter.setFont(f);
            painter.setPen(style.colour.isValid() ? style.colour : text);
            // Each piece is placed by its column rather than after the piece before it, so a
            // different advance in bold or italic does not add up across runs.
            painter.drawText(static_cast<int>(at - begin - static_cast<std::size_t>(firstColumn)) * w,
                             y + metrics.ascent(), piece);
            at = next;
            if (run != runs_.end())
                ++run;
        }
    }
}

void CScrollEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A press shrinks the selection to a point; moves then shift the caret while the anchor stays.
    anchor_ = caret_ = PositionAt(event->position().toPoint());
    selecting_ = true;
    viewport()->update();
}

void CScrollEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    caret_ = PositionAt(event->position().toPoint());
    viewport()->update();
}

void CScrollEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Otherwise a move with the button still held after the second press would change the
    // selection made below.
    selecting_ = false;
    event->accept();
    if (role_ == Role::Hex) {
        // The view's own double click: the word under the caret.
        const std::string line = Line(caret_.line);
        // Only blanks part words. In 4A 6F with the caret at column 1, begin goes back to 0 and
        // end stops at the blank at 2, which selects 4A.
        int begin = std::min(caret_.column, static_cast<int>(line.size()));
        int end = begin;
        while (begin > 0 && line[static_cast<std::size_t>(begin) - 1] != ' ')
            --begin;
        while (end < static_cast<int>(line.size()) && line[static_cast<std::size_t>(end)] != ' ')
            ++end;
        SetSelection({caret_.line, begin}, {caret_.line, end});
        return;
    }
    // The press before the double click has put the caret on the line; the terminal takes it from there.
    emit linePicked(0);
}

void CScrollEdit::keyPressEvent(QKeyEvent* event)
{
    if (ScrollEditKeyDown(KeyOf(*event)) == EditAction::Consume) {
        event->accept();
        return;
    }
    // Copy and Select All are tested before CharacterOf, which would turn Ctrl+C into 3 and Ctrl+A
    // into 1 and hand them to the character rule.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(ui::ToQString(SelectedText()));
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SetSelection({0, 0}, {LineCount() - 1, LineLength(LineCount() - 1)});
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
    // Keys not claimed above go to the base class, which scrolls on arrow and page keys.
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace pemro
