/*
 * Exercises the SPI frame codec directly, then the whole device against a simulated adapter. The
 * fake chip keeps its state behind one mutex; the adapter forwards the device's calls to it, and
 * each call is logged with its time. A rig joins chip, adapter and device, and tests arrange
 * opening behaviour beforehand because the device's constructor runs the set-up. After that a
 * worker exchanges frames, so tests change the chip or the rings under their locks and poll for
 * results. Timeouts and the heartbeat are measured on a manual clock.
 */
#include "hoz/channel/imcspi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/channel/spiframe.h"
#include "hoz/support/variant.h"
#include "support/wait.h"

using namespace hoz;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes are separated by a space, with none in front. The buffer of four holds a space, two digits
// and the terminator; an empty input gives an empty string.
std::string Hex(const unsigned char* data, int size)
{
    std::string text;
    for (int i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    return text;
}

// The i / 256 term shifts each 256-byte stretch by one, so for seed 0 byte 256 is 1 where byte 0
// is 0. A misplaced stretch therefore shows in a comparison.
Bytes Pattern(int size, int seed = 0)
{
    Bytes bytes(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i * 13 + i / 256 + seed) & 0xFF);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------------
// The frame codec.

TEST(SpiFrameTest, HostFrameCarriesLengthLineFlagsAndPayloadFromTheRing)
{
    struct Case {
        const char* name;
        int readIndex;
        int queued;
        int lineStatus;
        int length;
        unsigned char head[4];
    };
    // A frame carries at most 2044 bytes, length low byte first: 2044 is 0x7FC and gives FC 07.
    // Two full frames out of 5000 leave 912 at index 4088, and 912 is 0x390. The flag byte has
    // 0x40 for RTS off and 0x80 for DTR off, so zero means both are on.
    const Case cases[] = {
        {"nothing queued, both lines on", 0, 0, 3, 0, {0x00, 0x00, 0x00, 0x00}},
        {"one full frame of a long queue", 0, 5000, 3, 2044, {0xFC, 0x07, 0x00, 0x00}},
        {"the rest of a long queue", 4088, 912, 3, 912, {0x90, 0x03, 0x00, 0x00}},
        {"queue wrapping at the ring's end", 1048000, 1000, 3, 1000, {0xE8, 0x03, 0x00, 0x00}},
        {"RTS off", 0, 1, kSignalDtr, 1, {0x01, 0x00, 0x00, 0x40}},
        {"DTR off", 0, 1, kSignalRts, 1, {0x01, 0x00, 0x00, 0x80}},
        {"both off, input bits ignored", 0, 1, kSignalCts | kSignalRi, 1, {0x01, 0x00, 0x00, 0xC0}},
    };
    auto ring = std::make_unique<Ring>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ring->Read = ring->Write = c.readIndex;
        const Bytes data = Pattern(c.queued, c.readIndex);
        ASSERT_EQ(ring->Put(data.data(), c.queued), c.queued);

        SpiCommand out;
        // The filler makes a byte that the builder leaves untouched fail the zero check on the
        // tail.
        out.fill(0xEE);
        BuildSpiCommand(*ring, SpiPayloadLength(ring->Used()), c.lineStatus, out);

        // The command is 0x35 followed by the transfer size less one, low byte first: 0x07FF
        // stands for 2048 bytes, which are the 4-byte head and 2044 of payload.
        EXPECT_EQ(Hex(out.data(), 3), "35 FF 07");
        EXPECT_EQ(Hex(out.data() + 3, 4), Hex(c.head, 4));
        const Bytes payload(out.begin() + 7, out.begin() + 7 + c.length);
        EXPECT_EQ(payload, Bytes(data.begin(), data.begin() + c.length));
        for (std::size_t i = 7 + static_cast<std::size_t>(c.length); i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0) << "byte " << i;
        }
        EXPECT_EQ(ring->Used(), c.queued) << "building a frame must not consume the ring";
    }
}

TEST(SpiFrameTest, WrappedPayloadTakesTheRingsEndThenItsStart)
{
    auto ring = std::make_unique<Ring>();
    // Each ring byte encodes its own index modulo 251. Read starts 576 bytes before the end, so
    // 1000 bytes split into 576 and 424, and a wrong source index shows as a wrong value.
    for (int i = 0; i < kRingSize; ++i) {
        ring->Buffer[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i % 251);
    }
    ring->Read = 1048000;
    ring->Write = RingMask(1048000 + 1000);
    SpiCommand out;
    BuildSpiCommand(*ring, 1000, 3, out);
    for (int i = 0; i < 576; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(7 + i)], (1048000 + i) % 251) << i;
    }
    for (int i = 0; i < 424; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(7 + 576 + i)], i % 251) << i;
    }
}

TEST(SpiFrameTest, ModuleHeadGivesLengthAndActiveLines)
{
    struct Case {
        unsigned char head[4];
        int length;
        int lines;
    };
    // Bit 7 clear means DSR is on, and bits 6 and 5 clear mean CTS and DCD are on, but bit 4 set
    // means RI is on, so 0xE0 is the state with all four off. The length is byte 0 plus the low
    // four bits of byte 1: 34 12 gives 0x234. A length of 0xFFF is passed through here although no
    // frame can hold it; the decoder does not limit it.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x70}, 0, kSignalRi | kSignalDsr},
        {{0x00, 0x00, 0x00, 0x00}, 0, kSignalCts | kSignalDsr | kSignalDcd},
        {{0x00, 0x00, 0x00, 0xF0}, 0, kSignalRi},
        {{0x00, 0x00, 0x00, 0xE0}, 0, 0},
        {{0xFC, 0x07, 0x00, 0xE0}, 2044, 0},
        // Bit 4 of byte 1 and the 12-bit value in bytes 2 and 3 are not the host's.
        {{0x34, 0x12, 0xFF, 0xEF}, 0x234, 0},
        {{0xFF, 0x1F, 0x00, 0xE0}, 0xFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.head, 4));
        const SpiModuleHead head = DecodeSpiModuleHead(c.head);
        EXPECT_EQ(head.length, c.length);
        EXPECT_EQ(head.lines, c.lines);
    }
    // Only the module's lines change; RTS and DTR stay as the host set them.
    EXPECT_EQ(SpiApplyModuleLines(kSignalRts | kSignalCts | kSignalDcd, kSignalRi | kSignalDsr),
              kSignalRts | kSignalRi | kSignalDsr);
}

