/*
 * Runs the fastboot client against an in-memory device and checks stream uploads, queued commands,
 * waiting, cancelling and recovery from failures. StreamFile builds an image and remembers its
 * payloads, Upload() writes it to a temporary directory and passes it to RunFastbootUpload(), and
 * the fake device records what arrived. Tests that need the exact failure drive fastboot_engine
 * directly, in the order initialize, StartStream, uploadStream, and then read ResultCode(). The
 * engine and the tests share a manual clock, a stop flag and a diagnostics stream, so long waits
 * pass in virtual time. The last part replaces the program's operator new to make chosen
 * allocations fail.
 */
#include "hoz/fastboot/fbclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hoz/fastboot/fastboot_fake.h"
#include "support/tempdir.h"

using namespace hoz;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kHeaderLen = 80;

// A stream file: a header whose first word is its length, then blocks of u16 L and L + 1 bytes.
struct StreamFile {
    std::string bytes;
    std::vector<std::string> payloads;

    StreamFile()
    {
        bytes.assign(kHeaderLen, '\x11');
        // Stored low byte first: 80 becomes 0x50 0x00.
        bytes[0] = static_cast<char>(kHeaderLen & 0xFF);
        bytes[1] = static_cast<char>(kHeaderLen >> 8);
    }
    // L is one less than the payload size, so a block carries 1 to 65536 bytes. The parameter is
    // 32 bits wide so that L + 1 does not wrap at 65535; a larger L would not fit the two length
    // bytes written here.
    StreamFile& Block(std::uint32_t L)
    {
        std::string payload(L + 1, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // The block's index goes into the pattern so that neighbouring blocks differ: block 0
            // starts with 1, block 1 with 32. Blocks that are swapped or repeated then show up
            // when the payloads are compared.
            payload[i] = static_cast<char>((i * 7 + payloads.size() * 31 + 1) & 0xFF);
        }
        bytes += static_cast<char>(L & 0xFF);
        bytes += static_cast<char>(L >> 8);
        bytes += payload;
        payloads.push_back(payload);
        return *this;
    }
    // Blocks filling the file to exactly `size` bytes.
    static StreamFile OfSize(std::size_t size)
    {
        StreamFile f;
        while (f.bytes.size() < size) {
            const std::size_t left = size - f.bytes.size();
            // A block takes L + 3 bytes of the file, so the largest takes 65538. For a size of
            // 1000000, the header and 15 of those leave 16850 bytes, and the last block gets L =
            // 16847. A remainder of 1 or 2 bytes cannot hold a block, so `size` must not lead to
            // one.
            f.Block(static_cast<std::uint32_t>(std::min<std::size_t>(left, 65538) - 3));
        }
        return f;
    }
};

// Keeps the progress messages in the order they were sent, so that tests can check their number,
// ids and percentages.
class RecordingWindow final : public FastbootUploadWindow {
public:
    struct Message {
        unsigned id;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    long SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        messages.push_back({message, wParam, lParam});
        return 1;
    }
    std::vector<Message> messages;
};

