// The memory dump: received block by block from a scripted module, checked and saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "support/flashjob.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using testsupport::PortConfig;
using testsupport::ScriptedDevice;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string Text(const Bytes& b)
{
    return {b.begin(), b.end()};
}

Bytes Words(std::initializer_list<std::uint16_t> words)
{
    Bytes out;
    for (std::uint16_t w : words) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

Bytes Header(std::uint32_t words, std::uint16_t blockWords)
{
    return {static_cast<std::uint8_t>(words),       static_cast<std::uint8_t>(words >> 8),
            static_cast<std::uint8_t>(words >> 16), static_cast<std::uint8_t>(words >> 24),
            static_cast<std::uint8_t>(blockWords),  static_cast<std::uint8_t>(blockWords >> 8)};
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One step of the module's side: bytes to send, an answer byte to expect from the host, or a silence that
// lasts until the host's wait for the next block has run out.
struct Step {
    enum Kind { Send, Expect, TimeOut } kind;
    Bytes bytes;
};
Step Send(Bytes b)
{
    return {Step::Send, std::move(b)};
}
Step Expect(std::uint8_t b)
{
    return {Step::Expect, {b}};
}
Step TimeOut()
{
    return {Step::TimeOut, {}};
}

// Scripts the module up to the first silence that the host must sit out before the module goes on without
// being asked; returns the steps after that silence.
std::vector<Step> Script(ScriptedDevice& module, const std::vector<Step>& steps)
{
    // All at once: a host already waiting must not answer bytes scripted here before the step that
    // expects its answer is there too.
    std::lock_guard<std::recursive_mutex> guard(module.Lock());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.kind == Step::Send)
            module.Answer(Text(step.bytes));
        else if (step.kind == Step::Expect)
            module.Expect(Text(step.bytes));
        else if (i + 1 < steps.size() && steps[i + 1].kind == Step::Send)
            return {steps.begin() + static_cast<long>(i) + 1, steps.end()};
        // A silence the host answers (with a refusal) needs nothing: its wait runs out in virtual time.
    }
    return {};
}

// Runs ReceiveData; when the module falls silent and then goes on unasked, time stands still until the host
// waits, moves past the host's wait for the block, and the module goes on once the host waits again.
bool Receive(const std::string& file, FlashProgrammerStruct& job, platform::ManualClock& clock,
             ScriptedDevice& module, const std::vector<Step>& steps)
{
    const std::vector<Step> rest = Script(module, steps);
    if (rest.empty())
        return ReceiveData(file, &job);
    clock.SetAutoAdvance(false);
    bool failed = true;
    std::thread host([&] { failed = ReceiveData(file, &job); });
    // The host sleeps in its wait for the block only once it has read all the module sent before the
    // silence: a sleep seen earlier may still be the one for those bytes, which the clock must not skip.
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return module.ScriptDone() && job.Channel->RxAvailable() == 0 && clock.Sleepers() > 0; }));
    const int looked = job.PollCounter;
    clock.Advance(121s); // past the wait for the first block
    // The host has looked again, found its wait over, and waits anew.
    EXPECT_TRUE(testsupport::Eventually([&] { return job.PollCounter > looked && clock.Sleepers() > 0; }));
    Script(module, rest);
    clock.SetAutoAdvance(true);
    host.join();
    return failed;
}

class Dump : public ::testing::Test {
protected:
    void SetUp() override
    {
        gbLinked = true;
        Ack_Timeout_fp = kAckTimeoutMinMs;
    }
    void TearDown() override { gbLinked = false; }
    // told: the module's device tells of every arrival, as a serial port does, and the waits sleep on it.
    std::unique_ptr<CChannel> Open(bool told = false)
    {
        auto channel = testsupport::ScriptedChannel(PortConfig("COM3", 0), clock_, &module_);
        EXPECT_TRUE(channel->IsOpen());
        module_->Buffer().SignalsRxAndLoss = told;
        return channel;
    }
    testsupport::TempDir dir_;
    platform::ManualClock clock_;
    ScriptedDevice* module_ = nullptr;
};