TEST(SpiFrameTest, BadCommandAnswers)
{
    struct Case {
        Bytes answer;
        bool good;
    };
    // One right byte is enough: 0xFA first or 0xAB second. A lone 0xFA counts, while an empty
    // answer does not.
    const Case cases[] = {
        {{0xFA, 0x00}, true}, {{0x00, 0xAB}, true}, {{0xFA, 0xAB}, true}, {{0x00, 0x00}, false},
        {{0xFA}, true},       {{0x00}, false},      {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.answer.data(), static_cast<int>(c.answer.size())));
        EXPECT_EQ(IsSpiBadCommandAnswer(c.answer.data(), static_cast<int>(c.answer.size())), c.good);
    }
}

// ---------------------------------------------------------------------------------------------------
// A stand-in adapter: it answers the MPSSE commands the device sends as a chip with a module behind it
// would, from answers the test prepares, and records every call.

struct FakeChip {
    // The device's worker and the test both reach this state, so the mutex must be held once the
    // device runs. The chip's own methods do not take it; the adapter and the rig lock before
    // calling.
    std::mutex mutex;
    platform::Clock* clock = nullptr;
    std::string description = "Test SPI Adapter";

    // Calls in order: "Open <text>", "Reset", "Write <hex>", "FRAME", ...
    std::vector<std::string> calls;
    // Entry i is the time of calls[i]; the two lists grow together in Call.
    std::vector<platform::Clock::TimePoint> callTimes;
    std::vector<SpiCommand> frames;    // frame commands the host sent
    std::deque<SpiFrame> moduleFrames; // what the module clocks back, in order; then empty frames

    std::deque<unsigned char> input;
    Bytes staleInput;     // waiting before the reset
    Bytes loopbackAnswer; // comes back after loop-back on
    Bytes badCommandAnswer = {0xFA, 0xAB};
    Bytes loopbackOffAnswer;
    Bytes afterSetupAnswer;
    int setupAccepted = -1;   // bytes of the 11-byte set-up taken; -1 all
    bool readySilent = false; // the GPIO read is never answered
    // Ready is reported on this bit of the GPIO byte, and requestBit is the output bit by which
    // the host asks for an exchange. Both defaults match the wiring of the Yub variant and must
    // change together for Pemro.
    int readyShift = 6;
    unsigned char requestBit = 0x80;
    unsigned char low = 0;
    std::map<std::string, int> failures; // call name -> status it fails with
    int frameWriteLimit = -1;            // bytes a frame write takes before `frameWriteStatus`
    int frameWriteStatus = kSpiOk;
    bool gone = false;           // every call fails as from an unplugged adapter
    bool goneAfterFrame = false; // unplugged once a frame command is complete
    // Lines of the module's empty frames: all off, so the first exchange leaves the line state as it is.
    unsigned char idleFlags = 0xE0;

    // A frame command may arrive in several writes; the bytes collect here until kSpiCommandSize
    // is reached.
    SpiCommand partial{};
    int partialSize = 0;

    // The call is logged before its result is chosen, so failing calls appear in the list too. An
    // unplugged adapter overrides the prepared failures.
    int Call(const std::string& entry, const std::string& name)
    {
        calls.push_back(entry);
        callTimes.push_back(clock ? clock->Now() : platform::Clock::TimePoint{});
        if (gone) {
            return kSpiDeviceNotFound;
        }
        auto it = failures.find(name);
        return it == failures.end() ? kSpiOk : it->second;
    }

    // The module is ready when the host raises the request line, or by itself when it has a frame
    // waiting.
    bool ModuleReady() const { return (low & requestBit) || !moduleFrames.empty(); }

