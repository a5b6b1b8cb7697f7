// The consumption window's Actions tab on its own, over the real main window connected to the module
// simulator: the entries read from the module, shown per tab, edited and saved as a user does.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QtTest>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "pemro/network/consumeactions.h"
#include "pemro/network/windows/actiontab.h"
#include "pemro/network/windows/consumedlg.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"

using pemro::network::CTamblinSingleAction;
using pemro::network::CTamblinTabAction;
using Strings = std::vector<std::string>;

namespace actiontab_test {

constexpr int kCom = 88;

// The module's five entries, picked so that the tabs differ: two service blocks, an SMS alert, a
// TCP alert and a command that is none of these. The first number of an entry is its enabled flag.
// The expectations in the tests below are derived from these values, so a change here has to be
// followed there.
modemsim::AtOptions ConsumeModule()
{
    modemsim::AtOptions options;
    options.pace = false;
    auto& e = options.events;
    // The first number is the service and the second is 1 for block, 0 for unblock: 1,1 shows as
    // "Block Service" with "SMS Sending", and 3,1 in the next entry as "Block Service" with "SMS
    // All".
    e.consume[0] = {1, 0, "AT#BLOCKCONSUME=1,1"};
    e.consume[1] = {1, 0, "AT#BLOCKCONSUME=3,1"};
    e.consume[2] = {0, 0, "AT+CMGF=1;#CMGS=+39123,\"limit reached\""};
    // The command carries the alert's text but not its address; that comes from the module's IP
    // settings, set below.
    e.consume[3] = {1, 0, "AT#SGACT=1,1;#SSENDLINE=\"tcp alert\""};
    e.consume[4] = {0, 0, "AT+CFUN=1"};
    e.ipAddress = "10.0.0.7";
    e.port = 5000;
    return options;
}

// The consumption window as the tab sees it, on the real main window.
struct FakeConsumeWindow final : pemro::network::IConsumeWindow {
    // Keeps a reference, so the main window has to outlive this object.
    explicit FakeConsumeWindow(pemro::IMainWindowHost& host) : host(host) {}
    pemro::IMainWindowHost& Host() override { return host; }
    QWidget* WindowWidget() override { return &owner; }
    int SupportResult() const override { return 1; }
    int IpSettingsSupported() const override { return 1; }
    int RecordsLoaded() const override { return loaded; }
    void SetRecordsLoaded(int value) override { loaded = value; }

    pemro::IMainWindowHost& host;
    // The parent widget the tab is created in; Ready sizes and shows it.
    QWidget owner;
    // Starts as loaded, so tab clicks change the page unless a test sets it to 0.
    int loaded = 1;
};

// Sets just the factory of the consumption window. Tests that use ReadyInConsumeWindow pass this
// to Program, so that the tile has a window to open.
pemro::FeatureFactories ConsumeFeature()
{
    pemro::FeatureFactories features;
    features.consume = &pemro::network::MakeConsumeWindow;
    return features;
}

// A running terminal program plus one Actions tab, reached in one of two ways. Ready puts the tab
// into the fake window and sets consume and handle; ReadyInConsumeWindow opens the real one and
// sets consumeWindow. Both set tab, so the page helpers work after either, but Read needs consume
// and handle and therefore Ready. Until one of the two has returned true, tab may be null.
struct Program : testsupport::TerminalProgram {
    explicit Program(modemsim::AtOptions module = ConsumeModule(), pemro::FeatureFactories features = {})
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          std::move(module), kCom, {}, std::move(features))
    {
    }

