#include "pemro/terminal/windows/editcontrols.h"
#include "support/qtmain.h"
#include "support/unpainted.h"
#include "ui/unpainted.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPage = pemro::CScrollEdit::kPageSize;

// Bytes that differ with their place and the seed, so a byte copied to the wrong offset or left over from
// an earlier text shows.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('A' + (i * 7 + seed * 13) % 53);
    return text;
}

std::string Joined(const std::vector<std::string>& lines, const char* end)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : end) + lines[i];
    return text;
}

// Appends `text` in pieces of the given sizes, the last size repeated until the text is used up.
void AppendInPieces(pemro::CScrollEdit& view, std::string_view text, const std::vector<std::size_t>& pieces)
{
    for (std::size_t at = 0, i = 0; at < text.size(); i = std::min(i + 1, pieces.size() - 1)) {
        const std::size_t piece = std::min(pieces[i], text.size() - at);
        view.AppendText(text.substr(at, piece), QTextCharFormat());
        at += piece;
    }
}

// Empty when the view holds exactly these lines, else where it differs first.
std::string Mismatch(const pemro::CScrollEdit& view, const std::vector<std::string>& lines)
{
    if (view.LineCount() != static_cast<int>(lines.size()))
        return "line count " + std::to_string(view.LineCount()) + ", expected " +
               std::to_string(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (view.Line(static_cast<int>(i)) != lines[i])
            return "line " + std::to_string(i) + " differs";
    }
    const pemro::CScrollEdit::Snapshot snapshot = view.TakeSnapshot();
    const std::string joined = Joined(lines, "\r\n");
    if (snapshot.JoinedCrLf() != joined)
        return "the snapshot differs";
    if (snapshot.JoinedSize() != joined.size())
        return "the snapshot's size differs";
    // Its head cut anywhere: between a CR and its LF too, and at a page's end.
    const std::size_t lf = joined.find('\n');
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, lf, lf + 1, kPage, joined.size() - 1}) {
        if (snapshot.JoinedCrLf(limit) != joined.substr(0, limit))
            return "the snapshot's first " + std::to_string(limit) + " bytes differ";
    }
    return {};
}

} // namespace

class ScrollEditTest : public QObject {
    Q_OBJECT

private slots:
    // A view that nobody sees keeps every line; once it is painted again it shows the last of them, as a
    // view that was painted all along does.
    void AnUnpaintedViewShowsItsEndOncePaintedAgain()
    {
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
        text += std::string(500, 'w'); // wider than the view

        int maximum = -1;
        int value = -1;
        int horizontalMaximum = -1;
        for (const bool unpainted : {false, true}) {
            const char* name = testsupport::PaintName(unpainted);
            auto watcher = testsupport::WatcherFor(unpainted);
            QWidget window;
            window.resize(300, 200);
            auto* layout = new QVBoxLayout(&window);
            auto* view = new pemro::CScrollEdit(pemro::CScrollEdit::Role::Output, &window);
            layout->addWidget(view);
            window.show();
            QVERIFY2(QTest::qWaitForWindowExposed(&window), name);
            // In pieces, as the receive thread hands them over.
            for (std::size_t at = 0; at < text.size(); at += 700)
                view->AppendText(std::string_view(text).substr(at, 700), QTextCharFormat());
            QCOMPARE(view->LineCount(), 301);
            QCOMPARE(view->Line(299), std::string("line 299"));
            QCOMPARE(view->Line(300), std::string(500, 'w'));

            if (!unpainted) {
                // The widest line brings the horizontal scroll bar, which takes a line off the view: only
                // then are the ranges final.
                QTRY_VERIFY2(view->horizontalScrollBar()->isVisible(), name);
                maximum = view->verticalScrollBar()->maximum();
                value = view->verticalScrollBar()->value();
                horizontalMaximum = view->horizontalScrollBar()->maximum();
                QVERIFY(maximum > 200 && horizontalMaximum > 400);
                // At the end; the scroll bar that came after the last append covers the last line.
                QVERIFY(value >= maximum - 1);
                continue;
            }
            watcher.reset();
            window.setUpdatesEnabled(true);
            QTRY_COMPARE(view->verticalScrollBar()->maximum(), maximum);
            QTRY_COMPARE(view->verticalScrollBar()->value(), value);
            QCOMPARE(view->horizontalScrollBar()->maximum(), horizontalMaximum);
        }
    }