    void Answer(const Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

    // The chip's side of the command stream (GPIO commands take two argument bytes).
    void Execute(const unsigned char* data, int size)
    {
        // The commands are walked as opcodes, and the index skips arguments; in 80 02 0B the 02
        // and 0B must not be run as commands. The set-up write strings several commands together,
        // so the skip is what keeps the walk in step.
        for (int i = 0; i < size; ++i) {
            switch (data[i]) {
            case kMpsseSetLow:
                if (i + 1 < size) {
                    low = data[i + 1];
                }
                i += 2;
                break;
            case kMpsseSetHigh:
            case 0x86:
                i += 2;
                break;
            case kMpsseGetLow:
                if (!readySilent) {
                    input.push_back(ModuleReady() ? static_cast<unsigned char>(1 << readyShift) : 0);
                }
                break;
            case kMpsseLoopbackOn:
                Answer(loopbackAnswer);
                break;
            case kMpsseLoopbackOff:
                Answer(setupAccepted == -2 ? afterSetupAnswer : loopbackOffAnswer);
                break;
            case kMpsseBadCommand:
                Answer(badCommandAnswer);
                break;
            default:
                break;
            }
        }
    }

    int Write(const unsigned char* data, int size, int& written)
    {
        written = 0;
        // Once part of a frame has arrived, the next write is taken as its continuation whatever
        // its first byte is. Otherwise the clock-bytes opcode with more than three bytes begins a
        // frame.
        const bool frame = partialSize > 0 || (size > 3 && data[0] == kMpsseClockBytesInOut);
        if (!frame) {
            const int status = Call("Write " + Hex(data, size), "Write");
            if (status != kSpiOk) {
                return status;
            }
            written = size;
            // The set-up is recognised by its size. A shortened one returns OK with a smaller
            // count and is not executed, so the caller has to compare the count.
            if (size == static_cast<int>(kSpiSetup.size()) && setupAccepted >= 0) {
                written = setupAccepted;
                return kSpiOk;
            }
            Execute(data, size);
            if (size == static_cast<int>(kSpiSetup.size())) {
                Answer(afterSetupAnswer);
            }
            return kSpiOk;
        }
        const int status = Call("FRAME", "Frame");
        if (status != kSpiOk) {
            return status;
        }
        int take = size;
        if (frameWriteLimit >= 0 && take > frameWriteLimit) {
            take = frameWriteLimit;
        }
        std::copy(data, data + take, partial.begin() + partialSize);
        partialSize += take;
        written = take;
        // A cut write fails once: limit and status are reset, so the next try goes through. With
        // the status left at OK the limit merely splits the command, and later writes complete it.
        if (take < size && frameWriteStatus != kSpiOk) {
            const int failed = frameWriteStatus;
            if (failed == kSpiDeviceNotFound) {
                gone = true;
            }
            // The chip drops what it had of the broken command.
            partialSize = 0;
            frameWriteLimit = -1;
            frameWriteStatus = kSpiOk;
            return failed;
        }
        if (partialSize == kSpiCommandSize) {
            frames.push_back(partial);
            partialSize = 0;
            // The frame write itself succeeds here, but no answer is queued and later calls fail,
            // which puts the loss in the read half of the exchange.
            if (goneAfterFrame) {
                gone = true;
                return kSpiOk;
            }
            // With nothing more to say the module repeats its lines in empty frames.
            SpiFrame answer{};
            answer[3] = idleFlags;
            // A prepared frame is sent once, and its line flags become those of the empty frames
            // that follow, so the lines do not jump back afterwards.
            if (!moduleFrames.empty()) {
                answer = moduleFrames.front();
                moduleFrames.pop_front();
                idleFlags = answer[3];
            }
            // The transfer runs both ways at once: for each full frame clocked out, the module's
            // frame comes back and waits to be read.
            input.insert(input.end(), answer.begin(), answer.end());
        }
        return kSpiOk;
    }
};

class FakeAdapter final : public CSpiAdapter {
public:
    explicit FakeAdapter(std::shared_ptr<FakeChip> chip) : chip_(std::move(chip)) {}

    int Open(const std::string& description) override
    {
        std::lock_guard<std::mutex> guard(chip_->mutex);
        const int status = chip_->Call("Open " + description, "Open");
        if (status != kSpiOk) {
            return status;
        }
        if (description != chip_->description) {
            return kSpiDeviceNotFound;
        }
        chip_->Answer(chip_->staleInput);
        return kSpiOk;
    }
    int Close() override { return Simple("Close"); }
    int Reset() override { return Simple("Reset"); }
    int QueueStatus(int& bytes) override
    {
        std::lock_guard<std::mutex> guard(chip_->mutex);
        bytes = 0;
        const int status = chip_->Call("QueueStatus", "QueueStatus");
        if (status == kSpiOk) {
            bytes = static_cast<int>(chip_->input.size());
        }
        return status;
    }
    int Read(unsigned char* data, int size, int& got) override
    {
        std::lock_guard<std::mutex> guard(chip_->mutex);
        got = 0;
        const int status = chip_->Call("Read", "Read");
        if (status != kSpiOk) {
            return status;
        }
        // The read takes what is there and does not wait; fewer bytes than asked for still return
        // OK, so callers go by the count.
        while (got < size && !chip_->input.empty()) {
            data[got++] = chip_->input.front();
            chip_->input.pop_front();
        }
        return kSpiOk;
    }
    int Write(const unsigned char* data, int size, int& written) override
    {
        std::lock_guard<std::mutex> guard(chip_->mutex);
        return chip_->Write(data, size, written);
    }
    int SetUsbParameters(int inSize, int outSize) override
    {
        return Simple("SetUsbParameters " + std::to_string(inSize) + " " + std::to_string(outSize));
    }
    int SetChars(unsigned char event, bool eventOn, unsigned char error, bool errorOn) override
    {
        return Simple("SetChars " + std::to_string(event) + " " + std::to_string(eventOn) + " " +
                      std::to_string(error) + " " + std::to_string(errorOn));
    }
    int SetTimeouts(int readMs, int writeMs) override
    {
        return Simple("SetTimeouts " + std::to_string(readMs) + " " + std::to_string(writeMs));
    }
    int SetLatencyTimer(int ms) override { return Simple("SetLatencyTimer " + std::to_string(ms)); }
    int SetFlowControlNone() override { return Simple("SetFlowControlNone"); }
    int SetBitMode(unsigned char mask, unsigned char mode) override
    {
        return Simple("SetBitMode " + Hex(&mask, 1) + " " + Hex(&mode, 1));
    }
    int Purge() override
    {
        std::lock_guard<std::mutex> guard(chip_->mutex);
        const int status = chip_->Call("Purge", "Purge");
        if (status == kSpiOk) {
            chip_->input.clear();
        }
        return status;
    }

private:
    int Simple(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(chip_->mutex);
        // The failure name is the entry up to its first space: SetLatencyTimer 1 is looked up as
        // SetLatencyTimer. An entry without a space is used whole.
        return chip_->Call(entry, entry.substr(0, entry.find(' ')));
    }