    // Connected, the consumption window opened by its tile and its Actions tab clicked (which reads the
    // module's whole configuration); the tab is the window's own.
    bool ReadyInConsumeWindow()
    {
        if (!Open())
            return false;
        pemro::network::CTamblinDlg* dlg = nullptr;
        // Tries for about 2.5 s, 50 times 50 ms, clicking the tile again each time, since the
        // window need not be there after the first click.
        for (int attempt = 0; attempt < 50 && dlg == nullptr; ++attempt) {
            QTest::mouseClick(window->Tile(pemro::CVorelCordwainDlg::IDC_CONSUME), Qt::LeftButton);
            dlg = dynamic_cast<pemro::network::CTamblinDlg*>(
                window->FeatureWindow(pemro::FeatureSlot::Consume));
            // A window that exists but is not visible could not take the clicks that follow, so it
            // counts as not open yet.
            if (dlg != nullptr && !dlg->isVisible())
                dlg = nullptr;
            if (dlg == nullptr)
                QTest::qWait(50);
        }
        if (dlg == nullptr)
            return false;
        consumeWindow = dlg;
        tab = dlg->findChild<CTamblinTabAction*>();
        if (tab == nullptr)
            return false;
        ClickActionsTab();
        // The Actions tab is the third, index 2; any other index means that the click did not
        // switch to it.
        return consumeWindow->Tabs()->currentIndex() == 2;
    }
    void ClickActionsTab() const
    {
        QTabBar* bar = consumeWindow->Tabs()->tabBar();
        // A real click rather than setting the index, because clicking the tab that is already
        // current must have an effect too.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
        // Lets pending events run before the caller looks at the result.
        QTest::qWait(0);
    }

    // Connected, with the tab shown in the consumption window's place.
    bool Ready()
    {
        if (!Open())
            return false;
        consume = std::make_unique<FakeConsumeWindow>(*window);
        handle = pemro::network::MakeActionsTab(*consume, &consume->owner);
        tab = static_cast<CTamblinTabAction*>(handle->Widget());
        // The owner takes the tab's size, so that no control lies outside the window when it is
        // clicked.
        consume->owner.resize(tab->size());
        consume->owner.show();
        return QTest::qWaitForWindowExposed(&consume->owner);
    }

    // The status read's part that fills the tab: the actions, then the module's alert address.
    bool Read()
    {
        // The hold is a local, so it lasts through both reads and is gone when Read returns,
        // before a test presses Save.
        const pemro::ModulePort::HoldAttempt hold = window->Port().TryHold("the test");
        const auto channel = hold.hold.Channel();
        if (!channel)
            return false;
        pemro::network::ConsumeActions actions;
        pemro::network::ConsumeIpSettings ip;
        const auto echo = [this](const std::string& text) { window->TerminalOutput().AppendOutput(text); };
        // Both reads must return 1. If the first fails the second is not sent, and in either case
        // the tab keeps the records it had.
        if (pemro::network::ReadEvMoni(*channel, platform::DefaultClock(), actions, echo) != 1 ||
            pemro::network::ReadIpConsumeCfg(*channel, platform::DefaultClock(), ip, echo) != 1)
            return false;
        consume->SetRecordsLoaded(1);
        handle->SetActions(pemro::network::ActionsForTab(actions, ip));
        return true;
    }

