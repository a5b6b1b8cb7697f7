// The flasher's windows driven as a person drives them, on the offscreen platform: the main window with
// its jobs against scripted modules in virtual time, its small windows, and how it ends.
#include "plan.h"
#include "streamfile/streambuilder.h"
#include "support/comlink.h"
#include "support/qtmain.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "yub/flashertest.h"

#include "hoz/ports/portdetect.h"
#include "platform/portnames.h"
#include "ui/messagebox.h"
#include "ui/statusbar.h"
#include "ui/text.h"
#include "yub/fastbootthread.h"
#include "yub/flasher.h"
#include "yub/windows/cyub15dlg.h"
#include "yub/windows/startuphelpdlg.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct Box {
    std::string caption;
    std::string text;
};

// Answers every box and window as OK and keeps what each said.
class BoxRecorder {
public:
    explicit BoxRecorder(std::function<void(const ui::BoxRequest&)> onBox = {})
        : guard_([this, onBox](const ui::BoxRequest& request) {
              boxes.push_back({request.caption, request.text});
              if (onBox)
                  onBox(request);
              return request.defaultAnswer;
          })
    {
    }
    std::vector<Box> boxes;

private:
    ui::ScopedBoxHandler guard_;
};

std::string Screenshot(QWidget& widget, const char* name)
{
    const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    const fs::path file = folder / name;
    widget.grab().save(QString::fromStdString(file.string()));
    return file.string();
}

