#include "hoz/channel/usb.h"

#include <gtest/gtest.h>

#include "hoz/channel/channel.h"
#include "hoz/channel/serial.h"
#include "hoz/ports/usbport.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "platform/serialport.h"
#include "support/pty.h"
#include "support/rings.h"
#include "support/tempdir.h"
#include "support/tracelog.h"
#include "support/wait.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using hoz::CUsb;
using namespace std::chrono_literals;

namespace {

using testsupport::LogPath;
using testsupport::LogShows;
using testsupport::LogSize;
using testsupport::Pattern;
using testsupport::Put;
using testsupport::TakeAll;

using testsupport::Pty;
using testsupport::WaitPasses;

std::string Receive(CUsb& dev, std::size_t n)
{
    platform::SteadyClock real;
    std::string got;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        dev.Buffer().RxEvent.WaitFor(100ms, real);
        got += TakeAll(dev);
    }
    return got;
}

using testsupport::WaitWorkerEnd;

// The three builds of the device: YUB with either worker, and PEMRO.
enum class Kind { Yub, Yub11, Pemro };
std::unique_ptr<CUsb> Make(Kind kind, const std::string& port)
{
    if (kind == Kind::Pemro)
        return std::make_unique<CUsb>(port);
    return std::make_unique<CUsb>(port, kind == Kind::Yub11);
}
const char* Name(Kind kind)
{
    return kind == Kind::Yub ? "UsbThread" : kind == Kind::Yub11 ? "Usb1_1Thread" : "PEMRO";
}

