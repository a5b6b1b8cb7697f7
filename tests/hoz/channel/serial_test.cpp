#include "hoz/channel/serial.h"
#include "hoz/channel/serialpump.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "support/pty.h"
#include "support/rings.h"
#include "support/tempdir.h"
#include "support/tracelog.h"
#include "support/wait.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using hoz::CSerial;
using namespace std::chrono_literals;

namespace {

using testsupport::LogPath;
using testsupport::LogShows;
using testsupport::LogSize;
using testsupport::Pattern;
using testsupport::Pty;
using testsupport::Put;
using testsupport::TakeAll;

// Collects n received bytes, bounded.
std::string Receive(CSerial& dev, std::size_t n)
{
    platform::SteadyClock real;
    std::string got;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        dev.Buffer().RxEvent.WaitFor(100ms, real);
        got += TakeAll(dev);
    }
    return got;
}

using testsupport::Eventually;
using testsupport::WaitWorkerEnd;

speed_t OutputSpeed(const Pty& pty)
{
    termios t = pty.Attributes();
    return cfgetospeed(&t);
}

TEST(SerialOpen, VariantsGetTheirFlowPollIntervalAndSpeed)
{
    struct Case {
        int variant;
        int speedIndex;
        bool hardwareFlow;
        int pollMs;
        speed_t speed;
        const char* speedText;
    } cases[] = {
        {0, 1, true, 6, B115200, "115200"},   {11, 2, true, 8, B230400, "230400"},
        {12, 3, false, 8, B460800, "460800"}, {13, 4, true, 4, B921600, "921600"},
        {14, 0, true, 6, B115200, "115200"},  {15, 5, true, 6, B115200, "115200"},
        {16, 1, true, 6, B115200, "115200"},  {17, 1, true, 8, B115200, "115200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        Pty pty;
        CSerial dev(pty.path, 32768, c.variant, c.speedIndex);
        ASSERT_TRUE(dev.IsInited()) << dev.LastError();
        EXPECT_EQ(dev.TypeCode(), hoz::kDeviceSerial);
        EXPECT_EQ(dev.PollInterval(), c.pollMs);
        termios t = pty.Attributes();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hardwareFlow);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(OutputSpeed(pty), c.speed);
        std::string text;
        EXPECT_EQ(dev.GetPortName(text), 0);
        EXPECT_EQ(text, c.speedText);
        bool synchronized = c.variant == 11 || c.variant == 17;
        EXPECT_EQ(hoz::ghSem_read != nullptr, synchronized);
        EXPECT_EQ(hoz::ghSem_write != nullptr, synchronized);
        std::lock_guard<std::recursive_mutex> guard(dev.Lock());
        EXPECT_EQ(dev.Buffer().ThreadErrorFile, "hoz\\serial");
    }
    EXPECT_EQ(hoz::ghSem_read, nullptr); // dropped again by the device that made them
}

TEST(SerialOpen, OpensByComName)
{
    testsupport::PtyPort port(150);
    CSerial dev("COM150", 32768, 0, 1);
    EXPECT_TRUE(dev.IsInited()) << dev.LastError();
}

TEST(SerialOpen, FailuresLeaveTheDeviceNotInitedWithTheirText)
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
        {"/nonexistent/ttyUSB7", " - Cannot open Communication Port"},
        {"COM0", " - Cannot open Communication Port"},
        {busy.path, " - Cannot open Communication Port"},
        {(dir / "plain").string(), " - Cannot get port properties - dwError[0x00000019]"},
    };
    for (const auto& c : cases) {
        std::size_t from = LogSize();
        {
            CSerial dev(c.port, 32768, 0, 1);
            EXPECT_FALSE(dev.IsInited()) << c.port;
            EXPECT_EQ(dev.LastError(), c.error) << c.port;
            int word = 0;
            EXPECT_EQ(dev.SetSpeed("9600"), -1);
            EXPECT_EQ(dev.LastError(), " - Can not GetCommState -4");
            EXPECT_EQ(dev.SetSignals(hoz::kSignalRts), -2);
            EXPECT_EQ(dev.SetSignals(hoz::kSignalDtr), -3);
            EXPECT_EQ(dev.GetSignals(word), 0);
        }
        EXPECT_TRUE(LogShows(c.error.substr(2), from)) << c.port;
        EXPECT_TRUE(LogShows(" Destroy CSerial ", from));
    }
}