    // Ownership is shared with the rig, so the log can still be read after the device has
    // destroyed its adapter.
    std::shared_ptr<FakeChip> chip_;
};

// The exact calls of a successful opening with the Yub wiring. They try loop-back on, the answer
// to the bad command AB and loop-back off in turn, then set the pins. Other tests take the size of
// this list as the index where the worker's calls begin, so it must match the device's set-up.
const std::vector<std::string> kOpenCalls = {
    "Open Test SPI Adapter",
    "Reset",
    "QueueStatus",
    "SetUsbParameters 16384 16384",
    "SetChars 0 0 0 0",
    "SetTimeouts 0 5000",
    "SetLatencyTimer 1",
    "SetFlowControlNone",
    "SetBitMode 00 00",
    "SetBitMode 00 02",
    "Write 84",
    "QueueStatus",
    "Write AB",
    "QueueStatus",
    "Read",
    "Write 85",
    "QueueStatus",
    "Write 80 02 0B 82 00 00 85 8A 86 01 00",
    "QueueStatus",
    "Write 80 02 8B",
};

struct Rig {
    std::shared_ptr<FakeChip> chip = std::make_shared<FakeChip>();
    std::unique_ptr<CIMCSpi> device;
    std::string name = "Test SPI Adapter";

    // Arrange what the opening should meet before this call, since the constructor performs the
    // whole set-up. A clock passed in must outlive the rig, so tests declare it first.
    void Open(platform::Clock& clock = platform::DefaultClock())
    {
        chip->clock = &clock;
        device = std::make_unique<CIMCSpi>(name, std::make_unique<FakeAdapter>(chip), clock);
    }

    // The result is returned by value, so it stays valid after the lock is released.
    template <typename F> auto Chip(F f)
    {
        std::lock_guard<std::mutex> guard(chip->mutex);
        return f(*chip);
    }
    template <typename F> auto Locked(F f)
    {
        std::lock_guard<std::recursive_mutex> guard(device->Lock());
        return f(device->Buffer());
    }

    // Waits (bounded, real time) until `done` holds on the chip.
    bool Eventually(const std::function<bool(FakeChip&)>& done)
    {
        return testsupport::Eventually([&] { return Chip(done); });
    }

