#include "modemsim.h"
#include "plan.h"

#include <gtest/gtest.h>

#include "hoz/flash/stream.h"
#include "platform/serialport.h"
#include "support/peer.h"
#include "support/wait.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using modemsim::Bytes;
using modemsim::Options;
using modemsim::Simulator;
using modemsim::StreamPlan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::Peer;

Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

StreamPlan PlanOf(std::initializer_list<std::size_t> sizes)
{
    StreamPlan plan;
    plan.blocks = sizes;
    return plan;
}

const auto kLong = 5s;

// A simulator with its peer, linked unless asked otherwise.
struct Rig {
    Simulator sim;
    std::string path;
    std::unique_ptr<Peer> peer;
    explicit Rig(Options options) : sim(std::move(options))
    {
        path = sim.Start();
        peer = std::make_unique<Peer>(path);
    }
    bool Link(std::uint8_t ack = 0xA0)
    {
        peer->Send(Bytes{0x55});
        return peer->Read(1, 2s) == Bytes{ack};
    }
    // Waits until the module has read everything sent so far.
    bool Taken() const
    {
        return testsupport::Eventually([&] { return sim.GetCounters().bytesReceived >= peer->Sent(); },
                                       kLong);
    }
    // Waits until the module has dealt with everything sent so far: it reads again only once it is done
    // with the bytes before, so once `filler` (a byte it ignores where it is) has been read, whatever it
    // had to say to the earlier bytes is on the line.
    bool Settled(std::uint8_t filler)
    {
        if (!Taken())
            return false;
        peer->Send(Bytes{filler});
        return Taken();
    }
};

} // namespace

TEST(ModemSim, ServesATerminalAndStops)
{
    Options opt;
    Simulator sim(opt);
    std::string path = sim.Start();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(sim.PtyPath(), path);
    // The flasher opens the port exclusively, job after job, while the simulator serves it.
    for (int job = 0; job < 2; ++job) {
        platform::SerialPort port;
        ASSERT_TRUE(port.Open(path)) << std::strerror(port.Error());
        ASSERT_TRUE(port.SetRawMode());
        std::uint8_t boot = 0x55;
        ASSERT_EQ(port.Write(&boot, 1), 1);
        ASSERT_GT(port.Wait({.readable = true}, -1, 2000), 0);
        std::uint8_t answer = 0;
        ASSERT_EQ(port.Read(&answer, 1), 1);
        EXPECT_EQ(answer, 0xA0);
    }
    sim.Stop();
    sim.Stop(); // twice is harmless
}