TEST(SerialOpen, PermissionFailureNamesTheGroup)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any file";
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "tty", "");
    ::chmod((dir / "tty").c_str(), 0);
    CSerial dev((dir / "tty").string(), 32768, 0, 1);
    EXPECT_FALSE(dev.IsInited());
    EXPECT_EQ(dev.LastError(),
              std::string(" - Cannot open Communication Port - ") + platform::kPortPermissionText);
}

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        dev = std::make_unique<CSerial>(pty.path, 32768, 0, 1);
        ASSERT_TRUE(dev->IsInited()) << dev->LastError();
    }
    Pty pty;
    std::unique_ptr<CSerial> dev;
};

TEST(SerialSettings, FormatAndFlowTexts)
{
    using platform::Parity;
    struct FormatCase {
        const char* text;
        Parity parity;
        int data, stop;
    } formats[] = {
        {"N81", Parity::None, 8, 1}, {"E71", Parity::Even, 7, 1}, {"N82", Parity::None, 8, 2},
        {"S81", Parity::None, 8, 1}, // space parity is not offered
        {"O81", Parity::Odd, 8, 1},  {"M72", Parity::Mark, 7, 2}, {"e71", Parity::None, 7, 1},
        {"E7x", Parity::Even, 7, 1}, {"", Parity::None, 8, 1},    {"N8", Parity::None, 8, 1},
    };
    for (const auto& c : formats) {
        hoz::SerialFormat f = hoz::ParseSerialFormat(c.text);
        EXPECT_EQ(f.parity, c.parity) << c.text;
        EXPECT_EQ(f.dataBits, c.data) << c.text;
        EXPECT_EQ(f.stopBits, c.stop) << c.text;
    }
    EXPECT_FALSE(hoz::ParseSerialFormat("N").dataBits >= 5); // nothing to read: refused when applied

    struct FlowCase {
        const char* text;
        bool hw, sw;
    } flows[] = {
        {"H", true, false},  {"C", true, false},  {"S", false, true}, {"X", false, false},
        {"h", false, false}, {"N", false, false}, {"", false, false}, {"Soft", false, true},
    };
    for (const auto& c : flows) {
        hoz::SerialFlow f = hoz::ParseSerialFlow(c.text);
        EXPECT_EQ(f.ctsRts, c.hw) << c.text;
        EXPECT_EQ(f.xonXoff, c.sw) << c.text;
    }
}

TEST_F(SerialLine, FormatReadsBackAndRefusalsKeepTheirCodes)
{
    EXPECT_EQ(dev->SetFormat("N82"), 0);
    EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8 | CSTOPB));
    EXPECT_EQ(dev->SetFormat("N81"), 0);
    EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    for (const char* bad : {"N91", "N", "N41"}) {
        EXPECT_EQ(dev->SetFormat(bad), -2) << bad;
        EXPECT_EQ(dev->LastError(), " - Can not SetCommState -9");
    }
}

TEST_F(SerialLine, FlowReadsBack)
{
    struct Case {
        const char* text;
        bool hw, sw;
    } cases[] = {
        {"S", false, true}, {"H", true, false}, {"X", false, false}, {"C", true, false}, {"h", false, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(dev->SetFlow(c.text), 0) << c.text;
        termios t = pty.Attributes();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hw) << c.text;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.sw) << c.text;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.sw) << c.text;
        if (c.sw) {
            EXPECT_EQ(t.c_cc[VSTART], 0x11);
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
    }
}

TEST_F(SerialLine, SpeedReadsBackAndKeepsItsText)
{
    struct Case {
        std::string text;
        unsigned baud;
        std::string kept;
    } cases[] = {
        {"230400", 230400, "230400"},
        {"1000000", 1000000, "1000000"},
        {"250000", 250000, "250000"}, // no classic code: the kernel's own speed field holds it
        {"3500000", 3500000, "3500000"},
        {"9600 baud", 9600, "9600 baud"},
        {"115200" + std::string(40, ' '), 115200, "115200" + std::string(25, ' ')}, // text kept to 31
    };
    for (const auto& c : cases) {
        ASSERT_EQ(dev->SetSpeed(c.text), 0) << c.text;
        unsigned baud = 0;
        ASSERT_EQ(platform::serialdetail::GetSpeed2(pty.slave, baud), 0);
        EXPECT_EQ(baud, c.baud);
        std::string text;
        dev->GetPortName(text);
        EXPECT_EQ(text, c.kept);
    }
    EXPECT_EQ(OutputSpeed(pty), B115200);
    EXPECT_EQ(dev->SetSpeed("fast"), -2);
    EXPECT_EQ(dev->LastError(), " - Can not SetCommState -5");
    std::string text;
    dev->GetPortName(text);
    EXPECT_EQ(text.substr(0, 6), "115200"); // a refused speed keeps the old text
}