    // Finds a control by its object name, which is its id in decimal. The result is null if no
    // control of type T has that name, and the helpers below use it unchecked.
    template <typename T> T* Control(int id) const { return tab->Page().findChild<T*>(QString::number(id)); }
    QRadioButton* Radio(int id) const { return Control<QRadioButton>(id); }
    void ClickTab(int index) const
    {
        QTest::mouseClick(&tab->Tabs(), Qt::LeftButton, {}, tab->Tabs().tabRect(index).center());
        QTest::qWait(0);
    }
    void Click(QAbstractButton* button) const
    {
        // Clicks 8 pixels from the left edge, because a radio button reacts on its mark and label
        // only, and the middle of a wide one may be empty space.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    void TypeInto(QWidget* edit, const QString& text) const
    {
        // Clears the field first, so the text replaces what was there; an empty text just leaves
        // the field empty.
        if (auto* line = qobject_cast<QLineEdit*>(edit))
            line->clear();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(edit))
            plain->clear();
        QTest::keyClicks(edit, text);
    }
    // The kind radios set, by their texts.
    QStringList KindsSet() const
    {
        // A list rather than one value, so that no kind set, or two at once, shows up in a
        // comparison. The order is fixed: block, unblock, SMS, TCP.
        QStringList set;
        for (int id : {CTamblinSingleAction::IDC_BLOCK, CTamblinSingleAction::IDC_UNBLOCK,
                       CTamblinSingleAction::IDC_SMS, CTamblinSingleAction::IDC_TCP})
            if (Radio(id)->isChecked())
                set << Radio(id)->text();
        return set;
    }
    QString Service() const { return Control<QComboBox>(CTamblinSingleAction::IDC_SERVICE)->currentText(); }
    QString Tel() const { return Control<QLineEdit>(CTamblinSingleAction::IDC_TEL)->text(); }
    QString Text() const { return Control<QPlainTextEdit>(CTamblinSingleAction::IDC_TEXT)->toPlainText(); }
    QString Ip() const { return Control<QLineEdit>(CTamblinSingleAction::IDC_IP)->text(); }
    QString Port() const { return Control<QLineEdit>(CTamblinSingleAction::IDC_PORT)->text(); }
    // Enabled and not enabled are two radios, and these two helpers ask them separately; neither
    // is derived from the other.
    bool Enabled() const { return Radio(CTamblinSingleAction::IDC_ENABLED)->isChecked(); }
    bool NotEnabled() const { return Radio(CTamblinSingleAction::IDC_NOT_ENABLED)->isChecked(); }
    // The text of a message box as the program records it, with the application's name in front.
    std::string Box(const char* text) const
    {
        return QCoreApplication::applicationName().toStdString() + ": " + text;
    }
    // The simulator's own state, so a test sees what reached the module and not what the tab
    // believes it wrote.
    modemsim::EventRecord Events() const { return port.sim.Module().Events().Record(); }

    pemro::network::CTamblinDlg* consumeWindow = nullptr;
    std::unique_ptr<FakeConsumeWindow> consume;
    // Declared after consume, so it is destroyed first, while the window the tab was made on still
    // exists.
    std::unique_ptr<pemro::network::IConsumeActionsTab> handle;
    // Not owned: it points into the widget tree of whichever window holds the tab.
    CTamblinTabAction* tab = nullptr;
};

} // namespace actiontab_test

using actiontab_test::Program;

