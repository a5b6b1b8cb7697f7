/*
 * Runs the disk device against real files in temporary directories. In read mode the device's pump
 * moves file bytes into the receive ring; in write mode it moves the transmit ring into the file.
 * Tests touch the rings under the device lock through Locked and poll with Eventually, because the
 * pump works at its own pace. Where a test must show that nothing further happens, it lets some
 * pump passes go by before looking.
 */
#include "hoz/channel/disk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/rings.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace hoz;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0 and byte 256 is 1792
// + 1, which masks to 1. Lost or swapped blocks therefore show up in a comparison.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// The pump runs on real time; tests wait (bounded) until it has done what they expect.
using testsupport::Eventually;
using testsupport::Locked;
using testsupport::WaitPasses;

TEST(DiskTest, OpeningFailuresLeaveTheDeviceClosed)
{
    TempDir dir;
    WriteFile(dir / "plain", "x");
    struct Case {
        std::filesystem::path file;
        int mode;
        const char* error;
    };
    // A bad mode must be refused before the file is created, which is why each row also checks
    // that the path does not exist afterwards.
    const Case cases[] = {
        {dir / "untouched", 2, " - Bad file mode"},
        {dir / "untouched", -1, " - Bad file mode"},
        {dir / "missing", CDisk::kModeRead, " - Can not open DllFileName"},
        // Under a regular file: no one, root included, can create it.
        {dir / "plain" / "sub", CDisk::kModeWrite, " - Can not open DllFileName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string() + " mode " + std::to_string(c.mode));
        CDisk disk(c.file.string(), c.mode);
        EXPECT_FALSE(disk.Inited());
        EXPECT_FALSE(disk.IsInited());
        EXPECT_EQ(disk.TypeCode(), kDeviceDisk);
        EXPECT_EQ(disk.LastError(), c.error);
        EXPECT_FALSE(std::filesystem::exists(c.file));
    }
}

TEST(DiskTest, ReadModePlaysTheFileIntoTheReceiveRingWithoutSignalling)
{
    TempDir dir;
    const std::string content = Pattern(3000);
    WriteFile(dir / "in.bin", content);
    CDisk disk((dir / "in.bin").string(), CDisk::kModeRead);
    ASSERT_TRUE(disk.Inited());
    EXPECT_TRUE(disk.IsInited());
    EXPECT_TRUE(disk.LastError().empty());
    ASSERT_TRUE(
        Eventually([&] { return Locked(disk, [](ThreadBuffer& b) { return b.Rx.Used(); }) == 3000; }));
    ASSERT_TRUE(WaitPasses(disk)); // at the end of the file nothing more arrives
    // Room for 4000 bytes is offered so that anything beyond the 3000 expected would show up.
    std::string got(4000, '\0');
    const int n = Locked(disk, [&](ThreadBuffer& b) {
        EXPECT_EQ(b.LineStatus, kSignalAll);
        EXPECT_EQ(b.PrevLineStatus, kSignalAll);
        EXPECT_EQ(b.ThreadErrorCode, 0);
        return b.Rx.Take(reinterpret_cast<unsigned char*>(got.data()), 4000);
    });
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, content);
    EXPECT_FALSE(disk.Buffer().RxEvent.IsSet());
}

TEST(DiskTest, HeldDevicePlaysNothingUntilTheChannelIsReady)
{
    TempDir dir;
    WriteFile(dir / "in.bin", "\r\nCONNECT\r\n");
    CDisk disk((dir / "in.bin").string(), CDisk::kModeRead, platform::DefaultClock(), true);
    ASSERT_TRUE(disk.Inited());
    ASSERT_TRUE(WaitPasses(disk, 3));
    // What the channel's first configuration drops must not be the beginning of the file.
    EXPECT_EQ(Locked(disk, [](ThreadBuffer& b) { return b.Rx.Used(); }), 0);
    // Releasing the hold starts playback: 2 + 7 + 2 = 11 bytes, none lost while the device waited.
    disk.ChannelReady();
    EXPECT_TRUE(Eventually([&] { return Locked(disk, [](ThreadBuffer& b) { return b.Rx.Used(); }) == 11; }));
}

