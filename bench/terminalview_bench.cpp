// The AT terminal's intake: module text through the output writer into the output view and the hex view,
// time stamps on. How long 10 MB take, and how long the GUI thread is held at most while they arrive.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/terminalhost.h"

namespace {

constexpr std::size_t kTotal = 10 * 1024 * 1024;
// What one receive pass hands over at full speed.
constexpr std::size_t kPass = 64 * 1024;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "terminalview_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Nothing of the user's is read or written.
        const std::filesystem::path home = std::filesystem::temp_directory_path() / "terminalview_bench";
        std::filesystem::create_directories(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

// Short answer lines with their line ends, as a module talks.
std::string ModuleLines()
{
    const std::string lines[] = {"\r\n+CSQ: 20,99\r\n", "\r\nOK\r\n", "AT+CSQ\r",
                                 "\r\n+COPS: 0,0,\"Operator\",7\r\n", "\r\n+CME ERROR: 10\r\n"};
    std::string text;
    for (std::size_t i = 0; text.size() < kTotal; ++i)
        text += lines[i % std::size(lines)];
    text.resize(kTotal);
    return text;
}

// One endless line of any byte but CR and LF, NUL and 0x80-0xFF included.
std::string BinaryLine()
{
    std::string text(kTotal, '\0');
    std::mt19937 random(11);
    for (char& c : text) {
        do
            c = static_cast<char>(random() & 0xFF);
        while (c == '\r' || c == '\n');
    }
    return text;
}

// state.range(0): 0 module lines, 1 one binary line without line ends.
void BM_TerminalViewIntake(benchmark::State& state)
{
    QApplication& app = App();
    const std::string text = state.range(0) == 0 ? ModuleLines() : BinaryLine();
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const testsupport::TerminalHost::Factory factory = &pemro::MakeTerminalWindow;
        auto host = std::make_unique<testsupport::TerminalHost>(factory);
        auto& dlg = static_cast<pemro::CCustomDlg&>(*host->terminal);
        host->settings.TimeInMainTab = 1;
        host->settings.EnableHexTabLog = 1;
        dlg.ApplyDisplaySettings(host->settings);
        dlg.show();
        app.processEvents();
        state.ResumeTiming();

        // Each pass as the receive thread posts it, then the GUI's own turn: what a pass holds the GUI
        // thread for is the stall a user would feel.
        for (std::size_t at = 0; at < kTotal; at += kPass) {
            const auto start = std::chrono::steady_clock::now();
            dlg.ReceiveSink().Received(text.substr(at, kPass));
            app.processEvents();
            const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - start;
            longestMs = std::max(longestMs, held.count());
        }

        state.PauseTiming();
        benchmark::DoNotOptimize(dlg.OutputView()->LineCount());
        host.reset();
        app.processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    state.counters["longest_stall_ms"] = longestMs;
}

// The view's storage alone: 60 MB of module lines in receive passes into one view per round, which grows
// on (state.range(0) 0: every page is fresh memory, as in a long session) or is cleared first (1, as a
// service that clears its view between requests uses it).
void BM_ViewAppend(benchmark::State& state)
{
    App();
    const std::string text = ModuleLines();
    pemro::CScrollEdit view(pemro::CScrollEdit::Role::Output);
    for (auto _ : state) {
        if (state.range(0) == 1)
            view.Clear();
        for (int round = 0; round < 6; ++round) {
            for (std::size_t at = 0; at < kTotal; at += kPass)
                view.AppendText(std::string_view(text).substr(at, kPass), QTextCharFormat());
        }
        benchmark::DoNotOptimize(view.LineCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 6 * kTotal));
}

} // namespace

BENCHMARK(BM_ViewAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_TerminalViewIntake)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