TEST(UsbPortName, ModuleEntriesAreToldFromNamedPorts)
{
    struct Case {
        const char* name;
        bool module;
    } cases[] = {
        {"USB", true},          {"USB 1.1", true},       {"\\\\.\\USB1", true}, {"\\\\.\\usb12", true},
        {"usb", false},         {"USB1", false},         {"\\\\.\\USB", false}, {"\\\\.\\USB1x", false},
        {"\\\\.\\COM3", false}, {"/dev/ttyUSB0", false}, {"COM33", false},      {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hoz::IsModuleUsbPortName(c.name), c.module) << c.name;
}

TEST(UsbOpen, EachBuildOpensRawAt115200WithoutFlowControl)
{
    for (Kind kind : {Kind::Yub, Kind::Yub11, Kind::Pemro}) {
        SCOPED_TRACE(Name(kind));
        Pty pty;
        hoz::gbSyncMode = kind == Kind::Pemro; // PEMRO leaves the flag to others; YUB clears it
        auto dev = Make(kind, pty.path);
        ASSERT_TRUE(dev->IsInited()) << dev->LastError();
        EXPECT_EQ(dev->TypeCode(), hoz::kDeviceUsb);
        EXPECT_EQ(dev->PortDevice(), pty.path);
        termios t = pty.Attributes();
        EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        std::string text;
        EXPECT_EQ(dev->GetPortName(text), 0);
        EXPECT_EQ(text, "115200");
        const bool handOffs = kind == Kind::Yub;
        EXPECT_EQ(hoz::ghSem_read != nullptr, handOffs);
        EXPECT_EQ(hoz::ghSem_write != nullptr, handOffs);
        EXPECT_EQ(hoz::gbSyncMode.load(), kind == Kind::Pemro);
        {
            std::lock_guard<std::recursive_mutex> guard(dev->Lock());
            EXPECT_EQ(dev->Buffer().ThreadErrorFile, kind == Kind::Pemro ? "HOZ\\Usb" : "hoz\\usb");
        }
        dev.reset();
        EXPECT_EQ(hoz::ghSem_write, nullptr);
        EXPECT_EQ(hoz::gbSyncMode.load(), kind == Kind::Pemro);
        hoz::gbSyncMode = false;
    }
}

TEST(UsbOpen, OpensByComNameAndTheNameIsNotPrefixed)
{
    testsupport::PtyPort port(151);
    for (const char* name : {"COM151", "\\\\.\\COM151"}) {
        CUsb dev(name, false);
        EXPECT_TRUE(dev.IsInited()) << name << dev.LastError();
    }
}

TEST(UsbOpen, FailuresLeaveTheDeviceNotInitedWithTheirText)
{
    Pty busy;
    platform::SerialPort holder;
    ASSERT_TRUE(holder.Open(busy.path));
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "plain", "not a terminal");

    struct Case {
        std::string port;
        std::string error;
    } cases[] = {
        {"/nonexistent/ttyUSB7", "Cannot open USB Port"},
        {"COM0", "Cannot open USB Port"},
        {busy.path, "Cannot open USB Port"},
        {(dir / "plain").string(), "Cannot get port properties"},
    };
    for (const auto& c : cases) {
        for (Kind kind : {Kind::Yub, Kind::Pemro}) {
            SCOPED_TRACE(c.port + " " + Name(kind));
            std::size_t from = LogSize();
            {
                auto dev = Make(kind, c.port);
                EXPECT_FALSE(dev->IsInited());
                EXPECT_EQ(dev->LastError(), " - " + c.error);
                // Line settings on a port that did not open fail without touching anything.
                struct Op {
                    int result;
                    const char* error;
                } ops[] = {
                    {dev->SetSpeed("9600"), " - Can not GetCommState -1"},
                    {dev->SetFormat("N81"), " - Can not GetCommState -3"},
                    {dev->SetFlow("H"), " - Can not GetCommState -5"},
                };
                for (const auto& op : ops)
                    EXPECT_EQ(op.result, -1) << op.error;
                EXPECT_EQ(dev->LastError(), ops[2].error);
                EXPECT_EQ(dev->SetSignals(hoz::kSignalRts), -2);
                EXPECT_EQ(dev->ClearSignals(hoz::kSignalDtr), -3);
            }
            if (kind == Kind::Yub) {
                EXPECT_TRUE(LogShows("CUsb", from));
                EXPECT_TRUE(LogShows(" " + c.error, from));
            }
        }
    }
    // The PEMRO build wrote none of those lines: a YUB marker follows at once.
    std::size_t from = LogSize();
    {
        CUsb pemro("/nonexistent/pemro");
    }
    {
        CUsb marker("/nonexistent/marker", false);
    }
    ASSERT_TRUE(LogShows(" Cannot open USB Port", from));
    std::string log = testsupport::ReadFile(LogPath()).substr(from);
    EXPECT_EQ(log.find("Cannot open USB Port"), log.rfind("Cannot open USB Port"));
}

class UsbLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        dev = std::make_unique<CUsb>(pty.path, false);
        ASSERT_TRUE(dev->IsInited()) << dev->LastError();
    }
    // Only hand-off waits go by this clock, and it never moves: a worker in such a wait shows as a sleeper
    // and stays there until it is released.
    platform::ManualClock clock{platform::ManualClock::TimePoint{}, false};
    platform::ScopedDefaultClock scoped{clock};
    Pty pty;
    std::unique_ptr<CUsb> dev;
};

TEST_F(UsbLine, FormatAndFlowReadBack)
{
    // A pseudo-terminal keeps 8 bits without parity whatever is asked; the stop bits show the text's reading
    // (parsing itself is shared with the serial device and tested there).
    struct FormatCase {
        const char* text;
        int result;
        bool twoStop;
    } formats[] = {
        {"E72", 0, true}, {"X8Z", 0, false}, {"N82", 0, true}, {"", 0, false}, {"N91", -2, false},
    };
    for (const auto& c : formats) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(dev->SetFormat("N81"), 0);
        ASSERT_EQ(dev->SetFormat(c.text), c.result);
        EXPECT_EQ((pty.Attributes().c_cflag & CSTOPB) != 0, c.twoStop);
    }
    EXPECT_EQ(dev->SetFormat("N91"), -2);
    EXPECT_EQ(dev->LastError(), " - Can not SetCommState -4");

    struct FlowCase {
        const char* text;
        bool hw, sw;
    } flows[] = {
        {"H", true, false}, {"N", false, false},
        {"S", false, true}, {"C", false, false}, // no CTS-only flow on this device
        {"H", true, false}, {"h", false, false},
    };
    for (const auto& c : flows) {
        ASSERT_EQ(dev->SetFlow(c.text), 0) << c.text;
        termios t = pty.Attributes();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hw) << c.text;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.sw) << c.text;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.sw) << c.text;
    }
}

