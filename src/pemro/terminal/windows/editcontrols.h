#pragma once

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCharFormat>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

    // The text is kept in pages of this many bytes, the size of the system's huge pages.
    static constexpr std::size_t kPageSize = std::size_t{2} << 20;

    explicit CScrollEdit(Role role, QWidget* parent = nullptr);

    Role ViewRole() const { return role_; }
    // Appends at the end in the format (colour, bold, italic) and shows the last line at the bottom. CR LF,
    // a lone CR and a lone LF each end a line.
    void AppendText(std::string_view cp1252, const QTextCharFormat& format);
    void Clear();

    // A text that ends with a line end has an empty last line.
    int LineCount() const { return static_cast<int>(lines_); }
    std::string Line(int line) const;
    // The lines joined with LF.
    QString PlainText() const;

    // The text as it is now, taken without copying it: later appends and clears leave it alone, so any
    // thread may read it.
    class Snapshot {
    public:
        // The lines joined with CR LF, built in one pass into a buffer of the final size; at most `limit`
        // bytes of it.
        std::string JoinedCrLf(std::size_t limit = std::string::npos) const;
        // JoinedCrLf()'s size, without joining.
        std::size_t JoinedSize() const { return size_ + (lines_ - 1); }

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

    std::size_t LineEnd(int line) const { return EndFrom(line, Start(line)); }
    // The end of a line that starts at `begin`.
    std::size_t EndFrom(int line, std::size_t begin) const;
    int LineLength(int line) const { return static_cast<int>(LineEnd(line) - Start(line)); }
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
    // Pages of a fixed size, shared with snapshots: growing never moves what is there, so a long session
    // never holds the GUI for a copy of all it has shown. Elements once written are never changed, and a
    // page outlives a clear while a snapshot holds it; the pages nobody else holds are kept for the
    // appends after a clear, as taking fresh memory costs more than writing into it.
    using Page = std::shared_ptr<char[]>;
    // Pages kept after a clear at most; what a larger text held goes back to the system.
    static constexpr std::size_t kSparePages = 8;
    static void AddPage(std::vector<Page>& pages, std::vector<Page>& spare);
    static void Release(std::vector<Page>& pages, std::vector<Page>& spare);
    template <typename T> class Paged {
    public:
        static constexpr std::size_t kPerPage = kPageSize / sizeof(T);
        std::size_t size() const { return size_; }
        T operator[](std::size_t at) const { return Data(at / kPerPage)[at % kPerPage]; }
        void push_back(T value)
        {
            if (size_ / kPerPage == pages_.size())
                AddPage(pages_, spare_);
            Data(size_ / kPerPage)[size_ % kPerPage] = value;
            ++size_;
        }
        void append(const T* values, std::size_t count)
        {
            while (count > 0) {
                if (size_ / kPerPage == pages_.size())
                    AddPage(pages_, spare_);
                const std::size_t inPage = std::min(count, kPerPage - size_ % kPerPage);
                std::memcpy(Data(size_ / kPerPage) + size_ % kPerPage, values, inPage * sizeof(T));
                size_ += inPage;
                values += inPage;
                count -= inPage;
            }
        }
        // Where the first `value` at or after `at` is; size() when there is none.
        std::size_t Find(T value, std::size_t at) const requires(sizeof(T) == 1)
        {
            while (at < size_) {
                const std::size_t inPage = std::min(size_ - at, kPerPage - at % kPerPage);
                const T* from = Data(at / kPerPage) + at % kPerPage;
                if (const void* found = std::memchr(from, value, inPage))
                    return at + static_cast<std::size_t>(static_cast<const T*>(found) - from);
                at += inPage;
            }
            return size_;
        }
        std::basic_string<T> Copy(std::size_t at, std::size_t count) const
        {
            std::basic_string<T> copy;
            copy.reserve(count);
            while (count > 0) {
                const std::size_t inPage = std::min(count, kPerPage - at % kPerPage);
                copy.append(Data(at / kPerPage) + at % kPerPage, inPage);
                at += inPage;
                count -= inPage;
            }
            return copy;
        }
        void clear()
        {
            Release(pages_, spare_);
            size_ = 0;
        }
        const std::vector<Page>& Pages() const { return pages_; }

    private:
        T* Data(std::size_t page) const { return reinterpret_cast<T*>(pages_[page].get()); }

        std::vector<Page> pages_;
        std::vector<Page> spare_;
        std::size_t size_ = 0;
    };
    // Every line, each but the last ended by LF.
    Paged<char> text_;
    std::size_t lines_ = 1;
    std::size_t lastStart_ = 0; // where the last line starts in text_
    // Where every kLinesPerMark-th line starts in text_ (line kLinesPerMark at 0, and so on): any other line
    // is found from the mark before it by its LFs, so the lines of module text, which are short, cost no
    // store of their own beside the text.
    static constexpr std::size_t kLinesPerMark = 64;
    std::vector<std::size_t> marks_;
    // The line looked up last and its start: readers that go through the lines in turn find each from it.
    mutable std::size_t foundLine_ = 0;
    mutable std::size_t foundStart_ = 0;
    std::size_t Start(int line) const;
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