    // The writes after opening, without the idle GPIO reads and the heartbeat.
    std::vector<std::string> ExchangeWrites()
    {
        return Chip([](FakeChip& c) {
            std::vector<std::string> out;
            // Skipping the opening calls by count assumes no stale input, because that adds a Read
            // and moves the start by one.
            for (std::size_t i = kOpenCalls.size(); i < c.calls.size(); ++i) {
                const std::string& call = c.calls[i];
                if (call == "FRAME" || (call.rfind("Write 80", 0) == 0)) {
                    out.push_back(call);
                }
            }
            return out;
        });
    }
};

// The request line has been dropped after the last frame command.
bool ExchangeDone(const FakeChip& c)
{
    // Going back from the newest call, the flag turns true when a drop of the request line is met,
    // and the newest FRAME then decides the answer. A log without a FRAME gives false. The text
    // compared is the Yub wiring's, so this does not work under Pemro, which writes 80 02 2B.
    bool frame = false;
    for (auto it = c.calls.rbegin(); it != c.calls.rend(); ++it) {
        if (*it == "FRAME") {
            return frame;
        }
        frame = frame || *it == "Write 80 02 8B";
    }
    return false;
}

// The payload of every frame the host sent that carried bytes.
std::vector<Bytes> Payloads(const std::vector<SpiCommand>& frames)
{
    std::vector<Bytes> out;
    for (const SpiCommand& f : frames) {
        // The head starts after three command bytes. FC 07 gives 0xFC | 0x700 = 2044; the mask
        // drops the upper four bits of the second byte.
        const int length = f[3] | ((f[4] & 0x0F) << 8);
        if (length > 0) {
            out.emplace_back(f.begin() + 7, f.begin() + 7 + length);
        }
    }
    return out;
}

// A negative length stands for the payload's own size; an explicit one lets the head disagree with
// the contents. The payload must not exceed 2044 bytes, or the copy would run past the frame.
SpiFrame ModuleFrame(const Bytes& payload, unsigned char flags, int length = -1)
{
    SpiFrame frame{};
    if (length < 0) {
        length = static_cast<int>(payload.size());
    }
    frame[0] = static_cast<unsigned char>(length & 0xFF);
    frame[1] = static_cast<unsigned char>((length >> 8) & 0x0F);
    frame[3] = flags;
    std::copy(payload.begin(), payload.end(), frame.begin() + kSpiHeadSize);
    return frame;
}

// ---------------------------------------------------------------------------------------------------
// Opening.

TEST(IMCSpiTest, OpensByDescriptionAndSetsUpTheMpsse)
{
    platform::ManualClock clock;
    Rig rig;
    rig.chip->staleInput = {0x11, 0x22, 0x33};
    rig.Open(clock);
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    EXPECT_EQ(rig.device->TypeCode(), kDeviceSpi);
    rig.Chip([](FakeChip& c) {
        ASSERT_GE(c.calls.size(), kOpenCalls.size());
        std::vector<std::string> open(c.calls.begin(), c.calls.begin() + kOpenCalls.size());
        // The stale bytes are read and dropped right after the reset.
        std::vector<std::string> expected = kOpenCalls;
        // Opening asks for the queue count as its third call, so the read of the three stale bytes
        // belongs at index 3.
        expected.insert(expected.begin() + 3, "Read");
        open.assign(c.calls.begin(), c.calls.begin() + expected.size());
        EXPECT_EQ(open, expected);
        // The 50 ms and 2 ms pauses of the set-up ran on the device's clock.
        EXPECT_GE(c.callTimes[expected.size() - 1] - c.callTimes[0], 52ms);
    });

    std::string name = "x";
    // The call succeeds and empties the string, so the old x must be gone.
    EXPECT_EQ(rig.device->GetPortName(name), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(rig.device->SetSpeed("115200"), 0);
    EXPECT_EQ(rig.device->SetFormat("N81"), 0);
    EXPECT_EQ(rig.device->SetFlow("H"), 0);
    EXPECT_EQ(rig.device->WaitTxEmpty(100), -1);

    rig.device.reset();
    rig.Chip([](FakeChip& c) {
        ASSERT_GE(c.calls.size(), 2u);
        EXPECT_EQ(c.calls[c.calls.size() - 2], "SetBitMode 00 00");
        EXPECT_EQ(c.calls.back(), "Close");
    });
}

TEST(IMCSpiTest, OpeningFailuresLeaveTheDeviceClosedWithTheirText)
{
    struct Case {
        const char* name;
        std::function<void(FakeChip&)> arrange;
        std::string error;
        bool closedAtOnce; // the chip is put back and closed before the constructor returns
    };
    // Status 2 means the adapter was not found and 4 an I/O error; 0 means the calls succeeded but
    // the outcome was wrong, as when 5 of the 11 set-up bytes are taken.
    const Case cases[] = {
        {"no such adapter", [](FakeChip& c) { c.description = "Other Adapter"; },
         " - FT_OpenEx failed opening Test SPI Adapter (ftStatus: 2)", false},
        {"a set-up call fails", [](FakeChip& c) { c.failures["SetLatencyTimer"] = kSpiIoError; },
         " - Error initializing the MPSSE (ftStatus: 4)", false},
        {"loop-back answers", [](FakeChip& c) { c.loopbackAnswer = {0x84}; },
         " - Error initializing the MPSSE (ftStatus: 0)", true},
        {"bad command refused",
         [](FakeChip& c) {
             c.badCommandAnswer = {0x00, 0x00};
         },
         " - Error testing bad command - (ftStatus: 0)", true},
        {"bad command never answered", [](FakeChip& c) { c.badCommandAnswer.clear(); },
         " - Error timeout responding - consider changing SPI channel", true},
        {"bytes after loop-back off", [](FakeChip& c) { c.loopbackOffAnswer = {0x00}; },
         " - Error configuring the MPSSE (ftStatus: 0)", true},
        {"short set-up write", [](FakeChip& c) { c.setupAccepted = 5; },
         " - Setup failed (ftStatus: 0, BytesExchanged: 5)", false},
        {"bytes after the set-up",
         [](FakeChip& c) {
             c.afterSetupAnswer = {0xFA, 0x86};
         },
         " - Error configuring the MPSSE (ftStatus: 0)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        Rig rig;
        c.arrange(*rig.chip);
        rig.Open(clock);
        EXPECT_FALSE(rig.device->IsInited());
        EXPECT_EQ(rig.device->LastError(), c.error);
        rig.Chip([&](FakeChip& chip) {
            EXPECT_EQ(chip.frames.size(), 0u);
            // In the rows for a failing set-up call and a short set-up write the chip is still
            // open here; the destructor closes it below.
            EXPECT_EQ(chip.calls.back() == "Close", c.closedAtOnce);
        });
        rig.device.reset();
        rig.Chip([&](FakeChip& chip) {
            // Whatever was opened is closed by the end; nothing is closed that never opened.
            EXPECT_EQ(chip.calls.back() == "Close", c.error.find("FT_OpenEx") == std::string::npos);
        });
    }
}

TEST(IMCSpiTest, BadCommandWaitRunsEightSecondsOfVirtualTime)
{
    platform::ManualClock clock;
    Rig rig;
    rig.chip->badCommandAnswer.clear();
    // The wait is measured on the manual clock, so the eight seconds are not spent in real time.
    // The upper bound leaves room for the short pauses of the set-up.
    const auto start = clock.Now();
    rig.Open(clock);
    EXPECT_FALSE(rig.device->IsInited());
    EXPECT_GE(clock.Now() - start, 8s);
    EXPECT_LT(clock.Now() - start, 9s);
}

TEST(IMCSpiTest, AcceptedBadCommandAnswers)
{
    for (const Bytes& answer : {Bytes{0xFA, 0x00}, Bytes{0x00, 0xAB}, Bytes{0xFA}}) {
        SCOPED_TRACE(Hex(answer.data(), static_cast<int>(answer.size())));
        platform::ManualClock clock;
        Rig rig;
        rig.chip->badCommandAnswer = answer;
        rig.Open(clock);
        EXPECT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    }
}

// ---------------------------------------------------------------------------------------------------
// Exchanges.

TEST(IMCSpiTest, FirstExchangeCarriesTheLineStateBetweenRequestRaiseAndDrop)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return !c.frames.empty(); }));
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return ExchangeDone(c); }));
    const auto frame = rig.Chip([](FakeChip& c) { return c.frames.front(); });
    // Length 0 and flags 0: with nothing queued, the first frame still tells the module that RTS
    // and DTR are on.
    EXPECT_EQ(Hex(frame.data(), 7), "35 FF 07 00 00 00 00");
    const auto writes = rig.ExchangeWrites();
    ASSERT_GE(writes.size(), 3u);
    // 0x82 is the resting value 0x02 with the request bit 0x80 added; the last byte, 0x8B, is the
    // same in both writes.
    EXPECT_EQ(writes[0], "Write 80 82 8B");
    EXPECT_EQ(writes[1], "FRAME");
    EXPECT_EQ(writes[2], "Write 80 02 8B");
}

