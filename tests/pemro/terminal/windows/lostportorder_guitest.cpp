// A port lost while received text still waits for the GUI thread: the main window's link handles the loss
// only after the AT terminal has shown everything received before it, a download capture's end included.
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modemsim.h"
#include "pemro/connection/receivescanner.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/terminal/receivebacklog.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "pemro/terminal/windows/terminalcontrol.h"
#include "support/fake_pinstore.h"
#include "support/fakeftdi.h"
#include "support/qtmain.h"
#include "support/simulatedport.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "ui/messagebox.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCom = 48;
constexpr int kBound = 60000;
// Several drain slices: the text is still waiting after the first one.
constexpr std::size_t kStream = 6 * pemro::ReceiveBacklog::kDrainSlice;

// The terminal's control interface as far as the receive thread reaches it: the ends of captures.
struct CaptureEnds final : pemro::ITerminalControl, pemro::ITerminalTransfers {
    bool OnCommand(pemro::TerminalCommand) override { return false; }
    bool OnTimer(int) override { return false; }
    void OnFileDropped(int, const std::string&, bool) override {}
    void OnFinalResult() override {}
    void OnCaptureDone(bool timedOut, bool) override
    {
        ++ends;
        endedAsFailed = timedOut;
    }
    void OnTextTransmitted() override {}
    bool ServersRunning() const override { return false; }
    ITerminalTransfers& Transfers() override { return *this; }
    void Shutdown() override {}
    void UploadFileToModule(const std::filesystem::path&, const std::string&) override {}
    void DownloadFileFromModule(const std::string&, const std::filesystem::path&) override {}
    void UploadAppToModule(const std::filesystem::path&, bool) override {}
    void UploadAppAndClose(const std::filesystem::path&, bool) override {}
    void UploadAppAndRun(const std::filesystem::path&, bool) override {}

    int ends = 0;
    bool endedAsFailed = false;
};

// A download's file that takes whatever comes.
struct NullFile final : pemro::CaptureTarget {
    bool Write(std::string_view) override { return true; }
    void Close() override {}
};

} // namespace

class LostPortOrderTest : public QObject {
    Q_OBJECT
private slots:
    void TheLinkHearsOfALostPortAfterTheTerminalShowedEverythingBeforeIt()
    {
        modemsim::AtOptions module = testsupport::SimulatedModulePort::Unpaced();
        modemsim::Burst burst;
        burst.when.afterCommand = "AT+CSQ";
        burst.size = kStream;
        const std::string line = "0123456789 streamed by the module 0123456789\r\n";
        burst.pattern.assign(line.begin(), line.end());
        module.bursts.push_back(burst);
        testsupport::SimulatedModulePort port(kCom, module);
        QVERIFY(!port.pty.empty());

        CaptureEnds* control = nullptr;
        pemro::FeatureFactories factories;
        factories.terminal = [&control](pemro::IMainWindowHost& host) {
            return pemro::MakeTerminalWindow(host, {},
                                             [&control](pemro::ITerminalHost&, pemro::ITerminalWidgets&) {
                                                 auto made = std::make_unique<CaptureEnds>();
                                                 control = made.get();
                                                 return made;
                                             },
                                             {});
        };
        testsupport::FakePinStore pins;
        testsupport::TempDir data("lostportorder-data");
        std::vector<std::string> boxes;
        const ui::ScopedBoxHandler answers([&](const ui::BoxRequest& box) {
            boxes.push_back(box.text);
            return box.defaultAnswer;
        });
        pemro::CVorelCordwainDlg window(pemro::MainWindowParts{
            .factories = std::move(factories),
            .commandLine = {},
            .pins = pins,
            .ftdi = std::make_unique<testsupport::FakeFtdi>(),
            .dataFolder = data.path(),
            .watchDevices = false,
        });
        QVERIFY(window.OnInitDialog());
        QVERIFY(control);
        window.Settings().ComPort = port.com.Name();
        QTest::mouseClick(window.Tile(pemro::CVorelCordwainDlg::IDC_CONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return window.Port().Connected(); }, kBound));
        QTest::mouseClick(window.Tile(pemro::CVorelCordwainDlg::IDC_TERMINAL), Qt::LeftButton);
        auto& terminal = static_cast<pemro::CCustomDlg&>(*window.Terminal()->Widget());
        QVERIFY(terminal.isVisible());

        // What the views show at the moment the link begins its handling of the loss: its Disconnect
        // greys the tile first.
        struct AtDisconnect {
            bool seen = false;
            QString shown;
            int captureEnds = 0;
        } atDisconnect;
        QAbstractButton* disconnectTile = window.Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT);
        QVERIFY(disconnectTile->isEnabled());
        struct Watch final : QObject {
            Watch(QAbstractButton* tile, std::function<void()> disabled) : tile_(tile), disabled_(disabled) {}
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (watched == tile_ && event->type() == QEvent::EnabledChange && !tile_->isEnabled())
                    disabled_();
                return false;
            }
            QAbstractButton* tile_;
            std::function<void()> disabled_;
        } watch(disconnectTile, [&] {
            if (atDisconnect.seen)
                return;
            atDisconnect.seen = true;
            atDisconnect.shown = terminal.OutputView()->PlainText();
            atDisconnect.captureEnds = control->ends;
        });
        disconnectTile->installEventFilter(&watch);

        // A download waits for its marker, which never comes.
        window.Port().Scanner().ArmCapture(std::make_unique<NullFile>(), 10min);
        terminal.OutputView()->Clear();
        QTest::keyClicks(terminal.CommandEdit(), QStringLiteral("AT+CSQ"));
        QTest::keyClick(terminal.CommandEdit(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto sent = port.sim.Record().commands;
                return !sent.empty() && sent.back() == "AT+CSQ";
            },
            kBound));

        // The GUI thread stalls (it takes no events here) while the module streams and then goes away.
        QVERIFY(testsupport::Eventually([&] { return port.sim.Record().burstBytesSent == kStream; }, 60s));
        port.sim.Stop();
        QVERIFY(testsupport::Eventually([&] { return window.Port().Lost(); }, 60s));

        QVERIFY(QTest::qWaitFor([&] { return !window.Port().Connected() && !boxes.empty(); }, kBound));
        QVERIFY(atDisconnect.seen);
        // The capture's end is the last thing received: once it is handled, everything is shown.
        QVERIFY(QTest::qWaitFor([&] { return control->ends > 0; }, kBound));
        QCOMPARE(control->ends, 1);
        QVERIFY(control->endedAsFailed);
        QCOMPARE(atDisconnect.captureEnds, 1);
        // Nothing was shown after the link's handling began, and that was more than one slice of text.
        const QString shown = terminal.OutputView()->PlainText();
        QVERIFY(static_cast<std::size_t>(shown.size()) > 2 * pemro::ReceiveBacklog::kDrainSlice);
        QVERIFY2(atDisconnect.shown == shown,
                 qPrintable(QStringLiteral("%1 of %2 characters shown when the link disconnected")
                                .arg(atDisconnect.shown.size())
                                .arg(shown.size())));
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY(boxes[0].starts_with("RS232 "));
    }
};

TESTSUPPORT_QT_MAIN(LostPortOrderTest)
#include "lostportorder_guitest.moc"
