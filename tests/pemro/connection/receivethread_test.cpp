// The receive thread on a real channel: a scripted module in virtual time for the pass rules, a
// pseudo-terminal for traffic at full speed.
#include "pemro/connection/receivethread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "support/linkrecorders.h"
#include "support/pty.h"
#include "support/scripted_device.h"
#include "support/serialconfig.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::Eventually;
using testsupport::ScriptedDevice;

namespace {

using testsupport::RecordingSink;

// Virtual time that only moves when the test moves it, and counts the loop's sleeps so a test knows when a
// pass has ended.
class PassClock : public platform::Clock {
public:
    PassClock() : manual_(TimePoint{}, false) {}
    TimePoint Now() const override { return manual_.Now(); }
    void SleepFor(Duration duration) override { manual_.SleepFor(duration); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        sleeper_ = testsupport::ThreadId();
        lastTimeout_ = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
        ++sleeps_;
        return manual_.WaitFor(lock, cv, timeout, ready);
    }

    platform::ManualClock& Manual() { return manual_; }
    // The loop has begun its n-th sleep and sleeps.
    bool Asleep(int n)
    {
        return Eventually([&] { return sleeps_.load() >= n && manual_.Sleepers() == 1; });
    }
    int Sleeps() const { return sleeps_.load(); }
    // The time-out the latest sleep asked for.
    std::chrono::milliseconds LastTimeout() const { return std::chrono::milliseconds(lastTimeout_.load()); }
    long Sleeper() const { return sleeper_.load(); }

private:
    platform::ManualClock manual_;
    std::atomic<int> sleeps_{0};
    std::atomic<long> sleeper_{0};
    std::atomic<long long> lastTimeout_{-1};
};

using testsupport::SerialConfig;

class ReceiveThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<ScriptedDevice>(clock.Manual());
        device = owned.get();
        channel = std::make_shared<CChannel>(SerialConfig("scripted"), std::move(owned), &clock);
        ASSERT_TRUE(channel->IsOpen());
        thread = std::make_unique<pemro::CThreadEx1>(flags, &clock);
    }
    void TearDown() override
    {
        if (thread) {
            EXPECT_TRUE(thread->StopReceive(10s));
        }
        thread.reset();
    }
    void Start()
    {
        thread->SetSink(&sink);
        thread->StartReceive(channel);
    }
    // Ends the sleep the loop is in and waits until the pass after it is over and the loop sleeps again.
    void NextPass()
    {
        ASSERT_TRUE(clock.Asleep(clock.Sleeps()));
        const int slept = clock.Sleeps();
        clock.Manual().Advance(pemro::CThreadEx1::kPassInterval);
        ASSERT_TRUE(clock.Asleep(slept + 1));
    }
    // The module for an exchange of the test's own, as a window or a script takes it.
    pemro::ModuleHolds::Attempt HoldModule() { return thread->Holds().TryHold("an exchange"); }

    PassClock clock;
    pemro::ReceiveFlags flags;
    ScriptedDevice* device = nullptr;
    std::shared_ptr<CChannel> channel;
    RecordingSink sink;
    std::unique_ptr<pemro::CThreadEx1> thread;
};

TEST_F(ReceiveThreadTest, PassesCarryTextFinalsPromptsAndSlotsUntilStopped)
{
    thread->Scanner().SetUrcSlot(1, "RING");
    device->Deliver("AT\r\r\nOK");
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    EXPECT_EQ(sink.Text(), "AT\r\r\nOK");
    EXPECT_FALSE(thread->FinalResultEvent().IsSet());

    device->Deliver("\r\n\r\nRING\r\nUsername:\r\n");
    NextPass();
    EXPECT_EQ(sink.Text(), "AT\r\r\nOK\r\n\r\nRING\r\nUsername:\r\n");
    EXPECT_TRUE(thread->FinalResultEvent().IsSet());
    // The text that completed the final result goes with it in one hand-over.
    EXPECT_EQ(sink.Handovers(),
              (std::vector<std::string>{"AT\r\r\nOK", "\r\n\r\nRING\r\nUsername:\r\n+final"}));
    EXPECT_EQ(sink.Slots(), std::vector<int>{1});
    EXPECT_EQ(thread->UsernamePrompt(), 1);

    // A quiet pass changes nothing; the next chunk rewrites the prompts.
    NextPass();
    EXPECT_EQ(thread->UsernamePrompt(), 1);
    device->Deliver("Password:\r\n");
    NextPass();
    EXPECT_EQ(thread->UsernamePrompt(), 0);
    EXPECT_EQ(thread->PasswordPrompt(), 1);

    EXPECT_TRUE(thread->Receiving());
    ASSERT_TRUE(thread->StopReceive(10s));
    EXPECT_FALSE(thread->Receiving());
    EXPECT_EQ(channel.use_count(), 1) << "the loop let go of the channel";

    // Ready for the next link.
    device->Deliver("again");
    Start();
    EXPECT_TRUE(Eventually([&] { return sink.Text().ends_with("again"); }));
}