TEST(ModemSim, AnswersEachBootTypesBootString)
{
    auto xg = [](std::uint8_t marker, std::uint8_t length) {
        Bytes b{marker, length};
        for (std::uint8_t i = 2; i < length; ++i)
            b.push_back(i);
        return b;
    };
    struct Case {
        int bootType;
        std::string boot;
        Bytes answer;
    } cases[] = {
        {0, "\x55", {0xA0}},      {3, "Z", {0xA0}},         {8, "\x55", {0xA1}},     {9, "\x55", {0xA0}},
        {16, "\x55", {0xA0}},     {5, "AT", xg(0xF0, 10)},  {6, "AT", xg(0xF0, 22)}, {7, "AT", xg(0xF0, 22)},
        {10, "AT", xg(0xF1, 28)}, {12, "AT", xg(0xF1, 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootType);
        Options opt;
        opt.bootType = c.bootType;
        Rig rig(opt);
        // Noise before the link is not answered; a wrong boot string neither. The module answers in order,
        // so an answer to the noise would come before the first expected one.
        rig.peer->Send(c.boot == "Z" ? std::string("\x55") : std::string("Z"));
        ASSERT_TRUE(rig.Taken());
        for (int attempt = 0; attempt < 2; ++attempt) {
            rig.peer->Send(c.boot);
            EXPECT_EQ(rig.peer->Read(c.answer.size(), 2s), c.answer);
        }
        EXPECT_TRUE(rig.peer->NothingWaiting());
        EXPECT_EQ(rig.sim.GetCounters().bootStrings, 2u);
    }
}

TEST(ModemSim, AcknowledgesPlannedBlocksAndKeepsTheirPayloads)
{
    Options opt;
    opt.plan = PlanOf({5, 300, 1});
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    // The first block begins like a boot string: coming in one piece, it is a block.
    Bytes b0{0x55, 1, 2, 3, 4};
    Bytes b1 = Pattern(300, 9);
    Bytes b2{0x55};
    rig.peer->Send(b0);
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    // A block in two writes is still one block.
    rig.peer->Send(Bytes(b1.begin(), b1.begin() + 100));
    ASSERT_TRUE(rig.Taken());
    rig.peer->Send(Bytes(b1.begin() + 100, b1.end()));
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    rig.peer->Send(b2);
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    ASSERT_TRUE(rig.sim.WaitDone(kLong));
    EXPECT_TRUE(rig.peer->NothingWaiting()); // the first piece was not answered on its own
    EXPECT_EQ(rig.sim.Received(), Concat({b0, b1, b2}));
    EXPECT_EQ(rig.sim.Blocks().size(), 3u);
    // Bytes beyond the stream are not taken as blocks.
    rig.peer->Send(Bytes{1, 2, 3});
    ASSERT_TRUE(rig.Settled(4));
    EXPECT_TRUE(rig.peer->NothingWaiting());
    EXPECT_EQ(rig.sim.GetCounters().blocksAccepted, 3u);
}

TEST(ModemSim, FramesBlocksByQuietWithoutAPlan)
{
    Options opt;
    opt.idleGapMs = 40;
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes{1, 2, 3});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    rig.peer->Send(Bytes{4, 5});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    auto blocks = rig.sim.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(blocks[1], (Bytes{4, 5}));
}

TEST(ModemSim, RefusesChosenBlocksOnceOrAlways)
{
    struct Case {
        int bootType;
        bool always;
        Bytes nack;
    } cases[] = {
        {0, false, {0xB5, 0x07}}, // the module's code follows the negative answer
        {0, true, {0xB5, 0x07}},  {20, false, {0xB6}}, {18, false, {0xB5}}, {17, true, {0xB5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootType);
        Options opt;
        opt.bootType = c.bootType;
        opt.startInBootMode = true;
        opt.plan = PlanOf({2, 2});
        opt.nackBlocks = {1};
        opt.nackAlways = c.always;
        Rig rig(opt);
        ASSERT_TRUE(rig.Link());
        rig.peer->Send(Bytes{1, 1});
        EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
        rig.peer->Send(Bytes{2, 2});
        EXPECT_EQ(rig.peer->Read(c.nack.size(), 2s), c.nack);
        rig.peer->Send(Bytes{2, 2}); // resent
        if (c.always) {
            EXPECT_EQ(rig.peer->Read(c.nack.size(), 2s), c.nack);
            EXPECT_EQ(rig.sim.Received(), (Bytes{1, 1}));
            EXPECT_EQ(rig.sim.GetCounters().nacksSent, 2u);
        } else {
            EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
            EXPECT_EQ(rig.sim.Received(), (Bytes{1, 1, 2, 2}));
            EXPECT_EQ(rig.sim.GetCounters().blocksReceived, 3u);
        }
    }
}

TEST(ModemSim, SilentModuleNeverAnswers)
{
    Options opt;
    opt.bootType = 18;
    opt.silent = true;
    opt.plan = PlanOf({1});
    Rig rig(opt);
    rig.peer->Send("AT\r");
    rig.peer->Send("AT#DIAGPT=0\r");
    rig.peer->Send(Bytes{0x55});
    ASSERT_TRUE(rig.Settled(0)); // noise to a module that is not linked
    EXPECT_TRUE(rig.peer->NothingWaiting());
    EXPECT_EQ(rig.sim.GetCounters().atCommands, 2u);
    EXPECT_EQ(rig.sim.Traffic().size(), 3u + 12u + 1u + 1u);
}

TEST(ModemSim, LateAnswerComesAfterTheDelay)
{
    Options opt;
    opt.answerDelayMs = 300;
    Rig rig(opt);
    auto start = Clock::now();
    rig.peer->Send(Bytes{0x55});
    EXPECT_EQ(rig.peer->Read(1, 3s), Bytes{0xA0});
    EXPECT_GE(Clock::now() - start, 300ms);
}

TEST(ModemSim, StopsAfterKBlocks)
{
    Options opt;
    opt.plan = PlanOf({2, 2, 2});
    opt.stopAfterBlocks = 1;
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes{1, 1});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    rig.peer->Send(Bytes{2, 2});
    ASSERT_TRUE(rig.Taken());
    // Dead for good: not even a new link is answered.
    rig.peer->Send(Bytes{0x55});
    ASSERT_TRUE(rig.Settled(0x55));
    EXPECT_TRUE(rig.peer->NothingWaiting());
    EXPECT_EQ(rig.sim.Received(), (Bytes{1, 1}));
    EXPECT_FALSE(rig.sim.GetCounters().done);
}