TEST_F(SerialLine, SignalsOnAPseudoTerminalSucceedWithoutLines)
{
    int word = -1;
    EXPECT_EQ(dev->GetSignals(word), 0);
    EXPECT_EQ(word & (hoz::kSignalRts | hoz::kSignalDtr), 0);
    EXPECT_EQ(dev->SetSignals(hoz::kSignalRts | hoz::kSignalDtr | hoz::kSignalCts | 0x100), 0);
    dev->GetSignals(word);
    EXPECT_EQ(word & (hoz::kSignalRts | hoz::kSignalDtr | 0x100), hoz::kSignalRts | hoz::kSignalDtr);
    EXPECT_EQ(dev->ClearSignals(hoz::kSignalRts), 0);
    dev->GetSignals(word);
    EXPECT_EQ(word & (hoz::kSignalRts | hoz::kSignalDtr), hoz::kSignalDtr);
    EXPECT_EQ(dev->SetSpeed("57600"), 0); // re-asserting the recorded lines is no failure either
    int tx = -1, rx = -1;
    EXPECT_EQ(dev->GetCounters(tx, rx), 0);
    EXPECT_GE(tx, 0);
    EXPECT_GE(rx, 0);
}

TEST(SerialWaitTxEmpty, LooksAtMostOncePerHundredMs)
{
    platform::ManualClock clock;
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    CSerial open(pty.path, 32768, 0, 1);
    ASSERT_TRUE(open.IsInited());
    CSerial missing("/nonexistent/ttyS9", 32768, 0, 1);

    struct Case {
        CSerial* dev;
        int ms;
        int result;
        std::chrono::milliseconds slept;
    } cases[] = {
        {&open, 0, -1, 0ms},        {&open, -5, -1, 0ms},       {&open, 250, 0, 0ms}, // a pty sends at once
        {&missing, 250, -1, 300ms}, {&missing, 100, -1, 100ms}, {&missing, 0, -1, 0ms},
    };
    for (const auto& c : cases) {
        auto before = clock.Slept();
        EXPECT_EQ(c.dev->WaitTxEmpty(c.ms), c.result) << c.ms;
        EXPECT_EQ(clock.Slept() - before, c.slept) << c.ms;
    }
}

TEST_F(SerialLine, BothDirectionsThroughTheRings)
{
    ASSERT_EQ(Put(*dev, "AT+CGMR\r"), 8);
    EXPECT_EQ(pty.ReadMaster(8), "AT+CGMR\r");
    pty.WriteMaster("\r\nOK\r\n");
    EXPECT_EQ(Receive(*dev, 6), "\r\nOK\r\n");
    // Bytes are taken as they are, including the flow and line characters.
    std::string raw("\x11\x13\x00\r\n\x03\x7f\xff", 8);
    Put(*dev, raw);
    EXPECT_EQ(pty.ReadMaster(raw.size()), raw);
    pty.WriteMaster(raw);
    EXPECT_EQ(Receive(*dev, raw.size()), raw);
}

// Sends `size` bytes in pieces of `piece` while the far side sends as many: both arrive whole and in order.
void EachWayWithoutLoss(CSerial& dev, Pty& pty, std::size_t size, std::size_t piece)
{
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
    auto until = std::chrono::steady_clock::now() + 60s;
    while ((sent < size || received.size() < size) && std::chrono::steady_clock::now() < until) {
        if (sent < size)
            sent += static_cast<std::size_t>(Put(dev, out.substr(sent, piece)));
        dev.Buffer().RxEvent.WaitFor(1ms);
        received += TakeAll(dev);
    }
    peer.join();
    EXPECT_EQ(received.size(), size);
    EXPECT_TRUE(received == in);
    EXPECT_EQ(atPeer.size(), size);
    EXPECT_TRUE(atPeer == out);
}

