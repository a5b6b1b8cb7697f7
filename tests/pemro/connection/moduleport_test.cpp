// The module's one owner: its exchanges over a scripted module, and noticing that its port went away, on a
// real pseudo-terminal whose module end is closed: whoever sees it first, every loss watch hears of it and
// the link is told, once a link. The receive thread's passes run in virtual time that never moves, so what
// wakes them is the device's report.
#include "pemro/connection/moduleport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/support/variant.h"
#include "support/delivering_clock.h"
#include "support/linkrecorders.h"
#include "support/pty.h"
#include "support/scripted_device.h"
#include "support/serialconfig.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using testsupport::Eventually;

namespace {

// What a loss watch heard: how often, and on which thread.
struct LossRecord {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::thread::id thread;
};

// A capture file in memory.
struct CaptureRecord {
    std::mutex mutex;
    std::string bytes;
    int closes = 0;
};

class MemoryTarget : public pemro::CaptureTarget {
public:
    explicit MemoryTarget(std::shared_ptr<CaptureRecord> record) : record_(std::move(record)) {}
    bool Write(std::string_view bytes) override
    {
        std::lock_guard<std::mutex> guard(record_->mutex);
        record_->bytes.append(bytes);
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> guard(record_->mutex);
        ++record_->closes;
    }

private:
    std::shared_ptr<CaptureRecord> record_;
};

class ModulePortLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        module = std::make_unique<testsupport::PtyPort>(71);
        channel = Open(module->Name());
        ASSERT_TRUE(channel->IsOpen()) << channel->GetDeviceName();
        port.Attach(channel);
        first = Watch();
        second = Watch();
    }
    void TearDown() override
    {
        EXPECT_TRUE(port.Receiver().StopReceive(10s));
        port.Attach(nullptr);
    }

    static std::shared_ptr<CChannel> Open(const std::string& name)
    {
        return std::make_shared<CChannel>(testsupport::SerialConfig(name));
    }
    struct Watched {
        std::shared_ptr<LossRecord> record = std::make_shared<LossRecord>();
        pemro::ModulePort::LossWatch watch;
    };
    Watched Watch()
    {
        Watched watched;
        watched.watch = port.WatchLoss([record = watched.record] {
            std::lock_guard<std::mutex> guard(record->mutex);
            record->thread = std::this_thread::get_id();
            record->count.fetch_add(1);
        });
        return watched;
    }
    // The receive thread reads the channel and has gone to sleep.
    void StartReceiving()
    {
        port.SetReceiveSink(&sink);
        port.Receiver().StartReceive(channel);
        ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    }
    // The command line the module got, up to its carriage return (bounded).
    std::string CommandSent() const
    {
        std::atomic<bool> stop{false};
        auto line = std::async(std::launch::async, [&] { return module->ReadLine(stop); });
        if (line.wait_for(10s) != std::future_status::ready)
            stop = true;
        return line.get();
    }
    // The module goes away as an unplugged one does: its end of the line is closed.
    void Unplug() { module.reset(); }
    bool EveryWatchHeardOnce() const { return first.record->count == 1 && second.record->count == 1; }

    platform::ManualClock clock{platform::Clock::TimePoint{}, false};
    pemro::ModulePort port{&clock};
    std::unique_ptr<testsupport::PtyPort> module;
    std::shared_ptr<CChannel> channel;
    testsupport::RecordingSink sink;
    Watched first;
    Watched second;
};

TEST_F(ModulePortLoss, TheReceivePassTellsEveryWatchAndTheLinkOnce)
{
    StartReceiving();
    Unplug();
    ASSERT_TRUE(Eventually([&] { return sink.PortLostCount() == 1 && EveryWatchHeardOnce(); }));
    EXPECT_TRUE(port.Lost());
    EXPECT_EQ(clock.Now(), platform::Clock::TimePoint{});

    // Later notices, from anybody, change nothing.
    port.NoteLost(*channel);
    EXPECT_TRUE(port.Receiver().StopReceive(10s));
    EXPECT_EQ(sink.PortLostCount(), 1);
    EXPECT_TRUE(EveryWatchHeardOnce());
}

// A call or a transfer holds the module for minutes; the loss is told while it still does.
TEST_F(ModulePortLoss, APortLostWhileTheModuleIsHeldIsToldAtOnce)
{
    StartReceiving();
    pemro::ModulePort::HoldAttempt held = port.TryHold("a voice call");
    ASSERT_TRUE(held);
    // The pass that found the module held is over: the loop sleeps until a pass interval, which never
    // comes in this time.
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));

    Unplug();
    EXPECT_TRUE(Eventually([&] { return sink.PortLostCount() == 1 && EveryWatchHeardOnce(); }));
    EXPECT_TRUE(port.Lost());
    EXPECT_EQ(port.HeldBy(), "a voice call");
    EXPECT_EQ(clock.Now(), platform::Clock::TimePoint{});
}