TEST_F(Dump, BlocksAreCheckedAnsweredAndSaved)
{
    const std::uint16_t w0 = 0x1234, w1 = 0xBEEF, w2 = 0x0F0F;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Bytes file;
        Bytes answers;
    };
    const Case cases[] = {
        {"two blocks, the last one short",
         {Send(Header(3, 2)), Send(Words({w0, w1, w0 ^ w1})), Expect(0xA5), Send(Words({w2, w2})),
          Expect(0xA5), Send({0xA5})},
         Words({w0, w1, w2}),
         {0xA5, 0xA5}},
        {"a bad check word is refused and the block comes again",
         {Send(Header(3, 2)), Send(Words({w0, w1, 0})), Expect(0xB5), Send(Words({w0, w1, w0 ^ w1})),
          Expect(0xA5), Send(Words({w2, w2})), Expect(0xA5), Send({0xA5})},
         Words({w0, w1, w2}),
         {0xB5, 0xA5, 0xA5}},
        {"a refused last block comes again",
         {Send(Header(4, 2)), Send(Words({w0, w1, w0 ^ w1})), Expect(0xA5), Send(Words({w2, w0, 7})),
          Expect(0xB5), Send(Words({w2, w0, w2 ^ w0})), Expect(0xA5), Send({0xA5})},
         Words({w0, w1, w2, w0}),
         {0xA5, 0xB5, 0xA5}},
        {"half a block then silence: refused, dropped, sent again",
         {Send(Header(2, 2)), Send(Words({w0})), TimeOut(), Expect(0xB5), Send(Words({w0, w1, w0 ^ w1})),
          Expect(0xA5), Send({0xA5})},
         Words({w0, w1}),
         {0xB5, 0xA5}},
        {"silence before a block: no answer byte",
         {Send(Header(2, 2)), TimeOut(), Send(Words({w0, w1, w0 ^ w1})), Expect(0xA5), Send({0xA5})},
         Words({w0, w1}),
         {0xA5}},
        {"an empty dump", {Send(Header(0, 4)), Send(Words({0})), Expect(0xA5), Send({0xA5})}, {}, {0xA5}},
    };
    for (const Case& c : cases) {
        for (const bool told : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(told ? "told of arrivals" : "looking");
            auto channel = Open(told);
            auto job = testsupport::MakeJob(channel.get(), &clock_, 0, {});
            std::vector<int> progress;
            job->ProgressCallback = [&](int, int percentage, int) { progress.push_back(percentage); };
            const std::string file = (dir_.path() / "dump.bin").string();
            std::filesystem::remove(file);

            EXPECT_FALSE(Receive(file, *job, clock_, *module_, c.steps));
            EXPECT_TRUE(module_->ScriptDone()) << module_->Mismatch();
            EXPECT_EQ(module_->Received(), Text(c.answers));
            EXPECT_EQ(testsupport::ReadFile(file), Text(c.file));
            EXPECT_EQ(job->Status, PS_READING);
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 100);
        }
    }
}

