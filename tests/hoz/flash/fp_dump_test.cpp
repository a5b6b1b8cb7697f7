// The memory dump: received block by block from a module on a pseudo-terminal, checked and saved.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fp_module_peer.h"
#include "platform/folders.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using fptest::HybridClock;
using fptest::PtyPort;
using Bytes = std::vector<std::uint8_t>;

namespace {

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

// One step of the module's side: bytes to send, an answer byte to expect from the host, or a pause long
// enough for the host's block time-out (moved on in virtual time once the host has read what came).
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

class DumpModule {
public:
    DumpModule(const PtyPort& port, CChannel& channel, HybridClock& clock, std::vector<Step> steps)
        : thread_([this, &port, &channel, &clock, steps = std::move(steps)] {
              for (const Step& step : steps) {
                  if (step.kind == Step::Send) {
                      port.Write(step.bytes);
                  } else if (step.kind == Step::Expect) {
                      const Bytes got = port.Read(1, stop_, 5000);
                      answers_.insert(answers_.end(), got.begin(), got.end());
                      if (got != step.bytes)
                          return;
                  } else {
                      // Let the host take in what was sent, then let its wait run out.
                      for (int i = 0; i < 100 && channel.RxAvailable() > 0; ++i)
                          std::this_thread::sleep_for(2ms);
                      // In small steps, so that a host still busy with earlier bytes is not overtaken.
                      for (int i = 0; i < 130; ++i) {
                          clock.Skip(1s);
                          std::this_thread::sleep_for(3ms);
                      }
                  }
              }
              const Bytes rest = port.Read(1, stop_, 100);
              answers_.insert(answers_.end(), rest.begin(), rest.end());
          })
    {
    }
    ~DumpModule() { Join(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    const Bytes& Answers() const { return answers_; }

private:
    std::atomic<bool> stop_{false};
    Bytes answers_;
    std::thread thread_;
};

class Dump : public ::testing::Test {
protected:
    void SetUp() override
    {
        gbLinked = true;
        Ack_Timeout_fp = kAckTimeoutMinMs;
    }
    void TearDown() override { gbLinked = false; }
    testsupport::TempDir dir_;
    HybridClock clock_;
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
    int com = 230;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        auto job = fptest::MakeJob(&channel, &clock_, 0, {});
        std::vector<int> progress;
        job->ProgressCallback = [&](int, int percentage, int) { progress.push_back(percentage); };
        const std::string file = (dir_.path() / "dump.bin").string();
        std::filesystem::remove(file);
        DumpModule module(port, channel, clock_, c.steps);

        EXPECT_FALSE(ReceiveData(file, job.get()));
        module.Join();
        EXPECT_EQ(module.Answers(), c.answers);
        EXPECT_EQ(testsupport::ReadFile(file), std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(job->Status, PS_READING);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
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
    int com = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        auto job = fptest::MakeJob(&channel, &clock_, 0, {});
        job->ProgramSpeed = c.programSpeed;
        const std::string file = (dir_.path() / "never.bin").string();
        port.Write(c.sent);
        std::atomic<bool> done{false};
        std::thread skipper([&] {
            while (!done) {
                if (c.skipTime && channel.RxAvailable() == 0)
                    clock_.Skip(10s);
                std::this_thread::sleep_for(2ms);
            }
        });

        EXPECT_TRUE(ReceiveData(file, job.get()));
        done = true;
        skipper.join();
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(Dump, EmptySpeedFallsBackTo115200)
{
    PtyPort port(250);
    CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
    auto job = fptest::MakeJob(&channel, &clock_, 0, {});
    job->ProgramSpeed.clear();
    const std::string file = (dir_.path() / "d.bin").string();
    DumpModule module(port, channel, clock_,
                      {Send(Header(1, 1)), Send(Words({9, 9})), Expect(0xA5), Send({0xA5})});
    EXPECT_FALSE(ReceiveData(file, job.get()));
    EXPECT_EQ(job->ProgramSpeed, "115200");
    EXPECT_EQ(testsupport::ReadFile(file), std::string("\x09\x00", 2));
}

TEST_F(Dump, FileNameKeepsTheGivenPathOrGoesToTheDataFolder)
{
    FlashProgrammerStruct job;
    job.PortName = "COM7";
    EXPECT_EQ(ChooseDumpFileName(&job), (platform::DataHome() / "yub" / "COM7_Read.bin").string());
    EXPECT_TRUE(std::filesystem::is_directory(platform::DataHome() / "yub"));
    job.PortName = "/dev/ttyUSB0";
    EXPECT_EQ(ChooseDumpFileName(&job), (platform::DataHome() / "yub" / "ttyUSB0_Read.bin").string());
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
        PtyPort port(dumpFails ? 252 : 251);
        CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        // Version 4, boot type 0, two blocks of 3 payload bytes.
        Bytes stream(190, 0);
        stream[0] = 190;
        stream[68] = 4;
        for (int b = 0; b < 2; ++b) {
            const Bytes block = {2, 0, static_cast<std::uint8_t>(b), 0x11, 0x22};
            stream.insert(stream.end(), block.begin(), block.end());
        }
        auto job = fptest::MakeJob(&channel, &clock_, 0, stream);
        job->DumpFileName = (dir_.path() / "sent.bin").string();
        std::atomic<bool> stop{false};
        Bytes got;
        std::thread module([&] {
            got = port.Read(3, stop);
            port.Write({0xAA});
            port.Write(Header(1, 1));
            port.Write(Words({0x4321, dumpFails ? std::uint16_t{0} : std::uint16_t{0x4321}}));
            if (dumpFails) {
                // The refused block is never sent again: the retries run out.
                const Bytes answer = port.Read(1, stop);
                while (!stop) {
                    clock_.Skip(5s);
                    std::this_thread::sleep_for(2ms);
                }
                return;
            }
            const Bytes answer = port.Read(1, stop);
            port.Write({0xA5}); // final acknowledgement of the dump
            const Bytes second = port.Read(3, stop);
            got.insert(got.end(), second.begin(), second.end());
            port.Write({0xA5});
        });

        const int rc = FlashSendStream(job.get(), job->Stream.data());
        stop = true;
        module.join();
        if (dumpFails) {
            EXPECT_EQ(rc, FPL_ERR_DUMP);
            EXPECT_EQ(job->GetErrorText(), " - Error (0x000000C0 - 0x000000C2), ReceiveData to Read.bin");
        } else {
            EXPECT_EQ(rc, 0) << job->GetErrorText();
            EXPECT_EQ(got, (Bytes{0, 0x11, 0x22, 1, 0x11, 0x22}));
            EXPECT_EQ(testsupport::ReadFile(job->DumpFileName), std::string("\x21\x43"));
        }
    }
}

} // namespace