// Nobody else reads the channel: the exchange that waits for its reply is the one that sees the port go.
TEST_F(ModulePortLoss, AnExchangeThatSeesTheLossFirstTellsTheWatches)
{
    auto exchange = std::async(std::launch::async, [&] {
        const pemro::ModulePort::Reply reply = port.Exchange({"AT+CSQ\r", 300000, "the signal window"});
        return std::make_pair(reply, std::this_thread::get_id());
    });
    ASSERT_EQ(CommandSent(), "AT+CSQ");

    Unplug();
    ASSERT_EQ(exchange.wait_for(30s), std::future_status::ready);
    const auto [reply, exchangeThread] = exchange.get();
    EXPECT_FALSE(reply.Ok());
    EXPECT_TRUE(port.Lost());
    EXPECT_TRUE(EveryWatchHeardOnce());
    std::lock_guard<std::mutex> guard(first.record->mutex);
    EXPECT_EQ(first.record->thread, exchangeThread);
}

TEST_F(ModulePortLoss, OnlyTheAttachedChannelsLossCountsAndOnlyForLivingWatches)
{
    Unplug();
    ASSERT_TRUE(Eventually([&] { return channel->PortLost(); }));
    second.watch.End();
    port.NoteLost(*channel);
    EXPECT_EQ(first.record->count, 1);
    EXPECT_EQ(second.record->count, 0);

    // Disconnected: how the last link ended still stands, and its channel is told no more.
    port.Attach(nullptr);
    EXPECT_TRUE(port.Lost());
    port.NoteLost(*channel);
    EXPECT_EQ(first.record->count, 1);

    // A new link: its loss is a new one, the old channel's is not.
    module = std::make_unique<testsupport::PtyPort>(72);
    const std::shared_ptr<CChannel> next = Open(module->Name());
    ASSERT_TRUE(next->IsOpen()) << next->GetDeviceName();
    port.Attach(next);
    EXPECT_FALSE(port.Lost());
    port.NoteLost(*channel);
    EXPECT_FALSE(port.Lost());
    EXPECT_EQ(first.record->count, 1);
    port.NoteLost(*next);
    EXPECT_TRUE(port.Lost());
    EXPECT_EQ(first.record->count, 2);
}

// A download whose module goes ends at once, as a failed one, and is closed before the link hears of the
// loss.
TEST_F(ModulePortLoss, AnArmedCaptureEndsWhenThePortGoes)
{
    auto record = std::make_shared<CaptureRecord>();
    port.Scanner().ArmCapture(std::make_unique<MemoryTarget>(record), 300s);
    StartReceiving();
    module->Write("#M2MREAD: \"f\",100\r\n<<<first bytes");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(record->mutex);
        return record->bytes == "first bytes";
    }));

    Unplug();
    ASSERT_TRUE(Eventually([&] { return sink.PortLostCount() == 1; }));
    EXPECT_EQ(sink.Captures(), std::vector<bool>{true});
    EXPECT_FALSE(port.Scanner().CaptureArmed());
    std::lock_guard<std::mutex> guard(record->mutex);
    EXPECT_EQ(record->closes, 1);
    EXPECT_EQ(record->bytes, "first bytes");
}

// ---- one command and its reply ----

// The port's exchange over a scripted module: the reply reader ends the wait at the final result, the
// rest stays in the channel, and a module held by somebody else is refused at once.
class ModulePortExchange : public ::testing::Test {
protected:
    ModulePortExchange() { channel = testsupport::OpenScriptedChannel(manual, device, clock); }

    platform::ManualClock manual;
    testsupport::ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
};

TEST_F(ModulePortExchange, FinalResultEndsTheWaitAndTheRestStays)
{
    pemro::ModulePort port(clock.get());
    port.Attach(channel);
    device->Expect("AT+CMGD=1\r").Answer("AT+CMGD=1\r\r\n+CMS ERROR: 321\r\n\r\n+CMTI: \"SM\",2\r\n");
    const auto start = manual.Now();
    const pemro::ModulePort::Reply reply =
        port.Exchange({.command = "AT+CMGD=1\r", .timeoutMs = 5000, .who = "test"});
    EXPECT_EQ(reply.outcome, pemro::ModulePort::Outcome::Answered);
    EXPECT_EQ(reply.final, pemro::FinalCode::CmsError);
    EXPECT_EQ(reply.finalLine, "+CMS ERROR: 321");
    EXPECT_FALSE(reply.Ok());
    EXPECT_EQ(manual.Now(), start) << "the answer was there: no waiting";
    std::string rest(64, '\0');
    rest.resize(static_cast<std::size_t>(channel->Rx(rest.data(), 64, false)));
    EXPECT_EQ(rest, "\r\n+CMTI: \"SM\",2\r\n");
}

TEST_F(ModulePortExchange, SilenceTimesOut)
{
    pemro::ModulePort port(clock.get());
    port.Attach(channel);
    device->Expect("AT\r").Silence();
    const pemro::ModulePort::Reply reply =
        port.Exchange({.command = "AT\r", .timeoutMs = 2000, .who = "test"});
    EXPECT_EQ(reply.outcome, pemro::ModulePort::Outcome::TimedOut);
}