TEST(ModemSim, SplitsAnswersAcrossReads)
{
    Options opt;
    opt.bootType = 6;
    opt.splitAnswers = true;
    opt.splitGapMs = 15;
    Rig rig(opt);
    rig.peer->Send("AT");
    int reads = 0;
    Bytes answer = rig.peer->Read(22, 5s, &reads);
    ASSERT_EQ(answer.size(), 22u);
    EXPECT_EQ(answer[0], 0xF0);
    EXPECT_EQ(answer[1], 22);
    EXPECT_GT(reads, 5);
}

TEST(ModemSim, CommandModeProbeAndDiagnosticPortSwitch)
{
    struct Case {
        int bootType;
        bool numeric;
        bool inBootMode;
        bool answerDiagpt;
        std::string diagpt;
    } cases[] = {
        {18, false, false, true, "AT#DIAGPT=0\r"},   {18, true, false, true, "AT#DIAGPT=0\r"},
        {20, false, false, true, "at#diagpt=0,1\r"}, {13, false, false, true, "AT#DIAGPT=0,1\r"},
        {18, false, false, false, "AT#DIAGPT=0\r"},  {20, false, true, true, "AT#DIAGPT=0,1\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootType);
        SCOPED_TRACE(c.diagpt);
        Options opt;
        opt.bootType = c.bootType;
        opt.numericAnswers = c.numeric;
        opt.startInBootMode = c.inBootMode;
        opt.answerDiagpt = c.answerDiagpt;
        Rig rig(opt);
        const std::string ok = c.numeric ? "0\r" : "\r\nOK\r\n";
        auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
        if (c.inBootMode) {
            // A module in boot mode ignores AT and takes boot characters at once: the boot answer is the
            // first thing to come.
            rig.peer->Send("AT\r");
            EXPECT_TRUE(rig.Link());
            EXPECT_TRUE(rig.peer->NothingWaiting());
            continue;
        }
        // In command mode a boot character is only part of a line, and that line no command: the answer to
        // the AT after them is the first thing to come.
        rig.peer->Send(Bytes{0x55});
        ASSERT_TRUE(rig.Taken());
        rig.peer->Send("\r");
        ASSERT_TRUE(rig.Taken());
        rig.peer->Send("AT\r");
        EXPECT_EQ(text(rig.peer->Read(ok.size(), 2s)), ok);
        rig.peer->Send("ATX9\r");
        EXPECT_EQ(text(rig.peer->Read(c.numeric ? 2 : 9, 2s)), c.numeric ? "4\r" : "\r\nERROR\r\n");
        rig.peer->Send(c.diagpt);
        if (!c.answerDiagpt) {
            ASSERT_TRUE(rig.Settled('\n')); // a line feed alone is no line
            EXPECT_TRUE(rig.peer->NothingWaiting());
            continue;
        }
        EXPECT_EQ(text(rig.peer->Read(ok.size(), 2s)), ok);
        EXPECT_TRUE(rig.Link());
    }
}

TEST(ModemSim, SendsAMemoryDumpAndResendsRefusedBlocks)
{
    // Three words in blocks of two: w0 w1 c0, then w2 c1, as the host expects them.
    Options opt;
    opt.plan = PlanOf({1, 1});
    opt.dumpAfterBlock = 0;
    opt.dumpImage = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    opt.dumpBlockWords = 2;
    opt.dumpCorruptBlock = 1;
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes{9});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xAA});
    EXPECT_EQ(rig.peer->Read(6, 2s), (Bytes{3, 0, 0, 0, 2, 0}));
    const std::uint16_t c0 = 0x2211 ^ 0x4433;
    EXPECT_EQ(rig.peer->Read(6, 2s), (Bytes{0x11, 0x22, 0x33, 0x44, c0 & 0xFF, c0 >> 8}));
    // A refused block comes again, unchanged.
    rig.peer->Send(Bytes{0xB5});
    EXPECT_EQ(rig.peer->Read(6, 2s), (Bytes{0x11, 0x22, 0x33, 0x44, c0 & 0xFF, c0 >> 8}));
    rig.peer->Send(Bytes{0xA5});
    // The last block is corrupted once: its check word is wrong, then right after the refusal.
    Bytes bad = rig.peer->Read(4, 2s);
    ASSERT_EQ(bad.size(), 4u);
    EXPECT_EQ(Bytes(bad.begin(), bad.begin() + 2), (Bytes{0x55, 0x66}));
    EXPECT_NE(Bytes(bad.begin() + 2, bad.end()), (Bytes{0x55, 0x66}));
    rig.peer->Send(Bytes{0xB5});
    EXPECT_EQ(rig.peer->Read(4, 2s), (Bytes{0x55, 0x66, 0x55, 0x66}));
    rig.peer->Send(Bytes{0xA5});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA5});
    auto c = rig.sim.GetCounters();
    EXPECT_TRUE(c.dumpCompleted);
    EXPECT_EQ(c.dumpRetries, 2u);
    EXPECT_EQ(rig.sim.DumpData(), opt.dumpImage);
    // The stream goes on after the dump.
    rig.peer->Send(Bytes{8});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    EXPECT_TRUE(rig.sim.WaitDone(kLong));
}