TEST_F(SerialLine, OneMebibyteEachWayWithoutLoss)
{
    EachWayWithoutLoss(*dev, pty, 1 << 20, 65536);
}

// PEMRO's device sends from the sending thread and leaves the rest to its worker: pieces that cross the
// end of the ring, or that the port takes only in part, still arrive whole and in order.
TEST(SerialPemro, ASendThatCrossesTheRingsEndArrivesWhole)
{
    Pty pty;
    CSerial dev(pty.path, 32768, true);
    ASSERT_TRUE(dev.IsInited()) << dev.LastError();
    EachWayWithoutLoss(dev, pty, (1 << 20) + (1 << 19), 40000);
}

TEST(SerialGone, FarSideClosingEndsTheWorkerAndIsReported)
{
    struct Case {
        const char* name;
        bool pemro;
        int variant;
    } cases[] = {{"plain", false, 0}, {"synchronized", false, 17}, {"pemro", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        std::unique_ptr<CSerial> dev = c.pemro ? std::make_unique<CSerial>(pty.path, 32768, true)
                                               : std::make_unique<CSerial>(pty.path, 32768, c.variant, 1);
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
        EXPECT_EQ(dev->LastError().rfind(" - Communication Port lost", 0), 0u) << dev->LastError();
    }
}

// The flash programmer's side of one hand-off: a block into the transmit ring, ghSem_write released,
// ghSem_read awaited with a bound.
bool HandOff(CSerial& dev, const std::string& block)
{
    std::shared_ptr<platform::Semaphore> semWrite = hoz::ghSem_write, semRead = hoz::ghSem_read;
    if (!semWrite || !semRead)
        return false;
    Put(dev, block);
    semWrite->Release();
    platform::SteadyClock real;
    return semRead->TryAcquireFor(10s, real);
}

TEST(SerialSynchronized, HandOffSendsTheBlockAndReturnsOnTheFirstAnswer)
{
    // Only the worker's hand-off waits go by this clock, which never moves: a waiting worker shows.
    platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    CSerial dev(pty.path, 32768, 11, 1);
    ASSERT_TRUE(dev.IsInited());
    // A block queued before the worker waits for its release would go out in a plain pass.
    hoz::gbSyncMode = true;
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() == 1; }));
    std::atomic<bool> done{false};
    std::thread module([&] {
        for (int i = 0; i < 3 && !done; ++i) {
            std::string block = pty.ReadMaster(5);
            pty.WriteMaster(block == "BLK" + std::to_string(i) + "\n" ? "\x06" : "\x15");
        }
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(HandOff(dev, "BLK" + std::to_string(i) + "\n")) << i;
        EXPECT_EQ(TakeAll(dev), "\x06") << i;
    }
    done = true;
    module.join();
    // The end of a stream: once the worker waits again, flag cleared and one more release.
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() == 1; }));
    hoz::gbSyncMode = false;
    hoz::ghSem_write->Release();
    // Back to plain transfers.
    Put(dev, "AT\r");
    EXPECT_EQ(pty.ReadMaster(3), "AT\r");
    pty.WriteMaster("OK");
    EXPECT_EQ(Receive(dev, 2), "OK");
    EXPECT_FALSE(dev.WorkerEnded());
}

TEST(SerialSynchronized, HandOffWaitRunsOutAndTheWorkerStops)
{
    platform::ManualClock clock; // every timed wait passes at once
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    std::size_t from = LogSize();
    CSerial dev(pty.path, 32768, 17, 1);
    ASSERT_TRUE(dev.IsInited());
    hoz::gbSyncMode = true;
    int exitCode = 0;
    ASSERT_TRUE(WaitWorkerEnd(dev, exitCode));
    EXPECT_EQ(exitCode, -1);
    EXPECT_TRUE(LogShows("\n\r FlashSendStream_Syncronized loop not working? \n\r", from));
    // The device stays open but nothing moves any more.
    EXPECT_TRUE(dev.IsInited());
    pty.WriteMaster("late");
    platform::SteadyClock real;
    EXPECT_FALSE(dev.Buffer().RxEvent.WaitFor(50ms, real));
}

