// The waiting script commands in the program's windows: typed at the terminal, exchanged with the module
// simulator over a pseudo-terminal, their outcomes read from the output view and the follow-up commands
// from what the module received.
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pemro/scriptwait/windows/waithostadapter.h"
#include "pemro/terminal/hextext.h"
#include "pemro/terminal/timers.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"

using namespace pemro::terminal_ids;
using Strings = std::vector<std::string>;
Q_DECLARE_METATYPE(Strings)

namespace {

constexpr int kCom = 64;
constexpr int kBound = 20000;

const QString kMarker = QStringLiteral("§§§§§§  ");

modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    options.silentFor = {"AT+CCLK?"};
    // After each registration query the module reports a new short message.
    options.unsolicited = {{{std::nullopt, "AT+CREG?"}, "\r\n+CMTI: \"SM\",3\r\n"}};
    return options;
}

struct Program : testsupport::TerminalProgram {
    Program()
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript, Module(),
                          kCom)
    {
    }
    // Connected, the terminal open and empty, the quick waits bounded well below the test's own limit.
    bool Ready()
    {
        if (!Open())
            return false;
        Type(QStringLiteral("VH##SET_WOK_TIMEOUT 3000"));
        auto* script = dynamic_cast<pemro::scriptwait::WaitingTerminalScript*>(Terminal().Script());
        if (script == nullptr || !QTest::qWaitFor([&] { return script->Interpreter().WokTimeout() == 3000; }))
            return false;
        Terminal().OutputView()->Clear();
        return true;
    }
    // Waits until the module has taken `count` more command lines than `before`.
    bool WaitSent(std::size_t before, std::size_t count) const
    {
        return QTest::qWaitFor([&] { return SentSince(before).size() >= count; }, kBound);
    }
};

} // namespace

