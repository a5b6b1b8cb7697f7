// The interpreter inside the program's windows: the main window with its terminal and command tree, the
// terminal connected to the module simulator, driven as a user types and clicks.
#include <QAbstractButton>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hoz/support/variant.h"
#include "modemsim.h"
#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/script/clac.h"
#include "pemro/script/windows/scripthostadapter.h"
#include "pemro/terminal/terminallog.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/comlink.h"
#include "support/fake_pinstore.h"
#include "support/linkrecorders.h"
#include "support/qtmain.h"
#include "support/simulatedport.h"
#include "support/tempdir.h"
#include "support/terminalprogram.h"
#include "ui/messagebox.h"
#include "ui/text.h"

using pemro::CVorelCordwainDlg;
using namespace pemro::terminal_ids;
namespace fs = std::filesystem;

namespace {

constexpr int kCom = 63;
constexpr int kConnectBound = 60000;
constexpr int kReleaseBound = 20000;

// The program's windows with the interpreter installed, connected to the simulator, the terminal open.
struct Program : testsupport::TerminalProgram {
    explicit Program(const std::string& customFile0)
        : TerminalProgram(customFile0, &pemro::script::MakeTerminalScript, {}, kCom)
    {
    }
};

const std::string kTwoRoots = "<B>Held [10ms]\r\n\t;<b>AT+CGMM\r\n\t;<b>AT+CGMR\r\n"
                              "<B>Other\r\n\t;<b>AT\r\n";

} // namespace

class ScriptTerminalTest : public QObject {
    Q_OBJECT
private slots:
    // A help request typed at the terminal is answered in the output view and never reaches the module;
    // the screen command empties both views.
    void TypedScriptCommandsAreCarriedOutInTheWindows()
    {
        Program program(kTwoRoots);
        QVERIFY(program.Open());
        pemro::CCustomDlg& dlg = program.Terminal();
        QVERIFY(dlg.Script());
        dlg.OutputView()->Clear();
        const std::size_t before = program.port.sim.Record().commands.size();

        program.Type(QStringLiteral("VH##WOK -H"));
        QTRY_VERIFY2(
            program.Shown().contains(QStringLiteral("VH Command: synchronous wait for the OK Result Code,\n"
                                                    "as Response to an AT Command sent to the module\n")),
            qPrintable(program.Shown()));
        QVERIFY(program.Shown().contains(QStringLiteral("\t>>> VH##WOK \"ATCOPS=?\"\n")));

        program.Type(QStringLiteral("VH##SHOW_ALL_AT_CMD"));
        QTRY_COMPARE(program.window->ShowAllAtCommands(), 1);
        QCOMPARE(dlg.CommandEdit()->text(), QString());

        // The roots in tree order, each on its own line.
        dlg.OutputView()->Clear();
        program.Type(QStringLiteral("VH##LIST_ROOTS"));
        QString roots = QStringLiteral("Root List\n");
        for (int i = 0; i < program.Tree().topLevelItemCount(); ++i)
            roots += program.Tree().topLevelItem(i)->text(0) + QLatin1Char('\n');
        QVERIFY(roots.startsWith(QStringLiteral("Root List\nHeld [10ms]\nOther\n")));
        QTRY_COMPARE(program.Shown(), roots);

        // A view box switched by its command, with the setting behind it.
        auto* hexView = static_cast<QAbstractButton*>(dlg.Control(kHexViewCheck));
        for (const bool on : {true, false, true}) {
            program.Type(on ? QStringLiteral("VH##HEX_VIEW 1") : QStringLiteral("VH##HEX_VIEW 0"));
            QTRY_COMPARE(hexView->isChecked(), on);
            QCOMPARE(program.window->Settings().EnableHexTabLog, on ? 1 : 0);
        }

        // Only AT reaches the module; none of the script commands did.
        program.Type(QStringLiteral("AT"));
        QTRY_VERIFY_WITH_TIMEOUT(!program.SentSince(before).empty(), kReleaseBound);
        QCOMPARE(program.SentSince(before), std::vector<std::string>{"AT"});
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().endsWith(QStringLiteral("OK\n")), kReleaseBound);
        QVERIFY(!dlg.HexView()->PlainText().isEmpty());
        program.Type(QStringLiteral("VH##CLEAR_OUTPUT_SCREEN"));
        QTRY_COMPARE(program.Shown(), QString());
        QCOMPARE(dlg.HexView()->PlainText(), QString());

        QCOMPARE(program.boxes, std::vector<std::string>{});

