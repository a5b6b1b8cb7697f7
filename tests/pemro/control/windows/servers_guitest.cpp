// The control interface's servers in the program's windows: started and stopped from the terminal's
// toolbar, driven over real loopback connections by a client thread, with the module simulator on a
// pseudo-terminal behind the terminal.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/control/tcplistener.h"
#include "pemro/control/windows/serverpanel.h"
#include "pemro/control/windows/terminalcontrol.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "pemro/terminal/linestatus.h"
#include "pemro/terminal/sendexecute.h"
#include "pemro/terminal/terminalids.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "support/controlclient.h"
#include "support/freeports.h"
#include "support/qtmain.h"
#include "support/tempdir.h"
#include "support/terminalprogram.h"
#include "support/wait.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/statusbar.h"

using namespace pemro::terminal_ids;
using Strings = std::vector<std::string>;

namespace {

constexpr int kCom = 65;
constexpr int kBound = 20000;

using testsupport::FreePortPair;

modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    // A command the module never answers: its request waits for a final result that does not come.
    options.silentFor = {"AT+CCLK?"};
    return options;
}

struct Program : testsupport::TerminalProgram {
    explicit Program(modemsim::AtOptions module = Module())
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          std::move(module), kCom, &pemro::control::MakeTerminalControl)
    {
    }

    // Connected, the server page told the port, the terminal open and empty.
    bool Ready(int serverPort, const QString& pipeName = QStringLiteral("CordwainAPI"))
    {
        if (!Open())
            return false;
        window->OnConnectionProperties();
        auto* settings =
            dynamic_cast<pemro::CSettingsDlg*>(window->FeatureWindow(pemro::FeatureSlot::Settings)->Widget());
        if (settings == nullptr)
            return false;
        ServerPage().firstPort->setText(QString::number(serverPort));
        ServerPage().pipeName->setText(pipeName);
        window->OnShowTerminal();
        if (!QTest::qWaitFor([&] { return Terminal().isVisible(); }))
            return false;
        Terminal().Host().ClearOutputViews();
        return true;
    }
    pemro::CServerSettingsDlg& ServerPage() const
    {
        return *dynamic_cast<pemro::CSettingsDlg*>(
                    window->FeatureWindow(pemro::FeatureSlot::Settings)->Widget())
                    ->ServerPage();
    }
    // A click on the toolbar button of a terminal command.
    void ClickCommand(int id) const
    {
        QAction* action = Terminal().Command(id);
        for (QObject* object : action->associatedObjects()) {
            if (auto* button = qobject_cast<QToolButton*>(object)) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        QFAIL("no toolbar button");
    }
    std::string Pane() const { return Terminal().StatusBar()->GetPaneText(pemro::kPaneServer); }
    bool PaneIconIs(pemro::LineIcon icon) const
    {
        return Terminal().StatusBar()->GetPaneIcon(pemro::kPaneServer).cacheKey() ==
               Terminal().IconFor(icon).cacheKey();
    }
    bool ServersRunning() const { return Terminal().ControlInterface()->ServersRunning(); }
    // Started from the toolbar, both TCP servers listening: each listens from a thread of its own, so
    // the framed one listening says nothing of the line one.
    bool Started(int port)
    {
        ClickCommand(ID_START_SERVER);
        return QTest::qWaitFor([&] { return ServersRunning(); }, kBound) &&
               QTest::qWaitFor(
                   [&] { return testsupport::TcpListening(port) && testsupport::TcpListening(port + 100); },
                   kBound);
    }
};

// An environment variable set for a while.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Somebody else has the module, as a call's worker has it, until Release.
pemro::ModulePort::Hold HoldElsewhere(pemro::ModulePort& port, const std::string& who)
{
    pemro::ModulePort::Hold hold;
    std::thread([&] { hold = std::move(port.TryHold(who).hold); }).join();
    return hold;
}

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

// Counts the calls queued to one object (ui::Post, QMetaObject::invokeMethod) as they are run.
class QueuedCalls : public QObject {
public:
    explicit QueuedCalls(QObject& target) : target_(target) { target_.installEventFilter(this); }
    ~QueuedCalls() override { target_.removeEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &target_ && event->type() == QEvent::MetaCall)
            ++count_;
        return false;
    }