// Drives the tab with clicks and keys and compares the page, the commands sent, the message boxes
// and the simulator's state. Each slot builds its own Program, so no records or boxes carry over
// between tests. QVERIFY and QCOMPARE leave the slot on failure, which is why the set-up helpers
// return a bool: a failed set-up ends the test before a null tab is used.
class ActionTabTest : public QObject {
    Q_OBJECT
private slots:
    // Before a read the page shows a new record; after it each tab shows its entry as the module keeps it.
    void ReadShowsEachEntryOnItsTab()
    {
        Program p;
        QVERIFY(p.Ready());
        QCOMPARE(p.tab->Tabs().count(), 5);
        // Tab indexes count from 0 and the captions from 1, so index 4 is "Action 5" and the
        // module's CONSUME5.
        QCOMPARE(p.tab->Tabs().tabText(4), QStringLiteral("Action 5"));
        QVERIFY(p.NotEnabled());
        QVERIFY(p.KindsSet().isEmpty());
        // Seven services, numbered from 1 in the commands: "SMS Sending" is 1, "SMS All" is 3 and
        // the last, "IP Data", is 7.
        QCOMPARE(p.Control<QComboBox>(CTamblinSingleAction::IDC_SERVICE)->count(), 7);

        QVERIFY(p.Read());
        QCOMPARE(p.tab->Tabs().currentIndex(), 0);
        QCOMPARE(p.KindsSet(), QStringList{"Block Service"});
        QCOMPARE(p.Service(), QStringLiteral("SMS Sending"));

        p.ClickTab(1);
        QCOMPARE(p.tab->CurrentIndex(), 1);
        QVERIFY(p.Enabled());
        QCOMPARE(p.KindsSet(), QStringList{"Block Service"});
        QCOMPARE(p.Service(), QStringLiteral("SMS All"));

        p.ClickTab(2);
        QVERIFY(p.NotEnabled());
        QCOMPARE(p.KindsSet(), QStringList{"Alert via SMS"});
        QCOMPARE(p.Tel(), QStringLiteral("+39123"));
        QCOMPARE(p.Text(), QStringLiteral("limit reached"));
        // An SMS alert has no service, so the choice left by the tab before must be blanked.
        QCOMPARE(p.Service(), QString());

        p.ClickTab(3);
        QCOMPARE(p.KindsSet(), QStringList{"Alert via TCP"});
        QCOMPARE(p.Text(), QStringLiteral("tcp alert"));
        QCOMPARE(p.Ip(), QStringLiteral("10.0.0.7"));
        QCOMPARE(p.Port(), QStringLiteral("5000"));
        // The number shown on the SMS tab must not linger on the TCP one.
        QCOMPARE(p.Tel(), QString());

        // A command that is none of the three: no kind set.
        p.ClickTab(4);
        QVERIFY(p.KindsSet().isEmpty());
        QVERIFY(p.NotEnabled());

        // A click on the active tab shows its record again, dropping what was typed.
        p.TypeInto(p.Control<QLineEdit>(CTamblinSingleAction::IDC_TEL), "999");
        p.ClickTab(4);
        QCOMPARE(p.Tel(), QString());

        // The window's Actions tab becoming active goes back to action 1.
        p.handle->ShowFirstAction();
        QCOMPARE(p.tab->Tabs().currentIndex(), 0);
        QCOMPARE(p.Service(), QStringLiteral("SMS Sending"));

        // While the window holds no records the tabs leave the page alone.
        p.consume->SetRecordsLoaded(0);
        p.ClickTab(2);
        // The entry of the clicked tab is an SMS alert; the page still showing a block proves that
        // it was not refilled.
        QCOMPARE(p.KindsSet(), QStringList{"Block Service"});
    }

    // Save writes the entry of the record shown and enables the monitor; the tab keeps what was written.
    void SaveWritesTheEntryShown()
    {
        Program p;
        QVERIFY(p.Ready());
        QVERIFY(p.Read());
        p.ClickTab(4);
        p.Click(p.Radio(CTamblinSingleAction::IDC_ENABLED));
        p.Click(p.Radio(CTamblinSingleAction::IDC_UNBLOCK));
        auto* service = p.Control<QComboBox>(CTamblinSingleAction::IDC_SERVICE);
        service->setFocus();
        // The End key moves to the last of the seven services, so 7 is expected in the command
        // below.
        QTest::keyClick(service, Qt::Key_End);
        QCOMPARE(p.Service(), QStringLiteral("IP Data"));
        // Remembers how many commands were sent so far, so that the read's own are left out of the
        // comparison.
        const std::size_t before = p.Sent().size();
        p.Click(p.Control<QPushButton>(CTamblinSingleAction::IDC_SAVE));

        // Service 7 with 0 for unblock gives 7,0. The entry goes first and the monitor is enabled
        // after it.
        QCOMPARE(p.SentSince(before),
                 (Strings{"AT#EVMONI=\"CONSUME5\",1,0,\"AT#BLOCKCONSUME=7,0\"", "AT#ENAEVMONI=1"}));
        QCOMPARE(p.boxes, Strings{});
        const modemsim::EventRecord events = p.Events();
        QCOMPARE(events.consume[4], (modemsim::EventEntry{1, 0, "AT#BLOCKCONSUME=7,0"}));
        QCOMPARE(events.monitorEnabled, 1);
        // The button must be usable again once the write is over.
        QVERIFY(p.Control<QPushButton>(CTamblinSingleAction::IDC_SAVE)->isEnabled());
        const pemro::network::ConsumeAction& stored = p.tab->Actions()[4];
        QCOMPARE(stored.kind, 1);
        QCOMPARE(stored.service, 7);
        QCOMPARE(stored.block, 0);
        QCOMPARE(stored.enabled, 1);
        // The module's answers reach the terminal.
        QVERIFY(QTest::qWaitFor([&] { return p.Shown().contains("AT#ENAEVMONI=1"); }));

        // Another tab and back: the stored record is shown.
        p.ClickTab(0);
        p.ClickTab(4);
        QCOMPARE(p.KindsSet(), QStringList{"Unblock Service"});
        QCOMPARE(p.Service(), QStringLiteral("IP Data"));

        // The tab dialog's hidden Save does the same.
        p.ClickTab(1);
        // Just the enabled flag changes, so the entry must go from 1 to 0 with its command 3,1
        // kept.
        p.Click(p.Radio(CTamblinSingleAction::IDC_NOT_ENABLED));
        auto* hidden = p.tab->findChild<QPushButton*>(QString::number(CTamblinTabAction::IDC_HIDDEN_SAVE));
        QVERIFY(hidden && !hidden->isVisible());
        // A hidden button cannot be clicked with the mouse. click() does nothing on a disabled
        // button, so the check below that it is enabled matters for the next save.
        hidden->click();
        QCOMPARE(p.Events().consume[1], (modemsim::EventEntry{0, 0, "AT#BLOCKCONSUME=3,1"}));
        QVERIFY(hidden->isEnabled());
        QCOMPARE(p.tab->Actions()[1].enabled, 0);

        // A new read returns what was written.
        QVERIFY(p.Read());
        p.ClickTab(4);
        QVERIFY(p.Enabled());
        QCOMPARE(p.KindsSet(), QStringList{"Unblock Service"});
    }