TEST(IMCSpiTest, LongQueueGoesOutInFullFramesThenTheRest)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    const Bytes data = Pattern(5000);
    // The whole queue is put under one lock, so the worker cannot send a short first frame. That
    // makes the split exactly 2044, 2044 and 912.
    rig.Locked([&](ThreadBuffer& b) { return b.Tx.Put(data.data(), 5000); });
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return Payloads(c.frames).size() >= 3; }));
    const auto payloads = rig.Chip([](FakeChip& c) { return Payloads(c.frames); });
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0].size(), 2044u);
    EXPECT_EQ(payloads[1].size(), 2044u);
    EXPECT_EQ(payloads[2].size(), 912u);
    Bytes joined;
    for (const Bytes& p : payloads) {
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(rig.Locked([](ThreadBuffer& b) { return b.Tx.Used(); }), 0);
}

TEST(IMCSpiTest, QueueAcrossTheRingsEndGoesOutInOrder)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    const Bytes data = Pattern(1000, 7);
    rig.Locked([&](ThreadBuffer& b) {
        // Moving both indexes together keeps the ring empty while placing its start 576 bytes
        // before the end. After 1000 bytes the read index is 1049000 - 1048576 = 424.
        b.Tx.Read = b.Tx.Write = 1048000;
        return b.Tx.Put(data.data(), 1000);
    });
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return !Payloads(c.frames).empty(); }));
    EXPECT_EQ(rig.Chip([](FakeChip& c) { return Payloads(c.frames); }), std::vector<Bytes>{data});
    EXPECT_EQ(rig.Locked([](ThreadBuffer& b) { return b.Tx.Read; }), 424);
}

TEST(IMCSpiTest, SignalChangesReachTheModuleWithTheNextFrame)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return !c.frames.empty(); }));
    EXPECT_EQ(rig.device->ClearSignals(3), 0);
    // Clearing both lines and then setting one leaves DTR on and RTS off, which is flag 0x40 at
    // byte 6 of the command. A frame may go out between the two calls, so the test below looks for
    // a match among the frames instead of at a fixed place.
    EXPECT_EQ(rig.device->SetSignals(2 | kSignalCts), 0);
    int word = 0;
    EXPECT_EQ(rig.device->GetSignals(word), 0);
    EXPECT_EQ(word & (kSignalRts | kSignalDtr), kSignalDtr);
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) {
        return std::any_of(c.frames.begin(), c.frames.end(),
                           [](const SpiCommand& f) { return f[6] == 0x40; });
    }));
}

TEST(IMCSpiTest, ModuleFramesFillTheReceiveRingAndSetTheLines)
{
    struct Case {
        const char* name;
        SpiFrame frame;
        int rxWrite; // where the receive ring starts
        Bytes received;
        int lines; // CTS, DSR, DCD, RI afterwards; -1 unchanged
    };
    const Bytes hello = Pattern(1000, 3);
    // The last row claims 2045 bytes, one over what a frame can hold; the whole frame is dropped,
    // its line flags with it.
    const Case cases[] = {
        {"payload and lines", ModuleFrame(hello, 0x70), 0, hello, kSignalRi | kSignalDsr},
        {"payload across the ring's end", ModuleFrame(hello, 0x00), kRingSize - 300, hello,
         kSignalCts | kSignalDsr | kSignalDcd},
        {"empty frame still sets the lines", ModuleFrame({}, 0xF0), 0, {}, kSignalRi},
        {"too long a frame is dropped", ModuleFrame(Pattern(2044), 0x70, 2045), 0, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Open();
        ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
        // Let the first exchange pass, then mark the lines so a change shows.
        ASSERT_TRUE(rig.Eventually([](FakeChip& ch) { return !ch.frames.empty(); }));
        ASSERT_TRUE(rig.Eventually([](FakeChip& ch) { return ExchangeDone(ch); }));
        rig.Locked([&](ThreadBuffer& b) {
            b.Rx.Read = b.Rx.Write = c.rxWrite;
            b.LineStatus = b.PrevLineStatus = kSignalRts | kSignalDtr | kSignalAll;
            return 0;
        });
        // A waiting module frame shows as ready, which makes the idle worker start an exchange
        // with nothing of its own to send.
        const std::size_t before = rig.Chip([&](FakeChip& ch) {
            ch.moduleFrames.push_back(c.frame);
            return ch.frames.size();
        });
        ASSERT_TRUE(
            rig.Eventually([&](FakeChip& ch) { return ch.frames.size() > before && ExchangeDone(ch); }));
        // Wait until the worker has handled the frame (it holds the lock while it does).
        rig.Locked([](ThreadBuffer&) { return 0; });
        // Ten spare bytes reveal data beyond the expected payload.
        Bytes got(c.received.size() + 10);
        const int n =
            rig.Locked([&](ThreadBuffer& b) { return b.Rx.Take(got.data(), static_cast<int>(got.size())); });
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, c.received);
        int word = 0;
        rig.device->GetSignals(word);
        EXPECT_EQ(word & (kSignalRts | kSignalDtr), kSignalRts | kSignalDtr);
        EXPECT_EQ(word & ~(kSignalRts | kSignalDtr), c.lines < 0 ? kSignalAll & ~3 : c.lines);
    }
}

