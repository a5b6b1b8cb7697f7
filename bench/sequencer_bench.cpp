// The sequencer on its Qt timer in a real event loop: how late each step runs against the time it was due.
// 1,000 items of 10 ms each; with the 100 ms pause of every step one pass takes about 110 s.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "pemro/commandtree/sequencer.h"
#include "pemro/commandtree/windows/sequencetimer.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kItems = 1000;

// Qt keeps references to argc and argv for as long as the application object lives, so all three
// are static; the event loop below needs the application to exist first.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "sequencer_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Stands in for the program around the sequencer: it owns the command tree, counts items instead
// of sending them, and ends the pass by quitting the loop when the sequence stops.
class Terminal final : public pemro::ISequencerHost {
public:
    explicit Terminal(QEventLoop& loop) : loop_(loop) {}

    pemro::CommandTree& Tree() override { return tree; }
    bool Connected() const override { return true; }
    int TimerSeq() const override { return 1; }
    void SetCommandEditText(const std::string&) override {}
    void SendItem(const std::string&, pemro::SendOrigin) override { ++sent; }
    void SequenceStopped() override { loop_.quit(); }

    pemro::CommandTree tree;
    int sent = 0;

private:
    QEventLoop& loop_;
};

// Notes when each arming is due, so the firing can be held against it.
class DueTimer final : public pemro::ISequenceTimer {
public:
    explicit DueTimer(pemro::QtSequenceTimer& timer) : timer_(timer) {}
    void Arm(int milliseconds, std::uint64_t generation) override
    {
        // Taken before the real timer is armed, so the time arming takes counts as drift. Each
        // arming overwrites the last due time.
        due = Steady::now() + std::chrono::milliseconds(milliseconds);
        timer_.Arm(milliseconds, generation);
    }
    void Cancel() override { timer_.Cancel(); }

    Steady::time_point due;

private:
    pemro::QtSequenceTimer& timer_;
};

void BM_SequencerDrift(benchmark::State& state)
{
    App();
    std::vector<double> driftMs;
    int sent = 0;
    for (auto _ : state) {
        QEventLoop loop;
        Terminal terminal(loop);
        // The timer's callback needs the sequencer and the due time, but both objects are built on
        // top of that timer. These pointers close the circle and must be set before StartSequence.
        pemro::Sequencer* sequencer = nullptr;
        DueTimer* dueTimer = nullptr;
        pemro::QtSequenceTimer qtTimer([&](std::uint64_t generation) {
            // Measured before OnTimer, which may arm the next step and so replace the due time.
            driftMs.push_back(
                std::chrono::duration<double, std::milli>(Steady::now() - dueTimer->due).count());
            sequencer->OnTimer(generation);
        });
        DueTimer timer(qtTimer);
        dueTimer = &timer;
        pemro::Sequencer seq(terminal, timer);
        sequencer = &seq;

        const pemro::TreeItem root = terminal.tree.InsertItem("Drift");
        for (int i = 0; i < kItems; ++i)
            terminal.tree.InsertItem("AT [10ms]", root);
        terminal.tree.SelectItem(root);
        seq.StartSequence(1, false, 0);
        loop.exec();
        sent += terminal.sent;
    }
    std::sort(driftMs.begin(), driftMs.end());
    const auto count = static_cast<double>(driftMs.size());
    state.counters["steps"] = count;
    state.counters["sent"] = sent;
    if (!driftMs.empty()) {
        state.counters["mean_drift_ms"] = std::accumulate(driftMs.begin(), driftMs.end(), 0.0) / count;
        // The index is cut to a whole number: with 1,000 samples 0.99 * 999 = 989.01 gives element
        // 989, the 990th smallest. It relies on the sort above.
        state.counters["p99_drift_ms"] = driftMs[static_cast<std::size_t>(0.99 * (count - 1))];
        state.counters["max_drift_ms"] = driftMs.back();
    }
}
// Real time, because the thread mostly sleeps in the event loop and its CPU time would say little.
BENCHMARK(BM_SequencerDrift)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
