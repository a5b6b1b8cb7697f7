/*
 * Exercises a status bar through its public calls, its painting and its mouse handling. Resource
 * strings are registered once, then each test builds its own bar from a list of pane IDs, which
 * supply the texts and fitted widths. From there a pane's look can come from two places: the bar's
 * own text and style, or an owner-draw record created by the colour setters. Many checks are about
 * which of the two is shown after a call, and how update passes, which hand every pane to a
 * callback, change one or the other. Painting is judged from grabbed images, tool tips and
 * commands from simulated mouse input.
 */
#include "support/qtmain.h"
#include "ui/statusbar.h"
#include "ui/strings.h"

#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QToolTip>

namespace {

// Drawn at exactly the small-icon size, so a pane can show it unscaled and its columns can be
// counted.
QIcon SolidIcon(QColor color)
{
    QPixmap pixmap(ui::kSmallIconWidth, ui::kSmallIconWidth);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// Distance from the left edge of pane index to the first column that holds a pixel that matches.
template <typename Match> int FirstColumnOf(ui::MMStatusBar& bar, int index, Match matches)
{
    // Columns are the outer loop, so the first hit is the leftmost one whatever its row. The
    // result is -1 when no pixel matches, which cannot be mistaken for column 0.
    QImage image = bar.grab().toImage();
    QRect pane = bar.GetItemRect(index);
    for (int x = pane.left(); x <= pane.right(); ++x)
        for (int y = pane.top(); y <= pane.bottom(); ++y)
            if (matches(image.pixelColor(x, y)))
                return x - pane.left();
    return -1;
}

// A mouse move onto pane index, handed straight to the bar: QTest's synthetic moves depend on the
// mouse state that earlier tests' windows left behind.
void MoveTo(ui::MMStatusBar& bar, int index)
{
    QPoint pos = bar.GetItemRect(index).center();
    // Carries both the local and the global position, with no button held. sendEvent delivers it
    // before returning, so the bar has handled the move when the caller goes on.
    QMouseEvent move(QEvent::MouseMove, pos, bar.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
}

} // namespace

class StatusBarTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot once before the tests. The strings are shared by all of them: 500
        // to 502 serve as pane texts and 900 and 902 as tool tips. 1324 and 2324 are left unset on
        // purpose, because a test needs IDs without a string.
        ui::SetResourceString(103, "Press Program to start");
        ui::SetResourceString(500, "Line");
        ui::SetResourceString(501, "DCD");
        ui::SetResourceString(502, "RI");
        ui::SetResourceString(900, "Carrier detect");
        ui::SetResourceString(902, "Ring indicator");
    }

    void indicatorsLoadTheirTextsToolTipsAndIcons()
    {
        ui::MMStatusBar bar;
        // An ID without a string still makes a pane, with an empty text, so three IDs give three
        // panes.
        QVERIFY(bar.SetIndicators({103, 1324, 2324}));
        QCOMPARE(bar.GetCount(), 3);
        QCOMPARE(bar.GetPaneText(0), std::string("Press Program to start"));
        QCOMPARE(bar.GetPaneText(1), std::string());
        unsigned id = 0, style = 1;
        int width = 0;
        bar.GetPaneInfo(0, id, style, width);
        QCOMPARE(id, 103u);
        QCOMPARE(style, ui::SBPS_NORMAL);
        QCOMPARE(width, bar.TextWidth("Press Program to start"));

        // A zero pane ID skips that pane's tool tip and icon; a zero tool-tip ID or null icon means none.
        QIcon icon = SolidIcon(Qt::blue);
        // Pane 0 gets neither the tip 900 nor the icon because its own ID is 0. Pane 1 has an icon
        // but no tip, pane 2 a tip but no icon.
        QVERIFY(bar.SetIndicators({0, 501, 502}, {900, 0, 902}, {icon, icon, QIcon()}));
        QCOMPARE(bar.GetTooltipText(0), QString());
        QCOMPARE(bar.GetTooltipText(1), QString());
        QCOMPARE(bar.GetTooltipText(2), QStringLiteral("Ring indicator"));
        QVERIFY(bar.GetPaneIcon(0).isNull());
        QVERIFY(!bar.GetPaneIcon(1).isNull());
        QVERIFY(bar.GetPaneIcon(2).isNull());
        bar.GetPaneInfo(1, id, style, width);
        // The fitted width is the text plus the icon where there is one; pane 2 below has a null
        // icon and gets the text width alone.
        QCOMPARE(width, bar.TextWidth("DCD") + ui::kSmallIconWidth);
        bar.GetPaneInfo(2, id, style, width);
        QCOMPARE(width, bar.TextWidth("RI"));

        // Arrays that are not one per pane are not read.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 tool-tip IDs for 2 panes"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("3 icons for 2 panes"));
        // A wrong array length does not fail the call: the panes are made, just without tips and
        // icons.
        QVERIFY(bar.SetIndicators({500, 501}, {900}, {icon, icon, icon}));
        QCOMPARE(bar.GetTooltipText(0), QString());
        QVERIFY(bar.GetPaneIcon(0).isNull());

        // 257 panes are refused through the return value, without a crash or a partial success.
        QVERIFY(!bar.SetIndicators(std::vector<unsigned>(257, 500)));
    }