TEST_F(UsbLine, SpeedReadsBackAndKeepsItsText)
{
    for (const char* speed : {"921600", "3000000", "250000"}) {
        ASSERT_EQ(dev->SetSpeed(speed), 0) << speed;
        unsigned baud = 0;
        ASSERT_EQ(platform::serialdetail::GetSpeed2(pty.slave, baud), 0);
        EXPECT_EQ(std::to_string(baud), speed);
        std::string text;
        dev->GetPortName(text);
        EXPECT_EQ(text, speed);
    }
    EXPECT_EQ(dev->SetSpeed("fast"), -2);
    EXPECT_EQ(dev->LastError(), " - Can not SetCommState -2");
    std::string text;
    dev->GetPortName(text);
    EXPECT_EQ(text, "250000");
    // Signals are recorded; a pseudo-terminal has no lines to drive, which is no failure.
    EXPECT_EQ(dev->SetSignals(hoz::kSignalRts | hoz::kSignalDtr | hoz::kSignalCts), 0);
    int word = 0;
    dev->GetSignals(word);
    EXPECT_EQ(word, hoz::kSignalRts | hoz::kSignalDtr);
    EXPECT_EQ(dev->ClearSignals(hoz::kSignalRts), 0);
    dev->GetSignals(word);
    EXPECT_EQ(word, hoz::kSignalDtr);
}

TEST(UsbWaitTxEmpty, LooksAtMostOncePerHundredMs)
{
    platform::ManualClock clock;
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    CUsb open(pty.path, false);
    ASSERT_TRUE(open.IsInited());
    CUsb missing("/nonexistent/ttyUSB9", false);
    struct Case {
        CUsb* dev;
        int ms;
        int result;
        std::chrono::milliseconds slept;
    } cases[] = {
        {&open, 0, -1, 0ms},        {&open, 250, 0, 0ms},    {&missing, 250, -1, 300ms},
        {&missing, 100, -1, 100ms}, {&missing, -1, -1, 0ms},
    };
    for (const auto& c : cases) {
        auto before = clock.Slept();
        EXPECT_EQ(c.dev->WaitTxEmpty(c.ms), c.result) << c.ms;
        EXPECT_EQ(clock.Slept() - before, c.slept) << c.ms;
    }
}

TEST(UsbTransfer, OneMebibyteEachWayWithoutLoss)
{
    for (Kind kind : {Kind::Yub, Kind::Yub11, Kind::Pemro}) {
        SCOPED_TRACE(Name(kind));
        Pty pty(60s);
        auto dev = Make(kind, pty.path);
        ASSERT_TRUE(dev->IsInited());
        const std::size_t size = 1 << 20;
        const std::string out = Pattern(size, 1);
        const std::string in = Pattern(size, 2);
        std::string atPeer;
        std::thread peer([&] {
            std::thread writer([&] { pty.WriteMaster(in); });
            atPeer = pty.ReadMaster(size);
            writer.join();
        });
        std::size_t sent = 0;
        std::string received;
        platform::SteadyClock real;
        auto until = std::chrono::steady_clock::now() + 60s;
        while ((sent < size || received.size() < size) && std::chrono::steady_clock::now() < until) {
            if (sent < size)
                sent += static_cast<std::size_t>(Put(*dev, out.substr(sent, 100000)));
            dev->Buffer().RxEvent.WaitFor(1ms, real);
            received += TakeAll(*dev);
        }
        peer.join();
        EXPECT_EQ(received.size(), size);
        EXPECT_TRUE(received == in);
        EXPECT_EQ(atPeer.size(), size);
        EXPECT_TRUE(atPeer == out);
    }
}