private:
    QObject& target_;
    int count_ = 0;
};

// Queued calls to an object, each queuing the next, until a signal is set.
struct Busy {
    static void Start(QObject& target, std::shared_ptr<pemro::control::FinalSignal> until)
    {
        ui::Post(&target, [&target, until] {
            if (!until->Wait(platform::DefaultClock(), std::chrono::milliseconds(0)))
                Start(target, until);
        });
    }
};

} // namespace

class ServersTest : public QObject {
    Q_OBJECT
private slots:
    // Start Server shows the servers' status after its short delay, with the page's pipe name (none for
    // "."), and swaps the toolbar buttons; Stop Server ends them and the pane says so.
    void StartAndStopFromTheToolbar()
    {
        struct Case {
            QString pipe;
            std::string shownPipe;
        };
        for (const Case& c : {Case{"CordwainAPI", "CordwainAPI"}, Case{".", ""}}) {
            Program program;
            const int port = FreePortPair();
            QVERIFY(program.Ready(port, c.pipe));
            QCOMPARE(program.Pane(), std::string("Server not running"));

            program.ClickCommand(ID_START_SERVER);
            // Armed, not yet started.
            QVERIFY(program.Terminal().TimerArmed(pemro::IDT_START_API_SERVER));
            QVERIFY(!program.ServersRunning());
            QTRY_VERIFY_WITH_TIMEOUT(program.ServersRunning(), kBound);
            const std::string status =
                "NP: " + c.shownPipe + " TCP: " + std::to_string(port) + "/" + std::to_string(port + 100);
            QCOMPARE(program.Pane(), status);
            QVERIFY(program.PaneIconIs(pemro::LineIcon::On));
            QVERIFY(!program.Terminal().Command(ID_START_SERVER)->isEnabled());
            QVERIFY(program.Terminal().Command(ID_STOP_SERVER)->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(testsupport::TcpListening(port), kBound);
            QTRY_VERIFY_WITH_TIMEOUT(testsupport::TcpListening(port + 100), kBound);
            if (c.pipe == ".") {
                // No pipe of that name can be made: the page forgets it.
                QTRY_VERIFY_WITH_TIMEOUT(program.ServerPage().pipeName->text().isEmpty(), kBound);
            }

            program.ClickCommand(ID_STOP_SERVER);
            QTRY_COMPARE_WITH_TIMEOUT(program.Pane(), std::string("Server not running"), kBound);
            QVERIFY(!program.ServersRunning());
            QVERIFY(program.PaneIconIs(pemro::LineIcon::Off));
            QVERIFY(program.Terminal().Command(ID_START_SERVER)->isEnabled());
            QVERIFY(!program.Terminal().Command(ID_STOP_SERVER)->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!testsupport::TcpListening(port), kBound);
        }
    }

    // A plain AT command from either TCP server runs at the terminal and is answered with the view,
    // which by then holds the module's answer.
    void PlainCommandAnsweredWithTheView()
    {
        for (const bool framed : {true, false}) {
            Program program;
            const int port = FreePortPair();
            QVERIFY(program.Ready(port));
            QVERIFY(program.Started(port));
            const std::size_t before = program.Sent().size();

            auto reply = Async([framed, port] {
                return framed ? testsupport::FramedRequest(port, "AT+CGMM\r\n")
                              : testsupport::LineRequest(port + 100, "AT+CGMM");
            });
            QVERIFY(Arrived(reply));
            const std::optional<std::string> text = reply.get();
            QVERIFY(text);
            QVERIFY2(text->find("VM910\r\n") != std::string::npos, text->c_str());
            QVERIFY2(text->find("OK") != std::string::npos, text->c_str());
            QCOMPARE(program.SentSince(before), Strings{"AT+CGMM"});
        }
    }

    // A request that arrives while a script sleep holds the terminal keeps its place behind the hold and
    // in front of what is typed after it; its reply waits for its own answer.
    void RequestWaitsBehindAScriptSleep()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        const std::size_t before = program.Sent().size();

        program.Type(QStringLiteral("VH##SLEEP 3000"));
        QTRY_VERIFY(program.Terminal().HeldForMs() > 0);
        auto reply = Async([port] { return testsupport::FramedRequest(port, "AT+CGMM"); });
        QTRY_COMPARE_WITH_TIMEOUT(program.Terminal().HeldRunCount(), std::size_t(1), kBound);
        program.Type(QStringLiteral("ATI"));
        QTRY_COMPARE(program.Terminal().HeldRunCount(), std::size_t(2));
        QVERIFY(program.SentSince(before).empty());

        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY(text);
        QVERIFY2(text->find("VM910") != std::string::npos, text->c_str());
        QTRY_COMPARE_WITH_TIMEOUT(program.SentSince(before), (Strings{"AT+CGMM", "ATI"}), kBound);
    }