    // The text is kept in pages of a fixed size: a line end or a line on either side of a page's edge, and
    // appends that end on the edge, keep every byte, whether the pages are fresh, taken again after a clear
    // or left to a reader of the text before the clear.
    void PagesKeepEveryByteAcrossTheirEdges()
    {
        struct Case {
            const char* name;
            std::vector<std::string> lines;
            std::vector<std::size_t> pieces;
        };
        std::vector<std::string> shortLines;
        for (std::size_t size = 0; size < 2 * kPage; size += 13)
            shortLines.push_back("+CSQ: " + std::to_string(shortLines.size() % 32) + ",99");
        // Many lines, each found from the marks between them.
        std::vector<std::string> manyLines;
        while (manyLines.size() < kPage / sizeof(std::size_t) + 10)
            manyLines.push_back(manyLines.size() % 3 == 0 ? "" : std::to_string(manyLines.size() % 7));
        const Case cases[] = {
            {"a line end on a page's last byte", {Pattern(kPage - 1, 1), Pattern(10, 2)}, {kPage * 2}},
            {"a line end on a page's first byte", {Pattern(kPage, 3), Pattern(10, 4)}, {kPage * 2}},
            {"a line over three pages", {"x", Pattern(2 * kPage + 5, 5), "y"}, {kPage * 3}},
            {"appends that fill pages exactly", {Pattern(kPage - 1, 6), Pattern(kPage - 1, 7), "z"}, {kPage}},
            {"single bytes across an edge",
             {Pattern(kPage - 3, 8), Pattern(7, 9)},
             {kPage - 4, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
            {"short lines in receive passes", shortLines, {65536}},
            {"more lines than a page of line starts holds", manyLines, {4096}},
        };
        enum class History { Fresh, Refilled, RefilledWhileRead };
        for (const History history : {History::Fresh, History::Refilled, History::RefilledWhileRead}) {
            pemro::CScrollEdit view(pemro::CScrollEdit::Role::Output);
            for (const Case& c : cases) {
                const QByteArray name =
                    QByteArray(c.name) + (history == History::Fresh      ? " (fresh)"
                                          : history == History::Refilled ? " (after a clear)"
                                                                         : " (while read)");
                // What stood before the clear: lines of other bytes over more pages than the case uses.
                const std::vector<std::string> before = {Pattern(kPage / 2, 20), Pattern(kPage * 2, 21), "w"};
                std::optional<pemro::CScrollEdit::Snapshot> reader;
                if (history == History::Fresh) {
                    view.Clear();
                } else {
                    view.Clear();
                    AppendInPieces(view, Joined(before, "\n"), {65536});
                    if (history == History::RefilledWhileRead)
                        reader = view.TakeSnapshot();
                    view.Clear();
                }
                QCOMPARE(view.LineCount(), 1);
                QCOMPARE(view.Line(0), std::string());
                AppendInPieces(view, Joined(c.lines, "\n"), c.pieces);
                const std::string mismatch = Mismatch(view, c.lines);
                QVERIFY2(mismatch.empty(), (name + ": " + mismatch.c_str()).constData());
                if (reader)
                    QVERIFY2(reader->JoinedCrLf() == Joined(before, "\r\n"), name.constData());
            }
        }
    }

    // Only some line starts are kept: a line is found from the one before it wherever the lookups went
    // last, backwards, by leaps or in turn, and a selection over many lines holds each of them once.
    void LinesAreFoundInAnyOrder()
    {
        pemro::CScrollEdit view(pemro::CScrollEdit::Role::Output);
        for (const std::size_t count :
             {std::size_t{300}, std::size_t{129}, std::size_t{64}, std::size_t{1}}) {
            const QByteArray name = QByteArray::number(static_cast<qulonglong>(count)) + " lines";
            std::vector<std::string> lines;
            std::string text;
            for (std::size_t i = 0; i < count; ++i) {
                lines.push_back(i % 5 == 0 ? "" : "line " + std::to_string(i) + std::string(i % 7, 'x'));
                text += (i == 0 ? "" : "\n") + lines.back();
            }
            view.Clear();
            AppendInPieces(view, text, {7, 64, 1});
            QCOMPARE(view.LineCount(), static_cast<int>(count));
            std::vector<int> order;
            for (int i = static_cast<int>(count) - 1; i >= 0; --i)
                order.push_back(i);
            for (int i = 0; i < static_cast<int>(count); ++i)
                order.push_back(static_cast<int>((static_cast<std::size_t>(i) * 97) % count));
            for (const int line : order)
                QVERIFY2(view.Line(line) == lines[static_cast<std::size_t>(line)],
                         (name + ": line " + QByteArray::number(line)).constData());
            const int last = static_cast<int>(count) - 1;
            view.SetSelection({last, static_cast<int>(lines.back().size())}, {0, 0});
            QVERIFY2(view.SelectedText() == Joined(lines, "\r\n"), name.constData());
        }
    }

    // A reader's text stays as it was taken while the view goes on appending into the same page and while
    // it clears and refills; pages a reader took and let go serve the next refill.
    void ASnapshotKeepsItsTextWhileTheViewGoesOn()
    {
        pemro::CScrollEdit view(pemro::CScrollEdit::Role::Output);
        std::string expected = Pattern(kPage + 100, 30) + "\r\n" + Pattern(50, 31);
        view.AppendText(expected, QTextCharFormat());
        std::optional<pemro::CScrollEdit::Snapshot> snapshot = view.TakeSnapshot();
        view.AppendText("\r\nmore in the same page", QTextCharFormat());
        QVERIFY(snapshot->JoinedCrLf() == expected);

        for (unsigned round = 0; round < 3; ++round) {
            view.Clear();
            const std::vector<std::string> lines = {Pattern(2 * kPage + round, 40 + round), "end"};
            AppendInPieces(view, Joined(lines, "\r"), {65536});
            if (snapshot)
                QVERIFY(snapshot->JoinedCrLf() == expected);
            const std::string mismatch = Mismatch(view, lines);
            QVERIFY2(mismatch.empty(), mismatch.c_str());
            // A reader that is done at once, then one that keeps the text over the next refill.
            snapshot = view.TakeSnapshot();
            expected = Joined(lines, "\r\n");
            if (round == 0)
                snapshot.reset();
        }
    }
};

TESTSUPPORT_QT_MAIN(ScrollEditTest)
#include "scrolledit_guitest.moc"