// ---------------------------------------------------------------------------------------------------
// Failures in the exchange.

int CountCalls(const FakeChip& c, const std::string& call)
{
    return static_cast<int>(std::count(c.calls.begin(), c.calls.end(), call));
}

TEST(IMCSpiTest, SilentReadyLineTimesOutInVirtualTimeAndTheWorkerGoesOn)
{
    platform::ManualClock clock;
    Rig rig;
    // Opening does not read the ready line, so the device still comes up and the silence is met
    // first by the worker.
    rig.chip->readySilent = true;
    rig.Open(clock);
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    // A second purge shows that the worker tried again after the first timeout.
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return CountCalls(c, "Purge") >= 2; }));
    EXPECT_EQ(rig.device->LastError(), " - Error timeout reading the SPI ready line");
    rig.Chip([](FakeChip& c) {
        EXPECT_TRUE(c.frames.empty());
        // From the GPIO read to the give-up, the poll waited its bound on the clock.
        const auto purge = std::find(c.calls.begin(), c.calls.end(), "Purge") - c.calls.begin();
        const auto ask = std::find(c.calls.begin(), c.calls.end(), "Write 81") - c.calls.begin();
        ASSERT_LT(ask, purge);
        EXPECT_GE(c.callTimes[static_cast<std::size_t>(purge)] - c.callTimes[static_cast<std::size_t>(ask)],
                  std::chrono::milliseconds(CIMCSpi::kReadyPollMs));
        c.readySilent = false;
    });
    // Once the chip answers again the exchange resumes.
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return !c.frames.empty(); }));
    EXPECT_FALSE(rig.device->WorkerEnded());
}

TEST(IMCSpiTest, FailedReadyReadIsNeverTakenForReady)
{
    struct Case {
        const char* failing;
        int queued; // with bytes to send the worker waits for ready; without, it checks it when idle
    };
    for (const Case& c :
         {Case{"QueueStatus", 0}, Case{"Read", 0}, Case{"QueueStatus", 100}, Case{"Read", 100}}) {
        SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.queued));
        Rig rig;
        rig.Open();
        ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
        ASSERT_TRUE(rig.Eventually([](FakeChip& ch) { return !ch.frames.empty() && ExchangeDone(ch); }));
        // Module frame and failure are set under one lock, so the worker cannot see ready before
        // the calls begin to fail.
        const std::size_t before = rig.Chip([&](FakeChip& ch) {
            // The module has something to say and would show ready, but the chip's answer is lost.
            ch.moduleFrames.push_back(ModuleFrame(Pattern(10), 0xE0));
            ch.failures[c.failing] = kSpiIoError;
            return ch.frames.size();
        });
        const Bytes data = Pattern(c.queued);
        rig.Locked([&](ThreadBuffer& b) { return b.Tx.Put(data.data(), c.queued); });
        const int asked = rig.Chip([](FakeChip& ch) { return CountCalls(ch, "Write 81"); });
        // Twenty more questions about the ready line give the worker ample chance to start a frame
        // by mistake before the count is checked.
        ASSERT_TRUE(rig.Eventually([&](FakeChip& ch) { return CountCalls(ch, "Write 81") >= asked + 20; }));
        rig.Chip([&](FakeChip& ch) {
            EXPECT_EQ(ch.frames.size(), before);
            ch.failures.clear();
        });
        ASSERT_TRUE(rig.Eventually([&](FakeChip& ch) { return ch.frames.size() > before; }));
        EXPECT_FALSE(rig.device->WorkerEnded());
    }
}

TEST(IMCSpiTest, FailedFrameWriteIsSentAgainLater)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return !c.frames.empty() && ExchangeDone(c); }));
    rig.Chip([](FakeChip& c) {
        // The next frame write takes 1000 bytes of the command and then fails. The payload must
        // stay queued and go out again, so the 3000 bytes arrive once and in order, as 2044 and
        // 956, and no thread error is recorded.
        c.frameWriteLimit = 1000;
        c.frameWriteStatus = kSpiIoError;
        return 0;
    });
    const Bytes data = Pattern(3000, 5);
    rig.Locked([&](ThreadBuffer& b) { return b.Tx.Put(data.data(), 3000); });
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return Payloads(c.frames).size() >= 2; }));
    const auto payloads = rig.Chip([](FakeChip& c) { return Payloads(c.frames); });
    Bytes joined;
    for (const Bytes& p : payloads) {
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_FALSE(rig.device->WorkerEnded());
    EXPECT_EQ(rig.Locked([](ThreadBuffer& b) { return b.ThreadErrorCode; }), 0);
}

