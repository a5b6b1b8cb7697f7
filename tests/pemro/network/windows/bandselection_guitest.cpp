// The Band Selection window as the terminal's Band Selection command opens it in the real program: it keeps
// the terminal and the main window disabled until OK or its close box, and Cancel and Esc leave it open.
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pemro/network/windows/bandselection.h"
#include "pemro/network/windows/terminalnetwork.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"
#include "support/textfit.h"

using namespace pemro::network;

namespace bandbench {

constexpr int kCom = 72;
constexpr int kBound = 20000;

modemsim::AtOptions BandModule()
{
    modemsim::AtOptions options;
    options.pace = false;
    return options;
}

struct BandBench : testsupport::TerminalProgram {
    BandBench()
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          BandModule(), kCom, {}, {}, &MakeTerminalNetworkWindows)
    {
    }

    QList<QDialog*> Windows() const
    {
        QList<QDialog*> found;
        for (QDialog* dialog : Terminal().findChildren<QDialog*>()) {
            if (dialog->windowTitle() == QStringLiteral("Band Selection") && dialog->isVisible())
                found << dialog;
        }
        return found;
    }
    // The terminal's Band Selection command, as its command message reaches it.
    void BandSelectionCommand() const { (void)Terminal().OnCommand(pemro::terminal_ids::ID_BAND_SELECTION); }
    // The terminal's "Band Selection" toolbar button.
    QToolButton* BandSelectionButton() const
    {
        for (QToolBar* bar : Terminal().findChildren<QToolBar*>()) {
            if (QWidget* w = bar->widgetForAction(Terminal().Command(pemro::terminal_ids::ID_BAND_SELECTION)))
                return qobject_cast<QToolButton*>(w);
        }
        return nullptr;
    }
    // The command; the window it opened.
    QDialog* OpenByCommand() const
    {
        BandSelectionCommand();
        if (!QTest::qWaitFor([&] { return Windows().size() == 1; }, kBound))
            return nullptr;
        return Windows().front();
    }
    bool OwnersEnabled() const { return Terminal().isEnabled() && window->isEnabled(); }
    bool OwnersDisabled() const { return !Terminal().isEnabled() && !window->isEnabled(); }
    bool Open() const { return Terminal().NetworkWindows()->BandSelectionOpen(); }
};

QPushButton* Button(QDialog* window, int id)
{
    return window->findChild<QPushButton*>(QString::number(id));
}

} // namespace bandbench

using namespace bandbench;

