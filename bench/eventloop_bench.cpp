// The GUI thread while a call whose window is hidden holds the module: the longest gap between the ticks
// of a 5 ms timer while another window's exchange is asked for and refused, against the gap with nothing
// asked. The program is built as main.cpp builds it, against the module simulator on a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hoz/support/variant.h"
#include "modemsim.h"
#include "moduleport.h"
#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/pinstore.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/callworker.h"
#include "pemro/phone/windows/calldlg.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/inboxpage.h"
#include "pemro/phone/windows/phonebookdlg.h"
#include "pemro/phone/windows/smssheet.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "pemro/terminal/terminallog.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/fakeftdi.h"
#include "ui/messagebox.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kCom = 83;
constexpr int kTickMs = 5;
// Far beyond any refusal: an action still unfinished by then counts as an error of the run.
constexpr std::chrono::milliseconds kBound{20000};
constexpr std::chrono::milliseconds kIdleSpan{300};

// An empty PIN store: the program connects by the COM port it is given (and finds no FTDI devices).
struct NoPin : pemro::IPinStore {
    pemro::PinStoreResult Load(std::string& pin) override
    {
        pin.clear();
        return pemro::PinStoreResult::Stored;
    }
    pemro::PinStoreResult Save(const std::string&) override { return pemro::PinStoreResult::Stored; }
    pemro::PinStoreResult Clear() override { return pemro::PinStoreResult::Stored; }
};

modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    return options;
}

pemro::FeatureFactories Factories()
{
    pemro::FeatureFactories factories;
    factories.terminal = [](pemro::IMainWindowHost& host) {
        return pemro::MakeTerminalWindow(
            host, pemro::CommandTreePanelFactory(&pemro::scriptwait::MakeWaitingTerminalScript), {}, {});
    };
    factories.settings = [](pemro::IMainWindowHost& host) { return pemro::MakeSettingsWindow(host); };
    factories.sms = &pemro::phone::MakeSmsWindow;
    factories.phonebook = &pemro::phone::MakePhonebookWindow;
    factories.calls = &pemro::phone::MakeCallWindow;
    return factories;
}

bool Eventually(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, static_cast<int>(kBound.count()));
}

// The program with its terminal open and a voice call up whose window is hidden.
class Program {
public:
    Program() : sim_(Module()), pty_(sim_.Start()), com_(kCom, pty_)
    {
        namespace fs = std::filesystem;
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        fs::create_directories(pemro::DataFolder());
        std::ofstream(pemro::DataFolder() / "ATCommands_Custom0.txt", std::ios::binary | std::ios::trunc)
            << "<B>Root\r\n\t;<b>AT\r\n";
        const fs::path data = bench::PrivateHome::Path() / "program";
        fs::create_directories(data);
        // Short pauses around the dial; the call is watched far longer than the run takes.
        pemro::phone::CallTimings().dialPauseMs = 20;
        pemro::MainWindowParts parts{.factories = Factories(), .commandLine = {}, .pins = pins_};
        parts.ftdi = std::make_unique<testsupport::FakeFtdi>();
        parts.dataFolder = data;
        parts.watchDevices = false;
        parts.restart = [](const std::vector<std::string>&) { return std::string("no restart here"); };
        window_ = std::make_unique<pemro::CVorelCordwainDlg>(std::move(parts));
    }
    ~Program()
    {
        window_.reset();
        sim_.Stop();
        pemro::phone::CallTimings() = {};
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Empty when the call is up and its window hidden; else the step that failed.
    std::string SetUp()
    {
        using Main = pemro::CVorelCordwainDlg;
        if (pty_.empty())
            return "the module simulator did not start";
        if (!window_->OnInitDialog())
            return "the main window did not start";
        window_->show();
        window_->Settings().ComPort = com_.Name();
        QTest::mouseClick(window_->Tile(Main::IDC_CONNECT), Qt::LeftButton);
        if (!Eventually([&] { return window_->Link().Connected(); }))
            return "Connect did not connect";
        QTest::mouseClick(window_->Tile(Main::IDC_TERMINAL), Qt::LeftButton);
        if (!Eventually([&] { return window_->Terminal() && Terminal().isVisible(); }))
            return "the terminal did not open";

        QTest::mouseClick(window_->Tile(Main::IDC_CALLS), Qt::LeftButton);
        auto* calls = qobject_cast<pemro::phone::CCallDlg*>(
            window_->FeatureWindow(pemro::FeatureSlot::Calls)->Widget());
        if (calls == nullptr || !calls->isVisible())
            return "the Calls window did not open";
        using pemro::phone::CCallDlg;
        calls->findChild<QLineEdit*>(QString::number(CCallDlg::IDC_NUMBER))
            ->setText(QStringLiteral("0612345"));
        QTest::mouseClick(calls->findChild<QPushButton*>(QString::number(CCallDlg::IDC_DO_CALL)),
                          Qt::LeftButton);
        auto* report = calls->findChild<QLabel*>(QString::number(CCallDlg::IDC_REPORT));
        if (!Eventually([&] {
                return report->text() == QLatin1String("OK") && sim_.Module().Calls().Record().active;
            }))
            return "the call did not come up";
        QTest::keyClick(calls, Qt::Key_Escape);
        if (calls->isVisible() || window_->Port().HeldBy() != pemro::phone::kVoiceCallHolder)
            return "the hidden call does not hold the module";

        QTest::mouseClick(window_->Tile(Main::IDC_SMS), Qt::LeftButton);
        sheet_ = qobject_cast<pemro::phone::CMfcPropSheetLS*>(
            window_->FeatureWindow(pemro::FeatureSlot::Sms)->Widget());
        if (sheet_ == nullptr || !sheet_->isVisible())
            return "the SMS window did not open";
        Terminal().activateWindow();
        return {};
    }

    pemro::CCustomDlg& Terminal() const
    {
        return static_cast<pemro::CCustomDlg&>(*window_->Terminal()->Widget());
    }
    // The command is put in the edit beforehand: what is timed is its run from Return on, not the typing.
    void Prepare(const QString& command) const { Terminal().CommandEdit()->setText(command); }
    void Enter() const { QTest::keyClick(Terminal().CommandEdit(), Qt::Key_Return); }
    QString Shown() const { return Terminal().OutputView()->PlainText(); }
    void ClickGetInbox() const
    {
        using pemro::phone::CMfcPPlistSms;
        QTest::mouseClick(
            sheet_->InboxPage().findChild<QPushButton*>(QString::number(CMfcPPlistSms::IDC_GET_INBOX)),
            Qt::LeftButton);
    }
    bool CallUp() const { return sim_.Module().Calls().Record().active; }

    std::vector<std::string> boxes; // the texts of the boxes raised, answered at once
    ui::ScopedBoxHandler answers{[this](const ui::BoxRequest& box) {
        boxes.push_back(box.text);
        return box.defaultAnswer;
    }};

private:
    modemsim::AtSimulator sim_;
    std::string pty_;
    bench::ModulePort com_;
    NoPin pins_;
    std::unique_ptr<pemro::CVorelCordwainDlg> window_;
    pemro::phone::CMfcPropSheetLS* sheet_ = nullptr;
};

struct Gap {
    double longestMs = 0;
    bool finished = false;
};

// Runs `action` from the event loop and ticks a 5 ms timer until `done` holds at a tick: the longest time
// between two ticks (or between the start and the first) is how long the loop could not turn.
Gap LongestGap(const std::function<void()>& action, const std::function<bool()>& done)
{
    Gap gap;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        gap.longestMs = std::max(gap.longestMs, Ms(now - last).count());
        last = now;
        if (done())
            gap.finished = true;
        if (gap.finished || now - start > kBound)
            loop.quit();
    });
    tick.start();
    QTimer::singleShot(0, &loop, action);
    loop.exec();
    return gap;
}

