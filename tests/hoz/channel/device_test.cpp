/*
 * Pins down the ring arithmetic and the base device that concrete devices build on. The ring tests
 * place the read and write indexes by hand, then put and take bytes to check counts, wrapping and
 * the one byte kept free. The device tests construct a subclass that exposes two inherited setters
 * and check the starting state, the default results of the base operations, and how error and
 * speed texts are cut to length. The variant test sets a process-wide switch and ends on Yub.
 */
#include "hoz/channel/device.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "hoz/support/variant.h"

using namespace hoz;

namespace {

// Reaches the helpers a concrete device uses.
class TestDevice : public CDevice {
public:
    using CDevice::SetLastError;
    using CDevice::SetSpeedText;
};

// Values count up from the first one and wrap from 255 to 0. With the default start, byte i holds
// i + 1, which lets a test read a position straight from a value.
std::vector<unsigned char> Sequence(int count, int first = 1)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(first));
    return bytes;
}

TEST(RingTest, CountsAndRoomFollowTheMaskedIndexes)
{
    struct Case {
        int write, read, used, free;
    };
    // Used is write minus read, masked to 20 bits, and free is 0xFFFFF minus used. In the second
    // row 0x10 - 0xFFFF0 masks to 0x20, leaving 0xFFFDF free.
    const Case cases[] = {
        {0xFFFF0, 0x10, 0xFFFE0, 0x1F}, // write ahead of read
        {0x10, 0xFFFF0, 0x20, 0xFFFDF}, // write wrapped past the end
        {0x1234, 0x1234, 0, 0xFFFFF},   // empty
        {0x0, 0x1, 0xFFFFF, 0},         // full: one byte always stays free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.write << " " << c.read);
        EXPECT_EQ(RingUsed(c.write, c.read), c.used);
        EXPECT_EQ(RingFree(c.write, c.read), c.free);
    }
}

TEST(RingTest, PutStoresOnlyTheFreeRoom)
{
    auto ring = std::make_unique<Ring>();
    // These indexes leave 0x1F bytes free, so one of the 0x20 offered is refused. Write then goes
    // from 0xFFFF0 by 0x1F to 0xF after masking.
    ring->Write = 0xFFFF0;
    ring->Read = 0x10;
    const auto data = Sequence(0x20);
    EXPECT_EQ(ring->Put(data.data(), 0x20), 0x1F);
    EXPECT_EQ(ring->Free(), 0);
    EXPECT_EQ(ring->Put(data.data(), 1), 0);
    EXPECT_EQ(ring->Write, 0xF); // advanced across the end
    EXPECT_EQ(ring->Put(data.data(), -5), 0);
}

TEST(RingTest, CopyAcrossTheEndGoesInTwoPieces)
{
    auto ring = std::make_unique<Ring>();
    // Starting 64 bytes before the end splits 100 bytes into 64 there and 36 at the start, so the
    // write index ends at 36.
    ring->Write = ring->Read = kRingSize - 64;
    const auto data = Sequence(100);
    EXPECT_EQ(ring->ContiguousFree(), 64);
    EXPECT_EQ(ring->Put(data.data(), 100), 100);
    EXPECT_EQ(ring->Write, 36);
    EXPECT_EQ(ring->Buffer[kRingSize - 64], 1);
    EXPECT_EQ(ring->Buffer[kRingSize - 1], 64);
    EXPECT_EQ(ring->Buffer[0], 65);
    EXPECT_EQ(ring->Buffer[35], 100);
    EXPECT_EQ(ring->At(kRingSize), ring->Buffer[0]);

    EXPECT_EQ(ring->ContiguousUsed(), 64);
    std::vector<unsigned char> out(150);
    EXPECT_EQ(ring->Take(out.data(), 150), 100);
    out.resize(100);
    EXPECT_EQ(out, data);
    EXPECT_EQ(ring->Read, 36);
    EXPECT_EQ(ring->Used(), 0);
    EXPECT_EQ(ring->Take(out.data(), 1), 0);
}

TEST(RingTest, AFullRingTakesExactlyOneByteLessThanItsSize)
{
    auto ring = std::make_unique<Ring>();
    const std::vector<unsigned char> big(2 * kRingSize, 0x5A);
    // Storing kRingSize bytes would bring Write back onto Read, which reads as empty; the put
    // therefore stops one byte earlier.
    EXPECT_EQ(ring->Put(big.data(), static_cast<int>(big.size())), kRingMask);
    EXPECT_EQ(ring->Used(), kRingMask);
    EXPECT_NE(ring->Write, ring->Read);
}