// The loop sleeps at most a pass interval (a short one after a big chunk), and bytes or a stop end the
// sleep at once: virtual time never moves here, so every pass after the first came from the channel.
TEST_F(ReceiveThreadTest, BytesAndStopEndTheSleepAtOnce)
{
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    EXPECT_EQ(clock.LastTimeout(), pemro::CThreadEx1::kPassInterval);

    const std::string reply = "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n";
    device->Deliver(reply);
    platform::SteadyClock real;
    ASSERT_TRUE(thread->FinalResultEvent().WaitFor(10s, real));
    EXPECT_EQ(sink.Text(), reply);
    ASSERT_TRUE(clock.Asleep(2));
    EXPECT_EQ(clock.LastTimeout(), pemro::CThreadEx1::kPassInterval);

    // A big chunk with a final result in it: the rest of a fast answer is read as soon as it comes.
    const std::string big = std::string(pemro::CThreadEx1::kBigChunk, 'x') + "\r\nOK\r\n";
    const int slept = clock.Sleeps();
    device->Deliver(big);
    ASSERT_TRUE(
        Eventually([&] { return sink.Size() == reply.size() + big.size() && clock.Sleeps() > slept; }));
    EXPECT_EQ(clock.LastTimeout(), pemro::CThreadEx1::kBusyPassInterval);

    ASSERT_TRUE(clock.Asleep(clock.Sleeps()));
    EXPECT_TRUE(thread->StopReceive(10s));
    EXPECT_EQ(clock.Now(), platform::Clock::TimePoint{});
}

// Text that nobody waits for, coming fast: after a pass that read much of it the loop pauses without
// waking for each arrival, and the next pass takes everything that came meanwhile in one hand-over.
TEST_F(ReceiveThreadTest, AFastStreamIsReadAPauseApart)
{
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    const std::string first(pemro::CThreadEx1::kFastChunk, 'x');
    device->Deliver(first);
    ASSERT_TRUE(Eventually([&] { return sink.Size() == first.size() && clock.Sleeps() == 2; }));
    EXPECT_EQ(clock.LastTimeout(), pemro::CThreadEx1::kFastPassInterval);

    device->Deliver("yy");
    ASSERT_TRUE(Eventually([&] { return channel->RxAvailable() == 2; }));
    device->Deliver("zz\r\nOK\r\n");
    ASSERT_TRUE(Eventually([&] { return channel->RxAvailable() == 10; }));
    EXPECT_EQ(clock.Sleeps(), 2);
    clock.Manual().Advance(pemro::CThreadEx1::kFastPassInterval);
    ASSERT_TRUE(clock.Asleep(3));
    EXPECT_EQ(sink.Handovers(), (std::vector<std::string>{first, "yyzz\r\nOK\r\n+final"}));
    // A pass with a final result in it goes back to waking for each arrival.
    EXPECT_EQ(clock.LastTimeout(), pemro::CThreadEx1::kPassInterval);
}

// What was typed at the module's password prompt comes back as the module's echo: masked before it
// reaches the views and the log.
TEST_F(ReceiveThreadTest, TheModulesEchoOfASecretIsMasked)
{
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    thread->HideEcho("hunter2");
    // Each piece is read by the pass its arrival wakes; time stands still, so no quiet pass lets the first
    // piece out before the rest has come.
    device->Deliver("hun");
    ASSERT_TRUE(Eventually([&] { return channel->RxAvailable() == 0 && clock.Manual().Sleepers() == 1; }));
    device->Deliver("ter2\r\r\nOK\r\n");
    EXPECT_TRUE(Eventually([&] { return sink.Text() == "*******\r\r\nOK\r\n"; })) << sink.Text();
}

