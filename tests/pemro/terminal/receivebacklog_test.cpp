// The receive thread reading the module simulator's fast stream into the terminal's bounded backlog, which
// the test drains as the GUI thread does, or leaves alone as a stalled GUI thread would. The thread's clock
// moves only by the short pauses between the passes of a fast stream: only the backlog's word, a stop or the
// thread's end can end its wait for room.
#include "pemro/terminal/receivebacklog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "modemsim.h"
#include "pemro/connection/receivethread.h"
#include "platform/clock.h"
#include "support/comlink.h"
#include "support/serialconfig.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using pemro::ReceiveBacklog;
using testsupport::Eventually;

const std::string kLine = "+STREAM: 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
constexpr std::size_t kStreamBytes = std::size_t{12} << 20; // three bounds and more

// What the terminal's sink does with a pass, with the views as a string: every hand-over goes through the
// backlog, and a drain runs only when the test says.
class BacklogSink final : public pemro::IReceiveSink {
public:
    explicit BacklogSink(pemro::CThreadEx1& thread)
        : backlog_(
              {.postDrain = [this] { drainAsked_ = true; }, .roomMade = [&thread] { thread.RoomMade(); }})
    {
    }

    void Received(std::string text) override
    {
        const std::size_t size = text.size();
        backlog_.Add(size, [this, text = std::move(text)] { Show(text); });
    }
    void ReceivedWithFinalResult(std::string text) override
    {
        const std::size_t size = text.size();
        backlog_.Add(size, [this, text = std::move(text)] {
            Show(text);
            ++finals_;
        });
    }
    void FinalResult() override
    {
        backlog_.Add(0, [this] { ++finals_; });
    }
    void UrcSlotSeen(int, const std::string&) override {}
    void CaptureDone(bool) override {}
    std::size_t Room() override { return backlog_.Room(); }

    // The GUI thread's turn: one drain, once one was asked for.
    void DrainWhenAsked()
    {
        ASSERT_TRUE(Eventually([&] { return drainAsked_.exchange(false); }));
        backlog_.Drain();
    }
    ReceiveBacklog& Backlog() { return backlog_; }
    int Finals() const { return finals_.load(); }
    std::size_t Shown()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return views_.size();
    }
    std::string Views()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return views_;
    }

private:
    void Show(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        views_ += text;
    }

    ReceiveBacklog backlog_;
    std::atomic<bool> drainAsked_{false};
    std::atomic<int> finals_{0};
    std::mutex mutex_;
    std::string views_;
};

// Virtual time in which the reader's pauses between the passes of a fast stream are over at once, and which
// nothing else moves.
class PausingClock final : public platform::Clock {
public:
    TimePoint Now() const override { return manual_.Now(); }
    void SleepFor(Duration duration) override { manual_.SleepFor(duration); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        if (timeout > pemro::CThreadEx1::kFastPassInterval)
            return manual_.WaitFor(lock, cv, timeout, ready);
        manual_.Advance(timeout);
        return ready();
    }
    int Sleepers() const { return manual_.Sleepers(); }

private:
    platform::ManualClock manual_{TimePoint{}, false};
};

using testsupport::SerialConfig;

// A module that answers AT and then streams kStreamBytes of kLine as fast as it is read, a serial channel
// to it and a receive thread reading it into the sink. Torn down thread first, then channel, then module.
struct FastStream {
    FastStream() : sim(Options())
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        link = std::make_unique<testsupport::ComLink>(47, sim.Start());
        channel = std::make_shared<CChannel>(SerialConfig(link->Name()));
        thread = std::make_unique<pemro::CThreadEx1>(flags, &clock);
        sink = std::make_unique<BacklogSink>(*thread);
    }
    ~FastStream()
    {
        thread.reset();
        channel.reset();
        sim.Stop();
    }
    static modemsim::AtOptions Options()
    {
        modemsim::AtOptions options;
        options.echo = false;
        modemsim::Burst burst;
        burst.when.afterCommand = "AT";
        burst.size = kStreamBytes;
        burst.pattern.assign(kLine.begin(), kLine.end());
        options.bursts.push_back(burst);
        return options;
    }

    // Receiving, and the stream asked for.
    void Start()
    {
        ASSERT_TRUE(channel->IsOpen()) << channel->GetDeviceName();
        thread->SetSink(sink.get());
        thread->StartReceive(channel);
        ASSERT_EQ(channel->Tx("AT\r", 3, false), 3);
    }
    // Nobody drains: the backlog fills past the point where reading stops, the reader waits for room, and
    // the channel's ring fills behind it while the module is held back by the port. (A reader that went on
    // would have been woken by the bytes that filled the ring.)
    void StallUntilTheReaderWaits()
    {
        ASSERT_TRUE(Eventually([&] {
            return sink->Backlog().Waiting() > ReceiveBacklog::kResume &&
                   channel->RxAvailable() == hoz::kRingMask && clock.Sleepers() == 1;
        })) << channel->RxAvailable()
            << " unread, " << sink->Backlog().Waiting() << " waiting, " << clock.Sleepers() << " asleep";
    }

    modemsim::AtSimulator sim;
    std::unique_ptr<testsupport::ComLink> link;
    std::shared_ptr<CChannel> channel;
    PausingClock clock;
    pemro::ReceiveFlags flags;
    std::unique_ptr<pemro::CThreadEx1> thread;
    std::unique_ptr<BacklogSink> sink;
};