// A port that went away ends every wait on it at once, as if its time had run out, instead of waiting the
// whole time for bytes that cannot come; what came before the loss is still found.
TEST_F(ModulePortExchange, ALostPortEndsTheWaitsOnIt)
{
    pemro::ModulePort port(clock.get());
    port.Attach(channel);
    device->Expect("AT\r").Silence();
    device->Buffer().PortLost = true;
    const auto start = manual.Now();
    EXPECT_EQ(port.Exchange({.command = "AT\r", .timeoutMs = 60000, .who = "test"}).outcome,
              pemro::ModulePort::Outcome::TimedOut);
    EXPECT_EQ(channel->WaitFor("OK", 60000), -2);
    EXPECT_EQ(channel->WaitForData(60000), -1);
    EXPECT_LT(manual.Now() - start, std::chrono::seconds(1)) << "a wait ran out its time";

    device->Deliver("\r\nOK\r\n");
    EXPECT_GE(channel->WaitFor("OK", 60000), 0);
}

TEST_F(ModulePortExchange, NoChannelIsNotConnected)
{
    pemro::ModulePort port(clock.get());
    EXPECT_EQ(port.Exchange({.command = "AT\r", .timeoutMs = 100, .who = "test"}).outcome,
              pemro::ModulePort::Outcome::NotConnected);
}

TEST_F(ModulePortExchange, HeldByAnotherThreadIsRefusedAtOnceWithItsName)
{
    pemro::ModulePort port(clock.get());
    port.Attach(channel);
    pemro::ModulePort::Hold held;
    std::thread worker([&] {
        pemro::ModulePort::HoldAttempt attempt = port.TryHold("a voice call");
        ASSERT_TRUE(attempt);
        held = std::move(attempt.hold);
    });
    worker.join();
    const pemro::ModulePort::Reply reply =
        port.Exchange({.command = "AT\r", .timeoutMs = 60000, .who = "test"});
    EXPECT_EQ(reply.outcome, pemro::ModulePort::Outcome::Busy);
    EXPECT_EQ(reply.heldBy, "a voice call");
    EXPECT_EQ(device->Received(), "") << "nothing reached the module";
}

// What the user types goes out at once, whoever holds the module: the holder reads the answer.
TEST_F(ModulePortExchange, TypedTextGoesOutWhileSomebodyElseHoldsTheModule)
{
    pemro::ModulePort port(clock.get());
    EXPECT_EQ(port.WriteWithoutHold("ATH\r"), std::nullopt) << "no channel";
    port.Attach(channel);
    pemro::ModulePort::Hold held;
    std::thread call([&] { held = std::move(port.TryHold("a voice call").hold); });
    call.join();
    ASSERT_TRUE(held);
    device->Expect("ATH\r").Silence();
    EXPECT_EQ(port.WriteWithoutHold("ATH\r"), 4);
    EXPECT_EQ(device->Received(), "ATH\r");
    EXPECT_EQ(port.HeldBy(), "a voice call");
}

// The module answers ATV0: the flag set on the port ends the exchanges and the receive passes alike.
TEST_F(ModulePortExchange, NumericResultsCountForTheExchangesAndTheReceivePasses)
{
    pemro::ModulePort port(clock.get());
    port.Attach(channel);
    EXPECT_FALSE(port.Scanner().Scan("\r\n0\r").finalResult) << "digits are text until the module is known";
    port.Scanner().Break();

    port.SetNumericResults(true);
    device->Expect("AT+CSQ\r").Answer("AT+CSQ\r\r\n+CSQ: 21,99\r\n0\r");
    const pemro::ModulePort::Reply reply =
        port.Exchange({.command = "AT+CSQ\r", .timeoutMs = 5000, .who = "test"});
    EXPECT_EQ(reply.outcome, pemro::ModulePort::Outcome::Answered);
    EXPECT_EQ(reply.final, pemro::FinalCode::Ok);
    EXPECT_TRUE(port.Scanner().Scan("\r\n0\r").finalResult);
}

// The channel comes with the hold: without one, or once the link is gone, there is none to write to. Whether
// there is one is asked without taking it.
TEST_F(ModulePortLoss, TheChannelComesOnlyWithAHoldAndOnlyWhileOpen)
{
    EXPECT_EQ(pemro::ModulePort::Hold().Channel(), nullptr);
    EXPECT_TRUE(port.ChannelOpen());
    pemro::ModulePort::HoldAttempt held = port.TryHold("the phonebook");
    ASSERT_TRUE(held);
    EXPECT_EQ(held.hold.Channel(), channel);
    port.Attach(nullptr);
    EXPECT_EQ(held.hold.Channel(), nullptr);
    EXPECT_FALSE(port.ChannelOpen());
}

} // namespace