class ScriptWaitsTest : public QObject {
    Q_OBJECT
private slots:
    // VH##WOK shows the module's answer once (the receive thread stays off the channel meanwhile), writes
    // the local echo only when the option is on, and leaves the command edit empty.
    void WokShowsTheModulesAnswer()
    {
        for (const bool localEcho : {false, true}) {
            Program program;
            QVERIFY(program.Ready());
            program.window->Settings().showAlways = localEcho ? 1 : 0;
            const std::size_t before = program.Sent().size();

            program.Type(QStringLiteral("VH##WOK \"AT+CGMM\""));
            QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("VM910")), kBound);
            QTRY_VERIFY(program.Shown().contains(QStringLiteral("OK\n")));
            QCOMPARE(program.SentSince(before), Strings{"AT+CGMM"});
            QCOMPARE(program.Shown().count(QStringLiteral("VM910")), 1);
            // The module echoes the command; the local echo is a second copy.
            QCOMPARE(program.Shown().count(QStringLiteral("AT+CGMM")), localEcho ? 2 : 1);
            QCOMPARE(program.Terminal().CommandEdit()->text(), QString());
            QCOMPARE(program.boxes, Strings{});
        }
    }

    // A posted wait keeps the text that asked for it, even when another script command runs before the
    // posted command arrives (two runs handed over back to back, as the control interface and the
    // sequencer hand them).
    void APostedWaitKeepsItsOwnText()
    {
        Program program;
        QVERIFY(program.Ready());
        const std::size_t before = program.Sent().size();
        for (const char* text : {"VH##WOK \"AT+CGMM\"", "VH##GET_SEQ_ERRORS"}) {
            pemro::SendRequest request;
            request.text = text;
            request.origin = pemro::SendOrigin::Script;
            program.Terminal().Host().SubmitSendExecute(std::move(request));
        }
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("VM910")), kBound);
        QCOMPARE(program.SentSince(before), Strings{"AT+CGMM"});
    }

    // The waits with actions: the outcome is written and the chosen action runs as the next Send/Execute.
    void WaitsRunTheActionOfTheirOutcome_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Strings>("sent");
        QTest::newRow("OK runs OnOK")
            << QStringLiteral("VH##WAIT_FOR_OK \"AT+CGMI\"~2s~\"AT+CGMM\"~\"AT+CGSN\"")
            << QStringLiteral("Call to WAIT_FOR_OK\n") << Strings{"AT+CGMI", "AT+CGMM"};
        QTest::newRow("time-out runs OnTIMEOUT")
            << QStringLiteral("VH##WAIT_FOR_OK \"AT+CCLK?\"~300ms~\"AT+CGMM\"~\"AT+CGSN\"")
            << QStringLiteral("300ms Timer Expired\nStill waiting for final result code\n")
            << Strings{"AT+CCLK?", "AT+CGSN"};
        QTest::newRow("ERROR runs OnERROR")
            << QStringLiteral("VH##WAIT_OK_ERROR \"AT+XYZ\"~2s~\"AT+CGMM\"~\"AT+CGSN\"~\"AT+CGMI\"")
            << QStringLiteral("ERROR") << Strings{"AT+XYZ", "AT+CGSN"};
        QTest::newRow("CONNECT runs OnCONNECT")
            << QStringLiteral("VH##WAIT_FOR_CONNECT \"ATD*99#\"~2s~\"AT+CGMM\"~\"AT+CGSN\"")
            << QStringLiteral("Calling WAIT-FOR-CONNECT Result Code\n") << Strings{"ATD*99#", "AT+CGMM"};
        QTest::newRow("IIF true")
            << QStringLiteral(
                   "VH##IIF \"AT+CSQ\"~2s~\"+CSQ: \"~2~(V1.NUM>=21) && (V2=99)~\"AT+CGMM\"~\"AT+CGSN\"")
            << kMarker + QStringLiteral("IF  returns  >>> TRUE <<<\n") << Strings{"AT+CSQ", "AT+CGMM"};
        QTest::newRow("IIF false")
            << QStringLiteral(
                   "VH##IIF \"AT+CSQ\"~2s~\"+CSQ: \"~2~(V1.NUM>21) || (V2!=99)~\"AT+CGMM\"~\"AT+CGSN\"")
            << kMarker + QStringLiteral("IF  returns  >>> FALSE <<<\n") << Strings{"AT+CSQ", "AT+CGSN"};
        // The stopwatch-and-wait commands reach the exchange through the terminal's one-shot timers.
        QTest::newRow("stopwatch and wait for OK")
            << QStringLiteral("VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK \"AT+CGMI\"~2s~\"AT+CGMM\"~\"AT+CGSN\"")
            << kMarker + QStringLiteral("(inner) Final Elapsed Time: ") << Strings{"AT+CGMI", "AT+CGMM"};
        QTest::newRow("stopwatch and wait for a string")
            << QStringLiteral("VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING "
                              "\"AT+CGMM\"~\"VM910\"~2s~\"AT+CGSN\"~\"AT+CGMI\"")
            << QStringLiteral("Command:AT+CGMM\nString:VM910\n") + kMarker +
                   QStringLiteral("(inner) Stopwatch Activated at: ")
            << Strings{"AT+CGMM", "AT+CGSN"};
    }
    void WaitsRunTheActionOfTheirOutcome()
    {
        QFETCH(QString, command);
        QFETCH(QString, shown);
        QFETCH(Strings, sent);
        Program program;
        QVERIFY(program.Ready());
        const std::size_t before = program.Sent().size();

        program.Type(command);
        QVERIFY(program.WaitSent(before, sent.size()));
        QTRY_VERIFY2(program.Shown().contains(shown), qPrintable(program.Shown()));
        QCOMPARE(program.SentSince(before), sent);
        QCOMPARE(program.boxes, Strings{});
    }

    // A URC slot runs OnURC when the receive thread sees its text, or OnTimeout when its timer runs out
    // first; either way the slot is free afterwards and its timer stopped.
    void UrcSlotFiresOnTheUrcOrTimesOut_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Strings>("sent");
        QTest::addColumn<QString>("answer"); // the action's answer
        QTest::newRow("URC arrives") << QStringLiteral("AT+CREG?") << QStringLiteral("\nURC #1 detected\n")
                                     << Strings{"AT+CREG?", "AT+CGMM"} << QStringLiteral("VM910\n\nOK\n");
        QTest::newRow("no URC") << QString() << QStringLiteral("Timer expired (URC #1)\n")
                                << Strings{"AT+CGSN"} << QStringLiteral("351234567890124\n\nOK\n");
    }
    void UrcSlotFiresOnTheUrcOrTimesOut()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, shown);
        QFETCH(Strings, sent);
        QFETCH(QString, answer);
        Program program;
        QVERIFY(program.Ready());
        pemro::CCustomDlg& dlg = program.Terminal();
        const std::size_t before = program.Sent().size();
        // Long enough for the trigger's round trip, short enough for the other case.
        const int timeoutMs = trigger.isEmpty() ? 300 : 10000;

        program.Type(QStringLiteral("VH##WAIT_FOR_URC \"+CMTI: \"SM\",3\"~%1ms~\"AT+CGMM\"~\"AT+CGSN\"")
                         .arg(timeoutMs));
        QTRY_VERIFY2(program.Shown().contains(QStringLiteral("URC \"+CMTI: \"SM\",3\" inserted in list\n")),
                     qPrintable(program.Shown()));
        if (!trigger.isEmpty()) {
            // (The short time-out of the other case may already have run out here.)
            QVERIFY(dlg.TimerArmed(pemro::IDT_URC_SLOT[0]));
            program.Type(trigger);
        }

        QVERIFY(program.WaitSent(before, sent.size()));
        QTRY_VERIFY2(program.Shown().contains(shown), qPrintable(program.Shown()));
        QCOMPARE(program.SentSince(before), sent);
        QVERIFY(!dlg.TimerArmed(pemro::IDT_URC_SLOT[0]));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(answer), kBound);

        dlg.OutputView()->Clear();
        program.Type(QStringLiteral("VH##LIST_WAITED_URC"));
        QTRY_COMPARE(program.Shown(), kMarker + QStringLiteral("Waited URCs: \nURC list is empty\n"));
    }

    // The listing shows every slot with its mode, time-out and counter; a count-mode slot counts each
    // arrival and stays; Disconnect empties the table and stops the slot timers.
    void ListingCountingAndDisconnect()
    {
        Program program;
        QVERIFY(program.Ready());
        pemro::CCustomDlg& dlg = program.Terminal();

        program.Type(QStringLiteral("VH##WAIT&COUNT_FOR_URC \"<CR-LF>+CMTI: \"SM\",3<CR-LF>\"~0~\"\""));
        QTRY_VERIFY(program.Shown().contains(QStringLiteral(" inserted in list\n")));
        program.Type(QStringLiteral("VH##WAIT_FOR_URC \"RING\"~30s~\"AT+CGMM\""));
        QTRY_VERIFY(program.Shown().contains(QStringLiteral("URC \"RING\" inserted in list\n")));
        for (const int count : {1, 2}) {
            program.Type(QStringLiteral("AT+CREG?"));
            QTRY_VERIFY_WITH_TIMEOUT(
                program.Shown().contains(QStringLiteral("URC #1 detected - counter: %1\n").arg(count)),
                kBound);
            // The slot's action (empty here) was posted with the count and goes through the command edit,
            // as a typed command does: it runs before the next one is typed, or it would take that text.
            QCoreApplication::sendPostedEvents();
        }

        QString listing = kMarker + QStringLiteral("Waited URCs: \n"
                                                   "URC #1: \"<CR-LF>+CMTI: \"SM\",3<CR-LF>\" (+) (0) (2)\n"
                                                   "URC #2: \"RING\" (-) (30s) (0)\n");
        for (const char* slot : {"3", "4", "5", "6", "7", "8", "9", "A", "B", "C"})
            listing += QStringLiteral("URC #%1: \n").arg(QLatin1String(slot));
        program.Type(QStringLiteral("VH##LIST_WAITED_URC"));
        QTRY_VERIFY2(program.Shown().contains(listing), qPrintable(program.Shown()));
        QCOMPARE(dlg.CommandEdit()->text(), QString());
        QVERIFY(dlg.TimerArmed(pemro::IDT_URC_SLOT[1]));
        // The receive thread matches the slot's text as stored, line ends included.
        QCOMPARE(program.window->Port().Scanner().UrcSlot(0),
                 std::string("\r\n+CMTI: \"SM\",3\r\n"));

        QTest::mouseClick(program.window->Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!program.window->Port().Connected(), kBound);
        QVERIFY(!dlg.TimerArmed(pemro::IDT_URC_SLOT[1]));
        QCOMPARE(program.window->Port().Scanner().UrcSlot(1), std::string());
        QTest::mouseClick(program.window->Tile(pemro::CVorelCordwainDlg::IDC_CONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(program.window->Port().Connected(),
                                 testsupport::TerminalProgram::kConnectBound);
        dlg.OutputView()->Clear();
        program.Type(QStringLiteral("VH##LIST_WAITED_URC"));
        QTRY_VERIFY2(program.Shown().contains(kMarker + QStringLiteral("Waited URCs: \nURC list is empty\n")),
                     qPrintable(program.Shown()));
    }

    // Typed as hex in Text <-> Hex mode, the URC commands empty the command edit when they are done and
    // leave the hex edit as it was.
    void UrcCommandsKeepTheHexEdit()
    {
        Program program;
        QVERIFY(program.Ready());
        pemro::CCustomDlg& dlg = program.Terminal();
        dlg.Host().SetViewBox(kTextVsHexCheck, true);
        const struct {
            const char* command;
            QString shown;
        } cases[] = {
            {"VH##WAIT_FOR_URC \"RING\"~0~\"AT\"", QStringLiteral("URC \"RING\" inserted in list\n")},
            {"VH##LIST_WAITED_URC", QStringLiteral("URC #1: \"RING\" (-) (0) (0)\n")},
            {"VH##ZEROCOUNTER_FOR_URC ALL", QStringLiteral("VH##ZEROCOUNTER_FOR_URC ALL\n")},
            {"VH##STOPWAITING_FOR_URC ALL", QStringLiteral("VH##STOPWAITING_FOR_URC ALL\n")},
        };
        for (const auto& c : cases) {
            dlg.OutputView()->Clear();
            dlg.HexEdit()->clear();
            QTest::keyClicks(dlg.HexEdit(),
                             QString::fromStdString(pemro::BytesToHexText(c.command)).remove(' '));
            QTRY_COMPARE(dlg.CommandEdit()->text(), QString::fromLatin1(c.command));
            program.Click(kSendExecute);
            QTRY_VERIFY2(program.Shown().contains(c.shown), qPrintable(program.Shown()));
            QCOMPARE(dlg.CommandEdit()->text(), QString());
            QCOMPARE(dlg.HexEdit()->toPlainText().remove(' '),
                     QString::fromStdString(pemro::BytesToHexText(c.command)).remove(' '));
        }
    }

    // The Stop Loop button stops the stopwatch that a script started.
    void StopLoopStopsTheStopwatch()
    {
        Program program;
        QVERIFY(program.Ready());
        program.Type(QStringLiteral("VH##ACTIVE_STOPWATCH"));
        QTRY_VERIFY2(program.Shown().contains(kMarker + QStringLiteral("Stopwatch Activated at: ")),
                     qPrintable(program.Shown()));
        program.Terminal().OnStopLoop();
        QTRY_VERIFY2(program.Shown().contains(kMarker + QStringLiteral("Stopwatch Deactivated at: ")),
                     qPrintable(program.Shown()));
        QVERIFY(program.Shown().contains(kMarker + QStringLiteral("Final Elapsed Time: ")));
    }

    // After the module's prompt the text goes to it and Ctrl-Z sends the message.
    void PromptTakesTheMessage()
    {
        Program program;
        QVERIFY(program.Ready());
        program.Type(QStringLiteral("VH##WPROMPT \"AT+CMGS=\"+390123456\"\""));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().endsWith(QStringLiteral("> ")), kBound);
        pemro::CCustomDlg& dlg = program.Terminal();
        dlg.CommandEdit()->setText(QStringLiteral("Hello"));
        QTest::mouseClick(dlg.Control(kInsCtrlZ), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("+CMGS: 1")), kBound);
        const auto sent = program.port.sim.Module().Sms().Record().sent;
        QCOMPARE(sent.size(), std::size_t{1});
        QCOMPARE(sent[0].body, std::string("Hello"));
    }
};

TESTSUPPORT_QT_MAIN(ScriptWaitsTest)
#include "scriptwaits_guitest.moc"