TEST_F(Dump, BrokenHeadersAndSilenceFailCleanly)
{
    struct Case {
        const char* name;
        Bytes sent;
        std::string programSpeed;
        bool skipTime; // the module falls silent: let the waits run out
    };
    const Case cases[] = {
        {"block size 0", Header(3, 0), "115200", false},
        {"word count beyond any memory", Header(0xFFFFFFFFu, 512), "115200", false},
        {"speed 0", Header(3, 2), "0", false},
        {"speed that is no number", Header(3, 2), "fast", false},
        {"no header", {}, "115200", true},
        {"header, then nothing: 21 misses", Header(3, 2), "115200", true},
        {"no final acknowledgement", Concat(Header(1, 1), Words({0x5A5A, 0x5A5A})), "115200", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = Open();
        auto job = testsupport::MakeJob(channel.get(), &clock_, 0, {});
        job->ProgramSpeed = c.programSpeed;
        const std::string file = (dir_.path() / "never.bin").string();
        module_->Deliver(Text(c.sent));
        const auto start = clock_.Now();

        EXPECT_TRUE(ReceiveData(file, job.get()));
        EXPECT_FALSE(std::filesystem::exists(file));
        // A broken header is refused at once; silence is sat out, in virtual time.
        EXPECT_EQ(clock_.Now() - start > 0s, c.skipTime);
    }
}

TEST_F(Dump, EmptySpeedFallsBackTo115200)
{
    auto channel = Open();
    auto job = testsupport::MakeJob(channel.get(), &clock_, 0, {});
    job->ProgramSpeed.clear();
    const std::string file = (dir_.path() / "d.bin").string();
    EXPECT_FALSE(Receive(file, *job, clock_, *module_,
                         {Send(Header(1, 1)), Send(Words({9, 9})), Expect(0xA5), Send({0xA5})}));
    EXPECT_EQ(job->ProgramSpeed, "115200");
    EXPECT_EQ(testsupport::ReadFile(file), std::string("\x09\x00", 2));
}

TEST_F(Dump, FileNameKeepsTheGivenPathOrGoesToTheWorkingFolder)
{
    FlashProgrammerStruct job;
    job.PortName = "COM7";
    EXPECT_EQ(ChooseDumpFileName(&job), "COM7_Read.bin");
    job.PortName = "/dev/ttyUSB0";
    EXPECT_EQ(ChooseDumpFileName(&job), "ttyUSB0_Read.bin");
    job.DumpFileName = (dir_.path() / "a:b" / "dump.bin").string();
    EXPECT_EQ(ChooseDumpFileName(&job), job.DumpFileName);
}

TEST_F(Dump, BufferToFileReportsWhatItWrote)
{
    const Bytes data = {1, 2, 3, 4, 5};
    const std::string good = (dir_.path() / "b.bin").string();
    EXPECT_EQ(BufferToFile(data.data(), data.size(), good, nullptr), data.size());
    EXPECT_EQ(testsupport::ReadFile(good), std::string("\1\2\3\4\5"));
    // A folder below a regular file cannot exist, for root either.
    testsupport::WriteFile(dir_.path() / "plain", "x");
    EXPECT_EQ(BufferToFile(data.data(), data.size(), (dir_.path() / "plain" / "c.bin").string(), nullptr),
              0u);
}

// The sender answers a dump request in the middle of the stream, then goes on with the next block.
TEST_F(Dump, SenderSavesADumpAndGoesOn)
{
    for (const bool dumpFails : {false, true}) {
        SCOPED_TRACE(dumpFails ? "dump fails" : "dump saved");
        auto channel = Open();
        // Version 4, boot type 0, two blocks of 3 payload bytes.
        Bytes stream(190, 0);
        stream[0] = 190;
        stream[68] = 4;
        for (int b = 0; b < 2; ++b) {
            const Bytes block = {2, 0, static_cast<std::uint8_t>(b), 0x11, 0x22};
            stream.insert(stream.end(), block.begin(), block.end());
        }
        auto job = testsupport::MakeJob(channel.get(), &clock_, 0, stream);
        job->DumpFileName = (dir_.path() / "sent.bin").string();
        const Bytes dump = Concat(Concat({0xAA}, Header(1, 1)),
                                  Words({0x4321, dumpFails ? std::uint16_t{0} : std::uint16_t{0x4321}}));
        module_->ExpectAny(3).Answer(Text(dump));
        if (dumpFails) {
            // The refused block is never sent again: the retries run out.
            module_->Expect("\xB5").Silence();
        } else {
            // The block's acknowledgement, the dump's final one, then the next block.
            module_->Expect("\xA5").Answer("\xA5").ExpectAny(3).Answer("\xA5");
        }

        const int rc = FlashSendStream(job.get(), job->Stream.data());
        if (dumpFails) {
            EXPECT_EQ(rc, FPL_ERR_DUMP);
            EXPECT_EQ(job->GetErrorText(), " - Error (0x000000C0 - 0x000000C2), ReceiveData to Read.bin");
            EXPECT_EQ(module_->Received().substr(0, 4), std::string("\x00\x11\x22\xB5", 4));
        } else {
            EXPECT_EQ(rc, 0) << job->GetErrorText();
            EXPECT_TRUE(module_->ScriptDone()) << module_->Mismatch();
            EXPECT_EQ(module_->Received(), std::string("\x00\x11\x22\xA5\x01\x11\x22", 7));
            EXPECT_EQ(testsupport::ReadFile(job->DumpFileName), std::string("\x21\x43"));
        }
    }
}

} // namespace