    // Text the module cannot answer (no carriage return goes with it, or no port is open) is answered at
    // once, with the reason in the view, instead of after the five-minute wait for a final result.
    void TextTheModuleCannotAnswer()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        for (const bool framed : {true, false}) {
            auto reply = Async([framed, port] {
                return framed ? testsupport::FramedRequest(port, "hello")
                              : testsupport::LineRequest(port + 100, "hello");
            });
            QVERIFY(Arrived(reply));
            const std::optional<std::string> text = reply.get();
            QVERIFY(text);
            // The module's echo of the text may come before or after the reason.
            QVERIFY2(text->find(std::string(pemro::control::kNoCarriageReturnText)) != std::string::npos,
                     text->c_str());
        }
        // An AT command still waits for the module's answer.
        auto answered = Async([port] { return testsupport::FramedRequest(port, "AT+CGMM"); });
        QVERIFY(Arrived(answered));
        const std::optional<std::string> text = answered.get();
        QVERIFY(text);
        QVERIFY2(text->find("VM910\r\n") != std::string::npos, text->c_str());
    }

    // What the module can still answer, by what a run sent and the prompts it found: a message's end (Ctrl-Z)
    // or its cancel (Escape), and any text at the open "> " prompt, wait for the module's final result;
    // other text without a carriage return is answered at once.
    void WhatTheModuleCanAnswer()
    {
        using pemro::control::OpenPrompts;
        pemro::SendExecuteResult sent;
        sent.transmit = pemro::TransmitStatus::Sent;
        const std::optional<std::string> noCr{std::string(pemro::control::kNoCarriageReturnText)};
        const struct {
            std::string text;
            OpenPrompts prompts;
            std::optional<std::string> said;
        } cases[] = {
            {"0011000B915155100021F30000BE05E8329BFD06\x1A", {}, std::nullopt},
            {"hello\x1B", {}, std::nullopt},
            {"\x1A", {}, std::nullopt},
            {"0011000B915155100021F30000BE05E8329BFD06", {.text = true}, std::nullopt},
            {"secret", {.login = true}, std::nullopt},
            {"AT+CSQ\r", {}, std::nullopt},
            {"hello", {}, noCr},
            {"hel\x1Alo", {}, noCr},
        };
        for (const auto& c : cases)
            QCOMPARE(pemro::control::NoAnswerCanCome(sent, c.text, c.prompts), c.said);

        const struct {
            const char* line;
            bool prompt;
        } lines[] = {{"> ", true},
                     {"12:34:56.789- > ", true},
                     {"              > ", true},
                     {">", false},
                     {">> ", false},
                     {"a> ", false},
                     {"", false},
                     {"> 0011", false},
                     {"12:34:56.789- >> ", false}};
        for (const auto& l : lines)
            QCOMPARE(pemro::control::ShowsTextPrompt(l.line), l.prompt);
    }

    // Text sent through the interface while the module's "> " prompt is open is the message: its request
    // waits for the module's answer, which comes once Ctrl-Z ends the message (here from the terminal's
    // button), and replies with it.
    void TextAtTheMessagePromptWaitsForTheModule()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        const std::string pdu = "0011000B915155100021F30000BE05E8329BFD06";
        for (const char* request : {"AT+CMGF=0", "VH##WPROMPT \"AT+CMGS=19\""}) {
            auto step = Async([port, request] { return testsupport::LineRequest(port + 100, request); });
            QVERIFY(Arrived(step));
            QVERIFY(step.get());
        }
        QVERIFY2(program.Shown().endsWith(QStringLiteral("\n> ")), qPrintable(program.Shown()));

        auto message = Async([port, pdu] { return testsupport::LineRequest(port + 100, pdu); });
        // The module has the text: it echoes it after its prompt.
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().endsWith(QString::fromStdString("> " + pdu)), kBound);
        QVERIFY(message.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
        program.Click(pemro::terminal_ids::kInsCtrlZ);
        QVERIFY(Arrived(message));
        const std::optional<std::string> text = message.get();
        QVERIFY(text);
        QVERIFY2(text->find(std::string(pemro::control::kNoCarriageReturnText)) == std::string::npos,
                 text->c_str());
        QVERIFY2(text->find("+CMGS: 1\r\n") != std::string::npos, text->c_str());
        QCOMPARE(program.port.sim.Module().Sms().Record().sent.size(), std::size_t(1));
    }

    // The band commands while somebody else has the module (a call): the busy line says who, no box blames
    // the module for a command it has, and nothing reaches the module; typed, from the "B" button and
    // through the interface alike. Once the module is free the command runs.
    void BandCommandsWhileTheModuleIsHeld()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        const std::size_t before = program.Sent().size();
        pemro::ModulePort::Hold call = HoldElsewhere(program.window->Port(), "a voice call");
        QVERIFY(call);
        const QString busy = QString::fromStdString("###:  " + pemro::ModuleBusyText("a voice call") + "\n");

        program.Type(QStringLiteral("VH##BND_GET_LTE_BANDS"));
        program.ClickCommand(ID_BAND_SELECTION);
        QTRY_COMPARE_WITH_TIMEOUT(program.Shown().count(busy), qsizetype(2), kBound);
        auto reply =
            Async([port] { return testsupport::LineRequest(port + 100, "VH##BND_SET_LTE_BANDS B1, B3"); });
        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY(text);
        QVERIFY2(text->find(pemro::ModuleBusyText("a voice call")) != std::string::npos, text->c_str());
        QCOMPARE(program.boxes, Strings{});
        QVERIFY(program.SentSince(before).empty());

        call.Release();
        program.Type(QStringLiteral("VH##BND_GET_LTE_BANDS"));
        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("Current LTE Bands")), kBound);
        QCOMPARE(program.boxes, Strings{});
    }

    // On a screen, a box that a request's run reaches waits for nobody: it is shown, the request is
    // answered and the module is free for the next one. (Without a screen boxes print and answer anyway.)
    void ABoxOfARequestWaitsForNobody()
    {
        modemsim::AtOptions module = Module();
        module.errorFor = {"AT#BND"};
        Program program(std::move(module));
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        const ScopedEnv display("DISPLAY", ":0");
        const ui::ScopedBoxHandler nobody{{}};
        // A box that waits all the same is closed after a while, so that the test ends (and fails).
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        rescue.start(kBound / 2);

        auto reply = Async([port] { return testsupport::LineRequest(port + 100, "VH##BND_GET_LTE_BANDS"); });
        QVERIFY(Arrived(reply));
        QVERIFY(reply.get());
        QMessageBox* shown = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() &&
                box->text() == QStringLiteral("Band Selection command not defined"))
                shown = box;
        }
        QVERIFY(shown);
        QVERIFY(!shown->isModal());

        auto next = Async([port] { return testsupport::LineRequest(port + 100, "AT+CGMM"); });
        QVERIFY(Arrived(next));
        const std::optional<std::string> text = next.get();
        QVERIFY(text);
        QVERIFY2(text->find("VM910\r\n") != std::string::npos, text->c_str());
        shown->close();
    }

    // The status pane says what the log says in full: a local socket that could not be made, and TCP
    // servers that listen where others can reach them.
    void ThePaneSaysWhatIsWrong()
    {
        const auto logged = [](Program& program, const std::string& line) {
            const std::string log = testsupport::ReadFile(program.Terminal().Log().File().path);
            return log.find(line + "\r\n") != std::string::npos;
        };
        {
            Program program;
            const int port = FreePortPair();
            QVERIFY(program.Ready(port, QStringLiteral("bad/name")));
            program.Terminal().Host().StartLogging();
            QVERIFY(program.Started(port));
            const std::string status =
                "NP: bad/name (not created) TCP: " + std::to_string(port) + "/" + std::to_string(port + 100);
            QTRY_COMPARE_WITH_TIMEOUT(program.Pane(), status, kBound);
            QTRY_VERIFY_WITH_TIMEOUT(
                logged(program, "The local socket was not created: \"bad/name\" is not a plain file name"),
                kBound);
        }
        {
            Program program;
            const int port = FreePortPair();
            QVERIFY(program.Ready(port));
            program.Terminal().Host().StartLogging();
            program.window->Settings().ServerListenAddress = "0.0.0.0";
            QVERIFY(program.Started(port));
            QCOMPARE(program.Pane(), "NP: CordwainAPI TCP: " + std::to_string(port) + "/" +
                                         std::to_string(port + 100) + " open to all on 0.0.0.0");
            QTRY_VERIFY_WITH_TIMEOUT(logged(program, pemro::control::OpenWarning("0.0.0.0")), kBound);
        }
    }

    // ServerMaxFileSize is a DWORD: from 0x80000000 on it is a size, not a negative number that refuses
    // every file.
    void TheFileSizeLimitIsUnsigned()
    {
        const struct {
            int stored;
            bool taken;
        } cases[] = {{static_cast<int>(0x80000000u), true}, {-1, true}, {3, true}, {2, false}};
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        const std::filesystem::path file = platform::TempFolder() / "three.bin";
        for (const auto& c : cases) {
            program.window->Settings().ServerMaxFileSize = c.stored;
            std::filesystem::remove(file);
            QVERIFY(program.Started(port));
            auto stored = Async([port] {
                const testsupport::ClientSocket client = testsupport::ConnectTcp(port);
                client.Send(std::string("SEND_FILE:three.bin:3\0abc", 25));
                client.EndSending();
                return client.ReadToEnd();
            });
            QVERIFY(Arrived(stored));
            QCOMPARE(stored.get(), std::string());
            QCOMPARE(std::filesystem::exists(file), c.taken);
            program.ClickCommand(ID_STOP_SERVER);
            QTRY_VERIFY_WITH_TIMEOUT(!program.ServersRunning(), kBound);
            QTRY_VERIFY_WITH_TIMEOUT(!testsupport::TcpListening(port), kBound);
        }
    }

    // A command that restarts the program is refused to the interface while the setting is off; the
    // reply says so and nothing restarts.
    void ProgramCommandRefusedToTheInterface()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        program.window->Settings().ServerAllowsProgramCommands = 0;
        QVERIFY(program.Started(port));

        auto reply = Async([port] { return testsupport::FramedRequest(port, "VH##RESTART_PEMRO"); });
        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY(text);
        QVERIFY2(text->find("Not allowed through the control interface: VH##RESTART_PEMRO") !=
                     std::string::npos,
                 text->c_str());
        QVERIFY(program.restarts.empty());
        QVERIFY(program.window->isVisible());
    }

    // An upload naming a file outside the transfer folder is refused before anything reaches the module.
    void PcPathOutsideTheTransferFolderRefused()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        const std::size_t before = program.Sent().size();

        // No final result will come for a refused command: the reply does not wait for one.
        auto reply = Async(
            [port] { return testsupport::FramedRequest(port, "VH##UPLOAD_FILE \"/etc/passwd\",\"/data\""); });
        QTRY_VERIFY_WITH_TIMEOUT(
            program.Shown().contains(
                QStringLiteral("Not allowed through the control interface: a PC path other than a plain name "
                               "(/etc/passwd)")),
            kBound);
        QVERIFY(program.SentSince(before).empty());
        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY(text);
        QVERIFY(text->find("a PC path other than a plain name (/etc/passwd)") != std::string::npos);
    }

    // An upload of a file that is not there says so on a line of its own: what follows starts a new line.
    void AMissingUploadFileEndsItsLine()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        auto reply = Async([port] {
            return testsupport::FramedRequest(port, "VH##UPLOAD_FILE C:\\temp\\missing.bin,/mod");
        });
        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY(text);
        const std::string said =
            "Error trying to get access to\r\n" + (platform::TempFolder() / "missing.bin").string() + "\r\n";
        QVERIFY2(text->find(said) != std::string::npos, text->c_str());
    }

    // Closing the program while a request waits for the module's final result ends the wait at once,
    // long before its five-minute limit, and the client's connection is closed.
    void ClosingWhileARequestWaits()
    {
        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        const std::size_t before = program.Sent().size();

        auto reply = Async([port] { return testsupport::FramedRequest(port, "AT+CCLK?"); });
        QTRY_COMPARE_WITH_TIMEOUT(program.SentSince(before), Strings{"AT+CCLK?"}, kBound);
        const auto start = std::chrono::steady_clock::now();
        program.window.reset();
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(30));
        QVERIFY(Arrived(reply));
        QVERIFY(!reply.get());
    }

    // The port is taken: the box says so on the GUI thread and the servers stop again.
    void PortInUse()
    {
        Program program;
        const pemro::control::TcpListenResult taken = pemro::control::OpenTcpListener("127.0.0.1", 0);
        const int port = taken.listener.Port();
        QVERIFY(program.Ready(port));

        program.ClickCommand(ID_START_SERVER);
        const std::string box =
            "Port " + std::to_string(port) + " already in use, please choose another one.";
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::any_of(program.boxes,
                                [&](const std::string& shown) { return shown.ends_with(": " + box); }),
            kBound);
        QTRY_COMPARE_WITH_TIMEOUT(program.Pane(), std::string("Server not running"), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(program.Terminal().Command(ID_START_SERVER)->isEnabled(), kBound);
        QVERIFY(!program.Terminal().Command(ID_STOP_SERVER)->isEnabled());
        QVERIFY(!program.ServersRunning());
        QVERIFY(program.PaneIconIs(pemro::LineIcon::Off));
    }

    // A port typed on the server page that names no port is refused by both TCP servers, naming it as
    // typed, and the servers stop: none listens where the system would have chosen.
    void APortThatIsNoPortIsRefused()
    {
        for (const QString& typed : {QStringLiteral("99999"), QString()}) {
            Program program;
            QVERIFY(program.Ready(0));
            QLineEdit* edit = program.ServerPage().firstPort;
            edit->clear();
            QTest::keyClicks(edit, typed);
            QCOMPARE(edit->text(), typed);

            program.ClickCommand(ID_START_SERVER);
            const std::string box = ": Error creating socket: there is no port " + typed.toStdString();
            QTRY_COMPARE_WITH_TIMEOUT(
                std::ranges::count_if(program.boxes,
                                      [&](const std::string& shown) { return shown.ends_with(box); }),
                std::ptrdiff_t(2), kBound);
            QTRY_COMPARE_WITH_TIMEOUT(program.Pane(), std::string("Server not running"), kBound);
            QTRY_VERIFY_WITH_TIMEOUT(program.Terminal().Command(ID_START_SERVER)->isEnabled(), kBound);
            QVERIFY(!program.ServersRunning());
        }
    }

    // A view read gives the whole view with CR LF line ends, whatever ended its lines, byte for byte:
    // through the host, and through the framed server, for an empty view and one of several megabytes
    // whose lines run across the view's storage pages. A text appended or a clear after the read began
    // does not reach a reply already taken.
    void ViewRepliesKeepEveryByte()
    {
        // Lines of many lengths (one longer than a page), every byte value but the line ends, ended by
        // CR LF, a lone CR or a lone LF in turn.
        std::string large;
        std::string largeReply;
        const char* const endings[] = {"\r\n", "\r", "\n"};
        for (std::size_t line = 0; large.size() < (std::size_t{5} << 19); ++line) {
            const std::size_t length = line == 7 ? (std::size_t{3} << 19) : (line * 131) % 3000;
            std::string text(length, ' ');
            for (std::size_t i = 0; i < length; ++i) {
                const char c = static_cast<char>((line + i * 7) % 256);
                text[i] = c == '\r' || c == '\n' ? 'x' : c;
            }
            large += text + endings[line % 3];
            largeReply += text + "\r\n";
        }
        large += "last";
        largeReply += "last";
        struct Case {
            const char* name;
            std::string appended;
            std::string reply;
        };
        const Case cases[] = {
            {"empty", "", ""},
            {"CR LF lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
            {"lone CR and LF, empty lines", "a\rb\nc\r\n\r\n\nd", "a\r\nb\r\nc\r\n\r\n\r\nd"},
            {"megabytes", large, largeReply},
        };

        Program program;
        const int port = FreePortPair();
        QVERIFY(program.Ready(port));
        QVERIFY(program.Started(port));
        pemro::control::ServerPanel panel(program.Terminal().Host(), program.Terminal());
        pemro::control::IControlHost& host = panel.Host();
        pemro::CScrollEdit& view = *program.Terminal().OutputView();
        for (const Case& c : cases) {
            view.Clear();
            view.AppendText(c.appended, QTextCharFormat());
            auto direct = Async([&host] { return host.MainViewText(); });
            QVERIFY(Arrived(direct));
            QVERIFY2(direct.get() == c.reply, c.name);
            auto framed = Async([port] { return testsupport::FramedRequest(port, "VH##GET_MAIN_W"); });
            QVERIFY(Arrived(framed));
            QVERIFY2(framed.get() == std::optional<std::string>(c.reply), c.name);
        }

        const pemro::CScrollEdit::Snapshot taken = view.TakeSnapshot();
        view.AppendText("more\r\n", QTextCharFormat());
        view.Clear();
        view.AppendText(std::string(1 << 20, 'z'), QTextCharFormat());
        QVERIFY(taken.JoinedCrLf() == largeReply);
    }

    // The host as a server thread reaches it: each call is carried to the GUI thread; the view's text
    // comes with CR LF line ends; a final result counts only once the run has begun behind a hold.
    void HostCarriesCallsToTheGuiThread()
    {
        Program program;
        QVERIFY(program.Ready(FreePortPair()));
        pemro::control::ServerPanel panel(program.Terminal().Host(), program.Terminal());
        pemro::control::IControlHost& host = panel.Host();

        program.Terminal().AppendOutput("one\r\ntwo\r\n");
        auto view = Async([&host] { return host.MainViewText(); });
        QVERIFY(Arrived(view));
        QCOMPARE(view.get(), std::string("one\r\ntwo\r\n"));

        auto connected = Async([&host] { return host.Connected(); });
        QVERIFY(Arrived(connected));
        QVERIFY(connected.get());

        auto noted = Async([&host] { host.Note("a note"); });
        QVERIFY(Arrived(noted));
        QVERIFY(program.Shown().endsWith(QStringLiteral("a note\n")));

        program.Terminal().Host().HoldRuns(2000);
        auto signal = std::make_shared<pemro::control::FinalSignal>();
        // No command the module answers: only the final results below count. A run that waits for its
        // final result is handed over without waiting for the GUI thread.
        auto run = Async([&host, signal] { host.Run("XY\r", signal, false); });
        QVERIFY(Arrived(run));
        QTRY_COMPARE_WITH_TIMEOUT(program.Terminal().HeldRunCount(), std::size_t(1), kBound);
        // A final result before the run began is someone else's.
        panel.OnFinalResult();
        QVERIFY(!signal->Wait(platform::DefaultClock(), std::chrono::milliseconds(0)));
        QTRY_COMPARE_WITH_TIMEOUT(program.Terminal().HeldRunCount(), std::size_t(0), kBound);
        // The reply's view comes with the signal, with what the same step wrote after the final result
        // (the end lines of a transfer).
        panel.OnFinalResult();
        program.Terminal().AppendOutput("three\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(signal->Wait(platform::DefaultClock(), std::chrono::milliseconds(0)),
                                 kBound);
        const pemro::control::FinalSignal::ViewText reply = signal->TakeView();
        QVERIFY(reply);
        const std::string replied = reply();
        QVERIFY2(replied.starts_with("one\r\ntwo\r\n") && replied.find("three\r\n") != std::string::npos,
                 QByteArray::fromStdString(replied).toPercentEncoding().constData());
    }

    // A request's reply view is taken once the step that saw its final result is done, with what that step
    // wrote after it, also while the window is kept busy and never waits: whether its loop waits for events
    // or is only asked to run what is there.
    void AReplyIsTakenAfterItsStepWhileTheWindowIsBusy()
    {
        Program program;
        QVERIFY(program.Ready(FreePortPair()));
        pemro::control::ServerPanel panel(program.Terminal().Host(), program.Terminal());
        pemro::control::IControlHost& host = panel.Host();
        for (const bool waits : {true, false}) {
            program.Terminal().Host().ClearOutputViews();
            const std::size_t before = program.Sent().size();
            auto signal = std::make_shared<pemro::control::FinalSignal>();
            auto run = Async([&host, signal] { host.Run("AT+CSQ", signal, false); });
            QVERIFY(Arrived(run));
            // Sent: the run has begun and listens for its final result.
            QTRY_COMPARE_WITH_TIMEOUT(program.SentSince(before), Strings{"AT+CSQ"}, kBound);
            const auto set = [&signal] {
                return signal->Wait(platform::DefaultClock(), std::chrono::milliseconds(0));
            };

            panel.OnFinalResult();
            program.Terminal().AppendOutput("after\r\n");
            // A queued call that queues the next until the reply is there: the loop always has work.
            Busy::Start(program.Terminal(), signal);
            if (waits) {
                QEventLoop loop;
                QTimer bound;
                bound.setSingleShot(true);
                QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
                bound.start(kBound);
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                    if (set())
                        loop.quit();
                });
                poll.start(1);
                loop.exec();
            } else {
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        QCoreApplication::processEvents();
                        return set();
                    },
                    kBound));
            }
            QVERIFY2(set(), waits ? "loop waits" : "loop runs what is there");
            const pemro::control::FinalSignal::ViewText reply = signal->TakeView();
            QVERIFY(reply);
            QVERIFY(reply().find("after\r\n") != std::string::npos);
        }
    }

    // A request reaches the GUI thread in one queued call, the command edit filled before the run, and its
    // reply's view is taken without another: with no port open nothing else is queued to the window.
    void ARequestIsOneQueuedCall()
    {
        // Outlives the window that fills it.
        testsupport::TerminalProgram::StampedEdits edits;
        Program program;
        QVERIFY(program.Ready(FreePortPair()));
        pemro::control::ServerPanel panel(program.Terminal().Host(), program.Terminal());
        (void)program.window->Disconnect();
        QVERIFY(!program.window->Port().Connected());
        // What the disconnect queued is run before counting.
        QCoreApplication::processEvents();
        program.RecordEdits(edits);
        const QueuedCalls calls(program.Terminal());

        pemro::control::RequestRunner runner(panel.Host(), nullptr);
        auto reply =
            Async([&runner] { return runner.Execute(pemro::control::PlanFramedRequest("AT+CSQ", false)); });
        QVERIFY(Arrived(reply));
        const std::optional<std::string> text = reply.get();
        QVERIFY(text);
        QVERIFY2(text->ends_with(pemro::control::kNotSentText), text->c_str());
        QCOMPARE(calls.Count(), 1);
        QVERIFY(std::any_of(edits.begin(), edits.end(),
                            [](const auto& edit) { return edit.second == QStringLiteral("AT+CSQ"); }));
    }

    // Shutdown lets a server thread go that waits for the GUI thread, and neither that call nor the steps
    // handed over before it (without waiting) ever run; later calls return at once with nothing.
    void ShutdownReleasesAWaitingCall()
    {
        Program program;
        QVERIFY(program.Ready(FreePortPair()));
        auto panel =
            std::make_unique<pemro::control::ServerPanel>(program.Terminal().Host(), program.Terminal());
        pemro::control::IControlHost& host = panel->Host();
        program.Terminal().Host().SetCommandEditText("before");

        // The GUI thread serves no events here: a run that waits for its final result is only handed over,
        // one whose wait counts from its beginning can only wait.
        long tid = 0;
        std::atomic<bool> handedOver{false};
        std::thread server([&] {
            tid = testsupport::ThreadId();
            host.SetCommandEdit("from the server");
            host.Run("AT+CSQ", std::make_shared<pemro::control::FinalSignal>(), false);
            handedOver = true;
            host.Run("AT", std::make_shared<pemro::control::FinalSignal>(), true);
        });
        QVERIFY(testsupport::Eventually([&] { return handedOver.load(); }));
        QVERIFY(testsupport::ThreadBlocked(tid));
        panel->Shutdown();
        server.join();

        QCOMPARE(host.MainViewText(), std::string());
        auto late = Async([&host] { return std::pair(host.Connected(), host.MainViewText()); });
        QCOMPARE(late.get(), std::pair(false, std::string()));
        panel.reset();
        QTest::qWait(0);
        QCOMPARE(program.Terminal().CommandEdit()->text(), QStringLiteral("before"));
    }
};

TESTSUPPORT_QT_MAIN(ServersTest)
#include "servers_guitest.moc"
