// The transfers of the terminal window: the progress window on its own, then uploads, downloads and the
// start of an uploaded application in the program's windows against the module simulator over a
// pseudo-terminal, driven by script commands, drops and the toolbar as a user would.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/control/tcplistener.h"
#include "pemro/control/windows/progdlg.h"
#include "pemro/control/windows/terminalcontrol.h"
#include "pemro/control/windows/transferpanel.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "pemro/terminal/timers.h"
#include "platform/folders.h"
#include "support/controlclient.h"
#include "support/freeports.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"
#include "support/textfit.h"

using pemro::control::CProgDlg;
using namespace pemro::terminal_ids;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr int kCom = 71;
constexpr int kBound = 30000;
constexpr const char* kBusyWithTransfer =
    "The module is busy with a file transfer: try again when it has finished";

using testsupport::FreePortPair;

// A request made on its own thread while the test keeps the window's events going.
template <typename F> auto Async(F f)
{
    return std::async(std::launch::async, std::move(f));
}

template <typename T> bool Arrived(std::future<T>& future, int bound = kBound)
{
    return QTest::qWaitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, bound);
}

bool Holds(const std::optional<std::string>& reply, const std::string& text)
{
    return reply && reply->find(text) != std::string::npos;
}

// Somebody else has the module, on a thread of its own (as a hidden call's worker has it), until Release.
struct ForeignHold {
    explicit ForeignHold(pemro::ModulePort& port, std::string who)
    {
        std::thread([&] { hold = std::move(port.TryHold(std::move(who)).hold); }).join();
    }
    void Release()
    {
        std::thread([this] { hold.Release(); }).join();
    }
    ~ForeignHold() { Release(); }
    pemro::ModulePort::Hold hold;
};

// Short waits around an upload's end, restored afterwards.
struct QuickWaits {
    pemro::control::TransferWaits saved = pemro::control::TransferWaitTimes();
    QuickWaits()
    {
        auto& w = pemro::control::TransferWaitTimes();
        w.cursorMs = 0;
        w.askMs = 0;
        w.closeMs = 0;
        w.launchMs = 20;
        w.captureMs = 3000;
    }
    ~QuickWaits() { pemro::control::TransferWaitTimes() = saved; }
};

std::string Bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    // A model and release that run applications.
    options.identity.model = "ZYOX910";
    return options;
}

struct Program : testsupport::TerminalProgram {
    explicit Program(modemsim::AtOptions module = Module())
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          std::move(module), kCom, &pemro::control::MakeTerminalControl)
    {
    }
    bool Ready()
    {
        if (!Open())
            return false;
        Terminal().OutputView()->Clear();
        return true;
    }
    pemro::control::TransferPanel& Panel() const
    {
        return static_cast<pemro::control::TransferPanel&>(Terminal().ControlInterface()->Transfers());
    }
    // A file dropped on one of the terminal's pictures, as the desktop delivers it.
    void Drop(int target, const std::vector<fs::path>& files) const
    {
        QList<QUrl> urls;
        for (const fs::path& file : files)
            urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = Terminal().Control(target)->geometry().center();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window: offscreen there is no drag in progress for the application to route.
        static_cast<QObject&>(Terminal()).event(&drop);
    }
    // Somebody has the module (a transfer, until its thread has let go).
    bool Held() const { return !window->Port().HeldBy().empty(); }
    // The servers started from the toolbar on a free port, the server page telling them the port; the
    // framed server's port, 0 when they did not start.
    int Serve()
    {
        const int port = FreePortPair();
        window->OnConnectionProperties();
        auto* settings =
            dynamic_cast<pemro::CSettingsDlg*>(window->FeatureWindow(pemro::FeatureSlot::Settings)->Widget());
        if (settings == nullptr)
            return 0;
        settings->ServerPage()->firstPort->setText(QString::number(port));
        settings->ServerPage()->pipeName->setText(QStringLiteral("TransfersTest"));
        window->OnShowTerminal();
        if (!QTest::qWaitFor([&] { return Terminal().isVisible(); }))
            return 0;
        Terminal().Command(ID_START_SERVER)->trigger();
        if (!QTest::qWaitFor([&] { return Terminal().ControlInterface()->ServersRunning(); }, kBound) ||
            !QTest::qWaitFor([&] { return testsupport::TcpListening(port); }, kBound))
            return 0;
        Terminal().Host().ClearOutputViews();
        return port;
    }
    // Where the control interface's clients put files, and where their plain names lead.
    static fs::path TransferFolder() { return platform::TempFolder(); }
    std::string AppName() const { return QCoreApplication::applicationName().toStdString(); }

    QuickWaits waits;
    testsupport::TempDir files{"transfers-files"};
    // What the file dialogs are answered with: the file typed into their name field.
    fs::path chosen;
    std::vector<std::string> fileDialogs;
    // Takes over from the base handler: file dialogs answered, every other box recorded as there.
    ui::ScopedBoxHandler dialogs{[this](const ui::BoxRequest& box) {
        if (auto* dialog = qobject_cast<QFileDialog*>(box.dialog)) {
            fileDialogs.push_back(box.caption);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (chosen.empty() || name == nullptr)
                return int(ui::IDCANCEL);
            dialog->setDirectory(QString::fromStdString(chosen.parent_path().string()));
            name->setText(QString::fromStdString(chosen.filename().string()));
            return int(ui::IDOK);
        }
        boxes.push_back(box.caption + ": " + box.text);
        return box.defaultAnswer;
    }};
};