class FbClientTest : public ::testing::Test {
protected:
    // Takes the fixture's current `usb`, so a test that swaps in a new device has to do that
    // before calling this. The clock, the stop flag and the stream are passed by address and stay
    // owned by the fixture.
    FastbootEngineOptions Options()
    {
        FastbootEngineOptions o;
        o.Usb = usb;
        o.Clock = &clock;
        o.Break = &stop;
        o.Diagnostics = &diag;
        return o;
    }
    // The path is the same on each call within a test, so a test works with one image at a time.
    std::string Write(const StreamFile& f)
    {
        const std::filesystem::path path = dir / "image.fls";
        testsupport::WriteFile(path, f.bytes);
        return path.string();
    }
    // Goes through the job interface, which reports 1 for success and 0 for failure; a test that
    // needs the reason uses the engine itself. Passing another callback lets a test act between
    // blocks.
    int Upload(const StreamFile& f, FastbootProgressCallback callback = SendProgressMessage)
    {
        FastbootUploadJob job;
        job.StreamFilePath = Write(f);
        job.Window = &window;
        job.Options = Options();
        return RunFastbootUpload(job, callback);
    }
    std::chrono::milliseconds Elapsed() const
    {
        // Counts from the clock's zero point, so the result is the virtual time of the whole test.
        // A test that has already spent time takes its own starting point instead.
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() -
                                                                     platform::Clock::TimePoint{});
    }

    // Members are built in the order of declaration, and `usb` is constructed from both `device`
    // and `clock`, so those two have to stay above it.
    platform::ManualClock clock;
    std::shared_ptr<fbfake::FastbootFakeDevice> device = std::make_shared<fbfake::FastbootFakeDevice>();
    std::shared_ptr<fbfake::FakeFastbootUsb> usb = std::make_shared<fbfake::FakeFastbootUsb>(device, clock);
    std::atomic<bool> stop{false};
    std::ostringstream diag;
    RecordingWindow window;
    testsupport::TempDir dir{"fbclient"};
};

TEST_F(FbClientTest, UploadDeliversEveryBlockInPacketsAndReportsProgress)
{
    StreamFile f;
    f.Block(20000).Block(0).Block(8191).Block(65535);
    ASSERT_EQ(Upload(f), 1) << diag.str();

    EXPECT_EQ(device->StartBytes(), 1);
    EXPECT_EQ(device->Blocks(), f.payloads);
    // L = 20000 means 20001 bytes, which split into 8192 + 8192 + 3617. Block 2 fills exactly one
    // packet and block 3 exactly eight, so neither may be followed by an empty or short packet.
    EXPECT_EQ(device->BlockPacketSizes(0), (std::vector<std::size_t>{8192, 8192, 3617}));
    EXPECT_EQ(device->BlockPacketSizes(2), (std::vector<std::size_t>{8192}));
    EXPECT_EQ(device->BlockPacketSizes(3), std::vector<std::size_t>(8, 8192));

    ASSERT_EQ(window.messages.size(), f.payloads.size());
    for (const RecordingWindow::Message& m : window.messages) {
        EXPECT_EQ(m.id, kWmUser + 4);
        EXPECT_EQ(m.wParam, 0u);
    }
    for (std::size_t i = 1; i < window.messages.size(); ++i) {
        EXPECT_GE(window.messages[i].lParam, window.messages[i - 1].lParam);
    }
    EXPECT_EQ(window.messages.back().lParam, 99); // whole hundredths of a KiB are cut before dividing
    EXPECT_NE(diag.str().find("OKAY ["), std::string::npos);
    // A 3 ms pause after each acknowledged block, on the injected clock.
    EXPECT_GE(clock.Slept(), 4 * 3ms);
}

TEST_F(FbClientTest, FinalPercentageIsCutToAWholeNumber)
{
    struct Case {
        std::size_t size;
        std::intptr_t last;
    };
    // 1000000 bytes are 976.5625 KiB; cutting that to 976.56 leaves the last message just short of
    // the total, at 99. 1048576 bytes are exactly 1024 KiB, nothing is cut and it reaches 100.
    for (const Case& c : {Case{1000000, 99}, Case{1048576, 100}}) {
        SCOPED_TRACE(c.size);
        // The fake device collects blocks over its whole life, so each case gets a new one;
        // otherwise the payload comparison would also see the blocks of the case before.
        device = std::make_shared<fbfake::FastbootFakeDevice>();
        usb = std::make_shared<fbfake::FakeFastbootUsb>(device, clock);
        window.messages.clear();
        const StreamFile f = StreamFile::OfSize(c.size);
        ASSERT_EQ(f.bytes.size(), c.size);
        ASSERT_EQ(Upload(f), 1) << diag.str();
        ASSERT_FALSE(window.messages.empty());
        EXPECT_EQ(window.messages.back().lParam, c.last);
        EXPECT_EQ(device->Blocks(), f.payloads);
    }
}