class BandSelectionTest : public QObject {
    Q_OBJECT
private slots:
    // Cancel and Esc leave it open with both owners disabled; a second command meanwhile opens no other.
    void CancelAndEscKeepItOpen()
    {
        BandBench bench;
        QVERIFY(bench.TerminalProgram::Open());
        QPointer<QDialog> window = bench.OpenByCommand();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(466, 294));
        QCOMPARE(Button(window, bandselectionid::Ok)->text(), QStringLiteral("OK"));
        QCOMPARE(Button(window, bandselectionid::Cancel)->text(), QStringLiteral("Cancel"));
        QVERIFY(bench.OwnersDisabled());
        QVERIFY(window->isEnabled());
        QVERIFY(bench.Shown().contains(QStringLiteral("Available LTE Bands")));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(testsupport::UnreachableControls(window), QString());
        const QString clipped = testsupport::ClippedTexts(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));

        QTest::mouseClick(Button(window, bandselectionid::Cancel), Qt::LeftButton);
        QTest::keyClick(window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(window && window->isVisible());
        QVERIFY(bench.OwnersDisabled());
        QVERIFY(bench.Open());

        bench.BandSelectionCommand();
        QTest::qWait(50);
        QCOMPARE(bench.Windows().size(), 1);
    }

    // The terminal's toolbar button lists the bands and opens the window.
    void TheToolbarButtonOpensIt()
    {
        BandBench bench;
        QVERIFY(bench.TerminalProgram::Open());
        QToolButton* button = bench.BandSelectionButton();
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Band Selection"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bench.Windows().size(), 1, kBound);
        QVERIFY(bench.OwnersDisabled());
        QVERIFY(bench.Shown().contains(QStringLiteral("Available LTE Bands")));
        QTest::mouseClick(Button(bench.Windows().front(), bandselectionid::Ok), Qt::LeftButton);
        QTRY_VERIFY(bench.OwnersEnabled());
    }

    // While the window has the terminal disabled, the actions of URC slots that fire are kept; once it is
    // closed they run, each once, in the order the URCs came.
    void UrcActionsWaitForTheTerminal()
    {
        using Strings = std::vector<std::string>;
        BandBench bench;
        QVERIFY(bench.TerminalProgram::Open());
        pemro::CCustomDlg& dlg = bench.Terminal();
        const std::pair<QString, QString> watches[] = {
            {QStringLiteral("\"+XA\""), QStringLiteral("AT+CGSN")},
            {QStringLiteral("\"+XB\""), QStringLiteral("AT+CGMM")}};
        for (const auto& [urc, onUrc] : watches) {
            bench.Type(QStringLiteral("VH##WAIT_FOR_URC %1~0~\"%2\"").arg(urc, onUrc));
            QTRY_VERIFY2(bench.Shown().contains(QStringLiteral("URC %1 inserted in list\n").arg(urc)),
                         qPrintable(bench.Shown()));
        }

        QPointer<QDialog> window = bench.OpenByCommand();
        QVERIFY(window);
        QVERIFY(bench.OwnersDisabled());
        const std::size_t before = bench.Sent().size();
        // As the receive thread hands its detections over.
        std::thread([&] {
            dlg.ReceiveSink().UrcSlotSeen(0, "+XA");
            dlg.ReceiveSink().UrcSlotSeen(1, "+XB");
        }).join();
        QTRY_VERIFY2(bench.Shown().contains(QStringLiteral("\nURC #2 detected\n")),
                     qPrintable(bench.Shown()));
        QTRY_COMPARE(dlg.DeferredPostCount(), std::size_t{2});
        QCOMPARE(bench.SentSince(before), Strings{});

        QTest::mouseClick(Button(window, bandselectionid::Ok), Qt::LeftButton);
        QTRY_VERIFY(bench.OwnersEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(bench.SentSince(before).size(), std::size_t{2}, kBound);
        // A command typed afterwards is the next the module takes: nothing ran twice.
        QTRY_VERIFY_WITH_TIMEOUT(bench.Shown().contains(QStringLiteral("VM910")), kBound);
        bench.Type(QStringLiteral("AT+CGMI"));
        QTRY_COMPARE_WITH_TIMEOUT(bench.SentSince(before).size(), std::size_t{3}, kBound);
        QCOMPARE(bench.SentSince(before), (Strings{"AT+CGSN", "AT+CGMM", "AT+CGMI"}));
    }

    // OK and the close box close it, enable both owners and let the next command open a new window.
    void OkAndCloseBoxDismissIt()
    {
        BandBench bench;
        QVERIFY(bench.TerminalProgram::Open());
        for (const bool closeBox : {false, true, false}) {
            QPointer<QDialog> window = bench.OpenByCommand();
            QVERIFY(window);
            QVERIFY(bench.OwnersDisabled());
            if (closeBox)
                window->close();
            else
                QTest::mouseClick(Button(window, bandselectionid::Ok), Qt::LeftButton);
            QTRY_VERIFY(window.isNull()); // released once its window is gone
            QVERIFY(bench.OwnersEnabled());
            QVERIFY(!bench.Open());
            QVERIFY(bench.Windows().isEmpty());
        }
    }
};

TESTSUPPORT_QT_MAIN(BandSelectionTest)
#include "bandselection_guitest.moc"