// Counts the progress windows shown and can act on each while it runs.
struct ProgressWatch : QObject {
    int shown = 0;
    std::function<void(CProgDlg&)> onShow;
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<CProgDlg*>(watched)) {
                ++shown;
                if (onShow) {
                    QPointer<CProgDlg> guard(dialog);
                    QTimer::singleShot(0, [this, guard] {
                        if (guard)
                            onShow(*guard);
                    });
                }
            }
        return false;
    }
};

} // namespace

class TransfersTest : public QObject {
    Q_OBJECT
private slots:
    // The bar covers the chunk count, scaled onto its own range when the count is beyond it (a file over
    // 2 GiB in raw chunks), never past its end.
    void ProgressBarCoversTheChunkCount_data()
    {
        QTest::addColumn<quint64>("chunks");
        QTest::newRow("three chunks") << quint64(3);
        QTest::newRow("5 GiB in raw chunks") << quint64((5ull << 30) / 4095 + 1);
        QTest::newRow("near 2^64") << quint64(~0ull);
    }
    void ProgressBarCoversTheChunkCount()
    {
        QFETCH(quint64, chunks);
        CProgDlg dialog(nullptr, chunks);
        auto* bar = qobject_cast<QProgressBar*>(dialog.Control(CProgDlg::kBar));
        QVERIFY(bar);
        QCOMPARE(bar->minimum(), 0);
        QVERIFY(bar->maximum() > 0);
        QVERIFY(quint64(bar->maximum()) <= CProgDlg::kBarMax);
        if (chunks <= CProgDlg::kBarMax)
            QCOMPARE(quint64(bar->maximum()), chunks);
        dialog.SetPosition(chunks / 2);
        QVERIFY(qAbs(bar->value() - bar->maximum() / 2) <= 1);
        dialog.SetPosition(chunks);
        QCOMPARE(bar->value(), bar->maximum());
        dialog.SetPosition(~0ull);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    }

    // Cancel tells the transfer and leaves the window to its end handler; Esc ends only a window that
    // has something to do for it (the download's), and does that first.
    void CancelAndEscape()
    {
        CProgDlg dialog(nullptr, 25);
        int cancels = 0;
        dialog.SetCancelHandler([&] { ++cancels; });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* cancel = qobject_cast<QPushButton*>(dialog.Control(CProgDlg::kCancel));
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(testsupport::UnreachableControls(&dialog), QString());
        const QString clipped = testsupport::ClippedTexts(&dialog);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancels, 1);
        QVERIFY(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(cancels, 1);

        int escapes = 0;
        dialog.SetEscapeHandler([&] {
            ++escapes;
            QVERIFY(dialog.isVisible());
        });
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(escapes, 1);
        QVERIFY(!dialog.isVisible());
    }

    // A download whose PC file cannot be made says so and asks the module for nothing.
    void DownloadToAFileThatCannotBeMade()
    {
        Program program;
        QVERIFY(program.Ready());
        const std::size_t before = program.Sent().size();
        program.Type(QStringLiteral("VH##DOWNLOAD_FILE d.bin,/nonexistent-folder/d.bin"));
        QTRY_VERIFY(program.Shown().contains(QStringLiteral("Download of d.bin failed: ")));
        QCOMPARE(program.Panel().OnCommand(pemro::control::ID_SEND_PROGRESS), true);
        QVERIFY(!program.window->Port().Scanner().CaptureArmed());
        for (const std::string& line : program.SentSince(before))
            QVERIFY2(line.find("M2MREAD") == std::string::npos, line.c_str());
        QCOMPARE(program.boxes, Strings{});
    }

