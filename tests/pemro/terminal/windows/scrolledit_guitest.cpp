#include "pemro/terminal/windows/editcontrols.h"
#include "support/qtmain.h"
#include "support/unpainted.h"
#include "ui/unpainted.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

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
};

TESTSUPPORT_QT_MAIN(ScrollEditTest)
#include "scrolledit_guitest.moc"
