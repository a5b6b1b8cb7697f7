// The Calls window in the program against the module simulator: its tile, the last dialled numbers, a
// call placed, ended by the far end, hung up, hung up for a list read, refused numbers and SIM states, a
// module held by somebody else, a hidden call ended when another feature window opens, a list read cut
// by the program's close, the watch limit, and the main window's Disconnect during and after a call.
#include <QtTest>

#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/phone/windows/inboxpage.h"
#include "support/foreignhold.h"
#include "support/mousereach.h"
#include "support/phoneprogram.h"
#include "support/qtmain.h"
#include "support/textfit.h"
#include "support/wait.h"

using pemro::phone::CCallDlg;
using pemro::phone::CFeatureListCtrl;
using pemro::phone::CMfcPPlistSms;
using pemro::phone::CMfcPropSheetLS;
using pemro::phone::CPhonebookDlg;
using testsupport::PhoneProgram;
using Strings = std::vector<std::string>;

// Named, not anonymous: the test class's lambdas capture these types.
namespace calls_test {

constexpr int kCom = 81;
// Timeout in milliseconds handed to each qWaitFor here. A wait returns as soon as its condition
// holds, so the bound is used up only when a test is about to fail.
constexpr int kBound = PhoneProgram::kBound;

// Returns a fresh copy, so a test can change its own module without touching the others. Several
// tests count on these three entries: a list read gives 3 rows, and 4 after one more number has
// been dialled. Type 145 marks an international number, 129 one without that mark.
modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    options.phone.lastDialled = {
        {1, "0612345", 129, "Home"}, {2, "+3902555", 145, ""}, {3, "112", 129, "Sos"}};
    return options;
}

// Fixture for one test: the program running against a simulated module, plus shortcuts for the
// Calls window. Ready() has to succeed before Dial, ReportText, Enabled, CallUp or direct use of
// dlg, since those dereference the pointer without checking it. CallState and ReceiveRuns work
// without the window.
struct Calls : PhoneProgram {
    explicit Calls(modemsim::AtOptions module = Module()) : PhoneProgram(std::move(module), kCom) {}
    // Gives back a bool instead of checking here: QVERIFY leaves only the function it stands in,
    // so the test slot itself has to do the check in order to stop.
    bool Ready()
    {
        dlg = OpenWindow<CCallDlg>(pemro::CVorelCordwainDlg::IDC_CALLS);
        return dlg != nullptr;
    }
    // Returns without waiting for the call to come up. Follow it with CallUp() or a wait on the
    // report; only a refusal, with its message box, can be checked straight after.
    void Dial(const QString& number)
    {
        Control<QLineEdit>(*dlg, CCallDlg::IDC_NUMBER)->setText(number);
        Click(*dlg, CCallDlg::IDC_DO_CALL);
    }
    std::string ReportText() const { return Report(*dlg, CCallDlg::IDC_REPORT); }
    bool Enabled(int id) const { return Control(*dlg, id)->isEnabled(); }
    // The module's side of the story, as a copy taken at the moment of asking. A wait has to call
    // this again in its lambda, because a stored record would not change.
    modemsim::CallRecord CallState() const { return port.sim.Module().Calls().Record(); }
    // The call is set up: the worker saw OK and the module has it up.
    bool CallUp()
    {
        // Both sides are asked, since the window's report and the module's state can change at
        // different moments. qWaitFor keeps processing events between polls, so the window can
        // update while the test waits.
        return QTest::qWaitFor([&] { return ReportText() == "OK" && CallState().active; }, kBound);
    }
    // The receive thread reads again: a command typed into the terminal gets its answer shown.
    bool ReceiveRuns()
    {
        Type(QStringLiteral("AT+CGMI"));
        return QTest::qWaitFor([&] { return Shows("Vorel"); }, kBound);
    }

    // Null until Ready() has found the window. The fixture only points at it and does not delete
    // it.
    CCallDlg* dlg = nullptr;
};

} // namespace calls_test