TEST(ModemSim, DumpWithoutWordsOrWithAQuietHost)
{
    {
        // No data words: one block of just the check word 0.
        Options opt;
        opt.plan = PlanOf({1});
        opt.dumpAfterBlock = 0;
        opt.dumpWords = 0;
        Rig rig(opt);
        ASSERT_TRUE(rig.Link());
        rig.peer->Send(Bytes{9});
        EXPECT_EQ(rig.peer->Read(9, 2s), (Bytes{0xAA, 0, 0, 0, 0, 0, 2, 0, 0}));
    }
    {
        // A host that answers nothing ends the dump; the module lives on.
        Options opt;
        opt.plan = PlanOf({1, 1});
        opt.dumpAfterBlock = 0;
        opt.dumpWords = 4;
        opt.dumpBlockWords = 4;
        opt.dumpAnswerTimeoutMs = 50;
        Rig rig(opt);
        ASSERT_TRUE(rig.Link());
        rig.peer->Send(Bytes{9});
        EXPECT_EQ(rig.peer->Read(1 + 6 + 10, 2s).size(), 17u);
        // The module's own time-out is what is tested; nothing it shows tells it has given up, so the
        // host stays quiet far longer than that, and nothing is sent again meanwhile.
        EXPECT_TRUE(rig.peer->Read(1, 1s).empty());
        EXPECT_FALSE(rig.sim.GetCounters().dumpCompleted);
        rig.peer->Send(Bytes{8});
        EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    }
}