    void colourSettersKeepOneRecordPerPane()
    {
        ui::MMStatusBar bar;
        bar.SetIndicators({500, 501, 502});
        QVERIFY(bar.SetPaneText(1, "DCD on"));

        // The setters return 1 on success and 0 for a pane that does not exist. The first one
        // creates the record and fills its text from the pane, here the text set just above.
        QCOMPARE(bar.SetPaneTextColor(1, Qt::red), 1);
        ui::MMStatusPaneInfo* record = bar.FindPaneInfo(1);
        QVERIFY(record);
        QCOMPARE(record->index, 1);
        QCOMPARE(record->text, std::string("DCD on"));
        QCOMPARE(record->textColor, QColor(Qt::red));
        QCOMPARE(record->bkColor, ui::kTransparent);
        QCOMPARE(record->indent, 0);

        // The second setter on the pane changes only its own colour in the same record.
        QCOMPARE(bar.SetPaneBkColor(1, 0x00FF00), 1);
        // Compares addresses: the setter must update the existing record, not replace it or add a
        // second one for the pane.
        QCOMPARE(bar.FindPaneInfo(1), record);
        QCOMPARE(record->textColor, QColor(Qt::red));
        QCOMPARE(record->bkColor, std::uint32_t(0x00FF00));

        // A background setter's new record takes the window text colour.
        QCOMPARE(bar.SetPaneBkColor(2, 0x0000FF), 1);
        QCOMPARE(bar.FindPaneInfo(2)->textColor, bar.palette().color(QPalette::WindowText));
        QCOMPARE(bar.FindPaneInfo(2)->text, std::string("RI"));
        QVERIFY(bar.FindPaneInfo(0) == nullptr);

        // A plain text call makes the pane plain; the same colour again makes it owner-drawn again.
        QVERIFY(bar.SetText("Carrier", 1, 0));
        QVERIFY(!bar.IsOwnerDrawn(1));
        QCOMPARE(bar.GetShownText(1), std::string("Carrier"));
        QCOMPARE(bar.SetPaneTextColor(1, Qt::red), 1);
        QVERIFY(bar.IsOwnerDrawn(1));
        QCOMPARE(bar.GetShownText(1), std::string("DCD on"));

        // So does a resize, as any re-layout of the tool rectangles.
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.SetText("Carrier", 1, 0);
        // 40 pixels wider, so the size really changes; a resize to the same size would cause no
        // new layout.
        bar.resize(bar.width() + 40, bar.height());
        QVERIFY(bar.IsOwnerDrawn(1));

        // A pane that does not exist gets no record.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("pane index 3 outside the 3 panes"));
        QCOMPARE(bar.SetPaneTextColor(3, Qt::red), 0);
        QVERIFY(bar.FindPaneInfo(3) == nullptr);
    }