        // A posted terminal command reaches the terminal's own handler once the event loop runs.
        dlg.PostTerminalCommand(ID_CLEAR_SCREEN);
        QVERIFY(program.boxes.empty());
        QTRY_COMPARE(program.boxes,
                     std::vector<std::string>{"Clear Screen: Do you want to clear the output screen?"});
    }

    // A comment and every help block end their line once: the comment's text, and the blocks that come
    // after the one that begins with VH##COMMENT in the same run, have no empty line added.
    void CommentsAndHelpBlocksEndTheirLineOnce()
    {
        Program program(kTwoRoots);
        QVERIFY(program.Open());
        pemro::CCustomDlg& dlg = program.Terminal();
        dlg.OutputView()->Clear();
        const std::size_t before = program.port.sim.Record().commands.size();

        program.Type(QStringLiteral("VH##COMMENT hello there"));
        QTRY_COMPARE(program.Shown(), QStringLiteral("hello there\n"));
        program.Type(QStringLiteral("VH##COMMENT"));
        QTRY_COMPARE(program.Shown(), QStringLiteral("hello there\n\n"));
        program.Type(QStringLiteral("VH##COMMENT last"));
        QTRY_COMPARE(program.Shown(), QStringLiteral("hello there\n\nlast\n"));

        dlg.OutputView()->Clear();
        program.Type(QStringLiteral("VH##CLAC_HELP"));
        std::string help;
        for (const std::string& block : pemro::script::CompleteHelp())
            help += block;
        QVERIFY(help.find("\r\nVH##COMMENT\r\n") != std::string::npos);
        QTRY_COMPARE(program.Shown(),
                     ui::ToQString(help).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(program.SentSince(before), std::vector<std::string>{});
        QCOMPARE(program.boxes, std::vector<std::string>{});
    }

    // While a hold lasts every run waits, whoever asked for it, and the window goes on working; when it
    // ends the runs go to the module in the order they came.
    void RunsArrivingDuringASleepGoAfterItInOrder()
    {
        Program program(kTwoRoots);
        QVERIFY(program.Open());
        pemro::CCustomDlg& dlg = program.Terminal();
        const std::size_t before = program.port.sim.Record().commands.size();

        program.Type(QStringLiteral("VH##SLEEP 3000"));
        QTRY_VERIFY(dlg.HeldForMs() > 0);
        // A shorter hold inside a longer one does not shorten it.
        dlg.Host().HoldRuns(10);
        QVERIFY(dlg.HeldForMs() > 2000);
        program.Type(QStringLiteral("AT+CGMI"));
        dlg.PostSendExecute("AT+CGMM", pemro::SendOrigin::Script);
        dlg.PostSendExecute("ATI", pemro::SendOrigin::ControlInterface);
        QTRY_COMPARE(dlg.HeldRunCount(), std::size_t(3));

        // The window answers meanwhile: a box is clicked and its setting follows.
        program.Click(kHexViewCheck);
        QVERIFY(static_cast<QAbstractButton*>(dlg.Control(kHexViewCheck))->isChecked());
        QCOMPARE(program.window->Settings().EnableHexTabLog, 1);
        QCOMPARE(dlg.HeldRunCount(), std::size_t(3));
        QVERIFY(dlg.HeldForMs() > 0);

        QTRY_VERIFY_WITH_TIMEOUT(program.SentSince(before).size() >= 3, kReleaseBound);
        QCOMPARE(program.SentSince(before), (std::vector<std::string>{"AT+CGMI", "AT+CGMM", "ATI"}));
        QCOMPARE(dlg.HeldRunCount(), std::size_t(0));
    }

    // A sequence started during a hold sends its first item only when the hold is over, then goes on at
    // its own pace.
    void ASequenceDoesNotStepDuringAHold()
    {
        Program program(kTwoRoots);
        QVERIFY(program.Open());
        pemro::CCustomDlg& dlg = program.Terminal();
        const std::size_t before = program.port.sim.Record().commands.size();

        testsupport::TerminalProgram::StampedEdits edits;
        program.RecordEdits(edits);
        const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        dlg.Host().HoldRuns(1500);
        program.StartFirstRoot();
        QVERIFY(dlg.Host().Sequencing());

        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Host().Sequencing(), kReleaseBound);
        QTRY_VERIFY_WITH_TIMEOUT(program.SentSince(before).size() >= 2, kReleaseBound);
        QCOMPARE(program.SentSince(before), (std::vector<std::string>{"AT+CGMM", "AT+CGMR"}));
        // The sequencer showed its first item no earlier than the end of the hold.
        QVERIFY(!edits.empty());
        QCOMPARE(edits.front().second, QStringLiteral("AT+CGMM"));
        QVERIFY(edits.front().first >= holdEnd);
    }

    // A sequence of AT commands with a sleep among them: the item after the sleep waits for it.
    void ASequenceWithASleepRunsInOrder()
    {
        Program program("<B>Slept [10ms]\r\n\t;<b>AT+CGMM\r\n\t;<b>VH##SLEEP 1500\r\n\t;<b>AT+CGMR\r\n");
        QVERIFY(program.Open());
        pemro::CCustomDlg& dlg = program.Terminal();
        const std::size_t before = program.port.sim.Record().commands.size();
        testsupport::TerminalProgram::StampedEdits edits;
        program.RecordEdits(edits);
        program.StartFirstRoot();

        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Host().Sequencing(), kReleaseBound);
        QTRY_VERIFY_WITH_TIMEOUT(program.SentSince(before).size() >= 2, kReleaseBound);
        QCOMPARE(program.SentSince(before), (std::vector<std::string>{"AT+CGMM", "AT+CGMR"}));
        auto shownAt = [&](const QString& text) {
            const auto it =
                std::find_if(edits.begin(), edits.end(), [&](const auto& e) { return e.second == text; });
            return it == edits.end() ? std::optional<std::chrono::steady_clock::time_point>() : it->first;
        };
        const auto slept = shownAt(QStringLiteral("VH##SLEEP 1500"));
        const auto after = shownAt(QStringLiteral("AT+CGMR"));
        QVERIFY(slept && after);
        QVERIFY(*after - *slept >= std::chrono::milliseconds(1500));
    }

    // VH##MODULE_NOT_CONNECTED is meant for the time without a module: typed then, it starts its root's
    // sequence, which sends nothing that needs the module.
    void ModuleNotConnectedStartsItsSequenceWithoutAModule()
    {
        Program program("<B>Offline [60000ms]\r\n\t;<b>AT+CGMM\r\n\t;<b>AT+CGMR\r\n");
        QVERIFY(program.window->OnInitDialog());
        program.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(program.window.get()));
        QTest::mouseClick(program.window->Tile(CVorelCordwainDlg::IDC_TERMINAL), Qt::LeftButton);
        QTRY_VERIFY(program.Terminal().isVisible());
        pemro::CCustomDlg& dlg = program.Terminal();
        QVERIFY(!program.window->Port().Connected());
        QVERIFY(!dlg.Host().Sequencing());

        program.Type(QStringLiteral("VH##MODULE_NOT_CONNECTED Offline [60000ms]"));
        QTRY_VERIFY(dlg.Host().Sequencing());
        QVERIFY2(program.Shown().contains(QStringLiteral("Run Sequence  \"Offline [60000ms]\"")),
                 qPrintable(program.Shown()));
        // Its first item came up; the next one is a minute away.
        QTRY_COMPARE(dlg.CommandEdit()->text(), QStringLiteral("AT+CGMM"));
        program.Click(kStopLoop);
        QTRY_VERIFY(!dlg.Host().Sequencing());
        QCOMPARE(program.boxes, std::vector<std::string>{});
    }

    // Commands that start or end programs or install files are refused through the control interface until
    // the setting allows them; the user's own text is never refused.
    void TheControlInterfaceRunsProgramCommandsOnlyWhenAllowed()
    {
        Program program(kTwoRoots);
        QVERIFY(program.Open());
        pemro::CCustomDlg& dlg = program.Terminal();
        const QString refused =
            QStringLiteral("Not allowed through the control interface: VH##KOLVANE_UPLOAD\n");
        struct Case {
            int setting;
            pemro::SendOrigin origin;
            bool refused;
        };
        for (const Case& c :
             {Case{0, pemro::SendOrigin::ControlInterface, true}, Case{0, pemro::SendOrigin::User, false},
              Case{1, pemro::SendOrigin::ControlInterface, false}}) {
            dlg.OutputView()->Clear();
            program.window->Settings().ServerAllowsProgramCommands = c.setting;
            // Without the file transfers nothing is uploaded, allowed or not.
            dlg.PostSendExecute("VH##KOLVANE_UPLOAD \"app.bin\"", c.origin);
            // A marker run behind it says that it has been handled.
            dlg.PostSendExecute("VH##WOK -H", pemro::SendOrigin::Script);
            QTRY_VERIFY(program.Shown().contains(QStringLiteral("VH##WOK")));
            QCOMPARE(program.Shown().contains(refused), c.refused);
        }
    }

    // The program's Exit posted by a script closes the main window after the run; a restart asked for
    // before starts the program again only once the settings are saved and the module is let go.
    void ExitAndRestartAfterExit()
    {
        Program program(kTwoRoots);
        QVERIFY(program.Open());
        program.window->RestartAfterExit();
        program.window->ExitProgram();
        // Posted: nothing has closed yet.
        QVERIFY(program.window->isVisible());
        QVERIFY(program.restarts.empty());
        QTRY_VERIFY_WITH_TIMEOUT(!program.restarts.empty(), kConnectBound);
        QCOMPARE(program.restarts.size(), std::size_t(1));
        QCOMPARE(program.restarts.front().size(), std::size_t(1));
        QVERIFY(program.linkDownAtRestart);
        // The failed restart was said.
        QCOMPARE(program.boxes.size(), std::size_t(1));
        QVERIFY(
            program.boxes.front().ends_with("The program could not be started again: refused by the test"));
    }
};

TESTSUPPORT_QT_MAIN(ScriptTerminalTest)
#include "scriptterminal_guitest.moc"