using namespace calls_test;

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row. Each test or row builds its own
// Calls object, so counters such as hangUps start anew.
class CallsTest : public QObject {
    Q_OBJECT
private slots:
    void TileOpensTheWindowWithItsControls()
    {
        Calls p;
        QVERIFY(p.Ready());
        CCallDlg& dlg = *p.dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Calls"));
        QCOMPARE(p.Control<QLabel>(dlg, CCallDlg::IDC_LIST_LABEL)->text(),
                 QStringLiteral("List of last dialled numbers:"));
        QCOMPARE(p.Control<QLabel>(dlg, CCallDlg::IDC_NUMBER_LABEL)->text(),
                 QStringLiteral("Phone number to call:"));
        const std::vector<std::pair<int, QString>> buttons = {{CCallDlg::IDC_DO_CALL, "Do call"},
                                                              {CCallDlg::IDC_DISCONNECT, "Disconnect"},
                                                              {CCallDlg::IDC_GET_LIST, "Get list"}};
        for (const auto& [id, text] : buttons)
            QCOMPARE(p.Control<QPushButton>(dlg, id)->text(), text);
        // The control exists, as the lookup by id shows, but stays out of sight: the window is
        // hidden with Escape instead.
        QVERIFY(!p.Control(dlg, CCallDlg::IDC_HIDE)->isVisible());
        QVERIFY(p.Enabled(CCallDlg::IDC_DO_CALL));
        QVERIFY(p.Enabled(CCallDlg::IDC_GET_LIST));
        // There is no call to end yet. Later tests use this button's state as the sign that the
        // window is idle again.
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        QCOMPARE(dlg.List()->headerItem()->text(1), QStringLiteral("Phone Number"));
        QCOMPARE(p.ReportText(), std::string());
        QVERIFY(!dlg.List()->Colouring());

        // Escape hides it; the tile shows the same window again.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_CALLS), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        // Compares pointers: the tile has to bring back the same dialog, with its state, and not
        // build a second one.
        QCOMPARE(p.window->FeatureWindow(pemro::FeatureSlot::Calls)->Widget(), &dlg);
    }