    void ownerDrawnTextClearsTheIcon()
    {
        ui::MMStatusBar bar;
        const QColor ink(255, 0, 0);
        // Only pane 1 has an icon. Both panes get the same text and colour, so any difference in
        // where the ink starts comes from the icon.
        bar.SetIndicators({500, 501}, {}, {QIcon(), SolidIcon(Qt::blue)});
        bar.SetPaneText(0, "HHH");
        bar.SetPaneText(1, "HHH");
        // The lowest byte is red: 0xEEC8B4 splits into red 0xB4 = 180, green 0xC8 = 200 and blue
        // 0xEE = 238, the colour checked at the end of the test.
        bar.SetBkColor(0xEEC8B4);
        for (int i : {0, 1})
            bar.SetPaneTextColor(i, ink);
        // The record's indent holds the width the text must skip to clear the icon.
        QCOMPARE(bar.FindPaneInfo(1)->indent, ui::kSmallIconWidth);
        bar.resize(bar.sizeHint());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        // Text pixels are blended with the bar, so match on "clearly red" rather than exact colours.
        auto isInk = [](QColor c) { return c.red() - c.green() > 100; };
        // The red limit is needed because the bar's own colour has blue 238, above 200; its red of
        // 180 keeps it from counting as icon.
        auto isIcon = [](QColor c) { return c.blue() > 200 && c.red() < 50; };
        int plain = FirstColumnOf(bar, 0, isInk);
        int withIcon = FirstColumnOf(bar, 1, isInk);
        // One column of border and then the text gap come before the text. Up to three more
        // columns are allowed, since a glyph need not have clearly red ink in its very first
        // column.
        QVERIFY2(plain >= 1 + ui::kTextGap && plain <= 1 + ui::kTextGap + 3,
                 qPrintable(QString::number(plain)));
        // Both panes start with the same letter, so the glyph's own offset cancels out and exactly
        // the icon width remains.
        QCOMPARE(withIcon - plain, ui::kSmallIconWidth);
        QCOMPARE(FirstColumnOf(bar, 1, isIcon), 1);
        // The whole bar takes the background colour.
        QCOMPARE(bar.grab().toImage().pixelColor(0, 0), QColor(180, 200, 238));
    }

    void paneBackgroundFillsTheTextCellsOnly()
    {
        ui::MMStatusBar bar;
        bar.SetIndicators({500});
        // 200 is meant to be much wider than \"Line\", which leaves a stretch of pane behind the
        // text where the background colour must not reach.
        bar.SetPaneInfo(0, 500, ui::SBPS_NOBORDERS, 200);
        bar.SetPaneBkColor(0, 0x0000FF);
        bar.resize(bar.sizeHint());
        QImage image = bar.grab().toImage();
        QRect pane = bar.GetItemRect(0);
        // Border column, text gap and text width add up to the first column after the text, so
        // textRight - 1 is the last one that must be filled.
        int textRight = pane.left() + 1 + ui::kTextGap + bar.TextWidth("Line");
        // 0x0000FF is pure red here, as the lowest byte is the red one.
        QCOMPARE(image.pixelColor(textRight - 1, pane.top() + 1), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(pane.right() - 5, pane.top() + 1), bar.palette().color(QPalette::Window));
    }