TEST_F(FbClientTest, BlockRepliesDecideTheOutcome)
{
    // `reply` is what the module answers to the first block, with nullopt for no answer. The rows
    // 0xA9 and 0xAA sit on either side of the edge between accepted and bad replies, while 0xB5
    // has a result code of its own.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> reply;
        bool ok;
        int code;
    };
    const Case cases[] = {
        {"0x01", 0x01, true, kFbOk},
        {"0xA0", 0xA0, true, kFbOk},
        {"0xA9", 0xA9, true, kFbOk},
        {"0xAA", 0xAA, false, kFbBadBlockReply},
        {"0xB5", 0xB5, false, kFbBlockRefused},
        {"silent", std::nullopt, false, kFbNoBlockReply},
    };
    StreamFile f;
    f.Block(10).Block(10);
    const std::string path = Write(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<fbfake::FastbootFakeDevice>();
        usb = std::make_shared<fbfake::FakeFastbootUsb>(device, clock);
        // Only block 0 is scripted; block 1 gets the fake's normal answer. Two blocks received
        // thus means the upload went on after the reply, and one means it stopped there.
        device->BlockReply(0, c.reply);
        // The clock runs on from case to case, so the silent case has to measure from here and not
        // from zero.
        const auto before = clock.Now();
        fastboot_engine engine(Options());
        ASSERT_TRUE(engine.initialize(path));
        EXPECT_EQ(engine.HeaderLength(), kHeaderLen);
        ASSERT_TRUE(engine.StartStream());
        // With neither window nor callback the upload still has to run to its end; progress
        // reporting is optional.
        EXPECT_EQ(engine.uploadStream(nullptr, nullptr), c.ok);
        EXPECT_EQ(engine.ResultCode(), c.code);
        EXPECT_EQ(device->Blocks().size(), c.ok ? 2u : 1u);
        if (!c.reply) {
            // 360 reads of length x 8 + 516 ms each, in virtual time.
            EXPECT_EQ(usb->Last()->timeouts.load(), 360);
            // The reply is one byte, so a read waits 1 x 8 + 516 = 524 ms, and 360 of them add up
            // to 188640 ms, a little over three minutes.
            EXPECT_GE(clock.Now() - before, 360 * 524ms);
        }
    }
}

TEST_F(FbClientTest, StreamStartIsRetriedOnSilenceAndAWrongAnswerStopsTheUpload)
{
    using Replies = std::deque<std::optional<std::uint8_t>>;
    struct Case {
        const char* name;
        Replies replies;
        int result;
        int starts; // start bytes the module saw
    };
    // Once its scripted replies are used up, the fake accepts the stream start, as the first two
    // rows show. The last row scripts five silences, so a sixth attempt would succeed and fail the
    // expected result of 0. The wrong answer is different from silence: it ends the upload after
    // one start byte.
    const Case cases[] = {
        {"answered at once", {}, 1, 1},
        {"silent twice", {std::nullopt, std::nullopt}, 1, 3},
        {"wrong answer", {0xA1}, 0, 1},
        {"always silent", Replies(5, std::nullopt), 0, 5},
    };
    StreamFile f;
    f.Block(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<fbfake::FastbootFakeDevice>();
        usb = std::make_shared<fbfake::FakeFastbootUsb>(device, clock);
        device->StartReplies(c.replies);
        EXPECT_EQ(Upload(f), c.result);
        EXPECT_EQ(device->StartBytes(), c.starts);
        // No block goes to a module that did not take the stream start.
        EXPECT_EQ(device->Blocks().size(), c.result == 1 ? 1u : 0u);
    }
}