    // What cannot be written safely or completely is refused before anything reaches the module.
    void RefusedFormsSendNothing()
    {
        Program p;
        QVERIFY(p.Ready());
        QVERIFY(p.Read());
        // One refused form per row. A null field is left as the record filled it, while an empty
        // string clears it. A null box stands for the IP address message, which is spelled out in
        // the loop.
        const struct {
            int tab;
            int kind; // the radio to set; 0: leave none set
            const char* tel;
            const char* text;
            const char* ip;
            const char* box;
        } cases[] = {
            {2, CTamblinSingleAction::IDC_SMS, "", "x", nullptr, "Error zero length for tel nbr"},
            {2, CTamblinSingleAction::IDC_SMS, "+39+1", "x", nullptr,
             "The telephone number must not have letters"},
            {2, CTamblinSingleAction::IDC_SMS, "A123", "x", nullptr,
             "The telephone number must not have letters"},
            {2, CTamblinSingleAction::IDC_SMS, "123", "", nullptr, "No text for the SMS"},
            {2, CTamblinSingleAction::IDC_SMS, "123", "say \"hi\"", nullptr,
             "The alerting text must not contain quotes, backslashes, line ends or Ctrl-Z"},
            {3, CTamblinSingleAction::IDC_TCP, nullptr, "a\\22;AT+CFUN=4", nullptr,
             "The alerting text must not contain quotes, backslashes, line ends or Ctrl-Z"},
            // The address is not written when the text is missing.
            {3, CTamblinSingleAction::IDC_TCP, nullptr, "", nullptr, "No text for the TCP"},
            {3, CTamblinSingleAction::IDC_TCP, nullptr, "x", "10.0.0", nullptr},
            {0, CTamblinSingleAction::IDC_BLOCK, nullptr, nullptr, nullptr, "Error blockconsume"},
            {4, 0, nullptr, nullptr, nullptr, "Error evmoni"},
        };
        // The rows share one program. The tab click at the start shows the stored record again and
        // drops what the row before typed, so a row does not depend on the one before it, as long
        // as no save gets through.
        for (const auto& c : cases) {
            p.ClickTab(c.tab);
            if (c.kind != 0)
                p.Click(p.Radio(c.kind));
            // The record read has a service chosen, so the choice must be taken away to reach this
            // error.
            if (c.kind == CTamblinSingleAction::IDC_BLOCK)
                p.Control<QComboBox>(CTamblinSingleAction::IDC_SERVICE)->setCurrentIndex(-1);
            if (c.tel)
                p.TypeInto(p.Control<QLineEdit>(CTamblinSingleAction::IDC_TEL), c.tel);
            if (c.text)
                p.TypeInto(p.Control<QPlainTextEdit>(CTamblinSingleAction::IDC_TEXT), c.text);
            if (c.ip)
                p.TypeInto(p.Control<QLineEdit>(CTamblinSingleAction::IDC_IP), c.ip);
            // Boxes add up over the rows; without this the comparison would include those of
            // earlier rows.
            p.boxes.clear();
            const std::size_t before = p.Sent().size();
            // A copy taken before the save, to show afterwards that the refused form did not
            // change the tab's records.
            const pemro::network::ConsumeActions records = p.tab->Actions();
            p.Click(p.Control<QPushButton>(CTamblinSingleAction::IDC_SAVE));
            // Two boxes are due, in this order: the reason, then the general failure of the write.
            const Strings expected = c.box
                                         ? Strings{p.Box(c.box), p.Box("Error EVMONI")}
                                         : Strings{p.Box("The IP address must be four numbers from 0 to 255 "
                                                         "separated by dots"),
                                                   p.Box("Error EVMONI")};
            QCOMPARE(p.boxes, expected);
            QCOMPARE(p.SentSince(before), Strings{});
            QVERIFY(p.tab->Actions() == records);
        }
        // The TCP rows must not have changed the address in the module either.
        QCOMPARE(p.Events().ipAddress, std::string("10.0.0.7"));
    }