template <typename T> T* Child(QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

std::string PaneText(QWidget& window)
{
    return Child<ui::MMStatusBar>(window, "statusBar")->GetPaneText(0);
}

// The main window, telling when a thread has come to report to it and what its status pane showed.
class WatchedWindow : public Cyub15Dlg {
public:
    using Cyub15Dlg::Cyub15Dlg;
    void SendToWindow(std::function<void()> fn) override
    {
        ++sends;
        Cyub15Dlg::SendToWindow(std::move(fn));
    }
    void SetStatusText(const std::string& text) override
    {
        if (panes.empty() || panes.back() != text)
            panes.push_back(text);
        Cyub15Dlg::SetStatusText(text);
    }
    std::atomic<int> sends{0};
    std::vector<std::string> panes; // on the GUI thread only
};

// Lets virtual time run again as a test ends, so a window closing on a held job can stop it.
struct RunningTime {
    platform::ManualClock& clock;
    ~RunningTime() { clock.SetAutoAdvance(true); }
};

// The status pane's text for a block: its payload's first and last offsets.
std::string Bounds(const streamfile::BuiltStream& stream, std::size_t block)
{
    const auto& b = stream.Blocks.at(block);
    return std::to_string(b.PayloadStart) + " - " + std::to_string(b.End - 1);
}

// The screen a person sits at, or none.
void SetScreen(bool present)
{
    if (present) {
        setenv("DISPLAY", ":0", 1);
    } else {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
}

} // namespace

class Cyub15DlgTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TempDir> root_;
    yub::SettingsFolders folders_;

    fs::path IniPath() const { return folders_.current / "Yub.ini"; }

    std::vector<std::unique_ptr<testsupport::ComLink>> links_;

    // A COM name for a device, as a person maps one.
    void MapPort(int number, const std::string& device)
    {
        links_.push_back(std::make_unique<testsupport::ComLink>(number, device));
    }

private slots:
    void init()
    {
        root_ = std::make_unique<testsupport::TempDir>("yubwin");
        folders_ = {*root_ / "current", *root_ / "program", *root_ / "data"};
        for (const fs::path& folder : {folders_.current, folders_.program})
            fs::create_directories(folder);
        // A log file chosen by the window goes into the current folder: keep it in the test's own.
        QDir::setCurrent(QString::fromStdString(folders_.current.string()));
        SetScreen(true);
    }

    void cleanup()
    {
        QDir::setCurrent(QDir::tempPath());
        links_.clear();
        root_.reset();
    }

    // Choose the file, see its header, pick the port, press Program, watch the job and read the result.
    // The module answers in virtual time and holds the job at three blocks, where the window is looked at.
    void programmingAModuleEndsWithTheElapsedTime()
    {
        const int bootType = 17;
        streamfile::StreamRecipe recipe = streamfile::ForBootType(bootType);
        recipe.SoftwareVersion = "03.10.205";
        recipe.ProductName = "TEST MODULE";
        recipe.ImageSize = 48 * 1024;
        recipe.BlockSize = 1024;
        const streamfile::BuiltStream stream = streamfile::BuildStream(recipe);
        const fs::path image = *root_ / "images" / "module.bin";
        fs::create_directories(image.parent_path());
        streamfile::WriteStreamFile(image.string(), stream.Bytes);

        platform::ManualClock clock;
        yubtest::ScriptedPorts ports(clock);
        yubtest::BootLoaderScript module(stream.Bytes, bootType);
        const std::size_t blocks = module.Blocks();
        const std::vector<std::size_t> holds = {blocks / 4, blocks / 2, 3 * blocks / 4};
        for (std::size_t block : holds)
            module.HoldAt(block);
        module.PlayOn(ports.Queue(), clock);
        WriteFile(*root_ / "ttyModule", "");
        MapPort(7, (*root_ / "ttyModule").string());

        WatchedWindow window(folders_);
        RunningTime running{clock};
        window.State().clock = &clock;
        window.State().channels = ports.Factory();
        std::string paneAtResult;
        int progressAtResult = -1;
        std::string resultShot;
        BoxRecorder boxes([&](const ui::BoxRequest& request) {
            if (request.caption == "YUB" && request.dialog) {
                paneAtResult = PaneText(window);
                progressAtResult = Child<QProgressBar>(window, "progressBar")->value();
                resultShot = Screenshot(*request.dialog, "yub-result.png");
            }
        });
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(PaneText(window), std::string("Press Program to start"));

        std::string browseStart;
        Cyub15Dlg::SetBrowseHook([&](const std::string& initial) -> std::optional<std::string> {
            browseStart = initial;
            return image.string();
        });
        QTest::mouseClick(Child<QPushButton>(window, "browseButton"), Qt::LeftButton);
        Cyub15Dlg::SetBrowseHook({});
        // An empty file edit starts Browse in the folder Yub.ini was found in.
        QCOMPARE(browseStart, (folders_.current / "*.bin").string());
        QCOMPARE(Child<QLineEdit>(window, "fileEdit")->text().toStdString(), image.string());
        QCOMPARE(Child<QLineEdit>(window, "softwareVersionEdit")->text(), QStringLiteral("03.10.205"));
        QCOMPARE(Child<QLineEdit>(window, "productNameEdit")->text(), QStringLiteral("TEST MODULE"));

        // Opening the list finds the port mapped meanwhile.
        auto* port = Child<QComboBox>(window, "portCombo");
        port->showPopup();
        const int com7 = port->findText(QStringLiteral("COM7"));
        QVERIFY(com7 >= 0);
        port->hidePopup();
        port->setCurrentIndex(com7);
        QCOMPARE(Child<QComboBox>(window, "speedCombo")->currentText(), QStringLiteral("115200"));

        QTest::mouseClick(Child<QPushButton>(window, "programButton"), Qt::LeftButton);
        QVERIFY(!Child<QPushButton>(window, "programButton")->isEnabled());
        auto* progress = Child<QProgressBar>(window, "progressBar");
        std::vector<int> held;
        std::string duringShot;
        for (std::size_t block : holds) {
            QTRY_VERIFY_WITH_TIMEOUT(module.Held() == static_cast<int>(block), 30000);
            // The timer shows the block the job waits on, and how far it has come.
            QTRY_COMPARE_WITH_TIMEOUT(PaneText(window), Bounds(stream, block), 10000);
            held.push_back(progress->value());
            if (block == holds[1])
                duringShot = Screenshot(window, "yub-main-during-job.png");
            QVERIFY(paneAtResult.empty());
            module.Release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!paneAtResult.empty(), 30000);
        const auto payloads = modemsim::ExpectedReceived(stream.Bytes, bootType, "115200");
        QCOMPARE(module.Received(), "\x55" + std::string(payloads.begin(), payloads.end()));

        QCOMPARE(boxes.boxes.size(), std::size_t{1});
        QVERIFY2(QRegularExpression(QStringLiteral("^Program Complete - Elapsed: 00:0\\d$"))
                     .match(QString::fromStdString(boxes.boxes[0].text))
                     .hasMatch(),
                 boxes.boxes[0].text.c_str());
        // The job's states, then block after block, then the last block's bounds with the end.
        std::string seen;
        for (const std::string& pane : window.panes)
            seen += "[" + pane + "]";
        const auto& panes = window.panes;
        QVERIFY2(std::find(panes.begin(), panes.end(), "Programming...") != panes.end(), seen.c_str());
        for (std::size_t block : holds)
            QVERIFY2(std::find(panes.begin(), panes.end(), Bounds(stream, block)) != panes.end(),
                     seen.c_str());
        const std::string lastBounds = Bounds(stream, blocks - 1);
        QCOMPARE(QString::fromStdString(paneAtResult),
                 QString::fromStdString(lastBounds + "  --> Programmed 100%"));
        // The bar follows the blocks: a quarter, a half and three quarters of the way.
        QCOMPARE(held.size(), std::size_t{3});
        QVERIFY2(held[0] < held[1] && held[1] < held[2] && held[1] >= 40 && held[1] <= 60,
                 (std::to_string(held[0]) + " " + std::to_string(held[1]) + " " + std::to_string(held[2]))
                     .c_str());
        QCOMPARE(progressAtResult, 0);
        QCOMPARE(PaneText(window), std::string("Press Program to start"));
        QVERIFY(Child<QPushButton>(window, "programButton")->isEnabled());
        QCOMPARE(window.State().result, yub::kResultSuccess);

        QVERIFY(!duringShot.empty());
        qInfo("screenshot: %s", duringShot.c_str());
        qInfo("screenshot: %s", resultShot.c_str());
    }

    // Escape and Enter end the window as Cancel and OK do, but not under a running job: that would leave
    // the module half written. Once the job is over they end it again.
    void keysDoNotEndARunningJob_data()
    {
        QTest::addColumn<int>("endingKey");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Enter") << int(Qt::Key_Return);
    }

    void keysDoNotEndARunningJob()
    {
        QFETCH(int, endingKey);
        const int bootType = 0;
        streamfile::StreamRecipe recipe = streamfile::ForBootType(bootType);
        recipe.ImageSize = 32 * 1024;
        recipe.BlockSize = 1024;
        const streamfile::BuiltStream stream = streamfile::BuildStream(recipe);
        const fs::path image = *root_ / "module.bin";
        streamfile::WriteStreamFile(image.string(), stream.Bytes);

        // The module holds the job half way, while the keys come.
        platform::ManualClock clock;
        yubtest::ScriptedPorts ports(clock);
        yubtest::BootLoaderScript module(stream.Bytes, bootType);
        const std::size_t half = module.Blocks() / 2;
        module.HoldAt(half);
        module.PlayOn(ports.Queue(), clock);
        WriteFile(IniPath(), "[System]\r\nPort=COM7\r\nSpeed=115200\r\nStartPath=" + image.string() + "\r\n");

        BoxRecorder boxes;
        Cyub15Dlg window(folders_);
        RunningTime running{clock};
        window.State().clock = &clock;
        window.State().channels = ports.Factory();
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // COM7 is not on this machine: typed into the list, as a person may.
        Child<QComboBox>(window, "portCombo")->setEditText(QStringLiteral("COM7"));
        QTest::mouseClick(Child<QPushButton>(window, "programButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(module.Held() == static_cast<int>(half), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(PaneText(window), Bounds(stream, half), 10000);

        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Return);
        QTest::keyClick(&window, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(window.isVisible());
        QVERIFY(yub::JobRunning(window.State()));
        QVERIFY(boxes.boxes.empty());
        module.Release();

        QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.empty(), 30000);
        QCOMPARE(boxes.boxes.size(), std::size_t{1});
        QVERIFY2(boxes.boxes[0].text.starts_with("Program Complete - Elapsed: "),
                 boxes.boxes[0].text.c_str());
        const auto payloads = modemsim::ExpectedReceived(stream.Bytes, bootType, "115200");
        QCOMPARE(module.Received(), "\x55" + std::string(payloads.begin(), payloads.end()));
        QVERIFY(window.isVisible());
        QCOMPARE(PaneText(window), std::string("Press Program to start"));

        QTest::keyClick(&window, Qt::Key(endingKey));
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.ExitStatus(), 0);
    }

    // The port named on the command line is the port the job uses.
    void commandLinePort_data()
    {
        QTest::addColumn<QString>("comport");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("used");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("absent port goes on top and is used")
            << QStringLiteral("COM9") << QStringLiteral("COM9") << QStringLiteral("COM9") << true;
        QTest::newRow("listed port is selected where it is")
            << QStringLiteral("COM7") << QString() << QStringLiteral("COM7") << false;
        // A help switch gives command-line mode without a port: Yub.ini's port stays chosen.
        QTest::newRow("no port keeps the saved one")
            << QString() << QString() << QStringLiteral("COM8") << true;
    }

    void commandLinePort()
    {
        QFETCH(QString, comport);
        QFETCH(QString, top);
        QFETCH(QString, used);
        QFETCH(bool, inserted);
        // Two present ports: the list only asks that their devices exist.
        for (int number : {7, 8}) {
            const fs::path device = *root_ / ("ttyModule" + std::to_string(number));
            WriteFile(device, "");
            MapPort(number, device.string());
        }
        WriteFile(IniPath(), "[System]\r\nPort=COM8\r\nSpeed=115200\r\n");

        BoxRecorder boxes;
        Cyub15Dlg window(folders_);
        yub::CommandLine commandLine;
        commandLine.commandLineMode = true;
        commandLine.COMPORT = comport.toStdString();
        commandLine.BAUDRATE = "1000000";
        window.SetCommandLine(commandLine);
        window.OnInitDialog();

        auto* port = Child<QComboBox>(window, "portCombo");
        std::vector<unsigned> numbers;
        hoz::ListComPortNumbers(numbers);
        const std::vector<std::string> listed = yub::BuildPortNames(numbers);
        QCOMPARE(port->count(), static_cast<int>(listed.size()) + (inserted ? 1 : 0));
        if (inserted)
            QCOMPARE(port->itemText(0), top);
        QCOMPARE(QString::fromStdString(window.PortText()), used);
        // A speed that is not in the list selects 115200.
        QCOMPARE(QString::fromStdString(window.SpeedText()), QStringLiteral("115200"));
    }

    void startupHelpIsShownWordForWord()
    {
        const std::string pad(21, ' ');
        const std::string expected =
            "For SYIB691, BZIB691, BZOX452, WOOX4x2, xxOX452-R8, TROX4x2 products connected using the USB "
            "port:" +
            pad + "\r\n" + std::string(69, '-') + pad + "\r\n" +
            "Power on the module, select the Vorel Auxiliary Port  or USB and then press program." + pad +
            "\r\n" + pad + "\r\n" + "For all other products:" + pad + "\n" + std::string(72, '-') + pad +
            "\n" +
            "Power off the module, press Program and then power it on when \"Linking...\" message appears.";
        QString shown;
        BoxRecorder boxes([&](const ui::BoxRequest& request) {
            if (request.dialog) {
                shown = Child<QLabel>(*request.dialog, "helpText")->text();
                qInfo("screenshot: %s", Screenshot(*request.dialog, "yub-startup-help.png").c_str());
            }
        });
        Cyub15Dlg window(folders_);
        yub::CommandLine commandLine;
        commandLine.startupHelp = true;
        window.SetCommandLine(commandLine);
        window.OnInitDialog();

        QCOMPARE(boxes.boxes.size(), std::size_t{1});
        QCOMPARE(boxes.boxes[0].caption, std::string("Vorel Halvenord YUB"));
        QCOMPARE(boxes.boxes[0].text, expected);
        QCOMPARE(CStartupHelpDlg::HelpText(), expected);
        QString withoutCr = QString::fromStdString(expected);
        withoutCr.remove(QLatin1Char('\r'));
        QCOMPARE(shown, withoutCr);
    }

    void aboutBoxTellsWhetherItLogs_data()
    {
        QTest::addColumn<int>("debug");
        QTest::addColumn<QString>("debugText");
        QTest::addColumn<bool>("logFile");
        QTest::newRow("no logging") << 0 << QStringLiteral("Debug: Not Active") << false;
        QTest::newRow("logging to a file") << 2 << QStringLiteral("Debug: Active") << true;
        // A level the logger does not know: active, but no file was made.
        QTest::newRow("unknown level") << 7 << QStringLiteral("Debug: Active") << false;
    }

    void aboutBoxTellsWhetherItLogs()
    {
        QFETCH(int, debug);
        QFETCH(QString, debugText);
        QFETCH(bool, logFile);
        WriteFile(IniPath(), "[System]\r\nDebug=" + std::to_string(debug) + "\r\n");
        QString version, shownDebug, shownPath;
        BoxRecorder boxes([&](const ui::BoxRequest& request) {
            if (!request.dialog)
                return;
            version = Child<QLabel>(*request.dialog, "versionText")->text();
            shownDebug = Child<QLabel>(*request.dialog, "debugText")->text();
            shownPath = Child<QLabel>(*request.dialog, "logPathText")->text();
            Screenshot(*request.dialog, "yub-about.png");
        });
        Cyub15Dlg window(folders_);
        window.OnInitDialog();
        const std::string logName = window.State().logFileName;
        QCOMPARE(!logName.empty(), logFile);

        QAction* about = Child<QAction>(window, "aboutAction");
        QCOMPARE(about->text(), QStringLiteral("&About YUB..."));
        QVERIFY(window.actions().contains(about));
        about->trigger();

        QCOMPARE(boxes.boxes.size(), std::size_t{1});
        QCOMPARE(boxes.boxes[0].caption, std::string("About Vorel Halvenord YUB"));
        QCOMPARE(version, QStringLiteral("Vorel Halvenord YUB  4.3.3"));
        QCOMPARE(shownDebug, debugText);
        const QString path = debug == 0 ? QStringLiteral("none") : QString::fromStdString(logName);
        QCOMPARE(shownPath, path);
        if (logFile)
            QVERIFY(fs::exists(folders_.current / logName));
    }

    // Only the close handler writes Yub.ini; Escape and Enter end the window without it.
    void onlyClosingSavesTheSettings_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Enter") << int(Qt::Key_Return) << false;
        QTest::newRow("close button") << 0 << true;
    }

    void onlyClosingSavesTheSettings()
    {
        QFETCH(int, how);
        QFETCH(bool, saved);
        const std::string before = "[System]\r\nPort=COM1\r\nSpeed=115200\r\nStartPath=/old/a.bin\r\n";
        WriteFile(IniPath(), before);
        BoxRecorder boxes;
        Cyub15Dlg window(folders_);
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.State().result = 5;
        window.State().resultDecided = true;
        Child<QLineEdit>(window, "fileEdit")->setText(QStringLiteral("/new/b.bin"));
        Child<QComboBox>(window, "speedCombo")->setCurrentIndex(0);
        if (how != 0)
            QTest::keyClick(&window, Qt::Key(how));
        else
            window.close();
        QTRY_VERIFY(!window.isVisible());

        const std::string after = ReadFile(IniPath());
        if (saved) {
            QVERIFY(after.find("StartPath=/new/b.bin") != std::string::npos);
            QVERIFY(after.find("Speed=921600") != std::string::npos);
            QCOMPARE(window.ApplicationResult(), 5);
        } else {
            QCOMPARE(after, before);
            QCOMPARE(window.ApplicationResult(), 0);
        }
        // However the window ended, the exit status reports the failure.
        QCOMPARE(window.ExitStatus(), 5);
    }

    // Started as the controller starts a reflash (three arguments: AUTOTERMINATION 2), a preparation that
    // fails shows its box on a screen and leaves the window open for another try.
    void failedPreparationKeepsTheWindowOnAScreen()
    {
        const streamfile::BuiltStream stream = streamfile::BuildStream(streamfile::ForBootType(0));
        const fs::path image = *root_ / "module.bin";
        streamfile::WriteStreamFile(image.string(), stream.Bytes);

        BoxRecorder boxes;
        Cyub15Dlg window(folders_);
        yub::CommandLine commandLine;
        commandLine.commandLineMode = true;
        commandLine.FILEPATH = image.string();
        // A host without its port: the preparation fails before any port is opened.
        commandLine.COMPORT = "FTDI(SPI)";
        commandLine.BAUDRATE = "115200";
        commandLine.AUTOTERMINATION = 2;
        commandLine.LINKTIMEOUT = 50;
        window.SetCommandLine(commandLine);
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Child<QPushButton>(window, "programButton"), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.empty(), 10000);
        QCOMPARE(boxes.boxes.back().text, std::string("Missing moxa port"));
        // Whatever the failure posted has run: the window is still there, and Program with it.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        QVERIFY(Child<QPushButton>(window, "programButton")->isEnabled());
        QCOMPARE(window.ExitStatus(), yub::kResultPreparationFailed);
        window.close();
    }

    // Without a screen nobody can press Program: once nothing automatic is left the run ends by itself,
    // through the close handler.
    void headlessRunEnds_data()
    {
        QTest::addColumn<bool>("autoProgram");
        QTest::addColumn<int>("result");
        QTest::newRow("nothing asked for") << false << yub::kResultNobodyThere;
        QTest::newRow("AUTOPROGRAM with a missing file") << true << yub::kResultFileNotFound;
    }

    void headlessRunEnds()
    {
        QFETCH(bool, autoProgram);
        QFETCH(int, result);
        SetScreen(false);
        BoxRecorder boxes;
        Cyub15Dlg window(folders_);
        yub::CommandLine commandLine;
        commandLine.commandLineMode = autoProgram;
        commandLine.autoProgram = autoProgram;
        commandLine.FILEPATH = (*root_ / "missing.bin").string();
        commandLine.COMPORT = "COM3";
        window.SetCommandLine(commandLine);
        window.OnInitDialog();
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
        QCOMPARE(window.ExitStatus(), result);
        QVERIFY(ReadFile(IniPath()).find("[System]") != std::string::npos);
    }

    void browseStartsInTheChosenFilesFolder()
    {
        BoxRecorder boxes;
        Cyub15Dlg window(folders_);
        window.OnInitDialog();
        auto* file = Child<QLineEdit>(window, "fileEdit");
        file->setText(QStringLiteral("/images/a.bin"));
        std::string start;
        Cyub15Dlg::SetBrowseHook([&](const std::string& initial) -> std::optional<std::string> {
            start = initial;
            return std::nullopt;
        });
        QTest::mouseClick(Child<QPushButton>(window, "browseButton"), Qt::LeftButton);
        Cyub15Dlg::SetBrowseHook({});
        QCOMPARE(start, std::string("/images/*.bin"));
        // Cancel changes nothing.
        QCOMPARE(file->text(), QStringLiteral("/images/a.bin"));
    }

    // A thread that reports to the window while the window goes away neither hangs nor reaches it.
    void closingWindowLetsWaitingThreadsGo()
    {
        BoxRecorder boxes;
        std::atomic<bool> reached{false};
        auto window = std::make_unique<WatchedWindow>(folders_);
        window->OnInitDialog();
        yub::FlasherState& state = window->State();
        state.fastbootStartDelayMs = 0;
        // An upload without a file fails at once and reports its result box to the window, which this
        // thread is too busy to take before it destroys the window.
        state.fastboot = std::make_unique<yub::FastbootThread>(state, *window, "");
        QVERIFY(testsupport::Eventually([&] { return window->sends == 1; }));

        std::mutex mutex;
        std::condition_variable cv;
        bool destroyed = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return destroyed; }))
                qFatal("the window hangs while it is destroyed");
        });
        window.reset();
        {
            std::lock_guard lock(mutex);
            destroyed = true;
        }
        cv.notify_all();
        watchdog.join();
        QVERIFY(boxes.boxes.empty());

        // Once closing, SendToWindow returns at once without running anything.
        Cyub15Dlg closed(folders_);
        closed.OnInitDialog();
        closed.show();
        closed.close();
        std::thread late([&] { closed.SendToWindow([&] { reached = true; }); });
        late.join();
        QVERIFY(!reached);
    }
};

TESTSUPPORT_QT_MAIN(Cyub15DlgTest)
#include "cyub15dlg_guitest.moc"