TEST_F(ReceiveThreadTest, CaptureEndsOnAQuietPassAfterTheFinal)
{
    struct Target : pemro::CaptureTarget {
        explicit Target(std::string& out) : out(out) {}
        bool Write(std::string_view bytes) override
        {
            out.append(bytes);
            return true;
        }
        void Close() override {}
        std::string& out;
    };
    std::string file;
    thread->Scanner().ArmCapture(std::make_unique<Target>(file), 30s);
    device->Deliver("<<<a\0b\r\nOK\r\n"s);
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    EXPECT_TRUE(sink.Captures().empty());
    NextPass();
    EXPECT_EQ(sink.Captures(), std::vector<bool>{false});
    EXPECT_EQ(file, "a\0b"s);
    EXPECT_TRUE(thread->FinalResultEvent().IsSet());
}

// A reboot seen on CTS runs the DTR low/high step once, before a pass takes the lock; the drop is taken, so
// the next pass does not wait again for a drop that already happened.
TEST_F(ReceiveThreadTest, CtsDropRunsTheDtrStepOnce)
{
    device->LineStatus(hoz::kSignalDsr);
    flags.dtrLowHighAfterReboot = 1;
    flags.ctsDropped = true;
    device->Deliver("^SYSSTART\r\n");
    Start();
    // CTS is low already; the step polls for it to come back, leaving the module to the exchanges.
    ASSERT_TRUE(Eventually([&] { return clock.Manual().Sleepers() == 1 && clock.Sleeps() == 0; }));
    EXPECT_EQ(sink.Text(), "");
    EXPECT_TRUE(HoldModule());
    device->LineStatus(hoz::kSignalDsr | hoz::kSignalCts);
    clock.Manual().Advance(100ms);
    ASSERT_TRUE(clock.Asleep(1));
    EXPECT_EQ(sink.Text(), "^SYSSTART\r\n");
    int dtr = -1;
    ASSERT_FALSE(channel->GetDTR(&dtr));
    EXPECT_EQ(dtr, 1);
    EXPECT_FALSE(flags.ctsDropped.load());

    device->LineStatus(hoz::kSignalDsr);
    device->Deliver("x");
    NextPass();
    EXPECT_EQ(sink.Text(), "^SYSSTART\r\nx");
}