TEST(DeviceTest, BaseStartsEmptyWithItsLockInTheRingBlock)
{
    TestDevice device;
    EXPECT_FALSE(device.Inited());
    EXPECT_EQ(device.TypeCode(), kDeviceBase);
    EXPECT_EQ(device.Buffer().Lock, &device.Lock());
    const ThreadBuffer& b = device.Buffer();
    EXPECT_EQ(b.Tx.Write | b.Tx.Read | b.Rx.Write | b.Rx.Read | b.RxSeen, 0);
    EXPECT_EQ(b.ThreadErrorCode | b.ThreadErrorLine | b.LineStatus | b.PrevLineStatus, 0);
    EXPECT_TRUE(b.ThreadErrorFile.empty());
    EXPECT_FALSE(b.RxEvent.IsSet());
    EXPECT_TRUE(device.LastError().empty());
}

TEST(DeviceTest, PemroBuildGivesTheBaseItsOwnTypeCode)
{
    // The code is fixed at construction: the first device still answers 8 when it is read after
    // the switch to Yub.
    SetLibraryVariant(LibraryVariant::Pemro);
    TestDevice pemro;
    SetLibraryVariant(LibraryVariant::Yub);
    TestDevice yub;
    EXPECT_EQ(pemro.TypeCode(), 8);
    EXPECT_EQ(yub.TypeCode(), 9);
}

TEST(DeviceTest, BaseOperationsGiveTheirDefaultResults)
{
    TestDevice d;
    std::string text = "keep";
    int a = 7, b = 7;
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    // The calls run while the array is being filled, in the order written; the loop below just
    // compares. The checks of the text, a and LineStatus after it show that the refused calls
    // wrote nothing there.
    const Case cases[] = {
        {"Open", d.Open(), -1},
        {"Close", d.Close(), -1},
        {"IsInited", d.IsInited(), 1},
        {"IsReady", d.IsReady(), 1},
        {"SetSpeed", d.SetSpeed("115200"), -1},
        {"GetPortName", d.GetPortName(text), -1},
        {"SetFormat", d.SetFormat("N81"), -1},
        {"SetFlow", d.SetFlow("H"), -1},
        {"SetSignals", d.SetSignals(3), -1},
        {"ClearSignals", d.ClearSignals(3), -1},
        {"GetSignals", d.GetSignals(a), -1},
        {"WaitTxEmpty", d.WaitTxEmpty(100), -1},
        {"SetEnabled", d.SetEnabled(1), -1},
        {"IsActive", d.IsActive(), 0},
        {"Abort", d.Abort(), 0},
        {"SetStatusBits", d.SetStatusBits(3), -1},
        {"ClearStatusBits", d.ClearStatusBits(3), -1},
        {"GetStatusBits", d.GetStatusBits(a), -1},
        {"SetOption", d.SetOption(1), -1},
        {"GetCounters", d.GetCounters(a, b), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(a, 7);
    EXPECT_EQ(d.Buffer().LineStatus, 0);
}

TEST(DeviceTest, LastErrorHasAnEmptyFirstPartAndFitsItsField)
{
    TestDevice device;
    device.SetLastError("Cannot open Communication Port");
    EXPECT_EQ(device.LastError(), " - Cannot open Communication Port");
    device.SetLastError(std::string(200, 'x'));
    // The three-character separator counts towards kLastErrorMax, so that many fewer characters of
    // the message fit.
    EXPECT_EQ(device.LastError(), " - " + std::string(kLastErrorMax - 3, 'x'));
    device.SetSpeedText("115200");
    EXPECT_EQ(device.SpeedText(), "115200");
    device.SetSpeedText(std::string(40, '9'));
    EXPECT_EQ(device.SpeedText(), std::string(kSpeedTextMax, '9'));
}

TEST(DeviceTest, ThreadErrorsAccumulate)
{
    TestDevice device;
    ThreadBuffer& b = device.Buffer();
    // Codes gather as bits, while the line number is replaced by the latest one, here 20 over 10.
    b.RecordThreadError(kThreadErrorOverrun, 10);
    b.RecordThreadError(kThreadErrorBreak, 20);
    EXPECT_EQ(b.ThreadErrorCode, kThreadErrorOverrun | kThreadErrorBreak);
    EXPECT_EQ(b.ThreadErrorLine, 20);
    b.SetThreadErrorFile(std::string(300, 'f'));
    EXPECT_EQ(b.ThreadErrorFile.size(), kThreadErrorFileMax);
}

} // namespace