TEST_F(UsbLine, TransfersCrossTheEndOfTheRings)
{
    {
        std::lock_guard<std::recursive_mutex> guard(dev->Lock());
        auto& b = dev->Buffer();
        b.Rx.Write = b.Rx.Read = 1048570; // six bytes before the end
        b.Tx.Write = b.Tx.Read = hoz::kRingSize - 10;
    }
    const std::string answer = Pattern(100, 7), block = Pattern(100, 8);
    pty.WriteMaster(answer);
    EXPECT_EQ(Receive(*dev, 100), answer);
    Put(*dev, block);
    EXPECT_EQ(pty.ReadMaster(100), block);
    std::lock_guard<std::recursive_mutex> guard(dev->Lock());
    EXPECT_EQ(dev->Buffer().Rx.Write, 94);
    EXPECT_EQ(dev->Buffer().Tx.Read, 90);
}

TEST_F(UsbLine, AFullReceiveRingWaitsForTheChannel)
{
    {
        std::lock_guard<std::recursive_mutex> guard(dev->Lock());
        auto& b = dev->Buffer();
        b.Rx.Read = 0;
        b.Rx.Write = hoz::kRingMask; // 1,048,575 bytes held: no room
    }
    pty.WriteMaster("late");
    ASSERT_TRUE(WaitPasses(*dev));
    {
        std::lock_guard<std::recursive_mutex> guard(dev->Lock());
        EXPECT_EQ(dev->Buffer().Rx.Write, hoz::kRingMask); // nothing overwritten
    }
    EXPECT_EQ(TakeAll(*dev, hoz::kRingMask).size(), std::size_t(hoz::kRingMask));
    EXPECT_EQ(Receive(*dev, 4), "late");
}

// Kernel ids of this process's threads.
std::set<long> ThreadIds()
{
    std::set<long> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(e.path().filename().string()));
    return ids;
}

// The threads that are there now and were not in `before`.
std::vector<long> ThreadsSince(const std::set<long>& before)
{
    std::vector<long> started;
    for (long tid : ThreadIds())
        if (!before.count(tid))
            started.push_back(tid);
    return started;
}

// CPU time (ns) thread `tid` of this process has run for.
long long ThreadCpuNs(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long runNs = -1;
    stat >> runNs;
    return runNs;
}

// The controller's worker has nothing to do on a timer: idle, it sleeps until bytes come or are queued.
TEST(UsbIdle, TheControllersIdleWorkerSleepsUntilThereIsWork)
{
    Pty pty;
    const auto before = ThreadIds();
    auto dev = Make(Kind::Pemro, pty.path);
    ASSERT_TRUE(dev->IsInited());
    const std::vector<long> started = ThreadsSince(before);
    ASSERT_EQ(started.size(), 1u);
    const long worker = started[0];
    ASSERT_TRUE(testsupport::ThreadBlocked(worker));
    const unsigned passes = dev->Buffer().Passes;
    Put(*dev, "AT\r");
    EXPECT_EQ(pty.ReadMaster(3), "AT\r");
    EXPECT_GT(dev->Buffer().Passes, passes);
    pty.WriteMaster("OK");
    EXPECT_EQ(Receive(*dev, 2), "OK");
    EXPECT_TRUE(testsupport::ThreadBlocked(worker));
}