TEST(SerialSynchronized, SilentModuleEndsTheExchange)
{
    platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    std::size_t from = LogSize();
    CSerial dev(pty.path, 32768, 11, 1);
    ASSERT_TRUE(dev.IsInited());
    hoz::gbSyncMode = true;
    hoz::ghSem_write->Release();
    // The exchange's time limit starts when the worker takes the release; only then queue the block,
    // so it cannot go out in a plain pass before the worker has switched modes.
    for (int i = 0; i < 5000 && hoz::ghSem_write->Count() != 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(hoz::ghSem_write->Count(), 0);
    Put(dev, "BLOCK");
    EXPECT_EQ(pty.ReadMaster(5), "BLOCK"); // sent, and the module stays silent
    clock.Advance(59s);
    EXPECT_FALSE(dev.WorkerEnded());
    clock.Advance(2s);
    int exitCode = 0;
    ASSERT_TRUE(WaitWorkerEnd(dev, exitCode));
    EXPECT_EQ(exitCode, -2);
    EXPECT_TRUE(LogShows("\n\r Module not responding! \n\r", from));
    EXPECT_EQ(hoz::ghSem_read->Count(), 0);
}

TEST(SerialSynchronized, DestroyingWhileTheWorkerAwaitsAHandOffReturns)
{
    // Virtual time never moves here, so only the destructor's wake-up can end the worker's wait.
    platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
    platform::ScopedDefaultClock scoped(clock);
    Pty pty;
    std::size_t from = LogSize();
    auto dev = std::make_unique<CSerial>(pty.path, 32768, 11, 1);
    ASSERT_TRUE(dev->IsInited());
    hoz::gbSyncMode = true;
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() == 1; }));
    auto destroyed = std::async(std::launch::async, [&] { dev.reset(); });
    ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(hoz::gbSyncMode);
    EXPECT_EQ(hoz::ghSem_write, nullptr);
    EXPECT_TRUE(LogShows(" ghSem_write released!", from));
    EXPECT_TRUE(LogShows("\n\r Exit from Serial Thread without errors! \n\r", from));
    EXPECT_TRUE(LogShows(" Close semaphore handlers ", from));
}

// A reader that sleeps until bytes come hears of them, and of the port going away while the worker sleeps.
TEST(SerialPemro, TheRxListenerHearsOfBytesAndOfALostPort)
{
    std::atomic<int> told{0};
    Pty pty;
    CSerial dev(pty.path, 32768, true);
    ASSERT_TRUE(dev.IsInited());
    dev.Buffer().SetRxListener([&] { ++told; });
    pty.WriteMaster("OK");
    ASSERT_TRUE(Eventually([&] { return told.load() >= 1; }));
    {
        std::lock_guard<std::recursive_mutex> guard(dev.Lock());
        EXPECT_EQ(dev.Buffer().Rx.Used(), 2);
    }
    const int before = told.load();
    pty.CloseSlave();
    pty.CloseMaster();
    EXPECT_TRUE(Eventually([&] { return dev.Buffer().PortLost.load() && told.load() > before; }));
    dev.Buffer().SetRxListener({});
}