TEST(ReceiveBacklog, AStalledGuiThreadHoldsTheReaderAtTheBoundAndThenGetsEverythingInOrder)
{
    FastStream stream;
    ASSERT_NO_FATAL_FAILURE(stream.Start());
    ASSERT_NO_FATAL_FAILURE(stream.StallUntilTheReaderWaits());
    ReceiveBacklog& backlog = stream.sink->Backlog();
    EXPECT_LE(backlog.Peak(), ReceiveBacklog::kBound);
    EXPECT_EQ(stream.sink->Views(), "");
    EXPECT_TRUE(stream.thread->Receiving());

    // The GUI thread runs: each drain lets the reader on, which hands over more, until all of it is shown.
    const std::string answer = "\r\nOK\r\n";
    while (stream.sink->Shown() < answer.size() + kStreamBytes)
        ASSERT_NO_FATAL_FAILURE(stream.sink->DrainWhenAsked());
    EXPECT_LE(backlog.Peak(), ReceiveBacklog::kBound);
    EXPECT_EQ(backlog.Waiting(), 0u);
    EXPECT_EQ(stream.sink->Finals(), 1);

    const std::string views = stream.sink->Views();
    ASSERT_EQ(views.size(), answer.size() + kStreamBytes);
    ASSERT_EQ(views.substr(0, answer.size()), answer);
    for (std::size_t i = 0; i < kStreamBytes; ++i)
        ASSERT_EQ(views[answer.size() + i], kLine[i % kLine.size()]) << "at " << i;
}

// A drain stops after a slice of text so that the GUI thread's other work comes in between, and asks for
// the next; the notices right behind the last text it wrote go with it.
TEST(ReceiveBacklog, ADrainWritesASliceWithTheNoticesThatFollowIt)
{
    int drainsAsked = 0;
    ReceiveBacklog backlog({.postDrain = [&] { ++drainsAsked; }, .roomMade = [] {}});
    std::string order;
    auto text = [&](char name, std::size_t size) { backlog.Add(size, [&order, name] { order += name; }); };
    auto notice = [&](char name) { backlog.Add(0, [&order, name] { order += name; }); };
    text('a', ReceiveBacklog::kDrainSlice / 2);
    notice('1');
    text('b', ReceiveBacklog::kDrainSlice / 2);
    notice('2');
    notice('3');
    text('c', 10);
    notice('4');
    EXPECT_EQ(drainsAsked, 1);

    backlog.Drain();
    EXPECT_EQ(order, "a1b23");
    EXPECT_EQ(drainsAsked, 2);
    backlog.Drain();
    EXPECT_EQ(order, "a1b23c4");
    EXPECT_EQ(drainsAsked, 2);
    EXPECT_EQ(backlog.Waiting(), 0u);
    // Empty again: the next hand-over asks for a drain of its own.
    notice('5');
    EXPECT_EQ(drainsAsked, 3);
}

// Waiting for room, the reader ends at once when the link stops or the program closes, though the GUI thread
// that would make room is the one that waits for it, and no time passes.
TEST(ReceiveBacklog, AStopOrTheEndEndsTheWaitForRoom)
{
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "end");
        FastStream stream;
        ASSERT_NO_FATAL_FAILURE(stream.Start());
        ASSERT_NO_FATAL_FAILURE(stream.StallUntilTheReaderWaits());
        if (stop) {
            EXPECT_TRUE(stream.thread->StopReceive(10s));
            EXPECT_FALSE(stream.thread->Receiving());
        } else {
            stream.thread.reset(); // joins the thread
        }
        EXPECT_LE(stream.sink->Backlog().Peak(), ReceiveBacklog::kBound);
        EXPECT_EQ(stream.sink->Views(), "");
    }
}

} // namespace