TEST(UsbIdle, AnIdleWorkerSleepsInsteadOfSpinning)
{
    for (Kind kind : {Kind::Yub, Kind::Yub11}) {
        SCOPED_TRACE(Name(kind));
        Pty pty;
        const auto before = ThreadIds();
        auto dev = Make(kind, pty.path);
        ASSERT_TRUE(dev->IsInited());
        const std::vector<long> started = ThreadsSince(before);
        ASSERT_EQ(started.size(), 1u);
        const long worker = started[0];
        // Starting the thread and its first passes are not idling: measure from a later pass on.
        ASSERT_TRUE(WaitPasses(*dev));
        const auto wallStart = std::chrono::steady_clock::now();
        const unsigned passesStart = dev->Buffer().Passes;
        const long long cpuStart = ThreadCpuNs(worker);
        ASSERT_TRUE(WaitPasses(*dev, 10));
        const long long cpuNs = ThreadCpuNs(worker) - cpuStart;
        const unsigned passes = dev->Buffer().Passes - passesStart;
        const auto wall = std::chrono::steady_clock::now() - wallStart;
        // Between two passes lies a poll() with a time-out of at least the worker's interval, and nothing
        // on the port ends one early; a worker that polls again at once makes hundreds in that time.
        EXPECT_GE(wall, (passes - 1) * std::chrono::milliseconds(hoz::kUsbWaitMs)) << passes << " passes";
        // And a pass does not burn its interval on the CPU instead of waiting. Measured per pass, not
        // against the wall clock: load stretches the wall, an instrumented build the work of each pass.
        EXPECT_LT(cpuNs / passes,
                  std::chrono::nanoseconds(std::chrono::milliseconds(hoz::kUsbWaitMs)).count() / 2)
            << cpuNs << " ns in " << passes << " passes";
        // Nor does the worker hold the device lock while it waits: the lock is free nearly all the time.
        std::unique_lock<std::recursive_mutex> lock(dev->Lock(), std::defer_lock);
        EXPECT_TRUE(testsupport::Eventually([&] {
            if (!lock.try_lock())
                return false;
            lock.unlock();
            return true;
        }));
    }
}

TEST(UsbGone, FarSideClosingEndsTheWorkerAndIsReported)
{
    for (Kind kind : {Kind::Yub, Kind::Yub11, Kind::Pemro}) {
        SCOPED_TRACE(Name(kind));
        Pty pty;
        auto dev = Make(kind, pty.path);
        ASSERT_TRUE(dev->IsInited());
        pty.CloseSlave();
        Put(*dev, Pattern(200000, 3)); // in the middle of a transfer
        pty.ReadMaster(1000);
        pty.CloseMaster();
        int exitCode = -9;
        ASSERT_TRUE(WaitWorkerEnd(*dev, exitCode));
        EXPECT_EQ(exitCode, 0);
        {
            std::lock_guard<std::recursive_mutex> guard(dev->Lock());
            EXPECT_TRUE(dev->Buffer().ThreadErrorCode & hoz::kThreadErrorIo);
        }
        EXPECT_EQ(dev->LastError().rfind(" - USB Port lost", 0), 0u) << dev->LastError();
        EXPECT_TRUE(dev->IsInited()); // the channel learns it from the thread error, as from line errors
    }
}

// With a clock that only moves when told: wait until the worker blocks in its hand-off wait.
bool WorkerAwaitsRelease(const platform::ManualClock& clock)
{
    hoz::gbSyncMode = true;
    return testsupport::Eventually([&] { return clock.Sleepers() != 0; });
}

// The flash programmer's side of one hand-off, bounded on the real clock.
bool HandOff(CUsb& dev, const std::string& block, std::chrono::milliseconds bound = 10s)
{
    std::shared_ptr<platform::Semaphore> semWrite = hoz::ghSem_write, semRead = hoz::ghSem_read;
    if (!semWrite || !semRead)
        return false;
    Put(dev, block);
    semWrite->Release();
    platform::SteadyClock real;
    return semRead->TryAcquireFor(bound, real);
}