enum Case : int { Idle, GetInbox, Wok, WaitForOk, UrcTimeOut };

// `which`: what is asked while the hidden call holds the module.
void BM_EventLoopGapDuringHiddenCall(benchmark::State& state, Case which)
{
    Program program;
    if (const std::string failed = program.SetUp(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const QString busy = QString::fromStdString(pemro::ModuleBusyText(pemro::phone::kVoiceCallHolder));
    double longestMs = 0;
    double sumMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        program.Terminal().OutputView()->Clear();
        program.boxes.clear();
        std::function<void()> action = [] {};
        std::function<bool()> done;
        switch (which) {
        case Idle: {
            const Clock::time_point until = Clock::now() + kIdleSpan;
            done = [until] { return Clock::now() >= until; };
            break;
        }
        case GetInbox:
            action = [&] { program.ClickGetInbox(); };
            done = [&] { return !program.boxes.empty(); };
            break;
        case Wok:
        case WaitForOk:
            program.Prepare(which == Wok ? QStringLiteral("VH##WOK \"AT+CGMM\"")
                                         : QStringLiteral("VH##WAIT_FOR_OK \"AT+CGMI\"~2s~\"\"~\"\""));
            action = [&] { program.Enter(); };
            done = [&] { return program.Shown().contains(busy); };
            break;
        case UrcTimeOut:
            // Nothing sends the URC: the slot's timer runs out and its action asks for the module.
            program.Prepare(
                QStringLiteral("VH##WAIT_FOR_URC \"+CMTI: \"SM\",3\"~50ms~\"\"~\"VH##WOK AT+CGSN\""));
            action = [&] { program.Enter(); };
            done = [&] {
                const QString shown = program.Shown();
                return shown.contains(QStringLiteral("Timer expired (URC #1)")) && shown.contains(busy);
            };
            break;
        }
        state.ResumeTiming();
        const Gap gap = LongestGap(action, done);
        state.PauseTiming();
        if (!gap.finished) {
            state.SkipWithError(("unfinished; the terminal shows: " + program.Shown().toStdString()).c_str());
            break;
        }
        if (which == GetInbox && program.boxes != std::vector<std::string>{pemro::phone::kOtherCallText}) {
            state.SkipWithError("Get inbox was not refused for the call");
            break;
        }
        longestMs = std::max(longestMs, gap.longestMs);
        sumMs += gap.longestMs;
        state.ResumeTiming();
    }
    if (!program.CallUp())
        state.SkipWithError("the call ended during the run");
    state.counters["longest_gap_ms"] = longestMs;
    state.counters["mean_longest_gap_ms"] =
        state.iterations() > 0 ? sumMs / static_cast<double>(state.iterations()) : 0.0;
}

} // namespace

// Our own main: the application lives on its stack and goes before the exit handlers, as in the tests.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings, data and runtime folders point into the run's private home before Qt reads them.
    (void)bench::PrivateHome::Path();
    QApplication app(argc, argv);
    const struct {
        const char* name;
        Case which;
    } cases[] = {{"idle", Idle},
                 {"get_inbox", GetInbox},
                 {"wok", Wok},
                 {"wait_for_ok", WaitForOk},
                 {"urc_time_out", UrcTimeOut}};
    for (const auto& c : cases)
        benchmark::RegisterBenchmark((std::string("BM_EventLoopGapDuringHiddenCall/") + c.name).c_str(),
                                     BM_EventLoopGapDuringHiddenCall, c.which)
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
