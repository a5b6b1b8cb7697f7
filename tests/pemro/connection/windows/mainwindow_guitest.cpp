/*
 * Drives the main window from start-up to closing with its surroundings replaced by fakes that
 * record what is asked of them. A Rig builds the window, and a test then writes whatever start-up
 * has to find, calls OnInitDialog and presses tiles by mouse or calls the window directly. Bytes
 * the window sends reach a scripted module, whose answers come back through the channel to the
 * labels and the fake terminal. Commands given on the command line are posted, so a test has to
 * let the event loop run before it looks for the connection.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/support/variant.h"
#include "pemro/connection/restartfiles.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/aboutdlg.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/connection/windows/userguide.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "support/contextmenu.h"
#include "support/fake_pinstore.h"
#include "support/linkrecorders.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"
#include "support/textfit.h"
#include "ui/messagebox.h"

using pemro::CVorelCordwainDlg;
using pemro::FeatureSlot;

namespace {

// A feature window as the main window sees it: shown, hidden, told the connected state; records the calls.
template <typename Interface> class FakeWindow : public QWidget, public Interface {
public:
    FakeWindow() { resize(300, 200); }
    QWidget* Widget() override { return this; }
    // Keeps the flag of every opening in order, so a test can tell a window built for this press
    // (true) from one kept hidden and shown again (false).
    void PrepareForOpening(bool justCreated) override { prepared.push_back(justCreated); }
    void StopWorker() override { ++workerStops; }
    void Shutdown() override
    {
        // Counts before running the hook, so a hook that looks at the counter already finds this
        // call in it. The hook lets a test see what state the main window is in at the moment of
        // the shutdown step.
        ++shutdowns;
        if (onShutdown)
            onShutdown();
    }
    void SetConnectedState(const pemro::ConnectedState& state) override { connected = state.connected; }

    std::vector<bool> prepared;
    int workerStops = 0;
    int shutdowns = 0;
    std::function<void()> onShutdown;
    bool connected = false;
};

using FakeFeature = FakeWindow<pemro::IFeatureWindow>;

class FakeTerminal final : public FakeWindow<pemro::ITerminalWindow> {
public:
    // A starting place away from the corner, so a terminal that the main window moved to (0, 0)
    // can be told from one it left alone.
    FakeTerminal() { move(300, 200); }
    bool IsReceiveIdle() override { return receiveIdle; }
    void RefreshLineStatus() override {}
    void SetCustomOnly(int) override {}
    void ApplyDisplaySettings(const pemro::SettingsRecord&) override { ++displaySettings; }
    void ShowPortPane(const std::string& port) override { portPane = port; }
    void ShowSpeedPane(const std::string& speed) override { speedPane = speed; }
    pemro::ITerminalOutput& Output() override { return output; }
    pemro::IReceiveSink& ReceiveSink() override { return sink; }
    // Stores the action and does not run it. The test calls it later, standing in for the moment
    // when the terminal has shown everything that came before the loss.
    void AfterLostPortShown(std::function<void()> action) override { afterLostPort = std::move(action); }
    void PostSendExecute(std::string text, pemro::SendOrigin, bool) override { posts.push_back(text); }
    // Keeps the two texts as a pair, main view first and hex view second, so one comparison checks
    // both.
    void RestoreViewTexts(const std::string& main, const std::string& hex) override
    {
        restored = {main, hex};
    }
    std::string MainViewText() const override { return {}; }
    std::string HexViewText() const override { return {}; }

    // The idle answer lets other tiles open. A test sets it to false to play a terminal that is
    // still receiving, which makes the main window refuse them.
    bool receiveIdle = true;
    int displaySettings = 0;
    std::string portPane, speedPane;
    testsupport::RecordingTerminal output;
    testsupport::RecordingSink sink;
    std::function<void()> afterLostPort;
    std::vector<std::string> posts;
    std::pair<std::string, std::string> restored;
};

// A module that answers each command line: echo, information, final result.
std::string ModuleReply(const std::string& command)
{
    // Builds a positive reply around an optional information line. "AT+CGSN" gives
    // "AT+CGSN\r\r\n351756051523999\r\n\r\nOK\r\n". An empty body leaves the middle part out, so
    // "ATE1" gives "ATE1\r\r\nOK\r\n".
    const auto ok = [&](const std::string& body) {
        return command + "\r" + (body.empty() ? "" : "\r\n" + body + "\r\n") + "\r\nOK\r\n";
    };
    // The two storage commands are matched by their beginning, because the storage names after the
    // equals sign vary. They are what a disconnect sends to put the saved storages back.
    if (command == "ATE1" || command.starts_with("AT+CPBS=") || command.starts_with("AT+CPMS="))
        return ok("");
    if (command == "AT+CGSN")
        return ok("351756051523999");
    if (command == "AT+CGMI")
        return ok("Vorel");
    if (command == "AT+CGMM")
        return ok("VM910");
    if (command == "AT+CGMR")
        return ok("25.30.226");
    if (command == "AT+CPIN?")
        return ok("+CPIN: READY");
    // Whatever the list above does not know is refused, still with its echo first. A new command
    // that the program sends at connect has to be added above if a test needs it to succeed.
    return command + "\r\r\nERROR\r\n";
}

// The main window with fake feature windows, a scripted module in virtual time and its own data folder.
struct RigOptions {
    pemro::CommandLineValues commandLine = {};
    std::vector<std::string> arguments = {};
    // Switching one of these off leaves that entry of the feature factories unset, which is how a
    // test gets a window that cannot be made.
    bool terminalFactory = true;
    bool settingsFactory = true;
    bool phonebookFactory = true;
    bool callsFactory = true;
};

// The command line's values for an action.
pemro::CommandLineValues Action(std::string port, std::string action, std::string serverPort = {})
{
    pemro::CommandLineValues values;
    // Marks the values as given on the command line. The server port stays empty unless the caller
    // names one, and the corner actions behave differently on that.
    values.commandLine = true;
    values.COMPORT = std::move(port);
    values.ACTION = std::move(action);
    values.serverPort = std::move(serverPort);
    return values;
}

// Owns the window and everything it is wired to. The callbacks given to the window hold this
// object's address, so it has to stay where it was built for as long as the window lives. Building
// it does not start the window up: OnInitDialog is left to the test, which may first write files
// or change flags.
struct Rig {
    explicit Rig(RigOptions options = {})
        : boxes(std::make_shared<std::vector<std::string>>()),
          handler([b = boxes](const ui::BoxRequest& box) {
              b->push_back(box.text);
              return box.defaultAnswer;
          })
    {
        // Set before the window is built, because the choice is made through a free function and
        // so is not held by this object. The destructor switches the variant again once the window
        // is gone.
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        pemro::FeatureFactories factories;
        // The window receives ownership and the Rig keeps a plain pointer to look at. That pointer
        // stays null until the factory runs, so a null check tells whether the main window asked
        // for the feature at all. It must not be used after the window is destroyed.
        if (options.terminalFactory)
            factories.terminal = [this](pemro::IMainWindowHost&) {
                auto made = std::make_unique<FakeTerminal>();
                terminal = made.get();
                return made;
            };
        if (options.settingsFactory)
            factories.settings = [this](pemro::IMainWindowHost&) -> std::unique_ptr<pemro::ISettingsWindow> {
                auto made = std::make_unique<FakeSettings>();
                settings = made.get();
                return made;
            };
        if (options.phonebookFactory)
            factories.phonebook = [this](pemro::IMainWindowHost&) {
                auto made = std::make_unique<FakeFeature>();
                phonebook = made.get();
                return made;
            };
        if (options.callsFactory)
            factories.calls = [this](pemro::IMainWindowHost&) {
                auto made = std::make_unique<FakeFeature>();
                calls = made.get();
                return made;
            };
        window = std::make_unique<CVorelCordwainDlg>(pemro::MainWindowParts{
            .factories = std::move(factories),
            .commandLine = std::move(options.commandLine),
            .pins = pins,
            .ftdi = std::make_unique<testsupport::FakeFtdi>(),
            .clock = &clock,
            .channelFactory = [this](const Config& config) { return MakeChannel(config); },
            .dataFolder = data.path(),
            .watchDevices = false,
            .restart =
                [this](const std::vector<std::string>& argv) {
                    // Records the request and returns a text instead of starting anything, so the
                    // test process carries on and can check the arguments.
                    restarts.push_back(argv);
                    return std::string("refused by the test");
                },
            .arguments = std::move(options.arguments),
            .openDocument =
                [this](const std::filesystem::path& document) {
                    // The document is recorded before the answer is given, so a viewer that fails
                    // to start still leaves its path in the list. The flag is read at the time of
                    // the call, which lets a test change it after building the Rig.
                    opened.push_back(document);
                    return viewerStarts;
                },
        });
    }
    ~Rig()
    {
        // The window goes first, while the library variant it ran under still holds and the fakes
        // its callbacks use are still alive. Switching the variant before this would let the
        // window's own clean-up run under the other one.
        window.reset();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }

    // Reports no autorun sequence and ignores the request to enable one, so this window adds
    // nothing of its own to the autorun behaviour the tests check.
    struct FakeSettings final : FakeWindow<pemro::ISettingsWindow> {
        bool AutorunSequenceEnabled() const override { return false; }
        void EnableAutorunSequence() override {}
    };

    std::unique_ptr<CChannel> MakeChannel(const Config& config)
    {
        // Runs once for each channel the window asks for, so every connection gets a fresh device.
        // The channel takes ownership, and the member pointer moves on to the newest device while
        // the received bytes keep adding up.
        auto owned = std::make_unique<testsupport::ScriptedDevice>(clock);
        device = owned.get();
        owned->OnReceived([this](const std::string& bytes) { received += bytes; });
        // The offset lives inside the rule and marks where the next unanswered command begins, so
        // the text handed in has to be everything received so far. With "ATE1\rAT+CG" the first
        // command is answered and the offset becomes 5. The unfinished rest waits until its
        // carriage return arrives, and then "AT+CGSN" is answered whole. Several commands in one
        // delivery are answered in order, in one string.
        owned->SetRule([done = std::size_t{0}](const std::string& all) mutable {
            std::string out;
            for (auto cr = all.find('\r', done); cr != std::string::npos; cr = all.find('\r', done)) {
                out += ModuleReply(all.substr(done, cr - done));
                done = cr + 1;
            }
            return out;
        });
        return std::make_unique<CChannel>(config, std::move(owned), &clock);
    }

    // Presses a tile as the user does.
    void Press(int id) { QTest::mouseClick(window->Tile(id), Qt::LeftButton); }

    // Members are built in this order and destroyed in reverse. The fakes come before the window
    // because its parts refer to them, and the list of boxes comes before the handler because the
    // handler's initialiser copies that pointer.
    platform::ManualClock clock;
    testsupport::FakePinStore pins;
    testsupport::TempDir data{"mainwindow-data"};
    std::shared_ptr<std::vector<std::string>> boxes;
    // Takes message boxes while the Rig exists and answers each with its default, so no box waits
    // for a user. A test that needs to look inside a dialog puts a second handler on top.
    ui::ScopedBoxHandler handler;
    testsupport::ScriptedDevice* device = nullptr;  // the latest Connect's module
    std::string received;                           // what the module got, over every Connect
    std::vector<std::vector<std::string>> restarts; // the argument vectors restarts were asked with
    std::vector<std::filesystem::path> opened;      // documents handed to the viewer
    bool viewerStarts = true;
    FakeTerminal* terminal = nullptr;
    FakeSettings* settings = nullptr;
    FakeFeature* phonebook = nullptr;
    FakeFeature* calls = nullptr;
    std::unique_ptr<CVorelCordwainDlg> window;
};

// Measures the frame, with the window manager's border and title bar. The right and bottom edges
// are one past the last pixel: a frame at x 100 that is 400 wide gives right 500, where
// QRect::right() would give 499. The docking numbers in the tests rely on this.
pemro::Rect FrameOf(const QWidget* w)
{
    const QRect g = w->frameGeometry();
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

// Writes to the current user's registry, which outlasts a Rig, so a test that sets 1 puts 0 back.
// A failed comparison returns from this function and not from the calling test.
void SetItsAGirl(int value)
{
    platform::RegKey key;
    QCOMPARE(platform::Registry::CreateKey(platform::RegKey::CurrentUser(), pemro::kSettingsKey, key),
             platform::kRegSuccess);
    QCOMPARE(platform::Registry::SetDword(key, "ItsAGirl", static_cast<uint32_t>(value)),
             platform::kRegSuccess);
}

} // namespace

// QtTest runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the one that shares its name. The tests build their own Rig, which keeps windows, devices and
// files apart, but registry values reach from one to the next.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void StartUpMakesTheTerminalHiddenAndTakesThePicturesSize_data()
    {
        QTest::addColumn<int>("girl");
        QTest::addColumn<QSize>("size");
        QTest::newRow("boy") << 0 << QSize(400, 400);
        QTest::newRow("girl") << 1 << QSize(400, 410);
    }
    void StartUpMakesTheTerminalHiddenAndTakesThePicturesSize()
    {
        QFETCH(int, girl);
        QFETCH(QSize, size);
        // Written before the Rig exists, so the value is in place whether the window reads it when
        // it is built or when it starts up.
        SetItsAGirl(girl);
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        QCOMPARE(rig.window->size(), size);
        QVERIFY(rig.terminal != nullptr);
        QVERIFY(!rig.terminal->isVisible());
        QVERIFY(!rig.terminal->connected);
        // With no port on the command line, the terminal's pane shows COM1.
        QCOMPARE(rig.terminal->portPane, std::string("COM1"));
        QCOMPARE(rig.terminal->displaySettings, 1);
        QVERIFY(rig.boxes->empty());
        QVERIFY(!rig.window->Tile(CVorelCordwainDlg::IDC_DISCONNECT)->isEnabled());
        QVERIFY(!rig.window->Tile(CVorelCordwainDlg::IDC_EXIT)->isVisible());
        QVERIFY(!rig.window->LabelEnabled(CVorelCordwainDlg::IDC_IMEI));
        // The setting is in the registry and not in the Rig, so it is set back for the tests that
        // follow.
        SetItsAGirl(0);
    }

    // Every tile takes the user's clicks.
    void EveryTileTakesTheMouse()
    {
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.window->show();
        // Where controls lie and which of them covers another can be judged once the window is
        // really on screen, so the two checks below wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QCOMPARE(testsupport::UnreachableControls(rig.window.get()), QString());
        const QString clipped = testsupport::ClippedTexts(rig.window.get());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    // Windows whose factory makes nothing say so, and their tile stays usable for another try.
    void TilesWhoseWindowCannotBeMadeSaySo()
    {
        Rig rig({.terminalFactory = false,
                 .settingsFactory = false,
                 .phonebookFactory = false,
                 .callsFactory = false});
        QVERIFY(rig.window->OnInitDialog());
        // The terminal is built during start-up and not at the first press, so its failure is
        // reported before any tile is touched. The other windows stay silent until their tile is
        // pressed.
        QCOMPARE(*rig.boxes, std::vector<std::string>{"Error Creating Dialog [Custom] Object"});
        const struct {
            int tile;
            const char* text;
        } cases[] = {
            {CVorelCordwainDlg::IDC_SMS, "Error creating Dialog [SMS]"},
            {CVorelCordwainDlg::IDC_SETTINGS, "Error Creating Dialog [ConnectionProperties] Object"},
            {CVorelCordwainDlg::IDC_PHONEBOOK, "Error Creating Dialog [Phonebook] Object"},
            {CVorelCordwainDlg::IDC_CALLS, "Error Creating Dialog [Call] Object"},
            {CVorelCordwainDlg::IDC_TERMINAL, "Error Creating Dialog [Custom] Object"},
            {CVorelCordwainDlg::IDC_CONSUME, "Error creating Dialog [Consume]"},
        };
        for (const auto& c : cases) {
            // Emptied for each tile, so the comparison below proves that one press gives exactly
            // one box. Without this, the start-up box would be counted with the first tile.
            rig.boxes->clear();
            rig.Press(c.tile);
            QCOMPARE(*rig.boxes, std::vector<std::string>{c.text});
            QVERIFY(rig.window->Tile(c.tile)->isEnabled());
            // The override cursor belongs to the whole application. A failed opening has to take
            // it off again, or every window would go on showing it.
            QVERIFY(QApplication::overrideCursor() == nullptr);
        }
    }

    void OpeningATileHidesTheOthersAndEndsTheirCallWorkers()
    {
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.Press(CVorelCordwainDlg::IDC_TERMINAL);
        QVERIFY(rig.terminal->isVisible());
        rig.Press(CVorelCordwainDlg::IDC_PHONEBOOK);
        QVERIFY(rig.phonebook->isVisible());
        QVERIFY(!rig.terminal->isVisible());
        QCOMPARE(rig.phonebook->prepared, std::vector<bool>{true});

        rig.Press(CVorelCordwainDlg::IDC_CALLS);
        QVERIFY(!rig.phonebook->isVisible());
        QCOMPARE(rig.phonebook->workerStops, 1);
        rig.Press(CVorelCordwainDlg::IDC_PHONEBOOK);
        QCOMPARE(rig.calls->workerStops, 1);
        // The second opening reports false: the window was hidden and kept, and the same one is
        // shown again.
        QCOMPARE(rig.phonebook->prepared, (std::vector<bool>{true, false}));
        // Indexed by feature slot. The tests use 1 for settings, 2 for the phonebook, 3 for calls
        // and 4 for the terminal.
        const auto& open = rig.window->Slots().open;
        QVERIFY(open[2] && !open[3] && !open[4]);

        // With the keep-terminal flag the terminal stays beside the new window.
        rig.Press(CVorelCordwainDlg::IDC_TERMINAL);
        // Without this flag, opening the settings would hide the terminal, as opening the
        // phonebook did above.
        rig.window->SetKeepTerminal(true);
        rig.Press(CVorelCordwainDlg::IDC_SETTINGS);
        QVERIFY(rig.terminal->isVisible());
        QVERIFY(rig.settings->isVisible());
        QVERIFY(rig.boxes->empty());
    }

    void AReceivingTerminalKeepsOtherTilesFromOpening()
    {
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.Press(CVorelCordwainDlg::IDC_SETTINGS);
        rig.Press(CVorelCordwainDlg::IDC_TERMINAL);
        rig.terminal->receiveIdle = false;

        rig.Press(CVorelCordwainDlg::IDC_PHONEBOOK);
        // The pointer is still null, so the refusal came before the factory was called, and no
        // hidden window was left behind.
        QVERIFY(rig.phonebook == nullptr);
        QVERIFY(rig.terminal->isVisible());
        QVERIFY(rig.window->Tile(CVorelCordwainDlg::IDC_PHONEBOOK)->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // The terminal's own tile is never refused.
        rig.Press(CVorelCordwainDlg::IDC_TERMINAL);
        QVERIFY(rig.terminal->isVisible());
        QVERIFY(rig.window->Slots().open[4]);

        // The same press now succeeds, which shows that the refusal left nothing behind that
        // blocks the tile.
        rig.terminal->receiveIdle = true;
        rig.Press(CVorelCordwainDlg::IDC_PHONEBOOK);
        QVERIFY(rig.phonebook != nullptr && rig.phonebook->isVisible());
        QVERIFY(!rig.terminal->isVisible());
    }

    void AReleasedWindowDocksWithinFiftyPixels_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("docks");
        // The limit is below 50 pixels and holds for each axis on its own. Row one, 49 to the
        // right, docks and row two, 50, does not. In the last row the 49 across would do, but the
        // 50 upwards rules it out.
        QTest::newRow("49 right") << 49 << 0 << true;
        QTest::newRow("50 right") << 50 << 0 << false;
        QTest::newRow("49 left, 49 below") << -49 << 49 << true;
        QTest::newRow("49 right, 50 above") << 49 << -50 << false;
    }
    void AReleasedWindowDocksWithinFiftyPixels()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, docks);
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.window->move(100, 100);
        rig.Press(CVorelCordwainDlg::IDC_SETTINGS);
        const pemro::Rect main = FrameOf(rig.window.get());
        rig.settings->move(main.right + dx, main.top + dy);
        // The window manager may carry out a move later than the call returns, so the test waits
        // for the new position before it measures and docks.
        QTRY_COMPARE(FrameOf(rig.settings).left, main.right + dx);
        const pemro::Rect before = FrameOf(rig.settings);

        // Called directly with the trigger for a released window, so no drag has to be played
        // through the window manager.
        rig.window->DockFeatureWindow(rig.settings, FeatureSlot::Settings, pemro::DockTrigger::Released);
        const pemro::Rect after = FrameOf(rig.settings);
        QCOMPARE(rig.window->Slots().docked[1], docks);
        QCOMPARE(after.Width(), before.Width());
        if (docks) {
            // A docked window overlaps the main window's frame by 14 pixels. With a main frame
            // from 100 to 500 its left edge lands on 486, and its top lines up with the main
            // window's top. The width stays as it was.
            QCOMPARE(after.left, main.right - 14);
            QCOMPARE(after.top, main.top);
        } else {
            QCOMPARE(after, before);
        }
    }

    void ACaptionDoubleClickRestoresOnlyAWindowAtTheEdge()
    {
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.window->move(100, 100);
        rig.Press(CVorelCordwainDlg::IDC_SETTINGS);
        const pemro::Rect main = FrameOf(rig.window.get());
        rig.settings->move(700, 300);
        QTRY_COMPARE(FrameOf(rig.settings).left, 700);
        // Remembered because the restoring double click further down has to bring the window back
        // to exactly this frame.
        const pemro::Rect away = FrameOf(rig.settings);

        // Away from the main window a double click docks.
        const auto doubleClick = [&] {
            rig.window->DockFeatureWindow(rig.settings, FeatureSlot::Settings,
                                          pemro::DockTrigger::CaptionDoubleClick);
        };
        // About 200 pixels from the edge is far outside the limit of 50 for a released window, yet
        // a double click docks from there.
        doubleClick();
        QCOMPARE(FrameOf(rig.settings).left, main.right - 14);
        QVERIFY(rig.window->Slots().docked[1]);
        // Standing exactly at the edge, it goes back where it was before docking.
        rig.settings->move(main.right, main.top);
        QTRY_COMPARE(FrameOf(rig.settings).left, main.right);
        // The left edge equals the main window's right edge exactly, and this is what selects
        // restoring over docking. The frame from before docking comes back and the docked mark is
        // cleared.
        doubleClick();
        QCOMPARE(FrameOf(rig.settings), away);
        QVERIFY(!rig.window->Slots().docked[1]);
        // Docked, it sits 14 pixels over the edge: a double click docks it again.
        doubleClick();
        // The double click before this one docks the restored window. This one finds it at
        // main.right - 14, which is not the exact edge, so it docks again and does not restore.
        doubleClick();
        QCOMPARE(FrameOf(rig.settings).left, main.right - 14);
        QVERIFY(rig.window->Slots().docked[1]);
    }

    void MovingTheMainWindowCarriesDockedWindowsAndDocksNearOnes()
    {
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.window->move(100, 100);
        QTRY_COMPARE(rig.window->frameGeometry().topLeft(), QPoint(100, 100));
        rig.Press(CVorelCordwainDlg::IDC_SETTINGS);
        rig.window->DockFeatureWindow(rig.settings, FeatureSlot::Settings,
                                      pemro::DockTrigger::CaptionDoubleClick);
        rig.window->move(160, 130);
        // The docked window follows in response to the move, so the test waits. The main window
        // went 60 right and 30 down, which puts the docked one 14 pixels inside the new right edge
        // with its top at 130.
        QTRY_COMPARE(FrameOf(rig.settings).left, FrameOf(rig.window.get()).right - 14);
        QCOMPARE(FrameOf(rig.settings).top, 130);

        // The open window left near the main window's edge docks when the move ends; a hidden one does not
        // follow.
        rig.Press(CVorelCordwainDlg::IDC_PHONEBOOK);
        // Measured again, because the main window has moved since the earlier numbers. The offset
        // of 30 in both directions is inside the limit of 50.
        const pemro::Rect main = FrameOf(rig.window.get());
        rig.phonebook->move(main.right + 30, main.top + 30);
        QTRY_COMPARE(FrameOf(rig.phonebook).left, main.right + 30);
        // Stands for the end of a drag of the main window. The docking happens within this call,
        // so the checks after it need no waiting.
        rig.window->OnExitSizeMove();
        QCOMPARE(FrameOf(rig.phonebook).left, main.right - 14);
        QCOMPARE(FrameOf(rig.phonebook).top, main.top);
        QVERIFY(rig.window->Slots().docked[2]);
        // Opening the phonebook hid the settings window. Its frame is kept here to prove that the
        // next move leaves it where it is, although it had been docked.
        const pemro::Rect hidden = FrameOf(rig.settings);
        rig.window->move(120, 90);
        QTRY_COMPARE(FrameOf(rig.phonebook).top, 90);
        QCOMPARE(FrameOf(rig.settings), hidden);
    }

    void EachActionSetsItsFlagsAndPressesConnect_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("sendInitial"); // -1: the stored value stays
        QTest::addColumn<bool>("autorun");
        QTest::addColumn<bool>("closeAfter");
        QTest::newRow("CONNECT") << "CONNECT" << 1 << false << false;
        QTest::newRow("CONNECT_AUTORUN_SEQ") << "CONNECT_AUTORUN_SEQ" << 1 << true << false;
        QTest::newRow("CONNECT_AUTORUN_SEQ_AND_CLOSE")
            << "CONNECT_AUTORUN_SEQ_AND_CLOSE" << 1 << true << true;
        QTest::newRow("CONNECT_NO_AT") << "CONNECT_NO_AT" << 0 << false << false;
        QTest::newRow("CONN_TL_NO_AT") << "CONN_TL_NO_AT" << 0 << false << false;
        QTest::newRow("CONN_TR_NO_AT") << "CONN_TR_NO_AT" << 0 << false << false;
        QTest::newRow("CONNECT_NO_AT_AUTORUN_SEQ") << "CONNECT_NO_AT_AUTORUN_SEQ" << 0 << true << false;
        // Action names are matched whole and with their case, so this row and the next set no flag
        // and press nothing.
        QTest::newRow("lower case") << "connect" << -1 << false << false;
        QTest::newRow("longer") << "CONNECTX" << -1 << false << false;
    }
    void EachActionSetsItsFlagsAndPressesConnect()
    {
        QFETCH(QString, action);
        QFETCH(int, sendInitial);
        QFETCH(bool, autorun);
        QFETCH(bool, closeAfter);
        Rig rig({.commandLine = Action("COM7", action.toStdString())});
        QVERIFY(rig.window->OnInitDialog());
        // The presses are posted: nothing has connected yet.
        QVERIFY(!rig.window->Port().Connected());
        // For a row with -1 the stored value is expected to stand, and that is 1. The other rows
        // expect the value that their action sets.
        QCOMPARE(rig.window->Settings().SendInitialATCommands, sendInitial < 0 ? 1 : sendInitial);
        QCOMPARE(rig.window->Link().Autorun(), autorun);
        QCOMPARE(rig.window->CloseAfter(), closeAfter);
        QCOMPARE(rig.window->ConnectAtStart(), sendInitial >= 0);
        if (sendInitial >= 0) {
            QTRY_VERIFY(rig.window->Port().Connected());
            QTRY_VERIFY(rig.terminal->isVisible());
            // The autorun sequence reaches the terminal once, as a command it runs.
            QCOMPARE(rig.terminal->posts, autorun ? std::vector<std::string>{"VH##RUN_SEQ AUTORUN_SEQ"}
                                                  : std::vector<std::string>{});
        } else {
            // One turn of the event loop, so a posted press would have had its chance to run.
            // Checking without it would prove nothing, since the known actions have not connected
            // at this point either.
            QTest::qWait(0);
            QVERIFY(!rig.window->Port().Connected());
            QVERIFY(!rig.terminal->isVisible());
        }
    }

    void CommandLineConnectConnectsShowsTheTerminalAndDisconnectGivesTheStoragesBack()
    {
        Rig rig({.commandLine = Action("COM7", "CONNECT")});
        QVERIFY(rig.window->OnInitDialog());
        QVERIFY(rig.window->ConnectAtStart());
        QTRY_VERIFY(rig.window->Port().Connected());
        QTRY_VERIFY(rig.terminal->isVisible());
        QVERIFY(rig.terminal->connected);
        QCOMPARE(rig.window->Settings().SendInitialATCommands, 1);
        // The three values come from the module's scripted replies, so they show that the commands
        // went out and that their answers were taken apart correctly.
        QCOMPARE(rig.window->LabelText(CVorelCordwainDlg::IDC_IMEI_VALUE), QStringLiteral("351756051523999"));
        QCOMPARE(rig.window->LabelText(CVorelCordwainDlg::IDC_MANUFACTURER_VALUE), QStringLiteral("Vorel"));
        QCOMPARE(rig.window->LabelText(CVorelCordwainDlg::IDC_MODEL_VALUE), QStringLiteral("VM910"));
        QVERIFY(rig.window->LabelEnabled(CVorelCordwainDlg::IDC_IMEI));
        QVERIFY(!rig.window->Tile(CVorelCordwainDlg::IDC_CONNECT)->isEnabled());
        QVERIFY(rig.window->Tile(CVorelCordwainDlg::IDC_DISCONNECT)->isEnabled());
        QVERIFY(rig.boxes->empty());

        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        const QString folder = QStringLiteral(PROJECT_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(rig.window->grab().save(folder + QStringLiteral("/mainwindow.png")));

        // The saved pair is set by hand, phonebook storage first and message storages second. The
        // bytes received so far are then dropped, so the comparison below sees just what the
        // disconnect sends.
        rig.window->SavedStorages() = {"\"SM\"", "\"ME\",\"ME\",\"ME\""};
        rig.received.clear();
        rig.Press(CVorelCordwainDlg::IDC_DISCONNECT);
        QVERIFY(!rig.window->Port().Connected());
        QVERIFY(!rig.terminal->connected);
        // Both storages go back in this order, and each command ends in a carriage return. They
        // have to be sent while the channel is still open.
        QCOMPARE(rig.received, std::string("AT+CPBS=\"SM\"\rAT+CPMS=\"ME\",\"ME\",\"ME\"\r"));
        QCOMPARE(rig.window->LabelText(CVorelCordwainDlg::IDC_IMEI), QStringLiteral("IMEI:"));
        QVERIFY(!rig.window->LabelEnabled(CVorelCordwainDlg::IDC_IMEI));
        QVERIFY(rig.window->LabelText(CVorelCordwainDlg::IDC_IMEI_VALUE).isEmpty());
        QVERIFY(rig.window->Tile(CVorelCordwainDlg::IDC_CONNECT)->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // What the module sends goes straight to the terminal's sink, and so does the loss of its port, behind
    // it; the link ends on the loss, with the box a lost port gives, once the terminal has shown what came
    // before. Without a terminal the text is dropped and the link ends at once.
    void ReceivedTextAndALostPortReachTheTerminalOrTheLink()
    {
        for (const bool withTerminal : {true, false}) {
            Rig rig({.commandLine = Action("COM7", "CONNECT_NO_AT"), .terminalFactory = withTerminal});
            QVERIFY(rig.window->OnInitDialog());
            QTRY_VERIFY(rig.window->Port().Connected());
            // Without a terminal factory, start-up has already put up a box of its own. Counting
            // from here makes the later check hold for both rounds.
            const std::size_t boxes = rig.boxes->size();
            rig.device->Deliver("\r\n+CREG: 1\r\n");
            if (withTerminal)
                QTRY_COMPARE(rig.terminal->sink.Text(), std::string("\r\n+CREG: 1\r\n"));
            // The flag is set first, and the empty delivery then makes the reader look at the
            // buffer without adding any text.
            rig.device->Buffer().PortLost = true;
            rig.device->Deliver("");
            if (withTerminal) {
                QTRY_COMPARE(rig.terminal->sink.PortLostCount(), 1);
                QTRY_VERIFY(rig.terminal->afterLostPort);
                // The loss has been reported, but the link has to stay up until the terminal says
                // it has shown the text that came before. The fake leaves that moment to the test,
                // which runs the stored action next.
                QVERIFY(rig.window->Port().Connected());
                rig.terminal->afterLostPort();
            }
            QTRY_VERIFY(!rig.window->Port().Connected());
            QCOMPARE(rig.boxes->size(), boxes + 1);
            QVERIFY(rig.boxes->back().starts_with("RS232 "));
            QVERIFY(rig.window->Tile(CVorelCordwainDlg::IDC_CONNECT)->isEnabled());
        }
    }

    void TheCornerActionsPlaceTheTerminalOnlyWithAServerPort()
    {
        for (const std::string port : {"", "6000"}) {
            Rig rig({.commandLine = Action("COM7", "CONN_TL_NO_AT", port)});
            QVERIFY(rig.window->OnInitDialog());
            QTRY_VERIFY(rig.terminal->isVisible());
            // Without a server port the terminal stays at the fake's starting place. With 6000 it
            // goes to the top left corner, and the main window is minimised as well.
            QCOMPARE(rig.terminal->pos(), port.empty() ? QPoint(300, 200) : QPoint(0, 0));
            QCOMPARE(rig.window->Settings().SendInitialATCommands, 0);
            QCOMPARE(rig.window->ServerPort(), port);
            QCOMPARE(rig.window->isMinimized(), !port.empty());
        }
    }

    void RestartMarkersReconnectAndBringTheViewsBack()
    {
        Rig rig;
        const auto folder = rig.data.path();
        // The markers are empty files whose presence is what counts. They have to exist before
        // OnInitDialog, which reads them during start-up.
        testsupport::WriteFile(folder / pemro::kRestartMarker, "");
        testsupport::WriteFile(folder / pemro::kRestartAndConnectMarker, "");
        testsupport::WriteFile(folder / pemro::kRestartMainViewFile, "<<<:  OK\r>>>:  AT\r\nsecond line\n");
        QVERIFY(rig.window->OnInitDialog());
        // Pressed at once, not posted: connected and shown when start-up returns.
        QVERIFY(rig.window->Port().Connected());
        QVERIFY(rig.terminal->isVisible());
        // The text comes back up to the first line feed, which is dropped together with everything
        // after it. The carriage returns stay, both the one inside the line and the one at its
        // end. The hex half is empty because no file was written for it.
        QCOMPARE(rig.terminal->restored, (std::pair<std::string, std::string>{"<<<:  OK\r>>>:  AT\r", ""}));
        // Start-up uses the files up. If they stayed, the next ordinary start would reconnect too.
        QVERIFY(std::filesystem::is_empty(folder));
        QVERIFY(rig.boxes->empty());
    }

    void ClosingSavesTheSettingsAndStopsReceiving()
    {
        Rig rig({.commandLine = Action("COM33", "CONNECT_NO_AT")});
        QVERIFY(rig.window->OnInitDialog());
        QTRY_VERIFY(rig.window->Port().Connected());
        // The spy has to be in place before the window closes, since the signal is sent during the
        // close.
        QSignalSpy closing(rig.window.get(), &CVorelCordwainDlg::Closing);
        rig.window->close();
        QCOMPARE(closing.count(), 1);
        QVERIFY(!rig.window->Port().Connected());
        // Reads the hive file itself, so the check covers what was written out and not just what
        // the window holds in memory. The port and the flag of 0 both come from the command line,
        // so closing saves those values as well.
        const std::string hive =
            testsupport::ReadFile(platform::Registry::HiveFile(platform::RegHive::CurrentUser));
        QVERIFY(hive.find("\"ComPort\"=\"COM33\"") != std::string::npos);
        QVERIFY(hive.find("\"SendInitialATCommands\"=dword:00000000") != std::string::npos);
        // A second close does nothing more.
        rig.window->CloseProgram();
        QCOMPARE(closing.count(), 1);
    }

    // A restart starts the program again as it was started: the same arguments after its name.
    void ARestartKeepsTheCommandLine()
    {
        // The raw arguments are handed over apart from the values parsed from them, and the
        // restart has to repeat the raw ones word for word, with the server port still attached to
        // the action.
        const std::vector<std::string> arguments{"COM33", "115200", "CONNECT_NO_AT/SERVERPORT:6000"};
        Rig rig({.commandLine = Action("COM33", "CONNECT_NO_AT", "6000"), .arguments = arguments});
        QVERIFY(rig.window->OnInitDialog());
        QTRY_VERIFY(rig.window->Port().Connected());
        // This call just notes the wish. The restart callback runs from CloseProgram, after the
        // windows have been shut down.
        rig.window->RestartAfterExit();
        rig.window->CloseProgram();
        std::vector<std::string> expected{
            QFile::encodeName(QCoreApplication::arguments().value(0)).toStdString()};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        QCOMPARE(rig.restarts, std::vector<std::vector<std::string>>{expected});
        QVERIFY(!rig.window->Port().Connected());
    }

    // Every window's users of the module end before the port goes: each window's shutdown step runs once,
    // while the module is still connected and before a restart takes over; freeing the window later runs
    // none again.
    void ClosingShutsEveryWindowDownBeforeThePortGoes()
    {
        Rig rig({.commandLine = Action("COM33", "CONNECT_NO_AT")});
        QVERIFY(rig.window->OnInitDialog());
        QTRY_VERIFY(rig.window->Port().Connected());
        rig.Press(CVorelCordwainDlg::IDC_CALLS);
        // Opening the phonebook hides the calls window, so the test covers a visible window and
        // hidden ones. The terminal was made at start-up, and the settings window is not built
        // here.
        rig.Press(CVorelCordwainDlg::IDC_PHONEBOOK);
        QVERIFY(rig.calls != nullptr && rig.phonebook != nullptr);
        std::vector<std::string> seen;
        const auto record = [&](const char* name) {
            // The name is copied into the hook because record's parameter is gone by the time the
            // hook runs. The list and the Rig are locals of the test and outlive the close, so
            // references to them will do.
            return [&, name] {
                seen.push_back(std::string(name) + (rig.window->Port().Connected() ? " connected" : " gone") +
                               (rig.restarts.empty() ? "" : " after the restart"));
            };
        };
        rig.terminal->onShutdown = record("terminal");
        rig.calls->onShutdown = record("calls");
        rig.phonebook->onShutdown = record("phonebook");
        rig.window->RestartAfterExit();
        rig.window->CloseProgram();
        // Sorted because the order in which the windows shut down is not part of the rule. What
        // counts is that each of them ran while the port was connected and before the restart.
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen,
                 (std::vector<std::string>{"calls connected", "phonebook connected", "terminal connected"}));
        QVERIFY(!rig.window->Port().Connected());
        QCOMPARE(rig.restarts.size(), std::size_t{1});
        rig.window->CloseProgram();
        // One shutdown for each of the three windows, even after the second close.
        QCOMPARE(rig.terminal->shutdowns + rig.calls->shutdowns + rig.phonebook->shutdowns, 3);
    }

    // F1 opens the user guide of the current folder in the desktop's viewer; what keeps it from opening is
    // said with the path.
    void HelpKeyOpensTheUserGuide_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("viewerStarts");
        QTest::addColumn<QString>("box");
        QTest::newRow("opened") << true << true << QString();
        QTest::newRow("document missing")
            << false << true << QStringLiteral("The user guide was not found:\n");
        QTest::newRow("no viewer") << true << false
                                   << QStringLiteral("No viewer could be started for the user guide:\n");
    }
    void HelpKeyOpensTheUserGuide()
    {
        QFETCH(bool, present);
        QFETCH(bool, viewerStarts);
        QFETCH(QString, box);
        testsupport::TempDir folder("guide in a folder");
        testsupport::ScopedCurrentFolder here(folder.path());
        // Built from the current folder after the change, so it is spelled the way the system
        // reports that folder. The temporary path itself might differ, for instance through a
        // symbolic link, and the comparisons below would then fail.
        const std::filesystem::path guide = std::filesystem::current_path() / "user guide" /
                                            "4QX7720518_Vorel_Halvenord_Cordwain_User_Guide.pdf";
        if (present) {
            std::filesystem::create_directories(guide.parent_path());
            testsupport::WriteFile(guide, "%PDF-1.4\n");
        }
        Rig rig;
        rig.viewerStarts = viewerStarts;
        QVERIFY(rig.window->OnInitDialog());
        rig.window->show();
        // The key press has to reach an active window, so being visible is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        QTest::keyClick(rig.window.get(), Qt::Key_F1);

        // A missing document is not handed to the viewer at all, while one that the viewer fails
        // to start for still appears here.
        QCOMPARE(rig.opened,
                 present ? std::vector<std::filesystem::path>{guide} : std::vector<std::filesystem::path>{});
        if (box.isEmpty())
            QVERIFY(rig.boxes->empty());
        else
            QCOMPARE(*rig.boxes, std::vector<std::string>{box.toStdString() + guide.string()});
    }

    // The title bar's menu is the window manager's: the About command is in the window's context menu and
    // shows the program's name, version and picture in a modal box.
    void ContextMenuShowsTheAboutBox()
    {
        Rig rig;
        QVERIFY(rig.window->OnInitDialog());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        std::vector<ui::BoxRequest> shown;
        QStringList texts;
        bool modal = false;
        bool picture = false;
        // Sits on top of the Rig's handler for the rest of the test. The dialog is examined inside
        // the handler, while it is on screen, because its visibility and its labels can no longer
        // be relied on after the answer is given.
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
            shown.push_back(request);
            if (request.dialog) {
                for (const char* name : {"nameText", "versionText", "noticeText"})
                    texts << request.dialog->findChild<QLabel*>(QString::fromLatin1(name))->text();
                modal = request.dialog->isModal();
                const auto* label = request.dialog->findChild<QLabel*>(QStringLiteral("picture"));
                picture = label != nullptr && !label->pixmap().isNull() && label->isVisible();
            }
            return request.defaultAnswer;
        });
        QStringList entries;
        // The callback runs while the menu is open, so the entries are read before the click
        // closes it. The click brings up the About box, which the handler above answers.
        QVERIFY(testsupport::RightClickMenu(rig.window.get(), QPoint(135, 135), [&](QMenu& menu) {
            for (const QAction* action : menu.actions())
                entries << action->text();
            QVERIFY(testsupport::ClickMenuEntry(menu, QStringLiteral("&About 'Vorel Halvenord Cordwain'")));
        }));
        QCOMPARE(entries, QStringList{QStringLiteral("&About 'Vorel Halvenord Cordwain'")});
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].caption, std::string("About Vorel Halvenord Cordwain"));
        QVERIFY(shown[0].dialog != nullptr);
        QCOMPARE(texts, (QStringList{QStringLiteral("Vorel Halvenord Cordwain"),
                                     QStringLiteral("Version 1.0"), QStringLiteral("Copyright (C) Vorel")}));
        QVERIFY(modal);
        QVERIFY(picture);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included after the class, as the next line does.
TESTSUPPORT_QT_MAIN(MainWindowTest)
#include "mainwindow_guitest.moc"