TEST_F(UsbLine, HandOffSendsEachBlockAndReturnsOnTheFirstAnswer)
{
    std::thread module([&] {
        for (int i = 0; i < 3; ++i) {
            std::string block = pty.ReadMaster(5);
            pty.WriteMaster(block == "BLK" + std::to_string(i) + "\n" ? "\x06" : "\x15");
        }
    });
    ASSERT_TRUE(WorkerAwaitsRelease(clock));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(HandOff(*dev, "BLK" + std::to_string(i) + "\n")) << i;
        EXPECT_EQ(TakeAll(*dev), "\x06") << i;
    }
    module.join();
    // Without a release nothing moves in hand-off mode: the worker waits for one, passing nothing.
    ASSERT_TRUE(WorkerAwaitsRelease(clock));
    const unsigned passes = dev->Buffer().Passes;
    Put(*dev, "held");
    pty.WriteMaster("x");
    EXPECT_EQ(clock.Sleepers(), 1);
    EXPECT_EQ(dev->Buffer().Passes.load(), passes);
    EXPECT_EQ(pty.ReadMaster(0), "");
    EXPECT_EQ(TakeAll(*dev), "");
    // The end of a stream: flag cleared, one more release; the worker goes back to plain service.
    hoz::gbSyncMode = false;
    hoz::ghSem_write->Release();
    EXPECT_EQ(pty.ReadMaster(4), "held");
    EXPECT_EQ(Receive(*dev, 1), "x");
    EXPECT_FALSE(dev->WorkerEnded());
}

TEST_F(UsbLine, HandOffKeepsWhatWasInFlightWhenTheModeChanged)
{
    // Before the mode changes: a long transfer the module has not read yet, and an early answer.
    const std::string stream = Pattern(300000, 5);
    ASSERT_EQ(Put(*dev, stream), int(stream.size()));
    pty.WriteMaster("early");
    EXPECT_EQ(Receive(*dev, 0), "");
    {
        // Let the worker get part of the stream into the terminal and the answer into the ring.
        auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            std::lock_guard<std::recursive_mutex> guard(dev->Lock());
            if ((dev->Buffer().Rx.Used() == 5 && dev->Buffer().Tx.Used() < int(stream.size())) ||
                std::chrono::steady_clock::now() > until)
                break;
        }
    }
    ASSERT_TRUE(WorkerAwaitsRelease(clock));
    std::string atModule;
    std::thread module([&] {
        atModule = pty.ReadMaster(stream.size());
        pty.WriteMaster("\x06");
    });
    ASSERT_TRUE(HandOff(*dev, ""));
    module.join();
    // Every byte reached the module once, in order, and both answers are in the ring.
    EXPECT_EQ(atModule.size(), stream.size());
    EXPECT_TRUE(atModule == stream);
    std::string answers = TakeAll(*dev);
    if (answers.size() < 6)
        answers += Receive(*dev, 6 - answers.size()); // the answer may come in a later cycle
    EXPECT_EQ(answers, "early\x06");
    hoz::gbSyncMode = false;
}

TEST(UsbHandOff, WaitForTheProgrammerRunsOutAndTheWorkerStops)
{
    platform::ManualClock clock; // every timed wait passes at once
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    CUsb dev(pty.path, false);
    ASSERT_TRUE(dev.IsInited());
    hoz::gbSyncMode = true;
    int exitCode = 0;
    ASSERT_TRUE(WaitWorkerEnd(dev, exitCode));
    EXPECT_EQ(exitCode, -1);
    EXPECT_GE(clock.Now() - platform::ManualClock::TimePoint{}, 80s);
    EXPECT_TRUE(dev.IsInited());
    hoz::gbSyncMode = false;
}