TEST_F(ReceiveThreadTest, AHoldLeavesTheDataInTheChannel)
{
    pemro::ModuleHolds::Attempt hold = HoldModule();
    ASSERT_TRUE(hold);
    Start();
    device->Deliver("\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    ASSERT_TRUE(clock.Asleep(1));
    NextPass();
    NextPass();
    EXPECT_EQ(channel->RxAvailable(), 21);
    EXPECT_EQ(sink.Text(), "");

    hold.hold.Release();
    NextPass();
    EXPECT_EQ(sink.Text(), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_EQ(channel->RxAvailable(), 0);
}

// What an exchange holding the module reads never reaches the loop, whose passes leave the channel alone
// meanwhile; the bytes on either side of the exchange's read are not joined into a final result code.
TEST_F(ReceiveThreadTest, AHoldKeepsTheLoopOff)
{
    device->Deliver("\r\nOK\r");
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    {
        const pemro::ModuleHolds::Attempt hold = HoldModule();
        ASSERT_TRUE(hold);
        device->Deliver("\n\r\n+CSQ: 20,99\r\n\r\nOK\r");
        NextPass();
        std::string answer(static_cast<std::size_t>(channel->RxAvailable()), '\0');
        EXPECT_EQ(channel->Rx(answer.data(), static_cast<int>(answer.size()), false), 21);
        device->Deliver("\n");
    }
    NextPass();
    EXPECT_EQ(sink.Text(), "\r\nOK\r\n");
    EXPECT_FALSE(thread->FinalResultEvent().IsSet());
}

TEST_F(ReceiveThreadTest, AnExchangeWithinTheSleepBreaksTheCarry)
{
    device->Deliver("\r\nOK\r");
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    {
        // The whole exchange runs while the loop sleeps: no pass ever finds the module held.
        const pemro::ModuleHolds::Attempt hold = HoldModule();
        ASSERT_TRUE(hold);
        device->Deliver("\n\r\n+CSQ: 20,99\r\n\r\nOK\r");
        std::string answer(static_cast<std::size_t>(channel->RxAvailable()), '\0');
        EXPECT_EQ(channel->Rx(answer.data(), static_cast<int>(answer.size()), false), 21);
    }
    device->Deliver("\n");
    NextPass();
    EXPECT_EQ(sink.Text(), "\r\nOK\r\n");
    EXPECT_FALSE(thread->FinalResultEvent().IsSet()) << "our \"\\r\\nOK\\r\" joined the exchange's \"\\n\"";
}

// A pass never waits for whoever holds the module, so a stop meanwhile ends the loop at once.
TEST_F(ReceiveThreadTest, StopWhileTheModuleIsHeldEndsAtOnce)
{
    Start();
    ASSERT_TRUE(clock.Asleep(1));
    const pemro::ModuleHolds::Attempt hold = HoldModule();
    ASSERT_TRUE(hold);
    clock.Manual().Advance(pemro::CThreadEx1::kPassInterval);
    ASSERT_TRUE(clock.Asleep(2));
    device->Deliver("late");
    EXPECT_TRUE(thread->StopReceive(10s));
    EXPECT_EQ(sink.Text(), "");
    EXPECT_FALSE(thread->Receiving());
    EXPECT_EQ(channel.use_count(), 1);
    EXPECT_EQ(channel->RxAvailable(), 4);
}

// ---- traffic at full speed through a pseudo-terminal, in real time ----

// Streams `total` bytes (or without end) into the master of the port until stopped.
class Writer {
public:
    Writer(int fd, std::size_t total) : fd_(fd), total_(total)
    {
        // Never block in a write: once the reader is gone the pty fills up and the writer must still stop.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }
    ~Writer()
    {
        stop_ = true;
        thread_.join();
    }
    static char ByteAt(std::size_t i) { return static_cast<char>(0x20 + i % 95); }
    std::size_t Written() const { return written_.load(); }

private:
    void Run()
    {
        std::string block(4096, '\0');
        while (!stop_ && written_ < total_) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const std::size_t n = std::min(block.size(), total_ - written_);
            for (std::size_t i = 0; i < n; ++i)
                block[i] = ByteAt(written_ + i);
            const ssize_t w = ::write(fd_, block.data(), n);
            if (w > 0)
                written_ += static_cast<std::size_t>(w);
        }
    }
    int fd_;
    std::size_t total_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> written_{0};
    std::thread thread_;
};

TEST(ReceiveThreadTraffic, ABigBurstArrivesWholeAndInOrder)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    testsupport::PtyPort port(41);
    auto channel = std::make_shared<CChannel>(SerialConfig(port.Name()));
    ASSERT_TRUE(channel->IsOpen()) << channel->GetDeviceName();
    pemro::ReceiveFlags flags;
    RecordingSink sink;
    pemro::CThreadEx1 thread(flags);
    thread.SetSink(&sink);
    thread.StartReceive(channel);

    const std::size_t total = 3 * 1024 * 1024;
    Writer writer(port.Master(), total);
    ASSERT_TRUE(Eventually([&] { return sink.Size() >= total; }, 60s)) << sink.Size();
    const std::string text = sink.Text();
    ASSERT_EQ(text.size(), total);
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(text[i], Writer::ByteAt(i)) << "at " << i;
    EXPECT_TRUE(thread.StopReceive(10s));
}

// A final result written to the port reaches its waiter without the loop's clock moving at all.
// A receive thread reading a pseudo-terminal's serial channel, in virtual time that never moves by itself.
struct PtyReceiver {
    explicit PtyReceiver(int comNumber)
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        port = std::make_unique<testsupport::PtyPort>(comNumber);
        channel = std::make_shared<CChannel>(SerialConfig(port->Name()));
        if (!channel->IsOpen())
            return;
        thread.SetSink(&sink);
        thread.StartReceive(channel);
    }

    PassClock clock;
    pemro::ReceiveFlags flags;
    RecordingSink sink;
    pemro::CThreadEx1 thread{flags, &clock};
    std::unique_ptr<testsupport::PtyPort> port;
    std::shared_ptr<CChannel> channel;
};

TEST(ReceiveThreadTraffic, AFinalResultFromThePortEndsTheSleep)
{
    PtyReceiver r(43);
    ASSERT_TRUE(r.channel->IsOpen()) << r.channel->GetDeviceName();
    ASSERT_TRUE(r.clock.Asleep(1));

    r.port->Write("\r\nOK\r\n");
    platform::SteadyClock real;
    EXPECT_TRUE(r.thread.FinalResultEvent().WaitFor(10s, real));
    EXPECT_EQ(r.sink.Text(), "\r\nOK\r\n");
    EXPECT_EQ(r.clock.Now(), platform::Clock::TimePoint{});
    EXPECT_TRUE(r.thread.StopReceive(10s));
}

