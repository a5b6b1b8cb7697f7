#pragma once

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCharFormat>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Output view 1001 and hex view 1002: read-only, text appended at the end, never trimmed. The text is
// kept as the CP1252 bytes it came as, one run of lines, and only the lines and columns in sight are
// drawn, so megabytes of module text and lines of any length cost no more to show than a screenful.
class CScrollEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Role { Output, Hex };
    struct Position {
        int line = 0;
        int column = 0;
        bool operator==(const Position&) const = default;
    };

    explicit CScrollEdit(Role role, QWidget* parent = nullptr);

    Role ViewRole() const { return role_; }
    // Appends at the end in the format (colour, bold, italic) and shows the last line at the bottom. CR LF,
    // a lone CR and a lone LF each end a line.
    void AppendText(std::string_view cp1252, const QTextCharFormat& format);
    void Clear();

    // A text that ends with a line end has an empty last line.
    int LineCount() const { return static_cast<int>(starts_.size()); }
    std::string Line(int line) const;
    // The lines joined with LF.
    QString PlainText() const;

    // The text as it is now, taken without copying it: later appends and clears leave it alone, so any
    // thread may read it.
    class Snapshot {
    public:
        // The lines joined with CR LF, built in one pass into a buffer of the final size.
        std::string JoinedCrLf() const;

    private:
        friend class CScrollEdit;
        std::vector<std::shared_ptr<const char[]>> pages_;
        std::size_t size_ = 0;
        std::size_t lines_ = 1;
    };
    Snapshot TakeSnapshot() const;

    Position Caret() const { return caret_; }
    // The selection, its start first.
    std::pair<Position, Position> Selection() const { return Ordered(); }
    void SetSelection(Position anchor, Position caret);
    // The selected text, lines joined with CR LF.
    std::string SelectedText() const;
    // Where a line is drawn, in viewport coordinates.
    QRect LineRect(int line) const;
    Position PositionAt(QPoint viewportPoint) const;

signals:
    void scrollEditComplete();            // UWM_SCROLLEDIT_COMPLETE (output view only)
    void linePicked(std::uint32_t flags); // a double click on a line of the output view

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Style {
        QColor colour; // invalid: the palette's text colour
        bool bold = false;
        bool italic = false;
        bool operator==(const Style&) const = default;
    };
    struct Run {
        std::size_t offset; // where the style starts in text_
        int style;
    };

    std::size_t LineEnd(int line) const;
    int LineLength(int line) const
    {
        return static_cast<int>(LineEnd(line) - starts_[static_cast<std::size_t>(line)]);
    }
    // The index in styles_ of a format's style, added when new.
    int StyleOf(const QTextCharFormat& format);
    void UpdateScrollBars();
    // The last line in sight, as after every append and clear.
    void ShowEnd();
    int LineHeight() const;
    int ColumnWidth() const;
    int VisibleLines() const;
    std::pair<Position, Position> Ordered() const;

    Role role_;
    // Every line, each but the last ended by LF, in pages of a fixed size: growing never moves what is
    // there, so a long session never holds the GUI for a copy of all it has shown. Bytes once written are
    // never changed, and a page outlives a clear while a snapshot holds it.
    class PagedText {
    public:
        static constexpr std::size_t kPage = std::size_t{1} << 20;
        std::size_t size() const { return size_; }
        void push_back(char c)
        {
            if (size_ / kPage == pages_.size())
                pages_.push_back(std::make_shared_for_overwrite<char[]>(kPage));
            pages_[size_ / kPage][size_ % kPage] = c;
            ++size_;
        }
        void append(std::string_view bytes);
        std::string Copy(std::size_t at, std::size_t count) const;
        void clear()
        {
            pages_.clear();
            size_ = 0;
        }
        const std::vector<std::shared_ptr<char[]>>& Pages() const { return pages_; }

    private:
        std::vector<std::shared_ptr<char[]>> pages_;
        std::size_t size_ = 0;
    };
    PagedText text_;
    std::deque<std::size_t> starts_{0}; // where each line starts in text_
    std::vector<Run> runs_;
    std::vector<Style> styles_;
    QTextCharFormat lastFormat_; // the format StyleOf saw last, and its style
    int lastStyle_ = -1;
    int widestLine_ = 0;
    bool scrollBarsStale_ = false; // appended to while updates were off
    Position anchor_;
    Position caret_;
    bool selecting_ = false;
};

} // namespace pemro