TEST(UsbHandOff, ASilentModuleEndsTheExchangeAfterItsLimit)
{
    platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    CUsb dev(pty.path, false);
    ASSERT_TRUE(dev.IsInited());
    ASSERT_TRUE(WorkerAwaitsRelease(clock));
    Put(dev, "BLOCK");
    hoz::ghSem_write->Release();
    EXPECT_EQ(pty.ReadMaster(5), "BLOCK"); // sent, and the module stays silent
    clock.Advance(79s);
    ASSERT_TRUE(WaitPasses(dev)); // the exchange has looked at the time since
    EXPECT_EQ(hoz::ghSem_read->Count(), 0);
    clock.Advance(2s);
    platform::SteadyClock real;
    EXPECT_TRUE(hoz::ghSem_read->TryAcquireFor(10s, real));
    EXPECT_FALSE(dev.WorkerEnded()); // ready for the programmer's next release
    hoz::gbSyncMode = false;
}

TEST(UsbHandOff, ClosingReturnsWhileTheWorkerWaits)
{
    // Virtual time never moves here: only the closing itself can end the worker's waits.
    struct Case {
        const char* what;
        bool exchanging; // a block was released and the module stays silent
    } cases[] = {{"awaiting a release", false}, {"in an exchange", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
        platform::ScopedDefaultClock scoped(clock);
        Pty pty;
        auto dev = std::make_unique<CUsb>(pty.path, false);
        ASSERT_TRUE(dev->IsInited());
        ASSERT_TRUE(WorkerAwaitsRelease(clock));
        if (c.exchanging) {
            Put(*dev, "BLOCK");
            hoz::ghSem_write->Release();
            EXPECT_EQ(pty.ReadMaster(5), "BLOCK");
            ASSERT_TRUE(WaitPasses(*dev)); // waiting for the answer
        }
        auto destroyed = std::async(std::launch::async, [&] { dev.reset(); });
        ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(hoz::gbSyncMode);
        EXPECT_EQ(hoz::ghSem_write, nullptr);
        EXPECT_EQ(hoz::ghSem_read, nullptr);
    }
}

TEST(UsbHandOff, OnlyTheUsbThreadTakesPart)
{
    for (Kind kind : {Kind::Yub11, Kind::Pemro}) {
        SCOPED_TRACE(Name(kind));
        Pty pty;
        auto dev = Make(kind, pty.path);
        ASSERT_TRUE(dev->IsInited());
        hoz::gbSyncMode = true;
        EXPECT_EQ(hoz::ghSem_write, nullptr);
        Put(*dev, "ATI\r");
        EXPECT_EQ(pty.ReadMaster(4), "ATI\r");
        pty.WriteMaster("OK");
        EXPECT_EQ(Receive(*dev, 2), "OK");
        hoz::gbSyncMode = false;
    }
}

TEST(UsbChannel, TypeSevenBuildsTheUsbDeviceOfEachProgram)
{
    struct Case {
        hoz::LibraryVariant variant;
        bool usb11;
        bool handOffs;
    } cases[] = {{hoz::LibraryVariant::Yub, false, true},
                 {hoz::LibraryVariant::Yub, true, false},
                 {hoz::LibraryVariant::Pemro, true, false}}; // the controller has no USB 1.1 mode
    hoz::RegisterUsbChannelDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.variant)) + " " + std::to_string(c.usb11));
        hoz::SetLibraryVariant(c.variant);
        Pty pty;
        Config config;
        config.ChnlType = 7;
        config.ChnlPort = pty.path;
        config.Usb1_1Mode = c.usb11;
        {
            CChannel channel(config);
            EXPECT_TRUE(channel.IsOpen());
            EXPECT_TRUE(channel.IsDeviceInited());
            EXPECT_EQ(hoz::ghSem_write != nullptr, c.handOffs);
            EXPECT_EQ(channel.Tx("AT\r", 3, false), 3);
            EXPECT_EQ(pty.ReadMaster(3), "AT\r");
        }
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
}

} // namespace