// A serial port tells of every arrival and of its loss: with nothing due the loop looks only seldom, while
// a capture is armed it keeps its pass interval (the capture's time-out is found on a quiet pass), and the
// port's loss wakes it at once. Virtual time never moves.
TEST(ReceiveThreadTraffic, AnIdleSerialPortIsLookedAtSeldom)
{
    struct Discard : pemro::CaptureTarget {
        bool Write(std::string_view) override { return true; }
        void Close() override {}
    };
    PtyReceiver r(44);
    ASSERT_TRUE(r.channel->IsOpen()) << r.channel->GetDeviceName();
    ASSERT_TRUE(r.clock.Asleep(1));
    EXPECT_EQ(r.clock.LastTimeout(), pemro::CThreadEx1::kIdlePassInterval);

    r.thread.Scanner().ArmCapture(std::make_unique<Discard>(), 30s);
    const int slept = r.clock.Sleeps();
    r.port->Write("x");
    ASSERT_TRUE(Eventually([&] { return r.clock.Sleeps() > slept && r.clock.Manual().Sleepers() == 1; }));
    EXPECT_EQ(r.clock.LastTimeout(), pemro::CThreadEx1::kPassInterval);

    r.port.reset();
    EXPECT_TRUE(Eventually([&] { return r.sink.PortLostCount() == 1; }));
    EXPECT_EQ(r.clock.Now(), platform::Clock::TimePoint{});
    EXPECT_TRUE(r.thread.StopReceive(10s));
}

// Real time that runs backwards, an hour at each look: the loop sleeps in the kernel as on the production
// clock, but every sleep's time-out lies hours ahead, so a sleep ends within the test's bounds only when
// whatever ended it woke it.
class RewindingRealTime final : public platform::Clock {
public:
    bool RealTime() const override { return true; }
    TimePoint Now() const override
    {
        sleeper_ = testsupport::ThreadId();
        return TimePoint{} - looks_.fetch_add(1) * std::chrono::hours(1);
    }
    void SleepFor(Duration) override { ADD_FAILURE() << "the loop slept on the clock"; }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        sleeper_ = testsupport::ThreadId();
        ++waits_;
        return cv.wait_for(lock, std::min(timeout, Duration(std::chrono::seconds(1))), ready);
    }

    long Sleeper() const { return sleeper_.load(); }
    // Sleeps taken on a condition variable rather than in the kernel.
    int Waits() const { return waits_.load(); }

private:
    mutable std::atomic<long> sleeper_{0};
    mutable std::atomic<int> looks_{0};
    std::atomic<int> waits_{0};
};