    // Transfer Data streams the file as it is into whatever the user prepared in the module, with the
    // start, stop and time-difference lines.
    void TransferDataStreamsTheFileAsItIs()
    {
        Program program;
        QVERIFY(program.Ready());
        const std::string data = Bytes(10000);
        program.chosen = program.files.path() / "raw.bin";
        testsupport::WriteFile(program.chosen, data);
        program.Type(QStringLiteral("AT#M2MWRITE=\"raw.bin\",10000"));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral(">>")), kBound);

        ProgressWatch watch;
        program.Terminal().Command(ID_TRANSFER_DATA)->trigger();
        QCOMPARE(program.fileDialogs, Strings{"Select file"});
        QCOMPARE(watch.shown, 1);
        QTRY_VERIFY_WITH_TIMEOUT(program.port.sim.Record().files["/"].count("raw.bin") == 1, kBound);
        const modemsim::M2mBytes got = program.port.sim.Record().files["/"]["raw.bin"].data;
        QCOMPARE(std::string(got.begin(), got.end()), data);
        const QString shown = program.Shown();
        const QRegularExpression lines(
            QStringLiteral("Start Transfer at: \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  \\n"
                           "(.|\\n)*Stop Transfer at:  \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  \\n"
                           "Time Difference:   \\d+ ms \\n"));
        QVERIFY2(lines.match(shown).hasMatch(), qPrintable(shown));
        QVERIFY(!program.Held());
        QCOMPARE(program.boxes, Strings{});
    }

    // VH##UPLOAD_FILE: folder, announcement with the size, the file whole in the module, the module's
    // answers in the views and no times. The transfer has the module from its first command to its last
    // byte: while it streams, every other exchange and transfer is refused at once (a drop with a box, a
    // script's transfer in the views) without touching it.
    void UploadFileIntoTheModulesFileSystem()
    {
        Program program;
        QVERIFY(program.Ready());
        const std::string data = Bytes(65536);
        const fs::path file = program.files.path() / "f.bin";
        testsupport::WriteFile(file, data);
        const fs::path other = program.files.path() / "g.bin";
        testsupport::WriteFile(other, "other");
        const std::size_t before = program.Sent().size();

        ProgressWatch watch;
        std::string heldBy;
        std::optional<pemro::ModulePort::Reply> exchange;
        watch.onShow = [&](CProgDlg&) {
            heldBy = program.window->Port().HeldBy();
            exchange =
                program.window->Port().Exchange({.command = "AT\r", .timeoutMs = 60000, .who = "a test"});
            program.Panel().UploadFileToModule(other, "/mod");
            program.Panel().DownloadFileFromModule("g.bin", program.files.path() / "d.bin");
            // Dropped while the stream runs.
            program.Drop(kTransferDrop, {other});
        };
        program.Type(QString::fromStdString("VH##UPLOAD_FILE " + file.string() + ",/mod"));
        QTRY_VERIFY_WITH_TIMEOUT(program.port.sim.Record().files["/mod"].count("f.bin") == 1, kBound);
        const modemsim::M2mBytes got = program.port.sim.Record().files["/mod"]["f.bin"].data;
        QCOMPARE(std::string(got.begin(), got.end()), data);
        const Strings sent = program.SentSince(before);
        QVERIFY(sent.size() >= 2);
        QCOMPARE(sent[sent.size() - 2], std::string("AT#M2MCHDIR=\"/mod\""));
        QCOMPARE(sent.back(), std::string("AT#M2MWRITE=\"f.bin\",65536"));
        QTRY_VERIFY(program.Shown().contains(QStringLiteral("\nOK\n")));
        QCOMPARE(heldBy, std::string("a file transfer"));
        QVERIFY(exchange);
        QVERIFY(exchange->outcome == pemro::ModulePort::Outcome::Busy);
        QCOMPARE(exchange->heldBy, std::string("a file transfer"));
        QCOMPARE(program.Shown().count(QString::fromLatin1(kBusyWithTransfer)), 2);
        QVERIFY(!program.Shown().contains(QStringLiteral("Stop Transfer")));
        QVERIFY(!program.Shown().contains(QStringLiteral("Time Difference")));
        QCOMPARE(program.port.sim.Record().files["/"].count("g.bin"), std::size_t(0));
        QCOMPARE(program.port.sim.Record().files["/mod"].count("g.bin"), std::size_t(0));
        // Nothing joined the stream.
        QCOMPARE(program.SentSince(before).size(), std::size_t(2));
        QVERIFY(!fs::exists(program.files.path() / "d.bin"));
        QCOMPARE(watch.shown, 1);
        QVERIFY(!program.Held());
        QCOMPARE(program.boxes, Strings{program.AppName() + ": " + kBusyWithTransfer});
    }

    // Somebody else has the module (a hidden call's worker, say): every way into a transfer is refused at
    // once, naming who has it, while that hold still stands, and nothing reaches the module; once it is
    // let go the same transfer runs.
    void RefusedWhileSomebodyElseHasTheModule_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("box");
        QTest::newRow("upload file") << QStringLiteral("upload") << false;
        QTest::newRow("download file") << QStringLiteral("download") << false;
        QTest::newRow("application upload") << QStringLiteral("application") << false;
        QTest::newRow("transfer data") << QStringLiteral("transfer data") << true;
        QTest::newRow("dropped on the data picture") << QStringLiteral("drop") << true;
        QTest::newRow("dropped on the application picture") << QStringLiteral("drop application") << true;
    }
    void RefusedWhileSomebodyElseHasTheModule()
    {
        QFETCH(QString, how);
        QFETCH(bool, box);
        Program program;
        QVERIFY(program.Ready());
        const fs::path file = program.files.path() / "f.bin";
        testsupport::WriteFile(file, "UDOM" + Bytes(1000));
        program.chosen = file;
        const std::size_t before = program.Sent().size();
        const std::string refusal = "The module is busy with a voice call: try again when it has finished";
        ForeignHold call(program.window->Port(), "a voice call");
        QVERIFY(call.hold);
        const auto act = [&] {
            if (how == QStringLiteral("upload"))
                program.Type(QString::fromStdString("VH##UPLOAD_FILE " + file.string() + ",/mod"));
            else if (how == QStringLiteral("download"))
                program.Type(QString::fromStdString("VH##DOWNLOAD_FILE f.bin," +
                                                    (program.files.path() / "d.bin").string()));
            else if (how == QStringLiteral("application"))
                program.Type(QString::fromStdString("VH##KOLVANE_UPLOAD " + file.string()));
            else if (how == QStringLiteral("transfer data"))
                program.Terminal().Command(ID_TRANSFER_DATA)->trigger();
            else if (how == QStringLiteral("drop"))
                program.Drop(kTransferDrop, {file});
            else
                program.Drop(kUploadAppDrop, {file});
        };
        act();
        if (box) {
            QTRY_COMPARE(program.boxes, Strings{program.AppName() + ": " + refusal});
        } else {
            QTRY_VERIFY(program.Shown().contains(QString::fromStdString(refusal)));
            QCOMPARE(program.boxes, Strings{});
        }
        // Refused while the hold still stands.
        QVERIFY(call.hold);
        QCOMPARE(program.window->Port().HeldBy(), std::string("a voice call"));
        QVERIFY(program.SentSince(before).empty());
        QVERIFY(!program.window->Port().Scanner().CaptureArmed());

        call.Release();
        if (how == QStringLiteral("upload")) {
            act();
            QTRY_VERIFY_WITH_TIMEOUT(program.port.sim.Record().files["/mod"].count("f.bin") == 1, kBound);
        }
    }

    // Once Disconnect has ended the link, the toolbar and the drops start nothing: no file is asked for,
    // no box comes, nothing reaches the module and nobody holds it.
    void WithoutALinkNoTransferStarts()
    {
        Program program;
        QVERIFY(program.Ready());
        const fs::path file = program.files.path() / "f.bin";
        testsupport::WriteFile(file, "UDOM" + Bytes(1000));
        program.chosen = file;
        QTest::mouseClick(program.window->Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!program.window->Port().Connected(), kBound);
        const Strings boxes = program.boxes;
        const std::size_t before = program.Sent().size();

        program.Drop(kTransferDrop, {file});
        program.Drop(kUploadAppDrop, {file});
        program.Terminal().Command(ID_TRANSFER_DATA)->trigger();
        program.Terminal().Command(ID_UPLOAD_APP)->trigger();

        QCOMPARE(program.fileDialogs, Strings{});
        QCOMPARE(program.boxes, boxes);
        QVERIFY(!program.Held());
        QVERIFY(program.SentSince(before).empty());
        QVERIFY(program.port.sim.Record().files["/"].empty());
        QVERIFY(program.port.sim.Record().files["/mod"].empty());
    }

    // While an upload runs (the module swallows the data and has not answered yet), a client's transfer
    // request is told at once that the module is busy with a file transfer, and nothing joins the stream.
    void ClientTransferDuringAnUploadIsToldTheModuleIsBusy()
    {
        std::future<std::optional<std::string>> upload;
        std::future<std::optional<std::string>> download;
        modemsim::AtOptions module = Module();
        module.m2m.writeHangs = true;
        Program program(module);
        QVERIFY(program.Ready());
        const int port = program.Serve();
        QVERIFY(port != 0);
        const fs::path file = program.files.path() / "f.bin";
        testsupport::WriteFile(file, Bytes(65536));
        testsupport::WriteFile(Program::TransferFolder() / "g.bin", "other");
        const std::size_t before = program.Sent().size();
        ProgressWatch watch;
        bool answered = false;
        watch.onShow = [&](CProgDlg& dialog) {
            upload = Async([port] { return testsupport::FramedRequest(port, "VH##UPLOAD_FILE g.bin,/mod"); });
            download =
                Async([port] { return testsupport::FramedRequest(port, "VH##DOWNLOAD_FILE g.bin,g2.bin"); });
            answered = Arrived(upload) && Arrived(download);
            QTest::mouseClick(dialog.Control(CProgDlg::kCancel), Qt::LeftButton);
        };
        program.Type(QString::fromStdString("VH##UPLOAD_FILE " + file.string() + ",/mod"));
        QTRY_VERIFY_WITH_TIMEOUT(!program.boxes.empty(), kBound);
        QVERIFY(answered);
        const std::optional<std::string> uploadReply = upload.get();
        const std::optional<std::string> downloadReply = download.get();
        QVERIFY2(Holds(uploadReply, kBusyWithTransfer), uploadReply ? uploadReply->c_str() : "no reply");
        QVERIFY2(Holds(downloadReply, kBusyWithTransfer),
                 downloadReply ? downloadReply->c_str() : "no reply");
        QCOMPARE(program.SentSince(before), (Strings{"AT#M2MCHDIR=\"/mod\"", "AT#M2MWRITE=\"f.bin\",65536"}));
        QVERIFY(!fs::exists(Program::TransferFolder() / "g2.bin"));
        fs::remove(Program::TransferFolder() / "g.bin");
    }

    // The module goes away in the middle of an upload a client asked for: the transfer ends as a channel
    // that is no longer open ends it (the transmit buffer emptied, "error in download"), the client has
    // its reply saying so, and the interface goes on answering.
    void ModuleGoneMidUploadEndsTheRequest()
    {
        std::future<std::optional<std::string>> reply;
        Program program;
        QVERIFY(program.Ready());
        const int port = program.Serve();
        QVERIFY(port != 0);
        const fs::path file = Program::TransferFolder() / "big.bin";
        testsupport::WriteFile(file, Bytes(4u << 20));
        program.port.sim.GoAwayAfter(300000);
        reply = Async([port] { return testsupport::FramedRequest(port, "VH##UPLOAD_FILE big.bin,/mod"); });
        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY2(Holds(text, "File name:big.bin, error in download\r\n"), text ? text->c_str() : "no reply");
        QVERIFY(program.port.sim.Gone());
        // Once the transfer has let the module go, the receive thread finds the port gone and the link
        // disconnects with its notice, as for an unplugged module; the two boxes may come in either order.
        QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), std::size_t(2), kBound);
        Strings boxes = program.boxes;
        std::sort(boxes.begin(), boxes.end());
        std::string shown;
        for (const std::string& box : boxes)
            shown += "[" + box + "]";
        QVERIFY2(boxes[0] == program.AppName() + ": File name:big.bin, error in download\r\n", shown.c_str());
        QVERIFY2(boxes[1].starts_with(program.AppName() + ": RS232 "), shown.c_str());
        QVERIFY(!program.Held());
        auto view = Async([port] { return testsupport::FramedRequest(port, "VH##GET_MAIN_W"); });
        QVERIFY(Arrived(view));
        QVERIFY(Holds(view.get(), "error in download"));
        fs::remove(file);
    }

    // A download refused because a capture is still armed is answered with its refusal at once; a
    // download the module never answers is answered when its capture gives up.
    void DownloadRequestsAnsweredWithoutAFinalResult()
    {
        std::future<std::optional<std::string>> refused;
        std::future<std::optional<std::string>> timedOut;
        modemsim::AtOptions module = Module();
        module.silentFor = {"AT#M2MREAD"};
        Program program(module);
        QVERIFY(program.Ready());
        const int port = program.Serve();
        QVERIFY(port != 0);
        pemro::control::TransferWaitTimes().captureMs = kBound * 4;
        ProgressWatch watch;
        bool answered = false;
        watch.onShow = [&](CProgDlg& dialog) {
            refused =
                Async([port] { return testsupport::FramedRequest(port, "VH##DOWNLOAD_FILE e.bin,e.bin"); });
            answered = Arrived(refused);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        };
        program.Type(
            QString::fromStdString("VH##DOWNLOAD_FILE d.bin," + (program.files.path() / "d.bin").string()));
        QTRY_VERIFY_WITH_TIMEOUT(
            program.Shown().contains(QStringLiteral("Download of d.bin failed: cancelled")), kBound);
        QVERIFY(answered);
        const std::optional<std::string> text = refused.get();
        QVERIFY2(Holds(text, kBusyWithTransfer), text ? text->c_str() : "no reply");
        QVERIFY(!fs::exists(Program::TransferFolder() / "e.bin"));

        watch.onShow = nullptr;
        pemro::control::TransferWaitTimes().captureMs = 1500;
        timedOut =
            Async([port] { return testsupport::FramedRequest(port, "VH##DOWNLOAD_FILE d.bin,d.bin"); });
        QVERIFY(Arrived(timedOut));
        const std::optional<std::string> late = timedOut.get();
        QVERIFY2(Holds(late, "Download of d.bin failed: no more data from the module within 1 s"),
                 late ? late->c_str() : "no reply");
        QVERIFY(!fs::exists(Program::TransferFolder() / "d.bin"));
    }

    // A link or a FIFO planted in the transfer folder is not read through: the upload is refused as a
    // file it cannot get at and nothing reaches the module; a link planted where a download writes is
    // replaced by the file, never written through.
    void TransferFolderLinksAreNotFollowed()
    {
        const std::string data = "from the module";
        modemsim::AtOptions module = Module();
        module.m2m.files.push_back({"/", "d.bin", modemsim::M2mBytes(data.begin(), data.end()), false});
        Program program(module);
        QVERIFY(program.Ready());
        const int port = program.Serve();
        QVERIFY(port != 0);
        const fs::path folder = Program::TransferFolder();
        const fs::path secret = program.files.path() / "secret";
        testsupport::WriteFile(secret, "the owner's secret");
        fs::create_symlink(secret, folder / "evil");
        QCOMPARE(::mkfifo((folder / "pipe").c_str(), 0600), 0);
        const std::size_t before = program.Sent().size();
        for (const std::string request : {"VH##UPLOAD_FILE evil,/mod", "VH##UPLOAD_FILE pipe,/mod"}) {
            auto reply = Async([port, request] { return testsupport::FramedRequest(port, request); });
            QVERIFY2(Arrived(reply), request.c_str());
            const std::optional<std::string> text = reply.get();
            QVERIFY2(Holds(text, "Error trying to get access to\r\n" + folder.string()),
                     text ? text->c_str() : "no reply");
        }
        // An application upload names its file as scripts spell the transfer folder; a file it cannot get
        // at stops it without a word.
        program.window->Settings().ServerAllowsProgramCommands = 1;
        auto application =
            Async([port] { return testsupport::FramedRequest(port, "VH##KOLVANE_UPLOAD C:\\temp\\evil"); });
        QVERIFY(Arrived(application));
        QVERIFY(application.get().has_value());
        program.window->Settings().ServerAllowsProgramCommands = 0;
        QVERIFY(program.SentSince(before).empty());
        QCOMPARE(program.port.sim.Record().writeBytesTaken, std::size_t(0));
        QCOMPARE(program.boxes, (Strings{program.AppName() + ": Error trying to get access to\r\n" +
                                             (folder / "evil").string(),
                                         program.AppName() + ": Error trying to get access to\r\n" +
                                             (folder / "pipe").string()}));

        const fs::path elsewhere = program.files.path() / "elsewhere";
        testsupport::WriteFile(elsewhere, "untouched");
        fs::create_symlink(elsewhere, folder / "dlink");
        auto reply =
            Async([port] { return testsupport::FramedRequest(port, "VH##DOWNLOAD_FILE d.bin,dlink"); });
        QVERIFY(Arrived(reply));
        QTRY_VERIFY_WITH_TIMEOUT(fs::is_regular_file(fs::symlink_status(folder / "dlink")), kBound);
        QCOMPARE(testsupport::ReadFile(folder / "dlink"), data);
        QCOMPARE(testsupport::ReadFile(elsewhere), std::string("untouched"));
        for (const char* name : {"evil", "pipe", "dlink"})
            fs::remove(folder / name);
    }

    // A text that pemro puts between quotes in a command and that holds a quote, a line end or another
    // control character is refused, with its reason as the reply, before anything is sent: a line end
    // in a name cannot make a command of its own.
    void QuotesAndLineEndsInModuleNamesRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("request"); // "C:\temp\" leads into the transfer folder
        QTest::addColumn<QString>("fault");
        QTest::newRow("download: a CR in the module file name")
            << QString() << QStringLiteral("VH##DOWNLOAD_FILE d.bin\rAT+CFUN=0,d.bin")
            << QStringLiteral("The module file name holds a carriage return");
        QTest::newRow("download: a quote in the module file name")
            << QString() << QStringLiteral("VH##DOWNLOAD_FILE d\".bin,d.bin")
            << QStringLiteral("The module file name holds a double quote");
        QTest::newRow("upload: an LF in the module folder")
            << QStringLiteral("f.bin") << QStringLiteral("VH##UPLOAD_FILE f.bin,/mod\nAT+CFUN=0")
            << QStringLiteral("The module folder holds a line feed");
        QTest::newRow("upload: a quote in the PC file's name")
            << QStringLiteral("q\"uote.bin") << QStringLiteral("VH##UPLOAD_FILE q\"uote.bin,/mod")
            << QStringLiteral("The module file name holds a double quote");
        QTest::newRow("application: a quote in the PC file's name")
            << QStringLiteral("a\"pp.bin") << QStringLiteral("VH##KOLVANE_UPLOAD C:\\temp\\a\"pp.bin")
            << QStringLiteral("The module file name holds a double quote");
    }
    void QuotesAndLineEndsInModuleNamesRefused()
    {
        QFETCH(QString, file);
        QFETCH(QString, request);
        QFETCH(QString, fault);
        Program program;
        QVERIFY(program.Ready());
        const int port = program.Serve();
        QVERIFY(port != 0);
        if (!file.isEmpty())
            testsupport::WriteFile(Program::TransferFolder() / file.toStdString(), "UDOM" + Bytes(100));
        // The application upload is one of the program commands the interface runs only when allowed.
        program.window->Settings().ServerAllowsProgramCommands =
            request.startsWith(QStringLiteral("VH##KOLVANE"));
        const std::size_t before = program.Sent().size();
        const std::string text = request.toStdString();
        auto reply = Async([port, text] { return testsupport::FramedRequest(port, text); });
        QVERIFY(Arrived(reply));
        const std::optional<std::string> answer = reply.get();
        QVERIFY2(Holds(answer, fault.toStdString() + ": nothing was sent to the module."),
                 answer ? answer->c_str() : "no reply");
        QVERIFY(program.SentSince(before).empty());
        QVERIFY(!program.window->Port().Scanner().CaptureArmed());
        QVERIFY(!fs::exists(Program::TransferFolder() / "d.bin"));
        if (!file.isEmpty())
            fs::remove(Program::TransferFolder() / file.toStdString());
    }

    // The module refuses: before the stream the box and its answer, no progress window; after the data
    // "error in download".
    void ModuleErrors_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("errorAfterWrite");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("progressWindows");
        QTest::newRow("no such folder")
            << QStringLiteral("/nosuch") << false << QStringLiteral("Error trying to change directory") << 0;
        QTest::newRow("ERROR after the data")
            << QStringLiteral("/mod") << true << QStringLiteral("File name:f.bin, error in download\r\n")
            << 1;
    }
    void ModuleErrors()
    {
        QFETCH(QString, folder);
        QFETCH(bool, errorAfterWrite);
        QFETCH(QString, box);
        QFETCH(int, progressWindows);
        modemsim::AtOptions module = Module();
        module.m2m.errorAfterWrite = errorAfterWrite;
        Program program(module);
        QVERIFY(program.Ready());
        const fs::path file = program.files.path() / "f.bin";
        testsupport::WriteFile(file, Bytes(1000));
        ProgressWatch watch;
        program.Type(QString::fromStdString("VH##UPLOAD_FILE " + file.string() + ",") + folder);
        QTRY_COMPARE_WITH_TIMEOUT(program.boxes, Strings{program.AppName() + ": " + box.toStdString()},
                                  kBound);
        QTRY_VERIFY(program.Shown().contains(QStringLiteral("ERROR")));
        QCOMPARE(watch.shown, progressWindows);
        QVERIFY(!program.Held());
    }

    // Cancel ends the stream: the cancelled box names the file-name text, the window closes, the receive
    // thread reads again.
    void CancelStopsTheStream()
    {
        Program program;
        QVERIFY(program.Ready());
        const fs::path file = program.files.path() / "big.bin";
        testsupport::WriteFile(file, Bytes(8u << 20));
        ProgressWatch watch;
        QPointer<CProgDlg> seen;
        watch.onShow = [&](CProgDlg& dialog) {
            seen = &dialog;
            QTest::mouseClick(dialog.Control(CProgDlg::kCancel), Qt::LeftButton);
        };
        program.Type(QString::fromStdString("VH##UPLOAD_FILE " + file.string() + ",/mod"));
        QTRY_COMPARE_WITH_TIMEOUT(
            program.boxes, Strings{program.AppName() + ": download of File name:big.bin cancelled\r\n"},
            kBound);
        QTRY_VERIFY(!seen || !seen->isVisible());
        QVERIFY(!program.Held());
        QVERIFY(program.port.sim.Record().writeBytesTaken < (8u << 20));
    }

    // A file of more than 4 GiB shows its whole size (a sparse file: nothing is written to disk).
    void LargeFileShowsItsWholeSize()
    {
        Program program;
        QVERIFY(program.Ready());
        const fs::path file = program.files.path() / "huge.bin";
        testsupport::WriteFile(file, "x");
        fs::resize_file(file, (5ull << 30) + 3);
        ProgressWatch watch;
        QString sizeText;
        watch.onShow = [&](CProgDlg& dialog) {
            QTRY_VERIFY(!qobject_cast<QLabel*>(dialog.Control(CProgDlg::kFileSize))->text().isEmpty());
            sizeText = qobject_cast<QLabel*>(dialog.Control(CProgDlg::kFileSize))->text();
            QTest::mouseClick(dialog.Control(CProgDlg::kCancel), Qt::LeftButton);
        };
        program.Drop(kTransferDrop, {file});
        QTRY_VERIFY_WITH_TIMEOUT(!program.boxes.empty(), kBound);
        QCOMPARE(sizeText, QStringLiteral("File size:5368709123"));
        QVERIFY(!program.Held());
    }

    // The module file arrives in the PC file exactly, a final result inside it included.
    void DownloadTakesTheFileExactly()
    {
        const std::string data = "head\r\nOK\r\nmiddle\r\nERROR\r\ntail";
        modemsim::AtOptions module = Module();
        module.m2m.files.push_back({"/mod", "d.bin", modemsim::M2mBytes(data.begin(), data.end()), false});
        Program program(module);
        QVERIFY(program.Ready());
        program.Type(QStringLiteral("AT#M2MCHDIR=\"/mod\""));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("OK")), kBound);
        const fs::path target = program.files.path() / "d.bin";
        ProgressWatch watch;
        program.Type(QString::fromStdString("VH##DOWNLOAD_FILE d.bin," + target.string()));
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(target), kBound);
        QCOMPARE(testsupport::ReadFile(target), data);
        QVERIFY(!program.Shown().contains(QStringLiteral("failed")));
        QVERIFY(!program.window->Port().Scanner().CaptureArmed());
        QVERIFY(watch.shown <= 1);
    }

    // A module that never answers the read: the window ends by Esc or by the capture's time-out, the
    // capture is disarmed, no file is left and the views say why.
    void DownloadThatNeverEnds_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("why");
        QTest::newRow("Esc") << true << QStringLiteral("Download of d.bin failed: cancelled");
        QTest::newRow("time-out") << false << QStringLiteral("Download of d.bin failed: no more data");
    }
    void DownloadThatNeverEnds()
    {
        QFETCH(bool, escape);
        QFETCH(QString, why);
        modemsim::AtOptions module = Module();
        module.silentFor = {"AT#M2MREAD"};
        Program program(module);
        QVERIFY(program.Ready());
        // The window shows only while the capture still waits: a loaded machine may pass a short time-out
        // before it comes up, so the time-out row counts the window only when it came.
        pemro::control::TransferWaitTimes().captureMs = escape ? kBound * 4 : 1500;
        const fs::path target = program.files.path() / "d.bin";
        ProgressWatch watch;
        QPointer<CProgDlg> seen;
        watch.onShow = [&](CProgDlg& dialog) {
            seen = &dialog;
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
        };
        program.Type(QString::fromStdString("VH##DOWNLOAD_FILE d.bin," + target.string()));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(why), kBound);
        if (escape)
            QCOMPARE(watch.shown, 1);
        else
            QVERIFY(watch.shown <= 1);
        QTRY_VERIFY(!seen || !seen->isVisible());
        QVERIFY(!program.window->Port().Scanner().CaptureArmed());
        QVERIFY(!fs::exists(target));
        QCOMPARE(fs::directory_iterator(program.files.path()) == fs::directory_iterator(), true);
    }

    // A PC file that refuses bytes (the size limit of a full disk) leaves no file and says so.
    void DownloadIntoAFullDisk()
    {
        modemsim::AtOptions module = Module();
        const std::string data(4096, 'z');
        module.m2m.files.push_back({"/mod", "d.bin", modemsim::M2mBytes(data.begin(), data.end()), false});
        Program program(module);
        QVERIFY(program.Ready());
        program.Type(QStringLiteral("AT#M2MCHDIR=\"/mod\""));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("OK")), kBound);
        const fs::path target = program.files.path() / "d.bin";
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        program.Type(QString::fromStdString("VH##DOWNLOAD_FILE d.bin," + target.string()));
        const bool said = QTest::qWaitFor(
            [&] { return program.Shown().contains(QStringLiteral("Download of d.bin failed: ")); }, kBound);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(said);
        QVERIFY(!fs::exists(target));
        QVERIFY(!program.window->Port().Scanner().CaptureArmed());
    }

    // Modules and releases that do not run applications: the box, nothing sent.
    void ApplicationRefused_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("box");
        QTest::newRow("module") << QStringLiteral("VM910") << QStringLiteral("25.30.226")
                                << QStringLiteral("M2M App not applicable for this module");
        QTest::newRow("release") << QStringLiteral("TROX452J6-RD") << QStringLiteral("30.00.005")
                                 << QStringLiteral("M2M App not applicable for this release");
    }
    void ApplicationRefused()
    {
        QFETCH(QString, model);
        QFETCH(QString, release);
        QFETCH(QString, box);
        modemsim::AtOptions module = Module();
        module.identity.model = model.toStdString();
        // The release as the firmware package names it (the module answers AT#SWPKGV).
        module.identity.revision = release.toStdString();
        module.identity.package = release.toStdString() + "-P0F.225302";
        Program program(module);
        QVERIFY(program.Ready());
        const fs::path file = program.files.path() / "app.bin";
        testsupport::WriteFile(file, "UDOM" + Bytes(100));
        const std::size_t before = program.Sent().size();
        program.Type(QString::fromStdString("VH##KOLVANE_UPLOAD " + file.string()));
        QTRY_COMPARE(program.boxes, Strings{"Launch M2M App: " + box.toStdString()});
        for (const std::string& line : program.SentSince(before))
            QVERIFY2(line.find("M2M") == std::string::npos, line.c_str());
    }

    // Run-after-upload belongs to its own upload: one that stops before the stream leaves the next
    // upload asking as usual.
    void RunFlagEndsWithAnUploadThatStopped()
    {
        Program program;
        QVERIFY(program.Ready());
        // As the interpreter asks for it: a file that is not there stops the upload before the stream.
        program.Panel().UploadAppAndRun(program.files.path() / "none.bin", false);
        const fs::path app = program.files.path() / "app.bin";
        testsupport::WriteFile(app, "UDOM" + Bytes(100));
        program.Drop(kUploadAppDrop, {app});
        const std::string question = "Launch M2M App: Do you want to launch the application on target?";
        QTRY_COMPARE_WITH_TIMEOUT(program.boxes, Strings{question}, kBound);
        QVERIFY(!program.Terminal().TimerArmed(pemro::IDT_LAUNCH_APP));
    }

    // After an application upload: run-after-upload starts it without a question; upload-and-close
    // disconnects and closes the program; a single dropped file or the toolbar's upload asks and Yes
    // starts it; two dropped files upload the first and ask nothing.
    void ApplicationStartAfterUpload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("closed");
        QTest::newRow("upload and run") << QStringLiteral("run") << false << true << false;
        QTest::newRow("upload and close") << QStringLiteral("close") << false << false << true;
        QTest::newRow("one file dropped") << QStringLiteral("drop") << true << true << false;
        QTest::newRow("toolbar") << QStringLiteral("toolbar") << true << true << false;
        QTest::newRow("two files dropped") << QStringLiteral("drop two") << false << false << false;
    }
    void ApplicationStartAfterUpload()
    {
        QFETCH(QString, how);
        QFETCH(bool, asked);
        QFETCH(bool, started);
        QFETCH(bool, closed);
        Program program;
        QVERIFY(program.Ready());
        const fs::path app = program.files.path() / "app.bin";
        testsupport::WriteFile(app, "UDOM" + Bytes(70000));
        const fs::path second = program.files.path() / "second.bin";
        testsupport::WriteFile(second, "UDOM");
        QSignalSpy closing(program.window.get(), &pemro::CVorelCordwainDlg::Closing);
        if (how == QStringLiteral("run"))
            program.Type(QString::fromStdString("VH##KOLVANE_UPLOAD_RUN " + app.string()));
        else if (how == QStringLiteral("close"))
            program.Type(QString::fromStdString("VH##KOLVANE_UPLOAD_CLOSE " + app.string()));
        else if (how == QStringLiteral("toolbar")) {
            program.chosen = app;
            program.Terminal().Command(ID_UPLOAD_APP)->trigger();
            QCOMPARE(program.fileDialogs, Strings{"Select file"});
        } else if (how == QStringLiteral("drop"))
            program.Drop(kUploadAppDrop, {app});
        else
            program.Drop(kUploadAppDrop, {app, second});
        QTRY_VERIFY_WITH_TIMEOUT(program.port.sim.Record().files["/mod"].count("app.bin") == 1, kBound);
        QVERIFY(program.port.sim.Record().files["/mod"]["app.bin"].flagged);
        QCOMPARE(program.port.sim.Record().files["/mod"].count("second.bin"), std::size_t(0));
        const modemsim::M2mStart expected{"/mod", "app.bin"};
        if (started) {
            QTRY_VERIFY_WITH_TIMEOUT(!program.port.sim.Record().started.empty(), kBound);
            QCOMPARE(program.port.sim.Record().started.front(), expected);
            QTRY_VERIFY(!program.port.sim.Record().m2mSettings.empty());
            QCOMPARE(program.port.sim.Record().m2mSettings.back(), std::string("4,10"));
        }
        if (closed) {
            QTRY_COMPARE_WITH_TIMEOUT(closing.count(), 1, kBound);
            QVERIFY(!program.window->Port().Connected());
        }
        if (!started && !closed) {
            // Whatever the end of the upload set going has run by the time a later command is answered.
            QTRY_VERIFY(!program.Held());
            program.Type(QStringLiteral("AT+CGMI"));
            QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("Vorel")), kBound);
            QVERIFY(program.port.sim.Record().started.empty());
            QVERIFY(program.window->Port().Connected());
        }
        const std::string question = "Launch M2M App: Do you want to launch the application on target?";
        QCOMPARE(std::count(program.boxes.begin(), program.boxes.end(), question), asked ? 1 : 0);
    }
};

TESTSUPPORT_QT_MAIN(TransfersTest)
#include "transfers_guitest.moc"