TEST(IMCSpiTest, AdapterUnpluggedMidTransferEndsTheWorkerAndRecordsIt)
{
    struct Case {
        const char* name;
        std::function<void(FakeChip&)> unplug;
        int txLeft; // the frame's bytes stay queued when they never went out
    };
    // The queue is shortened once the frame command has been written in full. A write that breaks
    // leaves all 3000 bytes; a loss during the answer leaves 3000 - 2044 = 956.
    const Case cases[] = {
        {"while the frame goes out",
         [](FakeChip& c) {
             c.frameWriteLimit = 1000;
             c.frameWriteStatus = kSpiDeviceNotFound;
         },
         3000},
        {"while the module's frame comes in", [](FakeChip& c) { c.goneAfterFrame = true; }, 3000 - 2044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Open();
        ASSERT_TRUE(rig.Eventually([](FakeChip& ch) { return !ch.frames.empty() && ExchangeDone(ch); }));
        rig.Chip([&](FakeChip& ch) {
            c.unplug(ch);
            return 0;
        });
        const Bytes data = Pattern(3000);
        rig.Locked([&](ThreadBuffer& b) { return b.Tx.Put(data.data(), 3000); });
        ASSERT_TRUE(testsupport::Eventually([&] { return rig.device->WorkerEnded(); }));
        rig.Locked([&](ThreadBuffer& b) {
            EXPECT_NE(b.ThreadErrorCode & kThreadErrorIo, 0);
            EXPECT_EQ(b.ThreadErrorFile, "hoz/imcspi");
            EXPECT_EQ(b.Tx.Used(), c.txLeft);
            return 0;
        });
        EXPECT_EQ(rig.device->LastError(), " - FTDI device lost (ftStatus: 2)");
        rig.device.reset(); // joins an ended worker and closes a vanished adapter without failing
    }
}

// ---------------------------------------------------------------------------------------------------
// Lines, heartbeat and the other program's wiring.

TEST(IMCSpiTest, HeartbeatTogglesOnceASecond)
{
    platform::ManualClock clock;
    Rig rig;
    rig.Open(clock);
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    auto beats = [](const FakeChip& c) {
        std::vector<std::pair<std::string, platform::Clock::TimePoint>> out;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            // A heartbeat write has three bytes, so its text is 14 characters long; the size test
            // leaves out longer commands starting the same way.
            if (c.calls[i].rfind("Write 82", 0) == 0 && c.calls[i].size() == 14) {
                out.emplace_back(c.calls[i], c.callTimes[i]);
            }
        }
        return out;
    };
    ASSERT_TRUE(rig.Eventually([&](FakeChip& c) { return beats(c).size() >= 4; }));
    const auto seen = rig.Chip(beats);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].first, i % 2 ? "Write 82 01 03" : "Write 82 00 03");
        if (i > 0) {
            // The beat is due after 1000 ms, and the margin of 100 ms allows for the worker's
            // other waits on the clock before it comes round.
            EXPECT_GE(seen[i].second - seen[i - 1].second, 1000ms);
            EXPECT_LT(seen[i].second - seen[i - 1].second, 1100ms);
        }
    }
}

TEST(IMCSpiTest, PemroWiresRequestAndReadyToOtherPins)
{
    // The destructor restores Yub even when an ASSERT leaves the test early. Being declared before
    // the rig, the guard is destroyed after the device is gone.
    struct VariantGuard {
        VariantGuard() { SetLibraryVariant(LibraryVariant::Pemro); }
        ~VariantGuard() { SetLibraryVariant(LibraryVariant::Yub); }
    } pemro;
    Rig rig;
    rig.chip->requestBit = 0x20;
    rig.chip->readyShift = 4;
    rig.Open();
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    rig.Chip([](FakeChip& c) { EXPECT_EQ(c.calls[kOpenCalls.size() - 1], "Write 80 02 2B"); });
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return !c.frames.empty(); }));
    // The module answers ready on bit 4 only while it has something to say.
    const Bytes data = Pattern(50);
    rig.Chip([&](FakeChip& c) {
        c.moduleFrames.push_back(ModuleFrame(data, 0x00));
        return 0;
    });
    ASSERT_TRUE(rig.Eventually([](FakeChip& c) { return c.moduleFrames.empty(); }));
    const auto writes = rig.ExchangeWrites();
    ASSERT_GE(writes.size(), 3u);
    // The request bit is 0x20 here, so 0x02 becomes 0x22, and the 0x80 of the other wiring does
    // not appear.
    EXPECT_EQ(writes[0], "Write 80 22 2B");
    EXPECT_EQ(writes[1], "FRAME");
    EXPECT_EQ(writes[2], "Write 80 02 2B");
}

TEST(IMCSpiTest, ChipIsClosedEvenWhenItsResetFails)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.device->IsInited()) << rig.device->LastError();
    rig.Chip([](FakeChip& c) {
        // This is set after opening, since the set-up uses the same call. The failed call is still
        // in the log, and Close must follow it.
        c.failures["SetBitMode"] = kSpiIoError;
        return 0;
    });
    rig.device.reset();
    rig.Chip([](FakeChip& c) {
        ASSERT_GE(c.calls.size(), 2u);
        EXPECT_EQ(c.calls[c.calls.size() - 2], "SetBitMode 00 00");
        EXPECT_EQ(c.calls.back(), "Close");
    });
}

// ---------------------------------------------------------------------------------------------------
// The channel builds this device for its type 9 with the port text as the adapter's description.

TEST(IMCSpiChannelTest, ChannelOfType9OpensTheAdapterNamedByItsPort)
{
    for (LibraryVariant variant : {LibraryVariant::Yub, LibraryVariant::Pemro}) {
        SetLibraryVariant(variant);
        RegisterIMCSpiDevice();
        Config config;
        config.ChnlType = kChannelTypeIMCSpi;
        config.ChnlPort = "No Such SPI Adapter";
        CChannel channel(config);
        EXPECT_FALSE(channel.IsDeviceInited());
        // No adapter of that name is here, so the real adapter's open fails with this device's text.
        EXPECT_EQ(
            channel.GetDeviceName().rfind(" - FT_OpenEx failed opening No Such SPI Adapter (ftStatus: ", 0),
            0u)
            << channel.GetDeviceName();
        // An empty builder replaces the registered one, so the registration does not carry over to
        // later tests.
        RegisterChannelDevice(kChannelTypeIMCSpi, {});
    }
    SetLibraryVariant(LibraryVariant::Yub);
}

} // namespace