TEST(ModemSim, RestartsAndIsLinkedAgain)
{
    Options opt;
    opt.bootType = 15;
    opt.plan = PlanOf({2, 2});
    opt.restartAfterBlock = 0;
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes{1, 1});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA1});
    // The restarted module wants a boot character before the rest of the stream.
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes{2, 2});
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    EXPECT_TRUE(rig.sim.WaitDone(kLong));
    EXPECT_EQ(rig.sim.GetCounters().restarts, 1u);
}

TEST(ModemSim, ModuleLogAndCustomAnswers)
{
    Options opt;
    opt.bootType = 21;
    opt.plan = PlanOf({1, 1});
    opt.moduleLog = "boot ok\n";
    opt.customAnswers[1] = {0xAC, 55};
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes{1});
    Bytes answer = rig.peer->Read(9, 2s);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "boot ok\n\xA0");
    rig.peer->Send(Bytes{2});
    EXPECT_EQ(rig.peer->Read(2, 2s), (Bytes{0xAC, 55}));
}

TEST(ModemSim, ChangesSpeedWhereTheDialogueSays)
{
    struct Case {
        const char* name;
        int bootType;
        Bytes first;                       // payload of block 0
        std::optional<std::size_t> wordAt; // speed word in the payloads
        unsigned lineBaud;                 // what the peer sets its side to (0: leaves it)
        unsigned expected;
        std::size_t mismatches;
    } cases[] = {
        {"speed byte", 20, {1, 0, 0, 3}, {}, 921600, 921600, 0},
        {"speed byte other", 18, {1, 0, 0, 9}, {}, 115200, 115200, 0},
        {"speed word", 0, {0, 4, 0, 0}, 1, 921600, 921600, 0},
        {"speed word, line left", 0, {0, 2, 0, 0}, 1, 0, 230400, 1},
        {"no speed word: the line's rate", 0, {0, 0, 0, 0}, {}, 460800, 460800, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options opt;
        opt.bootType = c.bootType;
        opt.startInBootMode = true;
        opt.plan = PlanOf({4, 1});
        opt.plan->speedBlock = 0;
        opt.plan->speedWordAt = c.wordAt;
        Rig rig(opt);
        ASSERT_TRUE(rig.Link());
        rig.peer->Send(c.first);
        ASSERT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
        EXPECT_EQ(rig.sim.GetCounters().baud, 115200u);
        if (c.lineBaud != 0) {
            ASSERT_EQ(platform::serialdetail::SetSpeed2(rig.peer->Fd(), c.lineBaud), 0);
        }
        rig.peer->Send(Bytes{7});
        ASSERT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
        auto counters = rig.sim.GetCounters();
        EXPECT_EQ(counters.baud, c.expected);
        EXPECT_EQ(counters.speedMismatches, c.mismatches);
    }
}

TEST(ModemSim, PacesReadingToTheLineRate)
{
    // 9600 bit/s carry 960 bytes a second: 1200 bytes cannot be taken in much under 1.25 s.
    Options opt;
    opt.baud = 9600;
    opt.plan = PlanOf({1200});
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    auto start = Clock::now();
    rig.peer->Send(Pattern(1200, 3));
    EXPECT_EQ(rig.peer->Read(1, 10s), Bytes{0xA0});
    EXPECT_GE(Clock::now() - start, 1000ms);
    EXPECT_EQ(rig.sim.Received(), Pattern(1200, 3));
}

namespace {

// A stream of the given version and blocks; fields the senders read are set, the checksum is not needed.
Bytes MakeStream(std::uint16_t version, int bootType, std::uint32_t speedOffset, std::uint32_t ackBoot,
                 const std::vector<Bytes>& payloads)
{
    const std::uint16_t headerLen = 262;
    Bytes s(headerLen, 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        s[at] = static_cast<std::uint8_t>(v);
        s[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(0, headerLen);
    put16(68, version);
    put16(70, speedOffset);
    put16(72, speedOffset >> 16);
    put16(76, static_cast<std::uint32_t>(bootType));
    put16(190, ackBoot);
    put16(192, ackBoot >> 16);
    for (const auto& p : payloads) {
        s.push_back(static_cast<std::uint8_t>(p.size() - 1));
        s.push_back(static_cast<std::uint8_t>((p.size() - 1) >> 8));
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

} // namespace

TEST(ModemSimPlan, FollowsTheStreamsBlocksAnswersAndSpeedWord)
{
    // Version 5: AckBootOffset inside the third block, speed word in the second block's payload.
    Bytes b0 = Pattern(10, 1), b1 = Pattern(20, 2), b2 = Pattern(30, 3), b3 = Pattern(5, 4);
    const std::uint32_t headerLen = 262;
    const std::uint32_t block2Start = headerLen + (2 + 10) + (2 + 20);
    const std::uint32_t speedOffset = (2 + 10) + 2 + 6; // 6 bytes into block 1's payload
    Bytes stream = MakeStream(5, 0, speedOffset, block2Start + 5, {b0, b1, b2, b3});

    auto plan = modemsim::PlanForStream(stream, 0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->blocks, (std::vector<std::size_t>{10, 20, 30, 5}));
    EXPECT_EQ(plan->unansweredBlocks, 2u);
    ASSERT_TRUE(plan->speedWordAt);
    EXPECT_EQ(*plan->speedWordAt, 10u + 6u);
    ASSERT_TRUE(plan->speedBlock);
    EXPECT_EQ(*plan->speedBlock, 1u); // the first block that ends past the word

    Bytes expected = Concat({b0, b1, b2, b3});
    expected[16] = 4; // "921600"
    expected[17] = 0;
    EXPECT_EQ(modemsim::ExpectedReceived(stream, 0, "921600"), expected);

    // Boot type 11 without the legacy mark changes no speed; a version the synchronized sender refuses
    // gives no plan at all.
    Bytes sync = MakeStream(6, 11, speedOffset, 0, {b0, b1});
    auto syncPlan = modemsim::PlanForStream(sync, 11);
    ASSERT_TRUE(syncPlan);
    EXPECT_FALSE(syncPlan->speedBlock);
    EXPECT_FALSE(modemsim::PlanForStream(MakeStream(5, 11, 0, 0, {b0}), 11));
}

TEST(ModemSimPlan, DrivesTheModuleThroughAStream)
{
    // The module, given the plan, answers only the blocks after AckBootOffset and then changes speed.
    Bytes b0 = Pattern(10, 1), b1 = Pattern(20, 2), b2 = Pattern(30, 3);
    const std::uint32_t speedOffset = 2 + 4;                              // in block 0
    Bytes stream = MakeStream(5, 0, speedOffset, 262 + 12, {b0, b1, b2}); // block 0 ends at 274
    Options opt;
    opt.plan = modemsim::PlanForStream(stream, 0);
    ASSERT_TRUE(opt.plan);
    Bytes expected = modemsim::ExpectedReceived(stream, 0, "460800");
    Rig rig(opt);
    ASSERT_TRUE(rig.Link());
    rig.peer->Send(Bytes(expected.begin(), expected.begin() + 10));
    ASSERT_TRUE(rig.Taken()); // streamed without an answer
    rig.peer->Send(Bytes(expected.begin() + 10, expected.begin() + 30));
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    rig.peer->Send(Bytes(expected.begin() + 30, expected.end()));
    EXPECT_EQ(rig.peer->Read(1, 2s), Bytes{0xA0});
    ASSERT_TRUE(rig.sim.WaitDone(kLong));
    EXPECT_TRUE(rig.peer->NothingWaiting());
    EXPECT_EQ(rig.sim.Received(), expected);
    EXPECT_EQ(rig.sim.GetCounters().baud, 460800u);
}

namespace {

using modemsim::Delay;
using modemsim::Line;
using modemsim::LineOptions;
using modemsim::Verdict;

// A transport whose every write reaches the peer as a record of its own, so a test sees how an answer was
// cut into writes without timing the reads.
class RecordTransport final : public modemsim::Transport {
public:
    RecordTransport()
    {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            module_ = fds[0];
            peer_ = fds[1];
        }
    }
    ~RecordTransport() override
    {
        for (int fd : {module_, peer_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int Fd() const override { return module_; }
    unsigned HostBaud() const override { return 0; }
    int Peer() const { return peer_; }

    // Waits up to `within` for count records; then takes whatever else is already there.
    std::vector<Bytes> Records(std::size_t count, std::chrono::milliseconds within) const
    {
        std::vector<Bytes> records;
        auto deadline = Clock::now() + within;
        for (;;) {
            std::uint8_t buffer[256];
            ssize_t n = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                records.emplace_back(buffer, buffer + n);
                continue;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (records.size() >= count || left <= 0)
                return records;
            pollfd p{peer_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    int module_ = -1;
    int peer_ = -1;
};

} // namespace

TEST(ModemSimLine, JudgesEachExchange)
{
    struct Exchange {
        std::size_t index;
        bool answered; // the dialogue expects an answer
        Verdict verdict;
    };
    auto options = [](auto change) {
        LineOptions opt;
        change(opt);
        return opt;
    };
    struct Case {
        const char* name;
        LineOptions opt;
        std::vector<Exchange> exchanges;
        bool silentAfter;
    } cases[] = {
        {"well behaved", {}, {{0, true, Verdict::Answer}, {1, false, Verdict::Answer}}, false},
        {"refused once, then taken",
         options([](LineOptions& o) { o.nackBlocks = {1}; }),
         {{0, true, Verdict::Answer}, {1, true, Verdict::Refuse}, {1, true, Verdict::Answer}},
         false},
        {"refused every time",
         options([](LineOptions& o) {
             o.nackBlocks = {0};
             o.nackAlways = true;
         }),
         {{0, true, Verdict::Refuse}, {0, true, Verdict::Refuse}},
         false},
        {"nothing to refuse where no answer goes out",
         options([](LineOptions& o) { o.nackBlocks = {0}; }),
         {{0, false, Verdict::Answer}},
         false},
        {"a silent module refuses nothing either",
         options([](LineOptions& o) {
             o.silent = true;
             o.nackBlocks = {0};
         }),
         {{0, true, Verdict::Answer}},
         true},
        {"stops after K and stays stopped",
         options([](LineOptions& o) { o.stopAfterBlocks = 2; }),
         {{0, true, Verdict::Answer},
          {1, false, Verdict::Answer},
          {2, true, Verdict::Stop},
          {2, true, Verdict::Stop}},
         true},
        {"stopping comes before refusing",
         options([](LineOptions& o) {
             o.stopAfterBlocks = 0;
             o.nackBlocks = {0};
         }),
         {{0, true, Verdict::Stop}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTransport transport;
        Line line(transport, c.opt);
        for (const auto& e : c.exchanges)
            EXPECT_EQ(line.Judge(e.index, e.answered), e.verdict) << "exchange " << e.index;
        EXPECT_EQ(line.Silent(), c.silentAfter);
    }
}

TEST(ModemSimLine, AnswersAsTheMisbehaviourAllows)
{
    const Bytes answer{'\r', '\n', 'O', 'K'};
    const LineOptions unpaced = [] {
        LineOptions opt;
        opt.pace = false;
        return opt;
    }();
    auto options = [&](auto change) {
        LineOptions opt = unpaced;
        change(opt);
        return opt;
    };
    struct Case {
        const char* name;
        LineOptions opt;
        Delay delay;
        bool stopFirst; // the exchange before met stopAfterBlocks
        bool sent;
        std::vector<Bytes> records;
    } cases[] = {
        {"whole, in one write", unpaced, Delay::Apply, false, true, {answer}},
        {"split into single bytes",
         options([](LineOptions& o) {
             o.splitAnswers = true;
             o.splitGapMs = 0;
         }),
         Delay::Apply,
         false,
         true,
         {{'\r'}, {'\n'}, {'O'}, {'K'}}},
        {"silent", options([](LineOptions& o) { o.silent = true; }), Delay::Apply, false, false, {}},
        {"stopped after its last exchange",
         options([](LineOptions& o) { o.stopAfterBlocks = 0; }),
         Delay::Apply,
         true,
         false,
         {}},
        // The hour-long delay is cut short by stopping the line: an answer that waits it out is lost.
        {"late", options([](LineOptions& o) { o.answerDelayMs = 3600000; }), Delay::Apply, false, false, {}},
        {"late, but not inside a transfer",
         options([](LineOptions& o) { o.answerDelayMs = 3600000; }),
         Delay::Skip,
         false,
         true,
         {answer}},
        {"late and split",
         options([](LineOptions& o) {
             o.answerDelayMs = 3600000;
             o.splitAnswers = true;
             o.splitGapMs = 0;
         }),
         Delay::Skip,
         false,
         true,
         {{'\r'}, {'\n'}, {'O'}, {'K'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTransport transport;
        ASSERT_GE(transport.Peer(), 0);
        Line line(transport, c.opt);
        ASSERT_TRUE(line.Open());
        if (c.stopFirst) {
            ASSERT_EQ(line.Judge(0, true), Verdict::Stop);
        }
        bool sent = false;
        std::thread module([&] { sent = line.Answer(answer, c.delay); });
        auto records = transport.Records(c.records.size(), kLong);
        line.RequestStop();
        module.join();
        // Whatever the answer wrote is there once it has returned.
        auto late = transport.Records(0, 0ms);
        records.insert(records.end(), late.begin(), late.end());
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(records, c.records);
    }
}

namespace {

// A second personality, as small as one gets: it echoes what comes and marks each pause with '.'.
class Echo final : public modemsim::Personality {
public:
    explicit Echo(Line& line) : line_(line) {}
    void Begin() override { pending_ = false; }
    void Take(std::span<const std::uint8_t> bytes) override
    {
        pending_ = true;
        line_.Answer(Bytes(bytes.begin(), bytes.end()));
    }
    std::optional<std::chrono::milliseconds> QuietLimit() const override
    {
        return pending_ ? std::optional(20ms) : std::nullopt;
    }
    void Quiet() override
    {
        pending_ = false;
        line_.Answer({'.'});
        ++marks_;
    }
    // Pauses marked (or, on a silent line, tried to): everything it would say has been said by then.
    int Marks() const { return marks_; }

private:
    Line& line_;
    bool pending_ = false;
    std::atomic<int> marks_{0};
};

} // namespace

TEST(ModemSimServer, ServesAnyPersonalityThroughTheSameLine)
{
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        LineOptions opt;
        opt.silent = silent;
        modemsim::Server server(opt);
        Echo echo(server.GetLine());
        std::string path = server.Start(echo);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(server.PtyPath(), path);
        Peer peer(path);
        ASSERT_TRUE(peer.IsOpen());
        peer.Send("abc");
        ASSERT_TRUE(testsupport::Eventually([&] { return server.GetLine().BytesReceived() == 3; }));
        EXPECT_EQ(server.GetLine().Traffic(), (Bytes{'a', 'b', 'c'}));
        if (silent) {
            // The line's misbehaviour holds for every personality.
            ASSERT_TRUE(testsupport::Eventually([&] { return echo.Marks() == 1; }));
            EXPECT_TRUE(peer.NothingWaiting());
        } else {
            // The echo, then the mark once the line has been quiet.
            EXPECT_EQ(peer.Read(4, kLong), (Bytes{'a', 'b', 'c', '.'}));
        }
        server.Stop();
    }
}