// On a pseudo-terminal, which has neither modem lines nor error counters, the worker learns that once; each
// batch is read until the port is empty and the worker then sleeps until the next, without a look at an
// empty port in between.
TEST(SerialWorker, ReadsEachBatchWithoutAskingThePortInVain)
{
    struct Case {
        const char* name;
        bool pemro;
    } cases[] = {{"controller", true}, {"flasher", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        std::unique_ptr<CSerial> dev = c.pemro ? std::make_unique<CSerial>(pty.path, 32768, true)
                                               : std::make_unique<CSerial>(pty.path, 32768, 0, 1);
        ASSERT_TRUE(dev->IsInited()) << dev->LastError();
        // Small batches, so that no run of them is taken for a stream to gather.
        constexpr int kBatches = 20;
        std::string sent, got;
        for (int i = 0; i < kBatches; ++i) {
            const std::string batch = Pattern(100, static_cast<unsigned>(i));
            sent += batch;
            pty.WriteMaster(batch);
            got += Receive(*dev, batch.size());
            ASSERT_EQ(got.size(), sent.size());
            // The worker's next look, with the port empty.
            ASSERT_TRUE(testsupport::WaitPasses(*dev, 1));
        }
        EXPECT_EQ(got, sent);
        const platform::SerialPort::Queries asked = dev->PortAsked();
        EXPECT_EQ(asked.lineErrors, 1u); // when the port opened
        EXPECT_LE(asked.modemLines, 1u); // the flasher's worker looks at them on its own
        EXPECT_LE(asked.emptyReads, 1u); // the worker's first pass, before any wait
    }
}

TEST(SerialPemro, OpensAt115200WithHandshakeAndLeavesTheHandOffAlone)
{
    Pty pty;
    hoz::gbSyncMode = true; // owned by someone else: the PEMRO device neither clears nor uses it
    std::size_t from = LogSize();
    {
        CSerial dev(pty.path, 32768, false);
        ASSERT_TRUE(dev.IsInited()) << dev.LastError();
        EXPECT_TRUE(dev.IsPemro());
        EXPECT_EQ(dev.PollInterval(), 1);
        EXPECT_EQ(OutputSpeed(pty), B115200);
        EXPECT_TRUE(pty.Attributes().c_cflag & CRTSCTS);
        EXPECT_EQ(hoz::ghSem_read, nullptr);
        EXPECT_TRUE(hoz::gbSyncMode);
        {
            std::lock_guard<std::recursive_mutex> guard(dev.Lock());
            EXPECT_EQ(dev.Buffer().ThreadErrorFile, "HOZ\\Serial");
        }
        Put(dev, "ATI\r"); // the worker moves data although the hand-off flag is set
        EXPECT_EQ(pty.ReadMaster(4), "ATI\r");
        pty.WriteMaster("OK");
        EXPECT_EQ(Receive(dev, 2), "OK");
        CSerial failed("/nonexistent/ttyACM3", 32768, true);
        EXPECT_EQ(failed.LastError(), " - Cannot open Communication Port");
    }
    hoz::gbSyncMode = false;
    // A YUB device's lines follow; none of the PEMRO ones come before them.
    {
        CSerial marker("/nonexistent/marker", 32768, 0, 1);
    }
    ASSERT_TRUE(LogShows(" Destroy CSerial ", from));
    std::string log = testsupport::ReadFile(LogPath()).substr(from);
    EXPECT_EQ(log.find("Cannot open Communication Port"), log.rfind("Cannot open Communication Port"));
    EXPECT_EQ(log.find(" Destroy CSerial "), log.rfind(" Destroy CSerial "));
}

} // namespace

namespace {

// A slow stream is gathered once it has lasted; a short answer, a fast line and a run that paused are not.
TEST(ReadRun, GathersOnlyASlowSteadyStream)
{
    using hoz::ReadRun;
    using Clock = ReadRun::Clock;
    struct Read {
        int atMs;
        int bytes;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
        int askedAtMs;
        bool gathering;
    };
    // 460 bytes every 5 ms: a line at 921600 bit/s.
    std::vector<Read> paced;
    for (int i = 0; i < 12; ++i)
        paced.push_back({5 * i, 460});
    std::vector<Read> pacedThenPause = paced;
    pacedThenPause.push_back({55 + ReadRun::kGap.count() + 1, 460});
    const Case cases[] = {
        {"paced stream past its first bytes", paced, 56, true},
        {"paced stream still within its first bytes", {paced.begin(), paced.begin() + 8}, 36, false},
        {"short answer", {{0, 7}, {1, 40}}, 2, false},
        {"fast line", {{0, 4096}, {1, 4096}, {2, 4096}}, 3, false},
        {"stream asked after a long quiet", paced, 55 + ReadRun::kGap.count() + 1, false},
        {"a read after a pause starts a new run", pacedThenPause, 55 + ReadRun::kGap.count() + 2, false},
    };
    const Clock::time_point start{};
    for (const Case& c : cases) {
        ReadRun run;
        for (const Read& read : c.reads)
            run.Received(read.bytes, start + std::chrono::milliseconds(read.atMs));
        EXPECT_EQ(run.Gathering(start + std::chrono::milliseconds(c.askedAtMs)), c.gathering) << c.name;
    }
    ReadRun ended;
    for (const Read& read : paced)
        ended.Received(read.bytes, start + std::chrono::milliseconds(read.atMs));
    ended.End();
    EXPECT_FALSE(ended.Gathering(start + 56ms)) << "a ring that fills up ends the run";
}

} // namespace