TEST_F(FbClientTest, BlockCutShortByTheEndOfTheFileIsNeverSent)
{
    StreamFile f;
    f.Block(5000).Block(300);
    // The second block claims 301 bytes but the file ends 100 bytes early.
    f.bytes.resize(f.bytes.size() - 100);
    fastboot_engine engine(Options());
    // Opening the file succeeds although its last block is incomplete. The shortage is found when
    // that block is read, by which time the first one has been delivered.
    ASSERT_TRUE(engine.initialize(Write(f)));
    ASSERT_TRUE(engine.StartStream());
    EXPECT_FALSE(engine.uploadStream(nullptr, nullptr));
    EXPECT_EQ(engine.ResultCode(), kFbFileError);
    ASSERT_EQ(device->Blocks().size(), 1u);
    EXPECT_EQ(device->Blocks()[0], f.payloads[0]);
}

TEST_F(FbClientTest, TransportLostMidBlockEndsTheUploadWithoutResending)
{
    StreamFile f;
    f.Block(20000).Block(20000);
    device->BreakAfter(1 + 10000); // the start byte, then part of the first block
    fastboot_engine engine(Options());
    ASSERT_TRUE(engine.initialize(Write(f)));
    ASSERT_TRUE(engine.StartStream());
    // The link's counters are fetched while the engine still holds the transport, because the
    // failure makes it let go. Counting from here leaves out the write of the start byte.
    const std::shared_ptr<fbfake::FakeLinkStats> link = usb->Last();
    const int writesBefore = link->writes;
    EXPECT_FALSE(engine.uploadStream(nullptr, nullptr));
    EXPECT_EQ(engine.ResultCode(), kFbSendFailed);
    EXPECT_FALSE(engine.HoldsTransport());
    // One open in total shows that the engine did not reconnect to try the block again.
    EXPECT_EQ(usb->Opens(), 1);
    EXPECT_EQ(link->writes - writesBefore, 2); // one whole packet, then the one that failed
    EXPECT_NE(diag.str().find("FAILED (data transfer failure ("), std::string::npos) << diag.str();
}