    // Every control of the window takes the user's clicks.
    void EveryControlTakesTheMouse()
    {
        Calls p;
        QVERIFY(p.Ready());
        // Reachability depends on the window really being on screen, so wait for that before
        // probing its controls.
        QVERIFY(QTest::qWaitForWindowExposed(p.dlg));
        // The helper returns a text that is empty on success. Comparing it with an empty string
        // makes a failure print what it found.
        QCOMPARE(testsupport::UnreachableControls(p.dlg), QString());
        const QString clipped = testsupport::ClippedTexts(p.dlg);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    void GetListShowsTheLastDialledNumbers()
    {
        Calls p;
        QVERIFY(p.Ready());
        // Commands sent so far, for instance while connecting. SentSince(before) then yields just
        // those the click caused.
        const std::size_t before = p.Sent().size();
        p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
        CFeatureListCtrl& list = *p.dlg->List();
        QCOMPARE(PhoneProgram::Column(list, 0), (Strings{"1", "2", "3"}));
        QCOMPARE(PhoneProgram::Column(list, 1), (Strings{"0612345", "+3902555", "112"}));
        QCOMPARE(PhoneProgram::Column(list, 2), (Strings{"Home", "", "Sos"}));
        QVERIFY(list.Colouring());
        // The whole exchange in order: SIM state, choice of the last dialled storage, its index
        // range, then the entries. The storage has to be selected before the range is asked,
        // because AT+CPBR works on the storage currently selected.
        QCOMPARE(p.SentSince(before), (Strings{"AT+CPIN?", "AT+CPBS=\"LD\"", "AT+CPBR=?", "AT+CPBR=1,10"}));
        QVERIFY(p.BoxTexts().empty());

        // A double click takes the row's own record, wherever a sort has put it.
        list.SortByColumn(1);
        // The row is found by its text in column 2, not by position, so the check holds whatever
        // order the sort has produced.
        QVERIFY(PhoneProgram::DoubleClickRow(list, 2, "Sos"));
        QCOMPARE(p.Control<QLineEdit>(*p.dlg, CCallDlg::IDC_NUMBER)->text(), QStringLiteral("112"));
    }

    // A module that lists an international number as digits with type 145: shown and dialled with '+'.
    void AnInternationalNumberListedWithoutItsPlusIsDialledAsOne()
    {
        modemsim::AtOptions module = Module();
        // Traced through the test: "4930111" with type 145 is listed as "+4930111", a double click
        // puts that into the number field, and the module receives ATD+4930111; with the plus.
        module.phone.lastDialled = {{1, "4930111", 145, "Berlin"}};
        Calls p(module);
        QVERIFY(p.Ready());
        p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
        CFeatureListCtrl& list = *p.dlg->List();
        QCOMPARE(PhoneProgram::Column(list, 1), Strings{"+4930111"});
        QVERIFY(PhoneProgram::DoubleClickRow(list, 2, "Berlin"));
        p.Click(*p.dlg, CCallDlg::IDC_DO_CALL);
        QVERIFY(p.CallUp());
        QCOMPARE(p.CallState().dialled, Strings{"+4930111"});
        QVERIFY(p.Shows("ATD+4930111;"));
        p.Click(*p.dlg, CCallDlg::IDC_DISCONNECT);
        // The hang-up is carried out by the call's worker, so let the session finish before the
        // test ends.
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
    }

    // The module ends the call: the window is idle again and the receive thread reads again.
    void ModuleEndsTheCall_data()
    {
        // A value of -1 means that the row leaves the module's own hang-up setting alone. The
        // first row lets the call come up and ends it after 300 ms; the other two have the
        // dialling itself answered with a final result.
        QTest::addColumn<int>("hangUpAfterMs");
        QTest::addColumn<QString>("dialResult");
        QTest::addColumn<QString>("report");
        QTest::newRow("far end hangs up") << 300 << ""
                                          << "NO CARRIER";
        QTest::newRow("no carrier before OK") << -1 << "NO CARRIER"
                                              << "NO CARRIER";
        QTest::newRow("busy") << -1 << "BUSY"
                              << "BUSY";
    }
    void ModuleEndsTheCall()
    {
        QFETCH(int, hangUpAfterMs);
        QFETCH(QString, dialResult);
        QFETCH(QString, report);
        modemsim::AtOptions module = Module();
        // The sign has to be tested before the cast: -1 turned into unsigned would become an
        // enormous delay instead of "not set".
        if (hangUpAfterMs >= 0)
            module.calls.hangUpAfterMs = static_cast<unsigned>(hangUpAfterMs);
        module.calls.dialResult = dialResult.toStdString();
        Calls p(module);
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("+390612"));
        // Waits for the final report, because in the far end row an "OK" may be shown first.
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == report.toStdString(); }, kBound));
        QCOMPARE(p.CallState().dialled, (Strings{"+390612"}));
        QCOMPARE(p.CallState().dialModes, (Strings{"0"}));
        // The report can change before the worker has finished. The buttons are checked only after
        // the session has stopped, when the window is idle.
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        QVERIFY(p.Enabled(CCallDlg::IDC_DO_CALL));
        QVERIFY(p.Shows("ATD+390612;"));
        QVERIFY(p.Shows(report.toStdString()));
        // The module ended the call by itself, so the program must not have sent a hang-up of its
        // own.
        QCOMPARE(p.CallState().hangUps, 0u);
        QVERIFY(p.ReceiveRuns());
        QVERIFY(p.BoxTexts().empty());
    }

    void DisconnectHangsUp()
    {
        Calls p;
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0612345"));
        QVERIFY(p.CallUp());
        QVERIFY(p.Shows("OK"));
        p.Click(*p.dlg, CCallDlg::IDC_DISCONNECT);
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == "Disconnected"; }, kBound));
        // One click, one hang-up at the module. The count is cumulative, which the second call
        // below relies on.
        QCOMPARE(p.CallState().hangUps, 1u);
        QVERIFY(!p.CallState().active);
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        QVERIFY(p.Shows("ATH"));
        QVERIFY(p.ReceiveRuns());

        // The next call starts afresh: no request of the last one carries over.
        p.Dial(QStringLiteral("0699"));
        QVERIFY(p.CallUp());
        // Still 1 from the first call. A disconnect request left over from that call would have
        // ended this one at once and raised the count to 2.
        QCOMPARE(p.CallState().hangUps, 1u);
        p.Click(*p.dlg, CCallDlg::IDC_DISCONNECT);
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
    }

    void HangUpWithoutAnswerStillEndsTheCall()
    {
        modemsim::AtOptions module = Module();
        // The module gives no answer to ATH, so the worker has to give up waiting by itself;
        // otherwise the window would stay busy.
        module.calls.hangUpSilent = true;
        Calls p(module);
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0612345"));
        QVERIFY(p.CallUp());
        p.Click(*p.dlg, CCallDlg::IDC_DISCONNECT);
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == "Error Disconn."; }, kBound));
        // Checked without a further wait: once this report is shown, the session must already be
        // over and a new call possible.
        QVERIFY(!p.dlg->Session().Running());
        QVERIFY(p.Enabled(CCallDlg::IDC_DO_CALL));
        QVERIFY(p.Shows("Error calling disconnect ATH..."));
        QVERIFY(p.ReceiveRuns());
    }

    void GetListDuringACallHangsUpAndReadsTheList()
    {
        Calls p;
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0777"));
        QVERIFY(p.CallUp());
        p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
        CFeatureListCtrl& list = *p.dlg->List();
        // Four rows are the three of Module() plus 0777, which the module added when it was
        // dialled. The wait is needed because the call must be hung up before the list can be
        // read.
        QVERIFY(QTest::qWaitFor([&] { return list.RowCount() == 4; }, kBound));
        // The number just dialled leads the last dialled list.
        QCOMPARE(list.Text(0, 1), std::string("0777"));
        QCOMPARE(p.CallState().hangUps, 1u);
        QVERIFY(p.Shows("ATH for new operations"));
        QVERIFY(!p.dlg->Session().Running());
        QVERIFY(p.BoxTexts().empty());
    }

    void FurtherNumberDuringACallIsDialledWithoutHangingUp()
    {
        Calls p;
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0111"));
        QVERIFY(p.CallUp());
        p.Dial(QStringLiteral("0222"));
        // CallUp() would be no use here: the first call already satisfies it, so it would return
        // before the second number went out. The module's own list of dialled numbers shows when
        // that has happened.
        QVERIFY(QTest::qWaitFor([&] { return p.CallState().dialled.size() == 2; }, kBound));
        QCOMPARE(p.CallState().dialled, (Strings{"0111", "0222"}));
        QCOMPARE(p.CallState().hangUps, 0u);
        // Two numbers but one recorded mode: the second number is dialled inside the running
        // session, which does not set the mode again.
        QCOMPARE(p.CallState().dialModes.size(), std::size_t(1));
        p.Click(*p.dlg, CCallDlg::IDC_DISCONNECT);
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == "Disconnected"; }, kBound));
    }

    void RefusedNumbersSendNothing_data()
    {
        // The refusal of '+' concerns its position: "06+12" is turned down, while "+390612" is
        // dialled in another test.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("box");
        QTest::newRow("empty") << ""
                               << "No number to call";
        QTest::newRow("letter") << "06a12"
                                << "The telephone number must not have letters";
        QTest::newRow("plus inside") << "06+12"
                                     << "The telephone number must not have letters";
        QTest::newRow("quote") << "06\"12"
                               << "The telephone number must not have letters";
    }
    void RefusedNumbersSendNothing()
    {
        QFETCH(QString, number);
        QFETCH(QString, box);
        Calls p;
        QVERIFY(p.Ready());
        const std::size_t before = p.Sent().size();
        p.Dial(number);
        QCOMPARE(p.BoxTexts(), (Strings{box.toStdString()}));
        // Not even AT+CPIN? goes out: the number is checked before the module is asked anything.
        QVERIFY(p.SentSince(before).empty());
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        QVERIFY(p.Enabled(CCallDlg::IDC_DO_CALL));
        QVERIFY(!p.dlg->Session().Running());
    }

    void UnusableSimStopsCallAndList_data()
    {
        // The SIM can be unusable in two ways: it answers AT+CPIN? with a state, or the query
        // fails with an error code. A non-zero cme selects the second, and the answer column is
        // then not used.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("cme");
        QTest::addColumn<QString>("box");
        QTest::newRow("PIN") << "SIM PIN" << 0 << "ME is waiting SIM PIN to be given";
        QTest::newRow("network PIN") << "PH-NET PIN" << 0
                                     << "ME is waiting network personalisation password to be given";
        QTest::newRow("no SIM") << "" << 10 << "SIM Not Ready";
    }
    void UnusableSimStopsCallAndList()
    {
        QFETCH(QString, answer);
        QFETCH(int, cme);
        QFETCH(QString, box);
        modemsim::AtOptions module = Module();
        // Only one of the two options is set, so a row tests either the error or the state, not a
        // mix of both.
        if (cme != 0)
            module.phone.simCme = cme;
        else
            module.phone.simAnswer = answer.toStdString();
        Calls p(module);
        QVERIFY(p.Ready());
        const std::size_t before = p.Sent().size();
        p.Dial(QStringLiteral("0612345"));
        p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
        QCOMPARE(p.BoxTexts(), (Strings{box.toStdString(), box.toStdString()}));
        // One SIM query for each of the two clicks and nothing after it: neither a dial command
        // nor a storage selection may follow a failed check.
        QCOMPARE(p.SentSince(before), (Strings{"AT+CPIN?", "AT+CPIN?"}));
        QCOMPARE(p.dlg->List()->RowCount(), 0);
    }

    void UsableSimStatesGoOn()
    {
        modemsim::AtOptions module = Module();
        // The counterpart of the test above: the SIM does not report READY here, yet this state
        // does not block reading the list.
        module.phone.simAnswer = "SIM PIN2";
        Calls p(module);
        QVERIFY(p.Ready());
        p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
        QCOMPARE(p.dlg->List()->RowCount(), 3);
        QVERIFY(p.BoxTexts().empty());
    }

    // Somebody else has the module (a call of another window, a transfer): Do call and Get list refuse at
    // once with a warning that says who, while the hold is still held, and send nothing.
    void AModuleHeldElsewhereIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("box");
        // Holder and message come from the program's own constants, so this row also checks that a
        // voice call gets its own wording instead of the general "busy with" text.
        QTest::newRow("a call of another window")
            << pemro::phone::kVoiceCallHolder << pemro::phone::kOtherCallText;
        QTest::newRow("a transfer")
            << "a file transfer"
            << "The module is busy with a file transfer: try again when it has finished";
    }
    void AModuleHeldElsewhereIsRefusedAtOnce()
    {
        QFETCH(QString, holder);
        QFETCH(QString, box);
        Calls p;
        QVERIFY(p.Ready());
        const std::size_t before = p.Sent().size();
        {
            // The hold lasts as long as this block. The boxes have to be checked inside it, to
            // prove that the refusal did not wait for the release.
            testsupport::ForeignHold hold(p.window->Port().Holds(), holder.toStdString());
            QVERIFY(hold.Held());
            p.Dial(QStringLiteral("0612345"));
            p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
            // Refused while the other still holds the module: nothing waited for it.
            QCOMPARE(p.window->Port().HeldBy(), holder.toStdString());
            QCOMPARE(p.BoxTexts(), (Strings{box.toStdString(), box.toStdString()}));
            QCOMPARE(p.BoxIcons(), (std::vector<ui::Icon>{ui::Icon::Warning, ui::Icon::Warning}));
        }
        // Taken after the hold has ended, so a command merely postponed until the release would
        // show up here too.
        QCOMPARE(p.SentSince(before), Strings{});
        QCOMPARE(p.ReportText(), std::string());
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        QVERIFY(p.Enabled(CCallDlg::IDC_DO_CALL));
        QVERIFY(!p.dlg->Session().Running());
        QVERIFY(p.ReceiveRuns());

        // Once the module is free the same click goes through.
        p.Click(*p.dlg, CCallDlg::IDC_GET_LIST);
        QCOMPARE(p.dlg->List()->RowCount(), 3);
        // Still the two boxes from the refusals: the successful read added none.
        QCOMPARE(p.BoxTexts().size(), std::size_t(2));
    }

    // A call whose window was hidden (Escape) stays up while its own tile shows the window again, and ends
    // when the SMS, phonebook or call list tile opens another window: the module hears ATH, the worker is
    // waited for, and the new window reaches the module at once.
    void OpeningAnotherFeatureWindowEndsAHiddenCall_data()
    {
        QTest::addColumn<int>("caller");
        QTest::addColumn<int>("opened");
        using Main = pemro::CVorelCordwainDlg;
        QTest::newRow("calls, then SMS") << Main::IDC_CALLS << Main::IDC_SMS;
        QTest::newRow("calls, then phonebook") << Main::IDC_CALLS << Main::IDC_PHONEBOOK;
        QTest::newRow("phonebook, then calls") << Main::IDC_PHONEBOOK << Main::IDC_CALLS;
        QTest::newRow("phonebook, then SMS") << Main::IDC_PHONEBOOK << Main::IDC_SMS;
    }
    void OpeningAnotherFeatureWindowEndsAHiddenCall()
    {
        QFETCH(int, caller);
        QFETCH(int, opened);
        using Main = pemro::CVorelCordwainDlg;
        // Control ids of whichever window places the call. The Calls and phonebook windows have
        // the same kinds of controls under ids of their own, so the test picks a set by tile.
        struct CallControls {
            int number, doCall, report, getList;
        };
        // Meant for the Calls and phonebook tiles only. Any tile other than Calls gets the
        // phonebook ids, so do not pass it the SMS tile.
        const auto controls = [](int tile) {
            return tile == Main::IDC_CALLS
                       ? CallControls{CCallDlg::IDC_NUMBER, CCallDlg::IDC_DO_CALL, CCallDlg::IDC_REPORT,
                                      CCallDlg::IDC_GET_LIST}
                       : CallControls{CPhonebookDlg::IDC_NUMBER, CPhonebookDlg::IDC_DO_CALL,
                                      CPhonebookDlg::IDC_REPORT, CPhonebookDlg::IDC_GET_LIST};
        };
        const auto slotOf = [](int tile) {
            return tile == Main::IDC_CALLS       ? pemro::FeatureSlot::Calls
                   : tile == Main::IDC_PHONEBOOK ? pemro::FeatureSlot::Phonebook
                                                 : pemro::FeatureSlot::Sms;
        };
        modemsim::AtOptions module = Module();
        // One entry, so that Get list in the phonebook window has a row to show when that window
        // is the one opened second.
        module.phone.phonebook = {{1, "0612345", 129, "Anna"}};
        Calls p(module);
        // Uses the common base class, so the same steps serve both callers. Ready() is not called
        // and p.dlg stays null, which is why CallUp() and ReportText() are not used in this test.
        auto* window = p.OpenWindow<pemro::phone::CCallWindow>(caller);
        QVERIFY(window);
        const CallControls c = controls(caller);
        p.Control<QLineEdit>(*window, c.number)->setText(QStringLiteral("0612345"));
        p.Click(*window, c.doCall);
        QVERIFY(QTest::qWaitFor(
            [&] { return PhoneProgram::Report(*window, c.report) == "OK" && p.CallState().active; }, kBound));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!window->isVisible());

        // Its own tile shows it again with the call still up.
        QTest::mouseClick(p.window->Tile(caller), Qt::LeftButton);
        QVERIFY(window->isVisible());
        QVERIFY(window->Session().Running());
        // Hiding and showing again must not have touched the call. This also makes the single
        // hang-up counted later belong to the other tile.
        QCOMPARE(p.CallState().hangUps, 0u);
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!window->isVisible());

        // The hang-up count is compared right after the click, with no wait between: the call has
        // to be over by the time the tile's handler returns.
        QTest::mouseClick(p.window->Tile(opened), Qt::LeftButton);
        // Hung up and waited for before the other window came up.
        QCOMPARE(p.CallState().hangUps, 1u);
        QVERIFY(!p.CallState().active);
        QWidget* other = p.window->FeatureWindow(slotOf(opened))->Widget();
        QVERIFY(other->isVisible());
        QVERIFY(!window->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return !window->Session().Running(); }, kBound));
        QCOMPARE(PhoneProgram::Report(*window, c.report), std::string("Disconnected"));
        // No holder left, so the window just opened can use the module instead of being refused.
        QCOMPARE(p.window->Port().HeldBy(), std::string());

        const std::size_t before = p.Sent().size();
        if (opened == Main::IDC_SMS) {
            // The SMS tile opens a property sheet, not a call window, so its first request goes
            // through the inbox page.
            auto* sheet = qobject_cast<CMfcPropSheetLS*>(other);
            QVERIFY(sheet);
            p.Click(sheet->InboxPage(), CMfcPPlistSms::IDC_GET_INBOX);
            QVERIFY(p.Sent("AT+CMGL=4"));
        } else {
            auto* list = qobject_cast<pemro::phone::CCallWindow*>(other);
            QVERIFY(list);
            p.Click(*list, controls(opened).getList);
            QVERIFY(list->List()->RowCount() > 0);
        }
        // More than one command means that the new window got beyond its first query and did real
        // work with the module.
        QVERIFY(p.SentSince(before).size() > 1);
        QCOMPARE(p.BoxTexts(), Strings{});
    }

    // The program closes while a list is read (its close interrupts every wait on the module's channels
    // for good): the read ends without a failure box, in the Calls window and in the SIM phonebook alike.
    void AListReadCutByACloseShowsNoBox_data()
    {
        QTest::addColumn<int>("tile");
        QTest::addColumn<int>("getList");
        QTest::newRow("last dialled") << pemro::CVorelCordwainDlg::IDC_CALLS << CCallDlg::IDC_GET_LIST;
        QTest::newRow("phonebook") << pemro::CVorelCordwainDlg::IDC_PHONEBOOK << CPhonebookDlg::IDC_GET_LIST;
    }
    void AListReadCutByACloseShowsNoBox()
    {
        QFETCH(int, tile);
        QFETCH(int, getList);
        modemsim::AtOptions module = Module();
        // Ignored by the last dialled row; it gives the phonebook row an entry to read.
        module.phone.phonebook = {{1, "0612345", 129, "Anna"}};
        // The entries' read waits long; the close comes while it waits.
        module.silentFor = {"AT+CPBR=1,10", "AT+CPBR=1,250"};
        Calls p(module);
        auto* window = p.OpenWindow<pemro::phone::CCallWindow>(tile);
        QVERIFY(window);
        const std::shared_ptr<CChannel> channel = p.window->Link().Channel();
        QVERIFY(channel);
        // The click below does not return until the read is over, so the interruption has to come
        // from a second thread. Keep QVERIFY and QCOMPARE out of the lines up to join(): an early
        // return would destroy a joinable std::thread, which terminates the program.
        std::thread closer([&] {
            if (testsupport::Eventually([&] { return p.Sent("AT+CPBR=1,10") || p.Sent("AT+CPBR=1,250"); }))
                channel->InterruptWaits();
        });
        p.Click(*window, getList);
        closer.join();
        // Proves that the closer saw the read start and cut it. Had the command never been sent,
        // no interruption would have happened and the checks below would mean nothing.
        QVERIFY(channel->WaitsInterrupted());
        QCOMPARE(p.BoxTexts(), Strings{});
        QCOMPARE(window->List()->RowCount(), 0);
    }

    // The watch ends after its limit, not the call: no ATH, the module let go, the window idle again.
    void TheWatchLimitLeavesTheCallUp()
    {
        Calls p;
        // Shortened before the call is placed, so that the limit is reached while the test waits
        // for it.
        pemro::phone::CallTimings().watchLimit = std::chrono::milliseconds(1500);
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0612345"));
        QVERIFY(p.CallUp());
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == "Call not watched"; }, kBound));
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
        QVERIFY(p.Shows("Call watch limit reached: the call stays up until ATH"));
        QCOMPARE(p.CallState().hangUps, 0u);
        // The two ends differ on purpose: the window is idle and the module released, while the
        // call itself goes on.
        QVERIFY(p.CallState().active);
        QCOMPARE(p.window->Port().HeldBy(), std::string());
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        QVERIFY(p.Enabled(CCallDlg::IDC_DO_CALL));
        QVERIFY(p.ReceiveRuns());
        QVERIFY(p.BoxTexts().empty());
    }

    void MainWindowDisconnectEndsTheCallFirst()
    {
        Calls p;
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0612345"));
        QVERIFY(p.CallUp());
        // This is the main window's Disconnect, which closes the port; the Calls window has a
        // button of the same name that only hangs up.
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !p.window->Port().Connected(); }, kBound));
        // The module heard the hang-up before the port closed.
        QCOMPARE(p.CallState().hangUps, 1u);
        QVERIFY(!p.CallState().active);
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
        QVERIFY(!p.Enabled(CCallDlg::IDC_DISCONNECT));
        // With the port closed, reading the list is not on offer either, unlike after an ordinary
        // hang-up.
        QVERIFY(!p.Enabled(CCallDlg::IDC_GET_LIST));
    }

    // Whatever way a call ended, Disconnect closes the port: the next Connect opens it again.
    void DisconnectAfterACallClosesThePort_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("far end hangs up") << "far end";
        QTest::newRow("hung up here") << "disconnect";
        QTest::newRow("still up at Disconnect") << "none";
    }
    void DisconnectAfterACallClosesThePort()
    {
        QFETCH(QString, end);
        modemsim::AtOptions module = Module();
        if (end == "far end")
            module.calls.hangUpAfterMs = 300;
        Calls p(module);
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0612345"));
        // NO CARRIER counts too: in the far end row the call lasts only 300 ms, so OK may already
        // have been replaced when the report is read.
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == "OK" || p.ReportText() == "NO CARRIER"; },
                                kBound));
        if (end == "disconnect")
            p.Click(*p.dlg, CCallDlg::IDC_DISCONNECT);
        // Skipped for "none", where the call has to be still running when the main window's
        // Disconnect is clicked.
        if (end != "none")
            QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !p.window->Port().Connected(); }, kBound));
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));

        // Connecting again on the same port is the real proof that it was closed: the port has to
        // open without a message box and the receive thread has to answer.
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_CONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return p.window->Port().Connected(); }, kBound));
        QCOMPARE(p.BoxTexts(), Strings{});
        QVERIFY(p.ReceiveRuns());
    }

    // The same rule as for a hidden call, but with the window still in view: the phonebook tile
    // both ends the call and puts the Calls window away.
    void OpeningAnotherWindowEndsTheCall()
    {
        Calls p;
        QVERIFY(p.Ready());
        p.Dial(QStringLiteral("0612345"));
        QVERIFY(p.CallUp());
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_PHONEBOOK), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running(); }, kBound));
        QCOMPARE(p.CallState().hangUps, 1u);
        QVERIFY(!p.dlg->isVisible());
    }
};

// Supplies the program's main for this class. The class is declared in a .cpp file with Q_OBJECT,
// so its moc output has to be included here, after the definition.
TESTSUPPORT_QT_MAIN(CallsTest)
#include "calls_guitest.moc"
