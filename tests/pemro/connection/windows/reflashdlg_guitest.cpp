/*
 * Tests the reflash of a module: choosing a firmware image, checking it against the module, asking
 * for port and rate, and starting the flasher program. A bench joins the launcher to a scripted
 * device, to recorders for notices and terminal text, and to callbacks for the image, the port
 * list and the disconnect. A test names the image and scripts the device's answers first, then
 * calls OnReflash, and afterwards reads the launcher's results, the bench's records and the file
 * the started program writes. Where boxes are expected, a scoped handler answers them, so it has
 * to be alive while OnReflash runs.
 */
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/reflashdlg.h"
#include "streamfile/streambuilder.h"
#include "support/argvrecord.h"
#include "support/delivering_clock.h"
#include "support/linkrecorders.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"
#include "support/textfit.h"
#include "ui/messagebox.h"

namespace fs = std::filesystem;
using namespace pemro;
using testsupport::RecordingNotice;
using testsupport::ScriptedDevice;
using Box = RecordingNotice::Box;

namespace {

// The command brings its own "\r", so the echo ends in "\r\r\n": Answer("AT+CGMR\r", "X") gives
// "AT+CGMR\r\r\nX\r\n\r\nOK\r\n".
std::string Answer(const std::string& command, const std::string& info)
{
    return command + "\r\n" + info + "\r\n\r\nOK\r\n";
}

// The texts come in list order, so a comparison with the result checks the sorting as well as the
// contents.
QStringList ItemsOf(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

// A module behind a scripted channel, the launcher around it, and a folder whose "yub" records how it was
// started.
struct Bench {
    Bench()
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        // This call fills in device and clock, both null until now, so it has to come before the
        // port, which is built on the clock.
        channel = testsupport::OpenScriptedChannel(manual, device, clock);
        port = std::make_unique<pemro::ModulePort>(clock.get());
        port->Attach(channel);
        // Lower case on purpose: the port list offers "COM7", and the tests expect that spelling
        // in the dialog's choice and in the flasher's arguments.
        settings.ComPort = "com7";
        settings.ComSpeed = "115200";
        fs::create_directories(programFolder);
        // The recorder is linked under the name the launcher starts, so the recorded argv[0] is
        // the link's path in programFolder.
        fs::create_symlink(ARGV_RECORDER, programFolder / "yub");
        // A child process inherits the environment, so this must be set before the launcher starts
        // anything; the 1 replaces a value that is already there.
        setenv("ARGV_RECORD_FILE", record.c_str(), 1);
        // Built last, because it is handed the port made above. The callbacks capture this, which
        // stays valid because a Bench can be neither copied nor moved.
        launcher = std::make_unique<CReflashLauncher>(ReflashParts{
            .parent = nullptr,
            .settings = settings,
            .port = *port,
            .disconnect =
                [this](bool moduleShutDown) {
                    ++disconnects;
                    shutDownAtDisconnect = moduleShutDown;
                    // The text is saved before the link goes: the bench does not own the device,
                    // so its pointer is cleared and not used again after DropLink.
                    received = device->Received();
                    device = nullptr;
                    DropLink();
                },
            .notice = notice,
            .terminal = terminal,
            .clock = &manual,
            .chooseImage =
                [this](QWidget*, const std::string& folder) {
                    // Recorded even when the choice is a cancel, so the size of folders counts how
                    // often a file was asked for.
                    folders.push_back(folder);
                    return chosen;
                },
            .listPorts =
                [](bool& usb) {
                    usb = true;
                    return hoz::PortList{{"COM7", "Vorel NMEA Port"}, {"COM12", "USB Serial Port"}};
                },
            .programFolder = programFolder,
        });
    }
    ~Bench()
    {
        // The launcher goes first because it was handed the port and callbacks into this bench,
        // and the port goes before the channel attached to it. The variable is removed so that a
        // later test does not inherit this record path.
        launcher.reset();
        unsetenv("ARGV_RECORD_FILE");
        port.reset();
        channel.reset();
    }
    // The link goes as Disconnect lets it go.
    void DropLink()
    {
        // The port is detached before the bench gives up its own share of the channel, so it is
        // left without a link.
        port->Attach(nullptr);
        channel.reset();
    }
    // Writes a built stream file carrying the given version and returns its path. The caller still
    // has to put that path into chosen.
    std::string Image(const std::string& name, const std::string& version)
    {
        streamfile::StreamRecipe recipe;
        recipe.SoftwareVersion = version;
        const std::string path = (dir / name).string();
        streamfile::WriteStreamFile(path, streamfile::BuildStream(recipe).Bytes);
        return path;
    }
    // Scripts the two queries in the order they are expected, model first, then revision. The
    // model is fixed; a test varies the revision to set it against the image's version. Call it
    // before OnReflash.
    void Module(const std::string& revision)
    {
        device->Expect("AT+CGMM\r").Answer(Answer("AT+CGMM\r", "+CGMM: \"LE910\""));
        device->Expect("AT+CGMR\r").Answer(Answer("AT+CGMR\r", "+CGMR: \"" + revision + "\""));
    }

    // Stays ahead of programFolder and record, which are initialised from it in order of
    // declaration. The spaces in both folder names put paths through the launch that would break
    // if they were split at blanks.
    testsupport::TempDir dir{"reflash gui"};
    fs::path programFolder = dir / "bin dir";
    fs::path record = dir / "argv.rec";
    platform::ManualClock manual;
    // Not owned; null again once the disconnect callback has run, so later checks read received
    // instead.
    ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    std::unique_ptr<pemro::ModulePort> port;
    SettingsRecord settings;
    RecordingNotice notice;
    testsupport::RecordingTerminal terminal;
    // No value stands for a file dialog that the user cancelled.
    std::optional<std::string> chosen;
    std::vector<std::string> folders;
    int disconnects = 0;
    bool shutDownAtDisconnect = false;
    std::string received;
    std::unique_ptr<CReflashLauncher> launcher;
};

} // namespace