TEST_F(FbClientTest, CancelStopsTheUpload)
{
    StreamFile f;
    f.Block(100).Block(100).Block(100);
    // The callback runs after a block has been acknowledged, so raising the flag in the first call
    // has to keep the second block from being sent.
    const int result = Upload(f, [&](FastbootUploadWindow*, int) {
        stop = true;
        return 0L;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(device->Blocks().size(), 1u);
}

TEST_F(FbClientTest, CancelEndsAWaitForASilentModule)
{
    StreamFile f;
    f.Block(100);
    device->BlockReply(0, std::nullopt);
    // From here on virtual time moves only when the other thread advances it, so the engine really
    // blocks in its wait for the reply.
    clock.SetAutoAdvance(false);
    std::thread canceller([&] {
        // Polls in real time until the engine is asleep on the manual clock; advancing earlier
        // would wake nobody.
        while (clock.Sleepers() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        // The flag must be raised before the clock moves. The other way round, the engine could
        // wake, find no cancel request and go back to sleep with nobody left to advance the clock.
        stop = true;
        clock.Advance(1s);
    });
    fastboot_engine engine(Options());
    ASSERT_TRUE(engine.initialize(Write(f)));
    ASSERT_TRUE(engine.StartStream());
    EXPECT_FALSE(engine.uploadStream(nullptr, nullptr));
    canceller.join();
    EXPECT_EQ(engine.ResultCode(), kFbCancelled);
    // The single advance of 1 s is all the time that passed, so the wait ended at its first
    // wake-up and not after the full run of reads.
    EXPECT_LE(Elapsed(), 1s);
}

TEST_F(FbClientTest, DeviceWaitIsBoundedAndCancellable)
{
    StreamFile f;
    f.Block(10);
    usb->SetPresent(false);
    EXPECT_EQ(Upload(f), 0);
    EXPECT_LE(Elapsed(), std::chrono::milliseconds(kFbDeviceWaitMs));
    // At least 100 looks within the limit show that the device is polled for, while the exact text
    // below shows that the notice is printed once and not once per look.
    EXPECT_GE(usb->Enumerations(), 100);
    EXPECT_EQ(diag.str(), "< waiting for device >\n");

    diag.str("");
    clock.SetAutoAdvance(false);
    // The first half has already used up virtual time, so the second half needs its own starting
    // point.
    const auto before = clock.Now();
    std::thread canceller([&] {
        while (clock.Sleepers() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        stop = true;
        clock.Advance(1s);
    });
    EXPECT_EQ(Upload(f), 0);
    canceller.join();
    EXPECT_LE(clock.Now() - before, 1s);
    EXPECT_EQ(diag.str(), "< waiting for device >\n");
}

TEST_F(FbClientTest, UploadNeedsAPathAndAWholeHeader)
{
    FastbootUploadJob job;
    job.Options = Options();
    EXPECT_EQ(RunFastbootUpload(job, SendProgressMessage), 0);

    job.StreamFilePath = (dir / "short.fls").string();
    // 75 bytes are too few for a header, although the length word at the front can be read.
    testsupport::WriteFile(job.StreamFilePath, std::string(75, '\x4C'));
    EXPECT_EQ(RunFastbootUpload(job, SendProgressMessage), 0);

    fastboot_engine engine(Options());
    EXPECT_FALSE(engine.initialize(job.StreamFilePath));
    EXPECT_EQ(engine.ResultCode(), kFbFileError);
    EXPECT_FALSE(engine.initialize((dir / "missing.fls").string()));
    EXPECT_EQ(engine.ResultCode(), kFbFileError);
    // A header length pointing at or past the end of the file leaves nothing to upload.
    for (std::uint16_t headerLen : {std::uint16_t{0}, std::uint16_t{200}, std::uint16_t{262}}) {
        std::string bytes(200, '\0');
        bytes[0] = static_cast<char>(headerLen & 0xFF);
        bytes[1] = static_cast<char>(headerLen >> 8);
        testsupport::WriteFile(dir / "nobody.fls", bytes);
        EXPECT_FALSE(engine.initialize((dir / "nobody.fls").string())) << headerLen;
        EXPECT_EQ(engine.ResultCode(), kFbFileError);
    }
    // Nothing was even looked for.
    EXPECT_EQ(usb->Enumerations(), 0);
}

TEST_F(FbClientTest, CommandExchange)
{
    // `closes` tells whether the engine must drop the transport. A FAIL answer is a complete
    // exchange and keeps it; a status that is missing, too short or unexpected leaves the two
    // sides out of step and closes it. `diagnostics` has to occur somewhere in the output, not
    // match it whole.
    struct Case {
        const char* name;
        std::function<void(fbfake::FastbootFakeDevice&)> setUp;
        std::string command;
        int result;
        std::string error;
        bool closes;
        std::string reply;
        std::string diagnostics;
    };
    // The oversized command is 4 + 61 = 65 characters, one more than a fastboot command may have.
    // It is refused before being sent, so the transport stays open.
    const Case cases[] = {
        {"query", nullptr, "getvar:product", 1, "", false, "fbfake", "OKAY ["},
        {"info lines",
         [](auto& d) {
             d.InfoBefore("reboot", {"hello", "again"});
         },
         "reboot", 1, "", false, "", "(bootloader) hello\n(bootloader) again\nOKAY ["},
        {"fail with text", [](auto& d) { d.FailOn("erase:", "busy"); }, "erase:boot", 0, "remote: busy",
         false, "", "FAILED (remote: busy)\n"},
        {"bare fail", [](auto& d) { d.FailOn("erase:", ""); }, "erase:boot", 0, "remote failure", false, "",
         ""},
        {"unknown status", [](auto& d) { d.RawReplyOn("continue", "WHAT"); }, "continue", 0,
         "unknown status code", true, "", ""},
        {"data outside a download", [](auto& d) { d.RawReplyOn("continue", "DATA00000010"); }, "continue", 0,
         "unknown status code", true, "", ""},
        {"malformed", [](auto& d) { d.RawReplyOn("continue", "OK"); }, "continue", 0,
         "status malformed (2 bytes)", true, "", ""},
        {"silent", [](auto& d) { d.SetSilent(true); }, "continue", 0,
         "status read failed (Connection timed out)", true, "", ""},
        {"too large", nullptr, "oem " + std::string(61, 'x'), 0, "command too large", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<fbfake::FastbootFakeDevice>();
        usb = std::make_shared<fbfake::FakeFastbootUsb>(device, clock);
        if (c.setUp) {
            c.setUp(*device);
        }
        diag.str("");
        fastboot_engine engine(Options());
        std::string reply;
        // The queue gets the address of `reply` now and fills it when it runs, so the string has
        // to live until fb_execute_queue() returns.
        engine.QueueQuery(c.command, "query", &reply);
        std::ostringstream out;
        EXPECT_EQ(engine.fb_execute_queue(&out), c.result);
        EXPECT_EQ(engine.ErrorText(), c.error);
        EXPECT_EQ(out.str(), c.result == 1 ? "" : c.error + "\n");
        EXPECT_EQ(engine.HoldsTransport(), !c.closes);
        EXPECT_EQ(reply, c.reply);
        EXPECT_NE(diag.str().find(c.diagnostics), std::string::npos) << diag.str();
        EXPECT_EQ(engine.Serial(), "FAKE0001");
        // The queue is empty afterwards.
        EXPECT_EQ(engine.fb_execute_queue(nullptr), 1);
    }
}

TEST_F(FbClientTest, DownloadSendsTheDataAndTheDeviceTakesItWhole)
{
    // The queue is given a bare pointer to these bytes. They are declared ahead of the engines and
    // outlive them.
    std::vector<unsigned char> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 13);
    }
    fastboot_engine engine(Options());
    engine.QueueDownload("boot", data.data(), static_cast<std::uint32_t>(data.size()));
    engine.QueueCommand("flash:boot", "writing 'boot'");
    ASSERT_EQ(engine.fb_execute_queue(nullptr), 1) << engine.ErrorText();
    // The size travels as eight hex digits: 100000 is 0x000186a0.
    EXPECT_EQ(device->Commands(), (std::vector<std::string>{"download:000186a0", "flash:boot"}));
    EXPECT_EQ(device->Flashed()["boot"], std::string(data.begin(), data.end()));
    // The command, then the data in requests of at most 32,768 bytes, then the flash command.
    EXPECT_EQ(usb->Last()->writes.load(), 1 + 4 + 1);

    // A device asking for more than there is, and one that goes away during the data phase.
    fastboot_engine large(Options());
    // The device asks for 0x00100000 = 1048576 bytes when 16 are on offer. The engine must refuse
    // rather than read past the buffer, and it drops the link because the device is still
    // expecting data.
    device->RawReplyOn("download:", "DATA00100000");
    large.QueueDownload("boot", data.data(), 16);
    EXPECT_EQ(large.fb_execute_queue(nullptr), 0);
    EXPECT_EQ(large.ErrorText(), "data size too large");
    EXPECT_FALSE(large.HoldsTransport());

    device = std::make_shared<fbfake::FastbootFakeDevice>();
    usb = std::make_shared<fbfake::FakeFastbootUsb>(device, clock);
    // The 17 bytes of the download command fit in the 5000, so the link breaks in the data that
    // follows.
    device->BreakAfter(5000);
    fastboot_engine lost(Options());
    lost.QueueDownload("boot", data.data(), static_cast<std::uint32_t>(data.size()));
    lost.QueueCommand("flash:boot", "writing 'boot'");
    EXPECT_EQ(lost.fb_execute_queue(nullptr), 0);
    EXPECT_EQ(lost.ErrorText().rfind("data transfer failure (", 0), 0u) << lost.ErrorText();
    EXPECT_FALSE(lost.HoldsTransport());
    // The flash command queued behind the download must not go out once the data has failed.
    EXPECT_EQ(device->Commands().size(), 1u);
}

TEST_F(FbClientTest, IsFastbootLooksOnceAndKeepsNothingOpen)
{
    fastboot_engine present(Options());
    EXPECT_TRUE(present.isFastboot());
    EXPECT_FALSE(present.HoldsTransport());
    EXPECT_TRUE(usb->Last()->closed.load());

    usb->SetPresent(false);
    fastboot_engine absent(Options());
    EXPECT_FALSE(absent.isFastboot());
    // One look per call, whether or not a device is there. The untouched clock and the missing
    // waiting notice show that this check does not use the polling wait of an upload.
    EXPECT_EQ(usb->Enumerations(), 2);
    EXPECT_EQ(Elapsed(), 0ms);
    EXPECT_EQ(diag.str(), "");
}

} // namespace

// Allocation failures on demand: the n-th allocation of this thread after arming throws.
namespace {
// Zero means disarmed. With 3, two allocations succeed and the third throws, which brings the
// counter back to zero. Being thread_local, it leaves other threads alone.
thread_local int failAllocationIn = 0;
}

// Replacements of operator new must be at global scope, hence the break between the unnamed
// namespaces. They serve the whole test program, and the standard array forms end up here too.
void* operator new(std::size_t size)
{
    if (failAllocationIn > 0 && --failAllocationIn == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, but operator new has to return a real pointer, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Forwarding to the throwing form makes these allocations count as well, with the failure turned
// into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// The memory comes from malloc, so the matching delete forms are replaced too and hand it to free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

TEST_F(FbClientTest, RunningOutOfMemoryFailsTheTransferNotTheProcess)
{
    fastboot_engine engine(Options());
    const unsigned char start = kFbStreamStart;
    int failures = 0;
    // Each allocation the exchange makes, failed in turn.
    for (int n = 1; n <= 60; ++n) {
        SCOPED_TRACE(n);
        diag.str("");
        // Armed right before the call and disarmed right after it, since the test macros allocate
        // as well and would otherwise use up the count or fail themselves.
        failAllocationIn = n;
        const std::uint32_t sent = engine.sendStream("Stream", &start, 1);
        // A counter above zero means that the exchange made fewer than n allocations; nothing
        // failed and the byte must have been sent.
        const bool hit = failAllocationIn == 0;
        failAllocationIn = 0;
        if (hit) {
            ++failures;
            EXPECT_EQ(sent, 0u);
            EXPECT_EQ(engine.ErrorText(), "out of memory");
        } else {
            EXPECT_EQ(sent, 1u);
        }
    }
    // Guards against a loop in which no allocation was hit and the failure branch did not run.
    EXPECT_GT(failures, 3);
    // Nothing was left behind: the next exchange works.
    EXPECT_EQ(engine.sendStream("Stream", &start, 1), 1u);

    // Long enough not to fit a string's internal buffer, so copying it needs the heap. Both
    // strings are built before the counter is armed.
    const std::string longCommand = "getvar:product-name-longer-than-a-short-string";
    const std::string message = "query";
    failAllocationIn = 1;
    engine.QueueCommand(longCommand, message);
    ASSERT_EQ(failAllocationIn, 0);
    failAllocationIn = 0;
    engine.QueueCommand("reboot", "rebooting");
    // The command lost while queueing makes the whole run fail, even though a later one was queued
    // without trouble.
    EXPECT_EQ(engine.fb_execute_queue(nullptr), 0);
    EXPECT_EQ(engine.fb_execute_queue(nullptr), 1); // the queue was emptied
}

} // namespace