    // A module that refuses a step or is gone: "Error EVMONI", and the tab's record stays as read.
    void FailedWriteKeepsTheRecord()
    {
        modemsim::AtOptions module = actiontab_test::ConsumeModule();
        // The simulator refuses the command that enables the monitor, so the save fails at its
        // second step, after the entry was sent.
        module.events.refuseEnable = true;
        Program p(module);
        QVERIFY(p.Ready());
        QVERIFY(p.Read());
        p.ClickTab(1);
        p.Click(p.Radio(CTamblinSingleAction::IDC_UNBLOCK));
        const std::size_t before = p.Sent().size();
        p.Click(p.Control<QPushButton>(CTamblinSingleAction::IDC_SAVE));
        QCOMPARE(p.SentSince(before),
                 (Strings{"AT#EVMONI=\"CONSUME2\",1,0,\"AT#BLOCKCONSUME=3,0\"", "AT#ENAEVMONI=1"}));
        QCOMPARE(p.boxes, Strings{p.Box("Error EVMONI")});
        // The page has "Unblock" chosen, but the tab's record must still say block, as it was
        // read.
        QCOMPARE(p.tab->Actions()[1].block, 1);

        // Without a module the write is refused at once.
        p.boxes.clear();
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        // The save must not start while the port still counts as connected, or it would not test
        // the case without a module.
        QVERIFY(QTest::qWaitFor([&] { return !p.window->Port().Connected(); }));
        p.Click(p.Control<QPushButton>(CTamblinSingleAction::IDC_SAVE));
        QCOMPARE(p.boxes, Strings{p.Box("Error EVMONI")});
    }

