/*
 * Tests the connection properties window: how opening it fills the pages from the settings record,
 * and how its controls, OK, Cancel, Connect and Disconnect act on that record and on the main
 * window. A fake host holds the record, the port and the recorders, and a fixture creates the
 * window on it with a fixed port list. Tests change the host first and then open the window,
 * because opening reads the saved values and may correct them. Connect and Disconnect do their
 * work later from a timer, so their effects are awaited and not read straight after the click.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hoz/support/variant.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "support/linkrecorders.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/textfit.h"

namespace fs = std::filesystem;
using namespace pemro;
using testsupport::RecordingNotice;
using Box = RecordingNotice::Box;

namespace {

// The main window as the properties window reaches it, with a real module link that stays unconnected.
class FakeHost final : public IMainWindowHost {
public:
    // The link is made in the body, when the members it is handed all exist. It is also declared
    // after them, so it is destroyed before them.
    FakeHost()
    {
        link = std::make_unique<CModuleLink>(CModuleLink::Parts{
            .settings = settings,
            .view = view,
            .notice = notice,
            .terminal = terminal,
            .ftdi = *ftdi,
            .port = port,
        });
    }
    QWidget* MainWidget() override { return &main; }
    SettingsRecord& Settings() override { return settings; }
    INotice& Notice() override { return notice; }
    ModulePort& Port() override { return port; }
    // Only notes the request; the widget is ignored and nothing is docked.
    void DockFeatureWindow(QWidget*, FeatureSlot slot, DockTrigger trigger) override
    {
        docks.emplace_back(slot, trigger);
    }
    void FeatureWindowClosed(FeatureSlot slot) override { closed.push_back(slot); }
    bool KeepTerminal() const override { return false; }
    void SetKeepTerminal(bool) override {}
    const std::string& ServerPort() const override { return serverPort; }
    void ShowPortPane(const std::string& port) override { portPanes.push_back(port); }
    void ShowSpeedPane(const std::string& speed) override { speedPanes.push_back(speed); }
    void OnShowTerminal() override { ++terminalShown; }
    void OpenConnectionProperties() override {}
    // The call is counted before onConnect runs, so the callback already sees the new count.
    // Without a callback the connection succeeds.
    ConnectResult Connect() override
    {
        ++connects;
        return onConnect ? onConnect() : ConnectResult{ConnectOutcome::Connected};
    }
    // Reports success without touching the port, so only the count tells that it was called.
    DisconnectOutcome Disconnect() override
    {
        ++disconnects;
        return DisconnectOutcome::Disconnected;
    }
    void ReflashModule() override {}
    void CloseProgram() override {}
    ITerminalOutput& TerminalOutput() override { return terminal; }
    PreferredStorages& SavedStorages() override { return storages; }

    QWidget main;
    PreferredStorages storages;
    SettingsRecord settings;
    testsupport::RecordingView view;
    RecordingNotice notice;
    testsupport::RecordingTerminal terminal;
    // Shared, because the link gets a reference to it and the window's port sources a share of it.
    // A test that changes nodes or countStatus changes what both of them see.
    std::shared_ptr<testsupport::FakeFtdi> ftdi = std::make_shared<testsupport::FakeFtdi>();
    ModulePort port;
    std::unique_ptr<CModuleLink> link;
    // Set it before opening the window; the opening test expects it in the first server port
    // field.
    std::string serverPort;
    std::vector<std::pair<FeatureSlot, DockTrigger>> docks;
    std::vector<FeatureSlot> closed;
    std::vector<std::string> portPanes;
    std::vector<std::string> speedPanes;
    int terminalShown = 0;
    int connects = 0;
    int disconnects = 0;
    // Decides the outcome of Connect and may look at the host or the window at that moment; left
    // empty, it means Connected.
    std::function<ConnectResult()> onConnect;
};

// Controls carry their number as object name. A missing one, or one of another type, ends the
// whole test program through qFatal, so callers may use the result without a null check.
template <typename T> T* Child(QWidget& window, int id)
{
    T* child = window.findChild<T*>(QString::number(id));
    if (!child)
        qFatal("no control %d", id);
    return child;
}

// The user picks an item of a drop-down list.
void Choose(QComboBox* list, const QString& text)
{
    const int index = list->findText(text);
    // A failure here returns from this helper only; the calling test is marked as failed but runs
    // on.
    QVERIFY2(index >= 0, qPrintable(text));
    list->setCurrentIndex(index);
    // Qt sends activated for a user's choice but not for setCurrentIndex, so it is sent by hand.
    // It also goes out when the item was already the current one, where setCurrentIndex alone
    // would signal nothing.
    emit list->activated(index);
}

QStringList ItemsOf(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

} // namespace

// The connection properties window against a stand-in main window: pages, settings, Connect and Disconnect.
class SettingsDlgTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Declared before dlg, so the window is destroyed while the host it was given still
        // exists.
        FakeHost host;
        // COM1 is also the beginning of COM10 and COM12, so a port matched by its first letters
        // alone would be the wrong one.
        hoz::PortList ports = {
            {"COM1", "Serial One"}, {"COM10", "USB Serial Port"}, {"COM12", "Vorel USB Modem"}};
        std::unique_ptr<CSettingsDlg> dlg;

        // Creates the window on the first call and reuses it afterwards, so Open(false) stands for
        // showing an existing window again. Saved values, ports and FTDI devices have to be set
        // before the call that is to see them.
        CSettingsDlg& Open(bool justCreated = true)
        {
            if (!dlg) {
                PortSources sources;
                // Each call copies the current list, so a test can replace ports and the window
                // gets the new ones the next time it asks. Both sources give the same list, so
                // these tests do not tell which of them was used.
                sources.all = [this] { return ports; };
                sources.withoutModems = [this] { return ports; };
                sources.ftdi = host.ftdi;
                dlg = std::make_unique<CSettingsDlg>(host, std::move(sources));
            }
            dlg->PrepareForOpening(justCreated);
            dlg->show();
            return *dlg;
        }
        // Valid only after Open, since dlg is null until then.
        template <typename T> T* Control(int id) { return Child<T>(*dlg, id); }
    };

private slots:
    // Qt Test calls init before each test function, so a variant set elsewhere cannot carry over
    // into the next test.
    void init() { hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro); }

    void OpeningSelectsTheSavedPortAndSpeedAndFillsThePages()
    {
        Fixture f;
        // Lower case, while the list holds "COM10": the saved name has to be found regardless of
        // case.
        f.host.settings.ComPort = "com10";
        f.host.settings.ComSpeed = "921600";
        f.host.settings.ComParity = 2;
        f.host.settings.ComFlowControl = 2;
        f.host.settings.AutoEnterAPN = 1;
        f.host.settings.CGDCONT_ip_apn = "internet";
        f.host.settings.CPIN_pin = "1234";
        f.host.settings.TimerSeq = 17;
        f.host.serverPort = "6000";
        CSettingsDlg& dlg = f.Open();

        QCOMPARE(dlg.windowTitle(), QStringLiteral("Settings"));
        // An entry is the port name, " --" and the description; the FTDI entry is added by the
        // window and is not in the fixture's list.
        QCOMPARE(ItemsOf(f.Control<QComboBox>(settingsid::PortList)),
                 (QStringList{"COM1 --Serial One", "COM10 --USB Serial Port", "COM12 --Vorel USB Modem",
                              "FTDI(SPI)"}));
        QCOMPARE(f.Control<QComboBox>(settingsid::PortList)->currentText(),
                 QStringLiteral("COM10 --USB Serial Port"));
        QCOMPARE(f.Control<QLabel>(settingsid::PortDescription)->text(), QStringLiteral("USB Serial Port"));
        QCOMPARE(f.Control<QComboBox>(settingsid::SpeedList)->currentText(), QStringLiteral("921600"));
        QVERIFY(f.Control<QAbstractButton>(1163)->isChecked()); // parity 2: "Odd"
        QVERIFY(f.Control<QAbstractButton>(1181)->isChecked()); // hardware handshaking
        QVERIFY(f.Control<QAbstractButton>(1175)->isChecked());
        QCOMPARE(f.Control<QLineEdit>(settingsid::Apn)->text(), QStringLiteral("internet"));
        // The PIN must not be readable on the screen.
        QCOMPARE(f.Control<QLineEdit>(settingsid::Pin)->echoMode(), QLineEdit::Password);
        QCOMPARE(f.Control<QLineEdit>(settingsid::TimerEditBox)->text(), QStringLiteral("17"));
        QCOMPARE(f.Control<QLineEdit>(settingsid::FirstServerPort)->text(), QStringLiteral("6000"));
        QVERIFY(!f.Control<QLineEdit>(settingsid::SecondServerPort)->isEnabled());
        QCOMPARE(dlg.ServerTexts().pipeName, std::string("CordwainAPI"));
        QVERIFY(f.host.notice.boxes.empty());
        // The saved port was found, so opening had nothing to correct and did not touch the main
        // window's port pane.
        QVERIFY(f.host.portPanes.empty());
        QCOMPARE(dlg.Tabs()->tabText(0), QStringLiteral("Port Settings"));
        QCOMPARE(dlg.Tabs()->tabText(1), QStringLiteral("Settings"));
        QCOMPARE(dlg.Tabs()->tabText(2), QStringLiteral("Server"));

        // The window has to be on screen before it is grabbed. The picture is only saved, not
        // compared with anything; the check is that saving works.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        QVERIFY(dlg.grab().save(QString::fromStdString((folder / "properties.png").string())));
    }

    // Each page, turned to by its tab: every control takes the user's clicks and shows its text whole.
    void EveryControlOfEveryPageTakesTheMouse()
    {
        Fixture f;
        CSettingsDlg& dlg = f.Open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTabBar* bar = dlg.Tabs()->tabBar();
        for (int page = 0; page < bar->count(); ++page) {
            // A real click in the middle of the tab, and not setCurrentIndex, so that the tab
            // itself is shown to take the mouse. The controls can then be checked on the page that
            // is turned up.
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
            QCOMPARE(dlg.Tabs()->currentIndex(), page);
            QCOMPARE(testsupport::UnreachableControls(&dlg), QString());
            const QString clipped = testsupport::ClippedTexts(&dlg);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
            // This is the start of a file name and not a folder: the page number and ".png" are
            // added below, giving "properties_page_0.png" for the first page.
            const fs::path shot = fs::path(PROJECT_BINARY_DIR) / "screenshots" / "properties_page_";
            fs::create_directories(shot.parent_path());
            QVERIFY(dlg.grab().save(QString::fromStdString(shot.string()) + QString::number(page) + ".png"));
        }
    }

    void SavedPortThatIsGoneWarnsAndTakesTheFirstPortName()
    {
        Fixture f;
        f.ports = {{"COM10", "USB Serial Port"}, {"COM3", ""}};
        f.host.settings.ComPort = "COM1"; // gone; must not be taken for COM10
        f.host.settings.ComSpeed = "3000000";
        CSettingsDlg& dlg = f.Open();
        QCOMPARE(f.host.notice.boxes,
                 (std::vector<Box>{{"Last Saved COM Port was: COM1\n\nCOM1 is currently NOT AVAILABLE!",
                                    NoticeIcon::Warning}}));
        // The replacement is written to the record and shown in the main window's pane during
        // opening, without OK being pressed.
        QCOMPARE(f.host.settings.ComPort, std::string("COM10"));
        QCOMPARE(f.host.portPanes, std::vector<std::string>{"COM10"});
        QCOMPARE(f.Control<QComboBox>(settingsid::PortList)->currentIndex(), 0);
        // A speed the list does not hold: its first entry.
        QCOMPARE(f.host.settings.ComSpeed, std::string("110"));
        QCOMPARE(f.host.speedPanes, std::vector<std::string>{"110"});

        // Opened again with the port present: no warning.
        dlg.hide();
        // The record now holds COM10 from the first opening, and that port is in the list, so the
        // count of boxes stays at one.
        f.Open(false);
        QCOMPARE(f.host.notice.boxes.size(), std::size_t{1});
    }

    void SavedFtdiPortCountsTheDevicesOnCreation()
    {
        Fixture f;
        // Only the number of nodes matters: two devices are listed as "1" and "2", counted from
        // one.
        f.host.ftdi->nodes.resize(2);
        f.host.settings.ComPort = "FTDI(SPI)";
        f.Open();
        QCOMPARE(f.Control<QComboBox>(settingsid::PortList)->currentText(), QStringLiteral("FTDI(SPI)"));
        QCOMPARE(ItemsOf(f.Control<QComboBox>(settingsid::SpiList)), (QStringList{"1", "2"}));
        // Nothing was picked by hand here; opening the new window with the saved FTDI port is
        // enough to fill and enable the list.
        QVERIFY(f.Control<QComboBox>(settingsid::SpiList)->isEnabled());
        QVERIFY(f.host.notice.boxes.empty());
    }

    void CaptionDoubleClickAsksTheMainWindowToDock()
    {
        Fixture f;
        CSettingsDlg& dlg = f.Open();
        // The title bar belongs to the window system, out of reach of the usual test clicks, so
        // the event is built and sent directly. The negative y puts it above the window's
        // contents.
        QMouseEvent click(QEvent::NonClientAreaMouseButtonDblClick, QPointF(20, -10), QPointF(20, -10),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &click);
        QCOMPARE(f.host.docks.size(), std::size_t{1});
        QCOMPARE(f.host.docks[0].first, FeatureSlot::Settings);
        QCOMPARE(f.host.docks[0].second, DockTrigger::CaptionDoubleClick);
    }

    void SequenceTimerEditIsClampedAndTheSpinFollows()
    {
        Fixture f;
        f.Open();
        auto* edit = f.Control<QLineEdit>(settingsid::TimerEditBox);
        auto* spin = f.Control<QSpinBox>(settingsid::TimerSpin);

        edit->clear();
        // The 4 is the value a fresh record holds, as this test has not set the timer.
        QCOMPARE(f.host.settings.TimerSeq, 4); // an empty edit changes nothing
        // The record follows each key: "2" and "25" lie in the range, and the last key makes 250,
        // which is cut to 180 in the edit, the record and the spin box alike.
        QTest::keyClicks(edit, "250");
        QCOMPARE(edit->text(), QStringLiteral("180"));
        QCOMPARE(f.host.settings.TimerSeq, 180);
        QCOMPARE(spin->value(), 180);

        edit->clear();
        // The lower end: 0 is raised to 1.
        QTest::keyClicks(edit, "0");
        QCOMPARE(edit->text(), QStringLiteral("1"));
        QCOMPARE(f.host.settings.TimerSeq, 1);

        // The step starts from the 1 typed above, so reaching 2 shows that the spin box had
        // followed the edit; the edit then follows the spin box in turn.
        spin->stepUp();
        QCOMPARE(f.host.settings.TimerSeq, 2);
        QCOMPARE(edit->text(), QStringLiteral("2"));
        spin->setValue(180);
        // Already at the upper end, so the step must leave 180 in place.
        spin->stepUp();
        QCOMPARE(f.host.settings.TimerSeq, 180);

        // Cancel keeps what the timer edit already set; nothing else is copied.
        Choose(f.Control<QComboBox>(settingsid::PortList), "COM12 --Vorel USB Modem");
        f.Control<QAbstractButton>(1161)->click();
        QTest::keyClicks(f.Control<QLineEdit>(settingsid::Pin), "9999");
        f.Control<QAbstractButton>(settingsid::AutoPin)->click();
        f.Control<QPushButton>(settingsid::Cancel)->click();
        QCOMPARE(f.host.settings.ComPort, std::string("COM1"));
        QCOMPARE(f.host.settings.ComParity, 0);
        QCOMPARE(f.host.settings.CPIN_pin, std::string());
        QCOMPARE(f.host.settings.AutoEnterPIN, 0);
        QCOMPARE(f.host.settings.TimerSeq, 180);
        // Cancel hides the window without destroying it, and tells the host which slot was closed.
        QVERIFY(!f.dlg->isVisible());
        QCOMPARE(f.host.closed, std::vector<FeatureSlot>{FeatureSlot::Settings});
    }

    void FtdiWithTwoDevicesListsThemOnceAndOkStoresTheSecond()
    {
        Fixture f;
        f.host.ftdi->nodes.resize(2);
        f.Open();
        auto* ports = f.Control<QComboBox>(settingsid::PortList);
        auto* spi = f.Control<QComboBox>(settingsid::SpiList);
        // Two devices exist, but a COM port is selected, so the device list stays disabled.
        QVERIFY(!spi->isEnabled());

        Choose(ports, "FTDI(SPI)");
        ports->showPopup(); // opening the list builds it again
        ports->hidePopup();
        Choose(ports, "FTDI(SPI)");
        // The FTDI entry was chosen twice and the port list rebuilt in between; a list that was
        // not emptied before filling would show four entries here.
        QCOMPARE(ItemsOf(spi), (QStringList{"1", "2"}));
        // After filling, the last device is the selected one, which is why OK stores device 2
        // below.
        QCOMPARE(spi->currentText(), QStringLiteral("2"));
        QVERIFY(spi->isEnabled());
        QVERIFY(f.Control<QLabel>(settingsid::SpiLabel)->isEnabled());
        QCOMPARE(f.Control<QLabel>(settingsid::PortDescription)->text(), QStringLiteral("FTDI(SPI)"));

        // A COM port again: the SPI list is emptied and disabled.
        Choose(ports, "COM10 --USB Serial Port");
        QCOMPARE(spi->count(), 0);
        QVERIFY(!spi->isEnabled());
        QCOMPARE(f.Control<QLabel>(settingsid::PortDescription)->text(), QStringLiteral("USB Serial Port"));

        Choose(ports, "FTDI(SPI)");
        f.Control<QAbstractButton>(1162)->click(); // parity "Space"
        f.Control<QAbstractButton>(1167)->click(); // 7 data bits
        f.Control<QAbstractButton>(1165)->click(); // 2 stop bits
        f.Control<QPushButton>(settingsid::Ok)->click();
        // The device number goes to the port's choice, while the record gets only the name
        // "FTDI(SPI)".
        QCOMPARE(f.host.port.Choice().spiDeviceNumber, 2);
        QCOMPARE(f.host.settings.ComPort, std::string("FTDI(SPI)"));
        // The record keeps codes and not the values on the labels: "Space" is stored as 4, 7 data
        // bits as 1 and 2 stop bits as 1.
        QCOMPARE(f.host.settings.ComParity, 4);
        QCOMPARE(f.host.settings.ComDataBits, 1);
        QCOMPARE(f.host.settings.ComStopBits, 1);
        QCOMPARE(f.host.portPanes.back(), std::string("FTDI(SPI)"));
        QVERIFY(!f.dlg->isVisible());
        QCOMPARE(f.host.closed, std::vector<FeatureSlot>{FeatureSlot::Settings});
    }

    void FtdiLibraryFailuresWarnAndLeaveTheListEmpty()
    {
        Fixture f;
        // The status comes back in the message as "err: 3".
        f.host.ftdi->countStatus = 3;
        f.Open();
        Choose(f.Control<QComboBox>(settingsid::PortList), "FTDI(SPI)");
        QCOMPARE(f.host.notice.Texts(),
                 std::vector<std::string>{"SPI Can not get number of devices, err: 3\n"});
        QCOMPARE(f.Control<QComboBox>(settingsid::SpiList)->count(), 0);
        // Empty but enabled, unlike after choosing a COM port, where the list is emptied and
        // disabled as well.
        QVERIFY(f.Control<QComboBox>(settingsid::SpiList)->isEnabled());
    }

    void ConnectAppliesThePagesAndOpensTheTerminalWhenItSucceeds()
    {
        Fixture f;
        (void)f.Open();
        // Turned off beforehand, so that finding it on at the end can only be the work of Connect.
        f.host.port.SetOverlappedIo(false);
        std::string portAtConnect;
        f.host.onConnect = [&] {
            // Reads the record at the moment of connecting, which proves that the pages were
            // copied into it before the host was called, not after.
            portAtConnect = f.host.settings.ComPort;
            return ConnectResult{ConnectOutcome::Connected};
        };
        Choose(f.Control<QComboBox>(settingsid::PortList), "COM12 --Vorel USB Modem");
        f.Control<QPushButton>(settingsid::Connect)->click();
        QCOMPARE(f.host.connects, 0); // the work waits for its timer
        QTRY_COMPARE(f.host.connects, 1);
        QCOMPARE(portAtConnect, std::string("COM12"));
        // The chosen port's description is "Vorel USB Modem", and applying the pages sets this
        // flag along with the port name.
        QCOMPARE(f.host.settings.IsVorelUSBModem, 1);
        QVERIFY(f.host.port.Choice().overlappedIo);
        // Opening the terminal may come later than the connect itself, so it is awaited
        // separately.
        QTRY_COMPARE(f.host.terminalShown, 1);
    }

    void FailedConnectLeavesConnectEnabledAndRedrawsThePages()
    {
        Fixture f;
        CSettingsDlg& dlg = f.Open();
        // Starts on the third page, so that the index 1 expected at the end shows that the failure
        // turned the window to the second page.
        dlg.Tabs()->setCurrentIndex(2);
        f.host.onConnect = [&] {
            // The link's failure restore.
            dlg.SetConnectionButtons({.connectEnabled = true});
            return ConnectResult{ConnectOutcome::PortNotOpened};
        };
        f.Control<QPushButton>(settingsid::Connect)->click();
        QTRY_COMPARE(f.host.connects, 1);
        // Without this the check for zero would pass too early, before a pending opening had its
        // chance to run.
        QCoreApplication::processEvents(); // a posted opening of the terminal would run now
        QCOMPARE(f.host.terminalShown, 0);
        QVERIFY(f.Control<QPushButton>(settingsid::Connect)->isEnabled());
        QCOMPARE(dlg.Tabs()->currentIndex(), 1);
    }

    // Only a Connect that gave up keeps the terminal closed: a refused brand answered, as a module that
    // was connected already did.
    void TerminalOpensUnlessConnectGaveUp()
    {
        struct Case {
            ConnectOutcome outcome;
            int terminalShown;
        };
        const Case cases[] = {
            {ConnectOutcome::Connected, 1},         {ConnectOutcome::AlreadyConnected, 1},
            {ConnectOutcome::BrandRefused, 1},      {ConnectOutcome::PortNotOpened, 0},
            {ConnectOutcome::DeviceNotSelected, 0}, {ConnectOutcome::NoResponse, 0},
            {ConnectOutcome::PortLost, 0},
        };
        // Each outcome gets its own host and window, so the counts start from zero and a terminal
        // opened for one case cannot count for the next.
        for (const Case& c : cases) {
            Fixture f;
            (void)f.Open();
            f.host.onConnect = [&] { return ConnectResult{c.outcome}; };
            f.Control<QPushButton>(settingsid::Connect)->click();
            QTRY_COMPARE(f.host.connects, 1);
            QCoreApplication::processEvents(); // a posted opening of the terminal runs now
            QCOMPARE(f.host.terminalShown, c.terminalShown);
        }
    }

    void ButtonsRefuseWhileTheMainWindowsAreDisabled()
    {
        Fixture f;
        CSettingsDlg& dlg = f.Open();
        QVERIFY(f.Control<QPushButton>(settingsid::Connect)->isEnabled());
        QVERIFY(!f.Control<QPushButton>(settingsid::Disconnect)->isEnabled());

        // Pressed, and the main window's Connect is disabled before the timer fires.
        dlg.OnSettingsConnect();
        dlg.SetConnectionButtons({.connectEnabled = false});
        // The visible button is switched back on by hand, so the refusal has to come from the
        // state given to SetConnectionButtons and not from the button. The refusal is also
        // expected to disable the button again.
        f.Control<QPushButton>(settingsid::Connect)->setEnabled(true);
        QTRY_COMPARE(f.host.notice.Texts(), std::vector<std::string>{"Connect button not enabled"});
        QCOMPARE(f.host.connects, 0);
        QVERIFY(!f.Control<QPushButton>(settingsid::Connect)->isEnabled());

        // Called directly, because a click on a disabled button does nothing.
        dlg.OnSettingsDisconnect();
        QTRY_COMPARE(f.host.notice.boxes.size(), std::size_t{2});
        QCOMPARE(f.host.notice.boxes.back(), (Box{"Disconnect button not enabled", NoticeIcon::None}));
        QCOMPARE(f.host.disconnects, 0);

        // Only now is disconnecting allowed, and the same path ends in the host's Disconnect.
        dlg.SetConnectionButtons({.disconnectEnabled = true});
        f.Control<QPushButton>(settingsid::Disconnect)->click();
        QTRY_COMPARE(f.host.disconnects, 1);
    }

    void ConnectedStateLocksThePortAndPinControls()
    {
        Fixture f;
        CSettingsDlg& dlg = f.Open();
        // Of the bare numbers, 1162 and 1163 are parity choices, 1167 data bits, 1165 stop bits
        // and 1181 hardware handshaking. The same list is checked twice, so whatever connecting
        // disables must be enabled again by disconnecting.
        const int locked[] = {settingsid::PortList,
                              settingsid::SpeedList,
                              1160,
                              1159,
                              1163,
                              1161,
                              1162,
                              1166,
                              1167,
                              1164,
                              1165,
                              1179,
                              1180,
                              1181,
                              settingsid::Pin,
                              settingsid::AutoPin,
                              settingsid::Apn,
                              settingsid::AutoApn,
                              settingsid::MyNumber,
                              settingsid::AutoMyNumber};
        dlg.SetConnectedState({.connected = true});
        for (int id : locked)
            QVERIFY2(!f.Control<QWidget>(id)->isEnabled(), qPrintable(QString::number(id)));
        // The autorun box stays usable while connected, so it is left out of the list above.
        QVERIFY(f.Control<QWidget>(settingsid::Autorun)->isEnabled());
        dlg.SetConnectedState({.connected = false});
        for (int id : locked)
            QVERIFY2(f.Control<QWidget>(id)->isEnabled(), qPrintable(QString::number(id)));

        // The autorun box is the link's to tick, and never copied into the record.
        QVERIFY(!dlg.AutorunSequenceEnabled());
        dlg.EnableAutorunSequence();
        QVERIFY(dlg.AutorunSequenceEnabled());
    }
};

// The test functions are found through the class's meta-object, which is why a source file that
// declares a Q_OBJECT class includes its own .moc file.
TESTSUPPORT_QT_MAIN(SettingsDlgTest)
#include "settingsdlg_guitest.moc"