    void doubleClickOnAPaneSendsItsId()
    {
        ui::MMStatusBar bar;
        bar.SetIndicators({500, 501, 502});
        // The 100 extra pixels make room to the right of the last pane for the click that must hit
        // none.
        bar.resize(bar.sizeHint().width() + 100, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QSignalSpy spy(&bar, &ui::MMStatusBar::paneCommand);

        QTest::mouseDClick(&bar, Qt::LeftButton, {}, bar.GetItemRect(1).center());
        QCOMPARE(spy.size(), 1);
        // The signal carries the pane's ID, 501, not its index, 1.
        QCOMPARE(spy.at(0).at(0).toUInt(), 501u);

        // Beyond the last pane, or with the right button: no command.
        QPoint beyond(bar.GetItemRect(2).right() + 50, bar.height() / 2);
        // A point past the last pane gives the number of panes, 3, rather than a negative value,
        // so a caller must compare with the count before using it as an index.
        QCOMPARE(bar.PaneAt(beyond), 3);
        QTest::mouseDClick(&bar, Qt::LeftButton, {}, beyond);
        QTest::mouseDClick(&bar, Qt::RightButton, {}, bar.GetItemRect(0).center());
        QCOMPARE(spy.size(), 1);
    }

    void updatePassChangesOnlyThePanesItHandles()
    {
        ui::MMStatusBar bar;
        bar.SetIndicators({500, 501, 502});
        // Pane 0 starts out disabled, so the first pass can show that a pane its handler leaves
        // alone keeps its style instead of being reset.
        bar.SetPaneInfo(0, 500, ui::SBPS_DISABLED, 10);
        bar.OnUpdateCmdUI([](ui::MMStatusCmdUI& cmd) {
            if (cmd.id() == 501) {
                cmd.Enable(false);
                cmd.SetCheck(1);
            }
        });
        unsigned id = 0, style = 0;
        int width = 0;
        bar.GetPaneInfo(0, id, style, width);
        QCOMPARE(style, ui::SBPS_DISABLED);
        bar.GetPaneInfo(1, id, style, width);
        // Disabling and checking set separate style bits, and the second call must not drop the
        // bit set by the first.
        QCOMPARE(style, ui::SBPS_DISABLED | ui::SBPS_POPOUT);
        bar.GetPaneInfo(2, id, style, width);
        QCOMPARE(style, ui::SBPS_NORMAL);

        // This handler treats every pane alike, so it also clears the disabled style that pane 0
        // was given by hand.
        bar.OnUpdateCmdUI([](ui::MMStatusCmdUI& cmd) {
            cmd.Enable(true);
            cmd.SetRadio(false);
        });
        for (int i = 0; i < 3; ++i) {
            bar.GetPaneInfo(i, id, style, width);
            QCOMPARE(style, ui::SBPS_NORMAL);
        }
    }

    void textUpdatesFitThePaneToTheText()
    {
        ui::MMStatusBar bar;
        QIcon icon = SolidIcon(Qt::blue);
        bar.SetIndicators({500, 501}, {}, {QIcon(), icon});
        // Runs one update pass that gives pane 0 the first text and pane 1 the second.
        auto setTexts = [&](const std::string& first, const std::string& second) {
            bar.OnUpdateCmdUI(
                [&](ui::MMStatusCmdUI& cmd) { cmd.SetText(cmd.index() == 0 ? first : second); });
        };
        unsigned id = 0, style = 0;
        int width = 0;

        // The width follows the new text by itself, and in pane 1 the icon's width is still added
        // on top.
        setTexts("A much longer line text", "Ring");
        bar.GetPaneInfo(0, id, style, width);
        QCOMPARE(width, bar.TextWidth("A much longer line text"));
        QCOMPARE(bar.GetPaneText(0), std::string("A much longer line text"));
        bar.GetPaneInfo(1, id, style, width);
        QCOMPARE(width, bar.TextWidth("Ring") + ui::kSmallIconWidth);

        // A coloured pane keeps its new text in its record; the bar's own text stays as it was.
        bar.SetPaneTextColor(1, Qt::darkGreen);
        setTexts("x", "Ringing now");
        QCOMPARE(bar.FindPaneInfo(1)->text, std::string("Ringing now"));
        QCOMPARE(bar.FindPaneInfo(1)->indent, ui::kSmallIconWidth);
        QCOMPARE(bar.GetPaneText(1), std::string("Ring"));
        QCOMPARE(bar.GetShownText(1), std::string("Ringing now"));
        QVERIFY(bar.IsOwnerDrawn(1));
        bar.GetPaneInfo(1, id, style, width);
        QCOMPARE(width, bar.TextWidth("Ringing now") + ui::kSmallIconWidth);

        // The same text again goes to the bar's own text; the width change puts owner drawing back.
        setTexts("x", "Ringing now");
        QCOMPARE(bar.GetPaneText(1), std::string("Ringing now"));
        QVERIFY(bar.IsOwnerDrawn(1));

        // Icons: removing one narrows the pane and the record's indent.
        bar.OnUpdateCmdUI([](ui::MMStatusCmdUI& cmd) {
            // Acts on pane 1 only. A null icon removes the old one, and both the pane width and
            // the record's indent must shrink with it, or the text would stay shifted.
            if (cmd.index() == 1)
                cmd.SetPaneIcon(QIcon());
        });
        QVERIFY(bar.GetPaneIcon(1).isNull());
        QCOMPARE(bar.FindPaneInfo(1)->indent, 0);
        bar.GetPaneInfo(1, id, style, width);
        QCOMPARE(width, bar.TextWidth("Ringing now"));
    }

    void updatesOutsideTheBarAreReportedAndSkipped()
    {
        ui::MMStatusBar bar;
        bar.SetIndicators({500, 501});
        ui::MMStatusCmdUI beyond(&bar, 2);
        // Index 2 is one past the end of a bar with panes 0 and 1. Each setter checks the index
        // itself and logs under its own name, hence one expected message per call.
        beyond.SetCurrent(2, 777);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SetText: pane index 2 outside"));
        beyond.SetText("never");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SetPaneWidth: pane index 2 outside"));
        beyond.SetPaneWidth(5);

        QObject notABar;
        // The owner is a plain QObject, so the setter has no bar to act on. It must warn and leave
        // enableChanged() false, so the caller does not take the update as done.
        ui::MMStatusCmdUI stranger(&notABar, 2);
        stranger.SetCurrent(0, 500);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Enable: the owner is not a status bar"));
        stranger.Enable(false);
        QVERIFY(!stranger.enableChanged());
        unsigned id = 0, style = 0;
        int width = 0;
        bar.GetPaneInfo(0, id, style, width);
        QCOMPARE(style, ui::SBPS_NORMAL);
    }

    void toolTipShowsForPanesThatHaveOne()
    {
        ui::MMStatusBar bar;
        bar.SetIndicators({500, 501, 502}, {0, 900, 0});
        // With no delay, the tip can appear as soon as the event loop runs after a move.
        QCOMPARE(bar.SetTooltipDelay(0), 0);
        bar.resize(bar.sizeHint());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        MoveTo(bar, 1);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Carrier detect"));

        // The update pass can change a tool's text; a pane without a tool has none to change.
        bar.OnUpdateCmdUI([](ui::MMStatusCmdUI& cmd) { cmd.SetTooltipText("DCD \x96 high"); });
        QCOMPARE(bar.GetTooltipText(1), QStringLiteral("DCD \u2013 high"));
        QCOMPARE(bar.GetTooltipText(0), QString());

        // Pane 0 has no tip, so moving there must take down the one from pane 1. Showing and
        // hiding may both come later than the event, so they are polled for.
        MoveTo(bar, 0);
        QTRY_VERIFY(!QToolTip::isVisible());
        MoveTo(bar, 1);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("DCD \u2013 high"));
        // The second way to dismiss a tip is a button press on the very pane that shows it.
        QTest::mousePress(&bar, Qt::LeftButton, {}, bar.GetItemRect(1).center());
        QTRY_VERIFY(!QToolTip::isVisible());
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.GetItemRect(1).center());

        // -1 selects the default delay, which then reads back as 500, replacing the 0 set at the
        // start.
        QCOMPARE(bar.SetTooltipDelay(-1), 0);
        QCOMPARE(bar.GetTooltipDelay(), 500);
    }
};

TESTSUPPORT_QT_MAIN(StatusBarTest)
#include "statusbar_guitest.moc"