// In real time bytes, a stop, a new start, the port's loss and the sink's room each end the loop's sleep at
// once, whichever sleep it is in: the idle one between passes, or the one for room once the sink had none.
TEST(ReceiveThreadRealTime, EachNotifierEndsTheSleep)
{
    enum class End { Bytes, Stop, Start, Loss, Room, StopWithoutRoom };
    const struct {
        const char* name;
        End end;
        int com;
    } cases[] = {
        {"bytes", End::Bytes, 47},           {"a stop", End::Stop, 48},
        {"a new start", End::Start, 49},     {"the port's loss", End::Loss, 50},
        {"room in the sink", End::Room, 51}, {"a stop while the sink has no room", End::StopWithoutRoom, 52},
    };
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = std::make_unique<testsupport::PtyPort>(c.com);
        auto channel = std::make_shared<CChannel>(SerialConfig(port->Name()));
        ASSERT_TRUE(channel->IsOpen()) << channel->GetDeviceName();
        const bool roomless = c.end == End::Room || c.end == End::StopWithoutRoom;
        RewindingRealTime clock;
        pemro::ReceiveFlags flags;
        RecordingSink sink;
        if (roomless)
            sink.SetRoom(0);
        pemro::CThreadEx1 thread(flags, &clock);
        thread.SetSink(&sink);
        thread.StartReceive(channel);
        ASSERT_TRUE(Eventually([&] { return clock.Sleeper() != 0; }));
        ASSERT_TRUE(testsupport::ThreadBlocked(clock.Sleeper()));

        switch (c.end) {
        case End::Bytes:
            port->Write("\r\nOK\r\n");
            EXPECT_TRUE(Eventually([&] { return sink.Text() == "\r\nOK\r\n"; }, 10s)) << sink.Text();
            break;
        case End::Stop:
        case End::StopWithoutRoom:
            EXPECT_TRUE(thread.StopReceive(10s));
            break;
        case End::Start: {
            testsupport::PtyPort next(c.com + 10);
            auto nextChannel = std::make_shared<CChannel>(SerialConfig(next.Name()));
            ASSERT_TRUE(nextChannel->IsOpen()) << nextChannel->GetDeviceName();
            thread.StartReceive(nextChannel);
            EXPECT_TRUE(Eventually([&] { return channel.use_count() == 1; }, 10s))
                << "the first loop sleeps on";
            EXPECT_TRUE(thread.StopReceive(10s));
            break;
        }
        case End::Loss:
            port.reset();
            EXPECT_TRUE(Eventually([&] { return sink.PortLostCount() == 1; }, 10s));
            break;
        case End::Room:
            // What comes meanwhile waits in the channel: bytes do not end a sleep for room.
            port->Write("held");
            ASSERT_TRUE(Eventually([&] { return channel->RxAvailable() == 4; }, 10s));
            sink.SetRoom(SIZE_MAX);
            thread.RoomMade();
            EXPECT_TRUE(Eventually([&] { return sink.Text() == "held"; }, 10s)) << sink.Text();
            break;
        }
        EXPECT_TRUE(thread.StopReceive(10s));
        EXPECT_EQ(clock.Waits(), 0);
    }
}

TEST(ReceiveThreadTraffic, StopUnderTrafficLetsTheChannelGo)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    testsupport::PtyPort port(42);
    auto channel = std::make_shared<CChannel>(SerialConfig(port.Name()));
    ASSERT_TRUE(channel->IsOpen()) << channel->GetDeviceName();
    pemro::ReceiveFlags flags;
    RecordingSink sink;
    pemro::CThreadEx1 thread(flags);
    Writer writer(port.Master(), SIZE_MAX);
    for (int round = 0; round < 3; ++round) {
        thread.SetSink(&sink);
        thread.StartReceive(channel);
        const std::size_t before = sink.Size();
        ASSERT_TRUE(Eventually([&] { return sink.Size() > before + 65536; }));
        ASSERT_TRUE(thread.StopReceive(10s));
        EXPECT_EQ(channel.use_count(), 1);
    }
    // The channel goes while the peer still sends.
    channel.reset();
}

// Start and stop each stand alone: a start clears the stop itself, and a start while a loop runs ends that
// loop, which lets its channel go, and receives from the new channel.
TEST(ReceiveThreadTraffic, AStartNeedsNoStopBeforeItAndTakesOverARunningLoop)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    testsupport::PtyPort firstPort(45);
    testsupport::PtyPort secondPort(46);
    auto first = std::make_shared<CChannel>(SerialConfig(firstPort.Name()));
    auto second = std::make_shared<CChannel>(SerialConfig(secondPort.Name()));
    ASSERT_TRUE(first->IsOpen()) << first->GetDeviceName();
    ASSERT_TRUE(second->IsOpen()) << second->GetDeviceName();
    pemro::ReceiveFlags flags;
    RecordingSink sink;
    pemro::CThreadEx1 thread(flags);
    thread.SetSink(&sink);

    thread.StartReceive(first);
    firstPort.Write("one ");
    ASSERT_TRUE(Eventually([&] { return sink.Text() == "one "; })) << sink.Text();

    thread.StartReceive(second);
    EXPECT_TRUE(Eventually([&] { return first.use_count() == 1; })) << "the first loop still runs";
    secondPort.Write("two ");
    ASSERT_TRUE(Eventually([&] { return sink.Text() == "one two "; })) << sink.Text();

    ASSERT_TRUE(thread.StopReceive(10s));
    EXPECT_EQ(flags.stop.load(), 1);
    EXPECT_EQ(second.use_count(), 1);
    thread.StartReceive(first);
    firstPort.Write("three");
    EXPECT_TRUE(Eventually([&] { return sink.Text() == "one two three"; })) << sink.Text();
    EXPECT_TRUE(thread.StopReceive(10s));
}

} // namespace