    // The TCP alert's controls follow the window's IP-settings support flag.
    void TcpControlsFollowTheSupportFlag()
    {
        Program p;
        QVERIFY(p.Ready());
        // A radio and two line edits; the lookups below use QWidget, the base they share.
        const int ids[] = {CTamblinSingleAction::IDC_TCP, CTamblinSingleAction::IDC_IP,
                           CTamblinSingleAction::IDC_PORT};
        for (int id : ids)
            QVERIFY(p.tab->Page().findChild<QWidget*>(QString::number(id))->isEnabled());
        p.handle->SetTcpControls(false);
        for (int id : ids)
            QVERIFY(!p.tab->Page().findChild<QWidget*>(QString::number(id))->isEnabled());
        // The SMS alert does not need the IP settings, so it stays available.
        QVERIFY(p.Radio(CTamblinSingleAction::IDC_SMS)->isEnabled());
        p.handle->SetTcpControls(true);
        for (int id : ids)
            QVERIFY(p.tab->Page().findChild<QWidget*>(QString::number(id))->isEnabled());
    }

    // In the consumption window: its status read fills the tab, a save writes the entry, and a click on
    // the Actions tab reads everything again and goes back to action 1.
    void InTheConsumeWindow()
    {
        Program p(actiontab_test::ConsumeModule(), actiontab_test::ConsumeFeature());
        QVERIFY(p.ReadyInConsumeWindow());
        // No Read call is needed here: clicking the Actions tab made the window read the module
        // and fill the page.
        QCOMPARE(p.KindsSet(), QStringList{"Block Service"});
        QCOMPARE(p.Service(), QStringLiteral("SMS Sending"));
        p.ClickTab(3);
        QCOMPARE(p.Ip(), QStringLiteral("10.0.0.7"));
        QVERIFY(p.Radio(CTamblinSingleAction::IDC_TCP)->isEnabled());

        p.ClickTab(1);
        p.Click(p.Radio(CTamblinSingleAction::IDC_UNBLOCK));
        p.Click(p.Control<QPushButton>(CTamblinSingleAction::IDC_SAVE));
        QCOMPARE(p.boxes, Strings{});
        QCOMPARE(p.Events().consume[1], (modemsim::EventEntry{1, 0, "AT#BLOCKCONSUME=3,0"}));

        const std::size_t before = p.Sent().size();
        p.ClickActionsTab();
        // The Actions tab was already current, and the click must still send the four queries in
        // this order.
        QCOMPARE(p.SentSince(before),
                 (Strings{"AT#ENACONSUME?", "AT#CONSUMECFG?", "AT#EVMONI?", "AT#IPCONSUMECFG?"}));
        // Action 2 was open before the click, so index 0 shows that the tab really went back.
        QCOMPARE(p.tab->Tabs().currentIndex(), 0);
        p.ClickTab(1);
        // The entry saved above as 3,0 comes back from the module as unblock with the same
        // service.
        QCOMPARE(p.KindsSet(), QStringList{"Unblock Service"});
        QCOMPARE(p.Service(), QStringLiteral("SMS All"));
    }

    // A module without the IP settings: the TCP alert cannot be chosen, its address and port not edited.
    void NoIpSettingsNoTcpAlert()
    {
        modemsim::AtOptions module = actiontab_test::ConsumeModule();
        // The simulator answers this command with an error, which is how the window learns that
        // the settings are missing.
        module.errorFor = {"AT#IPCONSUMECFG"};
        Program p(module, actiontab_test::ConsumeFeature());
        QVERIFY(p.ReadyInConsumeWindow());
        p.ClickTab(3);
        // The entry is still shown for what it is, although its radio can no longer be chosen.
        QCOMPARE(p.KindsSet(), QStringList{"Alert via TCP"});
        for (int id :
             {CTamblinSingleAction::IDC_TCP, CTamblinSingleAction::IDC_IP, CTamblinSingleAction::IDC_PORT})
            QVERIFY(!p.tab->Page().findChild<QWidget*>(QString::number(id))->isEnabled());
        QVERIFY(p.Radio(CTamblinSingleAction::IDC_SMS)->isEnabled());
        // Missing support is no error for the user: no message box may appear.
        QCOMPARE(p.boxes, Strings{});
    }
};

// The test class has Q_OBJECT in a .cpp, so the code moc generates for it must be included after
// the class, or the program does not link.
TESTSUPPORT_QT_MAIN(ActionTabTest)
#include "actiontab_guitest.moc"
