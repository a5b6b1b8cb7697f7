// The sequencer's Qt timer in the event loop: a start never runs a step inside itself, only the latest
// arming fires, and a sequence driven by it runs through and ends.
#include <QtTest>

#include <cstdint>
#include <string>
#include <vector>

#include "pemro/commandtree/sequencer.h"
#include "pemro/commandtree/windows/sequencetimer.h"
#include "support/qtmain.h"

namespace {

// Records what the sequencer sends and counts its stops, so a test can check both the order of
// items and that the run ended once.
class Terminal final : public pemro::ISequencerHost {
public:
    pemro::CommandTree& Tree() override { return tree; }
    bool Connected() const override { return true; }
    int TimerSeq() const override { return 1; }
    void SetCommandEditText(const std::string&) override {}
    void SendItem(const std::string& text, pemro::SendOrigin) override { sent.push_back(text); }
    void SequenceStopped() override { ++stopped; }

    pemro::CommandTree tree;
    std::vector<std::string> sent;
    int stopped = 0;
};

} // namespace

class SequenceTimerTest : public QObject {
    Q_OBJECT
private slots:
    void onlyTheLatestArmingFiresFromTheEventLoop()
    {
        std::vector<std::uint64_t> fired;
        pemro::QtSequenceTimer timer([&](std::uint64_t generation) { fired.push_back(generation); });
        timer.Arm(0, 1);
        QVERIFY(fired.empty());
        timer.Arm(0, 2);
        // Runs the event loop until the lists match; had generation 1 fired too, the list would be
        // {1, 2} and never match.
        QTRY_COMPARE(fired, (std::vector<std::uint64_t>{2}));

        timer.Arm(0, 3);
        timer.Cancel();
        // The 30 ms delay leaves room for the cancelled zero-delay arming to show itself: if 3
        // still fired, it would land before 4.
        timer.Arm(30, 4);
        QTRY_COMPARE(fired, (std::vector<std::uint64_t>{2, 4}));
    }

    void aSequenceRunsThroughOnIt()
    {
        Terminal terminal;
        // The timer's callback needs the sequencer, whose constructor needs the timer; this
        // pointer breaks the circle and must be set before the event loop can fire the timer.
        pemro::Sequencer* sequencer = nullptr;
        pemro::QtSequenceTimer timer([&](std::uint64_t generation) { sequencer->OnTimer(generation); });
        pemro::Sequencer seq(terminal, timer);
        sequencer = &seq;
        const pemro::TreeItem root = terminal.tree.InsertItem("R [10ms]");
        for (const char* text : {"A", "#b", "C [20ms]", "D"})
            terminal.tree.InsertItem(text, root);
        terminal.tree.SelectItem(root);

        seq.StartSequence(1, false, 0);
        QVERIFY(terminal.sent.empty());
        QTRY_COMPARE(terminal.stopped, 1);
        // "#b" is passed over without being sent, and "C [20ms]" goes out without its bracketed
        // tag.
        QCOMPARE(terminal.sent, (std::vector<std::string>{"A", "C", "D"}));
        QVERIFY(!seq.Sequencing());
        QVERIFY(!seq.SequenceTimerRunning());
    }
};

TESTSUPPORT_QT_MAIN(SequenceTimerTest)
#include "sequencetimer_guitest.moc"