// The reflash from the terminal's command: the image chosen and checked, the reflash dialog, and the flasher
// started with exactly the arguments meant.
class ReflashDlgTest : public QObject {
    Q_OBJECT
private slots:
    void DialogOffersSortedPortsWithUsbAndPreselectsTheLink()
    {
        const ReflashDialogInput input{ReflashPortEntries({{"COM7", ""}, {"COM12", ""}}, true), "com7",
                                       "115200"};
        CReflashDlg dialog(nullptr, input, 0);
        dialog.show();
        auto* ports = dialog.findChild<QComboBox*>("1189");
        auto* rates = dialog.findChild<QComboBox*>("1190");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Reflash Module"));
        // Sorted as text, not by number: "COM12" comes before "COM7" because '1' is less than '7'.
        // The true passed to ReflashPortEntries adds "USB".
        QCOMPARE(ItemsOf(ports), (QStringList{"COM12", "COM7", "USB"}));
        QCOMPARE(ports->currentText(), QStringLiteral("COM7"));
        QCOMPARE(ItemsOf(rates),
                 (QStringList{"19200", "38400", "57600", "115200", "230400", "460800", "921600"}));
        QCOMPARE(rates->currentText(), QStringLiteral("115200"));

        // Every control takes the user's clicks.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(testsupport::UnreachableControls(&dialog), QString());
        const QString clipped = testsupport::ClippedTexts(&dialog);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));

        // Typed by hand: taken as it stands.
        rates->setEditText(QStringLiteral("3000000"));
        // Neither text is in its list, so Choice has to read the edit fields and not the selected
        // entries.
        ports->setEditText(QStringLiteral("COM 9 \"x\""));
        QCOMPARE(dialog.Choice(), (ReflashChoice{"COM 9 \"x\"", "3000000"}));
    }

    void FittingImageIsHandedToTheFlasherWithExactArguments()
    {
        Bench bench;
        // Spaces, double quotes and an apostrophe in the name show that the path reaches the
        // flasher as one unchanged argument. The image is one step newer than the module, 568
        // against 567.
        bench.chosen = bench.Image("new \"fw\" image's.bin", "12.34.568");
        bench.Module("12.34.567");
        bench.device->Expect("AT#SHDN\r").Answer("AT#SHDN\r\r\nOK\r\n");
        std::vector<std::string> boxes;
        // Plain message boxes arrive without a dialog and get Yes or OK; the request that has one
        // is the reflash dialog. Its rate is typed before button "1" is clicked, so that the
        // dialog closes with the new value.
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
            boxes.push_back(request.caption + ": " + request.text);
            if (request.dialog == nullptr)
                return request.buttons == ui::Buttons::YesNo ? int(ui::IDYES) : int(ui::IDOK);
            request.dialog->findChild<QComboBox*>("1190")->setEditText(QStringLiteral("3000000"));
            request.dialog->findChild<QPushButton*>("1")->click();
            return int(ui::IDOK);
        });
        bench.launcher->OnReflash();

        QCOMPARE(bench.launcher->LastCheck().Result, ReflashResult::Launched);
        QCOMPARE(bench.launcher->LastLaunch().result, LaunchResult::Started);
        QCOMPARE(boxes.size(), std::size_t{2});
        QVERIFY(boxes[0].ends_with(": Do you want to upgrade the module?"));
        // Nothing follows the colon because the dialog's request has a caption but no text.
        QCOMPARE(boxes[1], std::string("Reflash Module: "));
        QCOMPARE(bench.disconnects, 1);
        // The shutdown command must be the last thing sent before the link is dropped.
        QVERIFY(bench.received.ends_with("AT#SHDN\r"));
        QVERIFY2(bench.shutDownAtDisconnect, "Disconnect sends nothing more to a module shutting down");
        // The flasher is a process of its own and may still be starting when OnReflash returns, so
        // the record is waited for.
        const auto recorded = testsupport::WaitForArgvRecord(bench.record);
        QVERIFY(recorded);
        QCOMPARE(recorded->argv, (std::vector<std::string>{(bench.programFolder / "yub").string(),
                                                           *bench.chosen, "COM7", "3000000"}));
        QCOMPARE(recorded->workingFolder, bench.programFolder.string());
        QCOMPARE(bench.launcher->Remembered(), (ReflashChoice{"COM7", "3000000"}));
        QCOMPARE(bench.terminal.writes.back(),
                 std::string("\r\r Switch on the module to link it to YUB\r\r"));
        QVERIFY(bench.notice.boxes.empty());
    }

    void FolderInsteadOfAnImageIsRefusedBeforeTheModuleIsAsked()
    {
        Bench bench;
        fs::create_directories(bench.dir / "firmware");
        bench.chosen = (bench.dir / "firmware").string();
        // Nothing is scripted, because the file check alone has to end this run.
        bench.device->Silence();
        bench.launcher->OnReflash();
        QCOMPARE(bench.notice.boxes,
                 (std::vector<Box>{{"error opening file  for header", NoticeIcon::None}}));
        QCOMPARE(bench.device->Received(), std::string());
        QCOMPARE(bench.disconnects, 0);
        QVERIFY(bench.channel);
        // The next file dialog opens where this one ended.
        QCOMPARE(bench.launcher->ReflashFolder(), bench.dir.path().string());
        // The second run is cancelled at once; it is there only to record which folder the
        // launcher offers.
        bench.chosen.reset();
        bench.launcher->OnReflash();
        QCOMPARE(bench.folders.back(), bench.dir.path().string());
    }

    void GoneFileCancelAndNoLinkStopWithoutAWord()
    {
        Bench bench;
        bench.device->Silence();
        // Neither "sub" nor the file exists, yet the folder part of the path is still remembered.
        bench.chosen = (bench.dir / "sub" / "gone.bin").string();
        bench.launcher->OnReflash();
        QCOMPARE(bench.launcher->ReflashFolder(), (bench.dir / "sub").string());
        bench.chosen.reset();
        bench.launcher->OnReflash();
        QCOMPARE(bench.folders.size(), std::size_t{2});

        bench.chosen = bench.Image("fw.bin", "12.34.567");
        // The image is valid this time, so only the dropped link can stop the run, and the count
        // of file dialogs stays at two.
        bench.DropLink();
        bench.launcher->OnReflash();
        QCOMPARE(bench.folders.size(), std::size_t{2}); // no file dialog without a link
        QVERIFY(bench.notice.boxes.empty());
        QVERIFY(bench.terminal.writes.empty());
    }

    void CancelledReflashDialogKeepsTheLink()
    {
        Bench bench;
        bench.chosen = bench.Image("fw.bin", "12.34.567");
        bench.Module("12.34.561");
        // Yes to the upgrade question, then Cancel in the reflash dialog.
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
            return request.dialog == nullptr ? int(ui::IDYES) : int(ui::IDCANCEL);
        });
        bench.launcher->OnReflash();
        QCOMPARE(bench.launcher->LastLaunch().result, LaunchResult::Cancelled);
        QCOMPARE(bench.disconnects, 0);
        // Both version queries were asked, and no shutdown command was scripted to follow them.
        QVERIFY(bench.device->ScriptDone());
        QVERIFY(!fs::exists(bench.record));
    }

    void FileDialogOpensInTheGivenFolderAndGivesTheChosenPath()
    {
        testsupport::TempDir dir{"choose"};
        const std::string image = (dir / "fw image.bin").string();
        testsupport::WriteFile(image, "x");
        // Only the bench's port and recorders serve here; its own launcher, with the prepared
        // image callback, is not used.
        Bench bench;
        bench.device->Silence();
        // The real file dialog this time: the user picks the image in it.
        ReflashParts parts{.parent = nullptr,
                           .settings = bench.settings,
                           .port = *bench.port,
                           .disconnect = {},
                           .notice = bench.notice,
                           .terminal = bench.terminal,
                           .clock = &bench.manual};
        CReflashLauncher launcher(std::move(parts));
        QString openedIn;
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
            auto* dialog = qobject_cast<QFileDialog*>(request.dialog);
            if (dialog == nullptr)
                return int(ui::IDCANCEL);
            // Read while the dialog is open, because the request's dialog is not to be used after
            // the handler returns.
            openedIn = dialog->directory().absolutePath();
            // Typed into the name field, as a user would.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // The name belongs to Qt's own file dialog; a dialog without that field is cancelled,
            // and the checks below then fail.
            if (name == nullptr)
                return int(ui::IDCANCEL);
            name->setText(QStringLiteral("fw image.bin"));
            return int(ui::IDOK);
        });
        // With no folder remembered yet, the dialog is expected to open in the current one. That
        // setting belongs to the whole process, so it is put back before the first check, which
        // would leave the function on failure.
        const fs::path previous = fs::current_path();
        fs::current_path(dir.path());
        launcher.OnReflash();
        fs::current_path(previous);
        QCOMPARE(openedIn.toStdString(), dir.path().string());
        QCOMPARE(QString::fromStdString(launcher.ReflashFolder()),
                 QString::fromStdString(dir.path().string()));
        // A one-byte file: refused by its header.
        QCOMPARE(bench.notice.boxes, (std::vector<Box>{{"Bad stream version", NoticeIcon::None}}));
    }
};

TESTSUPPORT_QT_MAIN(ReflashDlgTest)
#include "reflashdlg_guitest.moc"