TEST(DiskTest, ReadModeFillsTheRingAndWaitsForTheReader)
{
    TempDir dir;
    // Three million bytes are nearly three times the ring, so the pump has to stop at kRingMask
    // bytes and go on as room appears.
    const std::string content = Pattern(3 * 1000 * 1000);
    WriteFile(dir / "big.bin", content);
    CDisk disk((dir / "big.bin").string(), CDisk::kModeRead);
    ASSERT_TRUE(disk.Inited());
    ASSERT_TRUE(
        Eventually([&] { return Locked(disk, [](ThreadBuffer& b) { return b.Rx.Used(); }) == kRingMask; }));
    ASSERT_TRUE(WaitPasses(disk));
    EXPECT_EQ(Locked(disk, [](ThreadBuffer& b) { return b.Rx.Used(); }), kRingMask);

    // Reading in uneven pieces makes the ring wrap several times; every byte arrives once, in order.
    std::string got;
    std::vector<unsigned char> chunk(300007);
    EXPECT_TRUE(Eventually([&] {
        // The lock is held just for the take; the pump can refill the ring while the bytes are
        // appended.
        const int n = Locked(disk, [&](ThreadBuffer& b) { return b.Rx.Take(chunk.data(), 300007); });
        got.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
        return got.size() >= content.size();
    }));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both three-megabyte strings.
    EXPECT_TRUE(got == content);
}

TEST(DiskTest, WriteModeEmptiesTheFileAndRecordsTheTransmitRing)
{
    TempDir dir;
    WriteFile(dir / "out.bin", "old contents that must go");
    CDisk disk((dir / "out.bin").string(), CDisk::kModeWrite);
    ASSERT_TRUE(disk.Inited());
    EXPECT_EQ(ReadFile(dir / "out.bin"), "");

    const std::string first = Pattern(100);
    const std::string second = "tail";
    Locked(disk, [&](ThreadBuffer& b) {
        // Start near the end so the recording crosses the end of the ring.
        b.Tx.Write = b.Tx.Read = kRingSize - 64;
        return b.Tx.Put(reinterpret_cast<const unsigned char*>(first.data()), 100);
    });
    // The first block must be gone before the second is queued, so the file is extended by a later
    // write and must grow to 100 + 4 bytes.
    ASSERT_TRUE(Eventually([&] { return Locked(disk, [](ThreadBuffer& b) { return b.Tx.Used(); }) == 0; }));
    Locked(disk, [&](ThreadBuffer& b) {
        return b.Tx.Put(reinterpret_cast<const unsigned char*>(second.data()), 4);
    });
    ASSERT_TRUE(Eventually([&] { return ReadFile(dir / "out.bin").size() == 104; }));
    EXPECT_EQ(ReadFile(dir / "out.bin"), first + second);
    EXPECT_EQ(Locked(disk, [](ThreadBuffer& b) { return b.ThreadErrorCode; }), 0);
}

TEST(DiskTest, WriteErrorIsReportedAndTheBytesAreKept)
{
    // On Linux this device opens normally and fails writes with a no-space error, which gives a
    // write failure without filling a disk.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    CDisk disk("/dev/full", CDisk::kModeWrite);
    ASSERT_TRUE(disk.Inited());
    const std::string data = Pattern(50);
    Locked(disk, [&](ThreadBuffer& b) {
        return b.Tx.Put(reinterpret_cast<const unsigned char*>(data.data()), 50);
    });
    ASSERT_TRUE(Eventually([&] { return !disk.LastError().empty(); }));
    EXPECT_EQ(disk.LastError(), " - Can not write DllFileName");
    Locked(disk, [](ThreadBuffer& b) {
        // The error word collects bits, so just the I/O bit is tested. The 50 bytes stay in the
        // ring, since a failed write must not consume them.
        EXPECT_EQ(b.ThreadErrorCode & kThreadErrorIo, kThreadErrorIo);
        EXPECT_NE(b.ThreadErrorLine, 0);
        EXPECT_EQ(b.ThreadErrorFile, "hoz/disk");
        EXPECT_EQ(b.Tx.Used(), 50);
        return 0;
    });
    EXPECT_TRUE(disk.IsInited());
}

TEST(DiskTest, DeletingThroughTheBaseStopsThePumpAndKeepsTheLastBytes)
{
    TempDir dir;
    // With time standing still the pump makes one pass and then waits; only the stop can wake it.
    platform::ManualClock frozen(platform::Clock::TimePoint{}, false);
    std::unique_ptr<CDevice> device =
        std::make_unique<CDisk>((dir / "rec.bin").string(), CDisk::kModeWrite, frozen);
    ASSERT_TRUE(device->Inited());
    // One sleeper means the pump has finished its pass and is waiting. The bytes queued next can
    // then reach the file only through the work done while stopping.
    ASSERT_TRUE(Eventually([&] { return frozen.Sleepers() == 1; }));
    const std::string data = Pattern(5000);
    Locked(*device, [&](ThreadBuffer& b) {
        return b.Tx.Put(reinterpret_cast<const unsigned char*>(data.data()), 5000);
    });
    // Once reset returns, the pump has stopped and the file is complete. The clock is declared
    // earlier and so outlives the device that refers to it.
    device.reset();
    EXPECT_EQ(ReadFile(dir / "rec.bin"), data);
}

TEST(DiskTest, SignalsTouchOnlyTheInputLinesAndStatusBitsTheWholeWord)
{
    TempDir dir;
    WriteFile(dir / "in.bin", "");
    CDisk disk((dir / "in.bin").string(), CDisk::kModeRead);
    ASSERT_TRUE(disk.Inited());
    struct Step {
        const char* what;
        std::function<int()> op;
        int word;
    };
    // Signals act on mask 0x3C, status bits on the full 0x3F. From 0x3F, clearing 0x0C gives 0x33,
    // and clearing 0x01 then gives 0x32. The first row wipes the lines that are on at the start.
    const Step steps[] = {
        {"ClearStatusBits 0x3F", [&] { return disk.ClearStatusBits(0x3F); }, 0x00},
        {"SetSignals 0x3F", [&] { return disk.SetSignals(0x3F); }, 0x3C},
        {"ClearSignals 0x3F", [&] { return disk.ClearSignals(0x3F); }, 0x00},
        {"SetStatusBits 0x3F", [&] { return disk.SetStatusBits(0x3F); }, 0x3F},
        {"ClearSignals 0x0C", [&] { return disk.ClearSignals(0x0C); }, 0x33},
        {"ClearStatusBits 0x01", [&] { return disk.ClearStatusBits(0x01); }, 0x32},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.op(), 0) << s.what;
        int signals = -1, status = -1;
        EXPECT_EQ(disk.GetSignals(signals), 0);
        EXPECT_EQ(disk.GetStatusBits(status), 0);
        EXPECT_EQ(signals, s.word) << s.what;
        EXPECT_EQ(status, s.word) << s.what;
    }
    EXPECT_EQ(disk.SetSpeed("9600"), 0);
    EXPECT_EQ(disk.SetFormat("E72"), 0);
    EXPECT_EQ(disk.SetFlow("H"), 0);
    EXPECT_EQ(disk.WaitTxEmpty(0), 0);
    EXPECT_TRUE(disk.IsActive());
    std::string port;
    EXPECT_EQ(disk.GetPortName(port), -1);
    int tx = 0, rx = 0;
    EXPECT_EQ(disk.GetCounters(tx, rx), -1);
}

} // namespace
