/*
 * Checks CChannel against devices that do no real input or output, so ring indexes, error codes
 * and timeouts can be set and compared exactly. The fixture registers a factory that builds a
 * FakeDevice and keeps a raw pointer to it in g_fake, through which tests read the recorded calls
 * and edit the rings behind the channel. Most waits run on a ManualClock and are measured in
 * virtual time; tests with a second thread use a SteadyClock. Config fields and the g_fake
 * settings must be set before the channel is built, because construction already opens the device
 * and applies speed, format and flow.
 */
#include "hoz/channel/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

// A device moved by hand: the test plays its worker. Records what the channel asks of it.
class FakeDevice : public hoz::CDevice {
public:
    // With opens false the device stays not inited and holds only an error text, which the channel
    // later shows as its reason. The serial type code matters for thread errors, since breaks are
    // collected for it and not for a disk device.
    explicit FakeDevice(bool opens)
    {
        SetTypeCode(hoz::kDeviceSerial);
        if (opens)
            SetInited(true);
        else
            SetLastError("Cannot open Communication Port");
    }
    int SetSpeed(std::string_view text) override { return Apply(speeds, text, speedResult); }
    int SetFormat(std::string_view text) override { return Apply(formats, text, formatResult); }
    int SetFlow(std::string_view text) override { return Apply(flows, text, flowResult); }
    int SetSignals(int mask) override
    {
        // Setting and clearing share one counter, so a test can tell that a refused signal never
        // reached the device.
        ++signalCalls;
        Buffer().LineStatus |= mask;
        return 0;
    }
    int ClearSignals(int mask) override
    {
        ++signalCalls;
        Buffer().LineStatus &= ~mask;
        return 0;
    }
    int GetSignals(int& word) override
    {
        // Fails before word is written, which lets a test check that the caller's state stays
        // untouched.
        if (signalsFail)
            return -1;
        word = Buffer().LineStatus;
        return 0;
    }
    using CDevice::SetTypeCode;

    // What a worker does when bytes arrive.
    void Deliver(const std::string& bytes)
    {
        // Tests call this from a second thread while the channel waits, so the bytes and the event
        // are published under the device lock.
        std::lock_guard<std::recursive_mutex> guard(Lock());
        Buffer().Rx.Put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        // This event is the difference from CChannel::PutRx, which fills the same ring but leaves
        // the event clear.
        Buffer().RxEvent.Set();
    }

    std::vector<std::string> speeds, formats, flows;
    // Returned by the matching setter: 0 accepts the text, a negative value refuses it. They can
    // be changed while the channel lives.
    int speedResult = 0, formatResult = 0, flowResult = 0;
    int signalCalls = 0;
    bool signalsFail = false;

private:
    // Records the text even when the result is a refusal, so the length of the list counts
    // attempts, not successes.
    static int Apply(std::vector<std::string>& calls, std::string_view text, int result)
    {
        calls.emplace_back(text);
        return result;
    }
};

// The library variant is process-wide; each test that needs the controller's sets it for its own span.
class ScopedVariant {
public:
    explicit ScopedVariant(hoz::LibraryVariant variant) : previous_(hoz::GetLibraryVariant())
    {
        hoz::SetLibraryVariant(variant);
    }
    // Also runs when an ASSERT leaves the test early.
    ~ScopedVariant() { hoz::SetLibraryVariant(previous_); }

private:
    hoz::LibraryVariant previous_;
};

constexpr int kFakeType = 2;    // a socket type: known to the flasher's channel only
constexpr int kFakeSpiType = 9; // known to both builds
// Not an owner: the device goes to the channel, so the pointer is good only while that channel
// lives. A second Make in the same test points it at the newer device.
FakeDevice* g_fake = nullptr;
bool g_fakeOpens = true;
int g_fakeSpeedResult = 0;

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive the fixture object, unlike config and clock, which are new for each
        // test, so they are reset by hand.
        g_fake = nullptr;
        g_fakeOpens = true;
        g_fakeSpeedResult = 0;
        for (int type : {kFakeType, kFakeSpiType}) {
            // The factory captures nothing and reads the globals when it runs, so a test can still
            // change them between SetUp and Make.
            RegisterChannelDevice(type, [](const ChannelDeviceRequest&) {
                auto device = std::make_unique<FakeDevice>(g_fakeOpens);
                // Has to be set before the device is handed over, because the channel's
                // constructor already calls SetSpeed.
                device->speedResult = g_fakeSpeedResult;
                g_fake = device.get();
                return device;
            });
        }
        config.ChnlType = kFakeType;
        config.ChnlPort = "5000";
        config.ChnlSpeed = "115200";
        config.ChnlFormat = "N81";
        config.ChnlFlow = "H";
    }
    void TearDown() override
    {
        // An empty factory takes the fake's place, so the registry does not keep building fakes
        // after the test.
        RegisterChannelDevice(kFakeType, {});
        RegisterChannelDevice(kFakeSpiType, {});
    }

    // The controller's channel gets the fake through a type it knows.
    std::unique_ptr<CChannel> Make(hoz::LibraryVariant variant = hoz::LibraryVariant::Yub)
    {
        // This changes the fixture's config for good: a later Make in the same test keeps the SPI
        // type, even under Yub.
        if (variant == hoz::LibraryVariant::Pemro && config.ChnlType == kFakeType)
            config.ChnlType = kFakeSpiType;
        // The variant is in force only during construction. Tests use the channel after it has
        // been restored and still expect the behaviour of the variant it was built under.
        ScopedVariant scoped(variant);
        return std::make_unique<CChannel>(config, &clock);
    }
    std::uint32_t ElapsedMs(platform::Clock::TimePoint since) const
    {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - since).count());
    }
    static std::string Read(CChannel& channel, int count)
    {
        std::string out(static_cast<std::size_t>(std::max(count, 0)), '\0');
        int n = channel.Rx(out.data(), count, true);
        out.resize(static_cast<std::size_t>(std::max(n, 0)));
        return out;
    }

    Config config;
    // Channels hold the address of this clock. They are locals of the test body, so they are gone
    // before the fixture destroys it.
    platform::ManualClock clock;
};

// ----------------------------------------------------------------------------------------------------------
// Construction

TEST_F(ChannelTest, ConstructionDecidesTheDeviceByType)
{
    struct Case {
        const char* name;
        int type;
        std::string port;
        hoz::LibraryVariant variant;
        bool device;
        bool open;
    };
    const Case cases[] = {
        {"port placeholder", kFakeType, "unknown", hoz::LibraryVariant::Yub, false, false},
        {"registered type", kFakeType, "5000", hoz::LibraryVariant::Yub, true, true},
        {"empty port passes the placeholder test", kFakeType, "", hoz::LibraryVariant::Yub, true, true},
        {"ip serial converter", 1, "COM1", hoz::LibraryVariant::Yub, false, false},
        {"virtual serial", 6, "COM1", hoz::LibraryVariant::Yub, false, false},
        {"unregistered type", 10, "", hoz::LibraryVariant::Yub, false, false},
        {"type without a device", 18, "", hoz::LibraryVariant::Yub, false, false},
        {"cmux in the flasher", 5, "", hoz::LibraryVariant::Yub, false, false},
        {"registered socket type unknown to the controller", kFakeType, "5000", hoz::LibraryVariant::Pemro,
         false, false},
        {"registered type known to the controller", kFakeSpiType, "x", hoz::LibraryVariant::Pemro, true,
         true},
        {"cmux in the controller", 5, "", hoz::LibraryVariant::Pemro, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.ChnlType = c.type;
        config.ChnlPort = c.port;
        // Set here and not through Make, which would swap the socket type for the SPI type under
        // Pemro and so defeat the row that expects a refusal.
        ScopedVariant scoped(c.variant);
        auto channel = std::make_unique<CChannel>(config, &clock);
        EXPECT_EQ(channel->IsOpen(), c.open);
        // ChnlType gives back the requested type only if a device was made, so the comparison
        // stands in for "has a device". A device that fails to open keeps its type, as a later
        // test shows.
        EXPECT_EQ(channel->ChnlType() == c.type, c.device);
        if (!c.device) {
            EXPECT_EQ(channel->GetDeviceName(), "");
            EXPECT_EQ(channel->RxAvailable(), -1);
        }
    }
}

TEST_F(ChannelTest, CmuxChannelIsOpenButItsDeviceIsNotEnabled)
{
    // The fixture registers no fake for type 5, so the library's own device is used and g_fake
    // stays null here.
    config.ChnlType = 5;
    auto channel = Make(hoz::LibraryVariant::Pemro);
    ASSERT_TRUE(channel->IsOpen());
    EXPECT_FALSE(channel->IsDeviceInited());
    std::string speed;
    EXPECT_EQ(channel->GetPortName(speed), 0);
    EXPECT_EQ(speed, "115200");
    // Nothing moves: written bytes stay queued, waits find nothing.
    EXPECT_EQ(channel->Tx("AT\r", 3, true), 3);
    EXPECT_EQ(channel->TxPending(), 3);
    EXPECT_EQ(channel->WaitFor("OK", 50), -2);
    // Enabling is a separate step after construction, and only then does the device count as
    // inited.
    EXPECT_EQ(channel->SetDeviceEnabled(1), 0);
    EXPECT_TRUE(channel->IsDeviceInited());
}

TEST_F(ChannelTest, DeviceThatFailsToOpenLeavesTheChannelClosedWithItsReason)
{
    g_fakeOpens = false;
    auto channel = Make();
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_EQ(channel->ChnlType(), kFakeType);
    EXPECT_EQ(channel->GetDeviceName(), " - Cannot open Communication Port");
    // A device that did not open is not sent its settings.
    EXPECT_TRUE(g_fake->speeds.empty());
}

TEST_F(ChannelTest, RecordTerminatorsReplaceTheDefaultsOnlyWhenGiven)
{
    auto defaults = Make();
    EXPECT_EQ(defaults->WriteTerminator(), "\r");
    EXPECT_EQ(defaults->ReadTerminator(), "\r\n");

    config.ATLNWriteTerminator = "\n";
    // Only 31 characters of a terminator are kept, so the 40 given here come back cut.
    config.ATLNReadTerminator = std::string(40, '#');
    auto custom = Make();
    EXPECT_EQ(custom->WriteTerminator(), "\n");
    EXPECT_EQ(custom->ReadTerminator(), std::string(31, '#'));
    // The result is true on failure, so false means the call worked. The empty write terminator
    // leaves "\n" in place, while the read terminator is replaced.
    EXPECT_FALSE(custom->SetLnTerminator("", "\r"));
    EXPECT_EQ(custom->WriteTerminator(), "\n");
    EXPECT_EQ(custom->ReadTerminator(), "\r");
}

TEST_F(ChannelTest, ChannelWithoutDeviceAnswersNotInitedEverywhere)
{
    // Type 6 gets no device under Yub, so the calls below have nothing to forward to.
    config.ChnlType = 6;
    auto c = Make();
    char buf[8];
    int flag = 0, state = 0;
    EXPECT_EQ(c->Tx("a", 1, true), -1);
    EXPECT_EQ(c->Rx(buf, 8, true), -1);
    EXPECT_EQ(c->LnWrite("a", 1), -1);
    EXPECT_EQ(c->LnRead(buf, 8), -1);
    EXPECT_EQ(c->TakeTx(buf, 8), -1);
    EXPECT_EQ(c->PutRx("a", 1), -1);
    EXPECT_EQ(c->Got("a", true), -1);
    EXPECT_EQ(c->WaitForRx(10), -1);
    EXPECT_EQ(c->WaitFor("a", 10), -1);
    EXPECT_EQ(c->WaitFor_2("a", "b", 10, &flag), -1);
    EXPECT_EQ(c->LnWaitFor("a", 10), -1);
    EXPECT_EQ(c->WaitTxEmpty(10), -1);
    std::string port;
    EXPECT_EQ(c->GetPortName(port), -1);
    EXPECT_EQ(c->TxAvailable(), -1);
    // Calls that return bool report failure as true, where those returning int give -1.
    EXPECT_TRUE(c->RxClear());
    EXPECT_TRUE(c->TxClear());
    EXPECT_TRUE(c->Configure("9600", "N81", "N"));
    EXPECT_TRUE(c->SetLnTerminator("\n", "\n"));
    EXPECT_TRUE(c->GetDTR(&state));
    EXPECT_TRUE(c->SetDTR(true));
    EXPECT_FALSE(c->IsDeviceInited());
    EXPECT_EQ(c->OpenDevice(), -1);
    EXPECT_EQ(c->GetTxWriteIndex(), -1);
    c->RestartTxRing(5); // must not touch a ring that is not there
}

// ----------------------------------------------------------------------------------------------------------
// Configure

TEST_F(ChannelTest, ConfigureAppliesOnlyWhatChangedAndAlwaysDropsBothRings)
{
    auto c = Make();
    ASSERT_TRUE(c->IsOpen());
    ASSERT_EQ(g_fake->speeds, std::vector<std::string>{"115200"});

    // Bytes go into both rings first, so the zero counts below prove that Configure dropped them
    // even though no setting changed.
    c->PutRx("junk", 4);
    c->Tx("out", 3, true);
    EXPECT_FALSE(c->Configure("115200", "N81", "H")); // same texts: the device is not asked again
    EXPECT_EQ(g_fake->speeds.size(), 1u);
    EXPECT_EQ(g_fake->formats.size(), 1u);
    EXPECT_EQ(g_fake->flows.size(), 1u);
    EXPECT_EQ(c->RxAvailable(), 0);
    EXPECT_EQ(c->TxPending(), 0);

    EXPECT_FALSE(c->Configure("", "", "S")); // empty texts leave their settings alone
    EXPECT_EQ(g_fake->speeds.size(), 1u);
    EXPECT_EQ(g_fake->flows, (std::vector<std::string>{"H", "S"}));
}

TEST_F(ChannelTest, ConfigureRetriesASettingTheDeviceRefused)
{
    // Goes through the factory because construction makes the first attempt. Later changes are
    // made on the live device.
    g_fakeSpeedResult = -2;
    auto c = Make();
    EXPECT_FALSE(c->IsOpen()); // construction's Configure failed
    EXPECT_TRUE(g_fake->formats.empty()) << "later settings are not tried after a failure";

    EXPECT_TRUE(c->Configure("115200", "N81", "H"));
    EXPECT_EQ(g_fake->speeds.size(), 2u) << "the refused speed must be tried again";

    g_fake->speedResult = 0;
    // Speed is accepted on the third attempt, and only then is the format sent for the first time.
    // A refused text must not be remembered as current, or this call would skip it.
    EXPECT_FALSE(c->Configure("115200", "N81", "H"));
    EXPECT_EQ(g_fake->speeds.size(), 3u);
    EXPECT_EQ(g_fake->formats.size(), 1u);
}

// ----------------------------------------------------------------------------------------------------------
// Transfers

TEST_F(ChannelTest, TxQueuesWhatFitsAndWrapsAtTheBufferEnd)
{
    auto c = Make();
    hoz::ThreadBuffer& ring = g_fake->Buffer();
    struct Case {
        const char* name;
        int write, read, count, queued, writeAfter;
    };
    // The ring has 0x100000 bytes and keeps one free, so it holds 0xFFFFF. With Write 0xFFFF0 and
    // Read 0x10, 0xFFFE0 bytes are used and 0x1F are free; adding 0x1F to Write passes the end and
    // gives 0xF. In the wrap row 64 bytes fit before the end and 36 go to the start.
    const Case cases[] = {
        {"empty ring", 0, 0, 10, 10, 10},
        {"nearly full ring stores only the room", 0xFFFF0, 0x10, 0x20, 0x1F, 0xF},
        {"full ring", 5, 6, 1, 0, 5},
        {"wraps in two pieces", 0xFFFC0, 0xFFFC0, 100, 100, 36},
        {"2 MiB into an empty ring", 0, 0, 2 * 1024 * 1024, 0xFFFFF, 0xFFFFF},
        {"count 0", 0, 0, 0, 0, 0},
        {"negative count", 0, 0, -1, -2, 0},
    };
    std::vector<unsigned char> data(2 * 1024 * 1024);
    // The factor 7 is odd, so 256 bytes in a row all differ, and a piece copied to or from the
    // wrong place at the wrap shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The fake has no thread of its own, so the indexes can be set without the lock.
        ring.Tx.Write = k.write;
        ring.Tx.Read = k.read;
        EXPECT_EQ(c->Tx(data.data(), k.count, true), k.queued);
        EXPECT_EQ(ring.Tx.Write, k.writeAfter);
        if (k.queued > 0) {
            std::vector<unsigned char> back(static_cast<std::size_t>(k.queued));
            // Moves Read to where this write began, so TakeTx returns just the new bytes and not
            // the ones the row only pretended were queued.
            ring.Tx.Read = k.write;
            ASSERT_EQ(c->TakeTx(back.data(), k.queued), k.queued);
            EXPECT_EQ(0, std::memcmp(back.data(), data.data(), back.size()));
            EXPECT_EQ(ring.Tx.Read, k.writeAfter);
        }
    }
}

TEST_F(ChannelTest, RxCountsReadsAcrossTheEndAndHonoursTheCap)
{
    auto c = Make();
    hoz::ThreadBuffer& ring = g_fake->Buffer();
    EXPECT_EQ(c->RxAvailable(), 0);
    EXPECT_EQ(c->RxFree(), 0xFFFFF);
    EXPECT_EQ(c->Rx(nullptr, 10, true), 0);

    // All the indexes move together to keep the ring empty. Ten bytes from 0xFFFFC put 4 before
    // the end and 6 at the start, so Write becomes 6.
    ring.Rx.Read = ring.Rx.Write = ring.RxSeen = 0xFFFFC;
    g_fake->Deliver("0123456789");
    EXPECT_EQ(ring.Rx.Write, 6);
    // The first read stops one byte before the end; the second takes that byte and goes on from
    // the start of the buffer.
    EXPECT_EQ(Read(*c, 3), "012");
    EXPECT_EQ(Read(*c, 100), "3456789");

    std::string fifty(50, 'x');
    c->PutRx(fifty.data(), 50);
    EXPECT_EQ(c->GetRxQueLimit(), 0x100000);
    // The cap limits what the channel reports and reads, not what the ring holds: 50 bytes are
    // stored, 10 are visible.
    EXPECT_EQ(c->SetRxQueLimit(10), 0);
    EXPECT_EQ(c->RxAvailable(), 10);
    EXPECT_EQ(Read(*c, 100).size(), 10u);
    // Valid caps run from 1 to 0x100000, and a refused value leaves the old cap of 10 in force.
    EXPECT_EQ(c->SetRxQueLimit(0), -1);
    EXPECT_EQ(c->SetRxQueLimit(0x100001), -2);
    EXPECT_EQ(c->GetRxQueLimit(), 10);
}

TEST_F(ChannelTest, PutRxFillsTheReceiveRingLikeAWorkerWithoutSignalling)
{
    auto c = Make();
    hoz::ThreadBuffer& ring = g_fake->Buffer();
    ring.Rx.Read = ring.Rx.Write = 5;
    // One byte more than the ring can hold, so the call stores 0xFFFFF and drops the last.
    std::vector<unsigned char> big(0x100000, 'a');
    EXPECT_EQ(c->PutRx(big.data(), 0x100000), 0xFFFFF);
    EXPECT_EQ(c->PutRx("b", 1), 0) << "a full ring takes nothing";
    EXPECT_EQ(c->PutRx("b", 0), 0);
    EXPECT_EQ(c->PutRx("b", -1), -2);
    EXPECT_FALSE(ring.RxEvent.IsSet());
    EXPECT_FALSE(c->RxClear());
    EXPECT_EQ(c->RxAvailable(), 0);
}

TEST_F(ChannelTest, LnWriteAppendsTheWriteTerminator)
{
    auto c = Make();
    // The result counts the caller's 5 bytes only, although 6 are queued with the terminator.
    EXPECT_EQ(c->LnWrite("AT+CG", 5), 5);
    char out[16] = {};
    EXPECT_EQ(c->TakeTx(out, sizeof out), 6);
    EXPECT_STREQ(out, "AT+CG\r");

    hoz::ThreadBuffer& ring = g_fake->Buffer();
    ring.Tx.Write = 0;
    // Text and terminator need 5 bytes together, so the line is refused with -2.
    ring.Tx.Read = 4; // room for 3
    EXPECT_EQ(c->LnWrite("ABCD", 4), -2);
}

TEST_F(ChannelTest, LnReadReturnsLinesInPiecesAndSkipsEmptyOnes)
{
    auto c = Make();
    char buf[16];
    struct Step {
        int size;
        int result;
        std::string text;
        int leftUnread;
    };
    struct Case {
        const char* name;
        std::string input;
        std::vector<Step> steps;
    };
    // In the last row the line is handed out 3 bytes at a time. The terminator stays unread until
    // the read that returns the final "G", which takes it along and leaves only "X". A line
    // without a terminator gives 0 and keeps its bytes.
    const Case cases[] = {
        {"empty lines are dropped", "\r\n\r\nABC\r\n", {{16, 3, "ABC", 0}}},
        {"no terminator leaves the bytes", "ABC", {{16, 0, "", 3}}},
        {"size 0", "ABC\r\n", {{0, 0, "", 5}}},
        {"negative size", "ABC\r\n", {{-1, -2, "", 5}}},
        {"line longer than the buffer", "ABCDEFG\r\nX", {{3, 3, "ABC", 7}, {3, 3, "DEF", 4}, {3, 1, "G", 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Some rows leave bytes unread, such as that "X", and they must not run into the next row.
        c->RxClear();
        c->PutRx(k.input.data(), static_cast<int>(k.input.size()));
        for (const Step& s : k.steps) {
            int n = c->LnRead(buf, s.size);
            EXPECT_EQ(n, s.result);
            if (n > 0) {
                EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), s.text);
            }
            EXPECT_EQ(c->RxAvailable(), s.leftUnread);
        }
    }
}

TEST_F(ChannelTest, LnReadFailsWhenTheCapHidesTheLine)
{
    auto c = Make();
    // The terminator starts at offset 4, but only 2 bytes are visible. The result is -3, not the 0
    // of a line that has yet to be completed.
    c->SetRxQueLimit(2);
    c->PutRx("ABCD\r\n", 6);
    char buf[16];
    EXPECT_EQ(c->LnRead(buf, 16), -3);
}

// ----------------------------------------------------------------------------------------------------------
// Searches

TEST_F(ChannelTest, GotReportsPositionsWithoutConsuming)
{
    auto c = Make();
    struct Case {
        const char* name;
        std::string unread;
        std::string text;
        int result;
    };
    // -2 means an empty text, -3 fewer unread bytes than the text has, and -4 enough bytes but no
    // match. The binary row gives its lengths explicitly, because a plain literal would end at the
    // zero byte.
    const Case cases[] = {
        {"found after other text", "ERROR\r\nOK", "OK", 7},
        {"found at the front", "OK\r\n", "OK", 0},
        {"empty text", "OK", "", -2},
        {"fewer bytes than the text", "OK", "ABC", -3},
        {"nothing unread", "", "A", -3},
        {"not found", "ERROR", "OK", -4},
        {"partial match at the end", "xxO", "OK", -4},
        {"binary bytes", std::string("\x00\xA0\x01", 3), std::string("\xA0\x01", 2), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->RxClear();
        c->PutRx(k.unread.data(), static_cast<int>(k.unread.size()));
        EXPECT_EQ(c->Got(k.text, true), k.result);
        EXPECT_EQ(c->RxAvailable(), static_cast<int>(k.unread.size()));
    }
}

TEST_F(ChannelTest, GotMatchesAcrossTheEndOfTheBuffer)
{
    auto c = Make();
    hoz::ThreadBuffer& ring = g_fake->Buffer();
    // Three bytes fit before the end, so "O" is the last byte of the buffer and "K" the first.
    // Positions count from the read index, which is why they stay small across the wrap.
    ring.Rx.Read = ring.Rx.Write = ring.RxSeen = 0xFFFFD;
    c->PutRx("xxOK\r\n", 6);
    EXPECT_EQ(c->Got("OK\r\n", true), 2);
    EXPECT_EQ(c->LnFind("OK"), 2);
    EXPECT_EQ(c->LnFindTerminator(), 4);
}

// ----------------------------------------------------------------------------------------------------------
// Waits (virtual time)

TEST_F(ChannelTest, WaitForFindsUnreadTextAgainAndAgain)
{
    auto c = Make();
    c->PutRx("ERROR\r\nOK", 9);
    EXPECT_EQ(c->WaitFor("OK", 1000), 7);
    EXPECT_EQ(c->WaitFor("OK", 1000), 7);
    EXPECT_EQ(c->RxAvailable(), 9);
}

TEST_F(ChannelTest, WaitDeadlines)
{
    auto c = Make();
    c->PutRx("OK", 2);
    auto t0 = clock.Now();
    EXPECT_EQ(c->WaitFor("OK", 0), -2) << "deadline 0 gives up without searching";
    EXPECT_EQ(c->WaitFor("NO", 250), -2);
    EXPECT_GE(ElapsedMs(t0), 250u);
    // The extra 100 ms leave room for one poll step beyond the deadline.
    EXPECT_LE(ElapsedMs(t0), 350u);

    t0 = clock.Now();
    // "OK" is unread, but no line terminator follows it, so the line wait runs its full time.
    EXPECT_EQ(c->LnWaitFor("OK", 300), -2);
    EXPECT_GE(ElapsedMs(t0), 300u);
}

TEST_F(ChannelTest, TimeoutModifierLengthensEveryWait)
{
    config.ChnlTimeoutModifier = 500;
    auto c = Make();
    struct Case {
        const char* name;
        std::function<int()> wait;
        int result;
        std::uint32_t minMs, maxMs;
    };
    // With a modifier of 500, WaitForRx(1) takes 100 ms while WaitForRx(2) takes 2, so the
    // modifier is not simply added there. WaitForData and WaitFor do add it: 100 becomes 600, and
    // WaitFor may run one poll step longer.
    const Case cases[] = {
        {"one poll step is capped", [&] { return c->WaitForRx(1); }, -1, 100, 100},
        {"two ms stay two ms", [&] { return c->WaitForRx(2); }, -1, 2, 2},
        {"WaitForData adds the modifier", [&] { return c->WaitForData(100); }, -1, 600, 600},
        {"WaitFor adds the modifier", [&] { return c->WaitFor("X", 100); }, -2, 600, 700},
        {"an infinite wait is bounded", [&] { return c->WaitForRx(0xFFFFFFFFu); }, -1, CChannel::kMaxRxWaitMs,
         CChannel::kMaxRxWaitMs},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto t0 = clock.Now();
        EXPECT_EQ(k.wait(), k.result);
        EXPECT_GE(ElapsedMs(t0), k.minMs);
        EXPECT_LE(ElapsedMs(t0), k.maxMs);
    }
}

TEST_F(ChannelTest, WaitsSurviveTheTickCountWrap)
{
    // Start 50 ms before the 32-bit millisecond tick count wraps to 0.
    platform::ManualClock wrapping(platform::Clock::TimePoint(std::chrono::milliseconds(0xFFFFFFFFull - 50)));
    config.ChnlType = kFakeSpiType;
    ScopedVariant scoped(hoz::LibraryVariant::Pemro);
    // Built directly, because Make would pass the fixture's clock instead of the one about to
    // wrap.
    auto c = std::make_unique<CChannel>(config, &wrapping);
    ASSERT_TRUE(c->IsOpen());
    const std::uint32_t startTick = wrapping.TickCount();
    ASSERT_GT(startTick, 0xFFFFFF00u);
    auto t0 = wrapping.Now();
    EXPECT_EQ(c->WaitFor("OK", 200), -2);
    EXPECT_LT(wrapping.TickCount(), startTick) << "the tick count wrapped during the wait";
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(wrapping.Now() - t0).count();
    EXPECT_GE(waited, 200);
    EXPECT_LE(waited, 300);

    int flag = 0;
    t0 = wrapping.Now();
    // The start tick was taken before the first wait, which used 200 to 300 ms, so only the rest
    // of the 400 remains. By now the tick count is smaller than startTick, so elapsed time must
    // come from an unsigned difference, not from comparing ticks.
    EXPECT_EQ(c->WaitFor_2("A", "B", 400, &flag, startTick), -2);
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(wrapping.Now() - t0).count();
    EXPECT_LE(waited, 250) << "the deadline counts from the start tick, across the wrap";
    EXPECT_GE(waited, 150);
}

TEST_F(ChannelTest, WaitFor2PrefersTheFirstText)
{
    struct Case {
        const char* name;
        std::string unread;
        int result;
        int flag;
    };
    // In the second row "ERROR" arrived earlier, at 2, yet the result is 9, the place of "OK". The
    // flag is 0 for a timeout as well as for the first text, so callers must look at the result
    // first.
    const Case cases[] = {
        {"only the second arrived", "\r\nERROR\r\n", 2, 1},
        {"both unread: the first wins", "\r\nERROR\r\nOK\r\n", 9, 0},
        {"only the first", "OK", 0, 0},
        {"neither", "BUSY", -2, 0},
    };
    auto c = Make();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->RxClear();
        c->PutRx(k.unread.data(), static_cast<int>(k.unread.size()));
        int flag = 0;
        EXPECT_EQ(c->WaitFor_2("OK", "ERROR", 100, &flag), k.result);
        EXPECT_EQ(flag, k.flag);
    }
}

TEST_F(ChannelTest, StartTickCountsOnlyInTheControllerBuild)
{
    struct Case {
        hoz::LibraryVariant variant;
        std::uint32_t minMs, maxMs;
    };
    for (const Case& k :
         {Case{hoz::LibraryVariant::Pemro, 100, 150}, Case{hoz::LibraryVariant::Yub, 500, 560}}) {
        auto c = Make(k.variant);
        // Claims the wait began 400 ms ago. Under Pemro 100 of the 500 ms are left; under Yub the
        // tick is ignored and the full 500 pass. If the clock stands below 400 the subtraction
        // wraps, which unsigned arithmetic allows.
        const std::uint32_t earlier = clock.TickCount() - 400;
        int flag = 0;
        auto t0 = clock.Now();
        EXPECT_EQ(c->WaitFor_2("A", "B", 500, &flag, earlier), -2);
        EXPECT_GE(ElapsedMs(t0), k.minMs);
        EXPECT_LE(ElapsedMs(t0), k.maxMs);
    }
}

// ----------------------------------------------------------------------------------------------------------
// Waits (real time, data from another thread)

TEST_F(ChannelTest, WaitForRxWakesOnTheReceiveEvent)
{
    platform::SteadyClock steady;
    auto c = std::make_unique<CChannel>(config, &steady);
    // Read on the test's own thread before the worker starts, since that is the thread the worker
    // has to watch.
    const long waiter = testsupport::ThreadId();
    std::thread worker([waiter] {
        // Bytes go out only after the waiter has been checked to be blocked, so the test covers
        // waking up and not finding data that was already there.
        EXPECT_TRUE(testsupport::ThreadBlocked(waiter));
        g_fake->Deliver("\r\nOK\r\n");
    });
    EXPECT_EQ(c->WaitFor("OK\r\n", 5000), 2);
    worker.join();
}

TEST_F(ChannelTest, WaitForRxFindsBytesOfADeviceThatNeverSignals)
{
    platform::SteadyClock steady;
    auto c = std::make_unique<CChannel>(config, &steady);
    const long waiter = testsupport::ThreadId();
    std::thread late([&] {
        EXPECT_TRUE(testsupport::ThreadBlocked(waiter));
        c->PutRx("de", 2); // like the disk device: the receive event stays clear
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->WaitForRx(10000), 2);
    // Well under the 10 s timeout, so the bytes were found by looking at the ring again during the
    // wait and not at its end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    late.join();
}

// A closing program interrupts the channel from another thread: the wait that runs ends, and so does every
// later one, at once, as if its time had run out.
TEST_F(ChannelTest, InterruptedWaitsEndNowAndEveryLaterOneAtOnce)
{
    platform::SteadyClock steady;
    auto running = std::make_unique<CChannel>(config, &steady);
    const long waiter = testsupport::ThreadId();
    std::thread closer([&] {
        EXPECT_TRUE(testsupport::ThreadBlocked(waiter));
        running->InterruptWaits();
    });
    auto t0 = std::chrono::steady_clock::now();
    // An interrupted wait returns the same -2 as a timeout; WaitsInterrupted tells the two apart.
    EXPECT_EQ(running->WaitFor("OK", 50000), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    closer.join();
    EXPECT_TRUE(running->WaitsInterrupted());

    // A fresh channel starts without the interruption, so the state belongs to the channel and not
    // to the process. The manual clock lets the rows below check that no time passes at all.
    auto c = Make(hoz::LibraryVariant::Pemro);
    EXPECT_FALSE(c->WaitsInterrupted());
    c->InterruptWaits();
    int flag = 0;
    struct Case {
        const char* name;
        std::function<int()> wait;
        int result;
    };
    const Case cases[] = {
        {"WaitFor", [&] { return c->WaitFor("OK", 3000); }, -2},
        {"WaitFor_2", [&] { return c->WaitFor_2("OK", "ERROR", 3000, &flag); }, -2},
        {"WaitFor_2Forever", [&] { return c->WaitFor_2Forever("OK", "ERROR", &flag, 3000); }, -2},
        {"LnWaitFor", [&] { return c->LnWaitFor("OK", 3000); }, -2},
        {"WaitForRx", [&] { return c->WaitForRx(3000); }, -1},
        {"WaitForData", [&] { return c->WaitForData(3000); }, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto start = clock.Now();
        EXPECT_EQ(k.wait(), k.result);
        EXPECT_EQ(ElapsedMs(start), 0u);
    }
    // What came is still there to be read.
    c->PutRx("OK", 2);
    // Unread bytes win over the interruption, so data that came can still be collected.
    EXPECT_EQ(c->WaitForRx(3000), 2);
}

// ----------------------------------------------------------------------------------------------------------
// Modem signals, report masks, thread errors

TEST_F(ChannelTest, SignalSettersFollowServerMode)
{
    struct Case {
        bool serverMode;
        std::function<bool(CChannel&)> set;
        bool refused;
    };
    // Without server mode the channel may drive DTR and RTS, and with it DSR and DCD. In these
    // rows a signal of the other side is refused with true.
    const Case cases[] = {
        {false, [](CChannel& c) { return c.SetDTR(true); }, false},
        {false, [](CChannel& c) { return c.SetRTS(false); }, false},
        {false, [](CChannel& c) { return c.SetCTS(true); }, true},
        {false, [](CChannel& c) { return c.SetRI(true); }, true},
        {true, [](CChannel& c) { return c.SetDTR(true); }, true},
        {true, [](CChannel& c) { return c.SetRTS(true); }, true},
        {true, [](CChannel& c) { return c.SetDSR(true); }, false},
        {true, [](CChannel& c) { return c.SetDCD(false); }, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        config.ChnlServerMode = cases[i].serverMode;
        auto c = Make();
        EXPECT_EQ(cases[i].set(*c), cases[i].refused);
        // A refusal must come from the channel itself, before the device is asked.
        EXPECT_EQ(g_fake->signalCalls, cases[i].refused ? 0 : 1);
    }
}

TEST_F(ChannelTest, SignalGettersReadTheirBit)
{
    auto c = Make();
    g_fake->Buffer().LineStatus = 0x2A; // DTR, DSR, RI
    // 0x2A has bits 1, 3 and 5 set, so the expected values alternate, and a getter that read an
    // adjacent bit would give the wrong state.
    const std::pair<bool (CChannel::*)(int*), int> getters[] = {
        {&CChannel::GetRTS, 0}, {&CChannel::GetDTR, 1}, {&CChannel::GetCTS, 0},
        {&CChannel::GetDSR, 1}, {&CChannel::GetDCD, 0}, {&CChannel::GetRI, 1},
    };
    for (auto [get, expected] : getters) {
        int state = -1;
        EXPECT_FALSE(((*c).*get)(&state));
        EXPECT_EQ(state, expected);
    }
    g_fake->signalsFail = true;
    int state = -1;
    EXPECT_TRUE(c->GetCTS(&state));
    EXPECT_EQ(state, -1);
}

TEST_F(ChannelTest, ReportMasksMoveBitsBetweenKinds)
{
    auto c = Make(); // socket type: masks start at 0
    EXPECT_EQ(c->GetReportMask(0), 0);
    c->SetReportMask(0, 0x3);
    // A bit belongs to one kind at a time. Giving 0x6 to kind 1 takes 0x2 from kind 0, which drops
    // from 0x3 to 0x1.
    c->SetReportMask(1, 0x6);
    EXPECT_EQ(c->GetReportMask(0), 0x1);
    EXPECT_EQ(c->GetReportMask(1), 0x6);
    c->SetReportMask(1, 0x6); // equal already: nothing changes
    EXPECT_EQ(c->GetReportMask(1), 0x6);
    // 0x5 takes 0x1 from kind 0 and 0x4 from kind 1, leaving 0x0 and 0x2.
    c->SetReportMask(2, 0x5);
    EXPECT_EQ(c->GetReportMask(0), 0x0);
    EXPECT_EQ(c->GetReportMask(1), 0x2);
    EXPECT_EQ(c->GetReportMask(2), 0x5);
    // Setting kind 3 takes its bits from the others too, which empties kind 2.
    c->SetReportMask(3, 0xFF);
    EXPECT_EQ(c->GetReportMask(2), 0);
    EXPECT_EQ(c->GetReportMask(7), -1);
}

TEST_F(ChannelTest, ThreadErrorsAreClearedAndBreaksCollected)
{
    auto c = Make();
    hoz::ThreadBuffer& ring = g_fake->Buffer();
    ring.ThreadErrorCode = 0x10 | 0x2;
    // Asking for the count also handles the pending thread errors: the code is cleared, and the
    // break bit 0x10 is kept for GotBreak, which reports it once.
    EXPECT_EQ(c->RxAvailable(), 0);
    EXPECT_EQ(ring.ThreadErrorCode, 0);
    EXPECT_EQ(c->GotBreak(), 1);
    EXPECT_EQ(c->GotBreak(), 0);

    g_fake->SetTypeCode(hoz::kDeviceDisk); // other devices: cleared, no break collected
    ring.ThreadErrorCode = 0x10;
    c->DisplayThreadErrors();
    EXPECT_EQ(ring.ThreadErrorCode, 0);
    EXPECT_EQ(c->GotBreak(), 0);
}

TEST_F(ChannelTest, RawTransmitIndexesStayInsideTheRing)
{
    auto c = Make();
    c->TxClear();
    c->RestartTxRing(0x1234);
    EXPECT_EQ(c->GetTxWriteIndex(), 0x1234);
    EXPECT_EQ(c->TxPending(), 0);
    // An index past the end is brought back into the ring: 0x100000 + 7 becomes 7.
    c->RestartTxRing(0x100000 + 7);
    EXPECT_EQ(c->GetTxWriteIndex(), 7);
    EXPECT_EQ(c->TxPending(), 0);
}

// A worker that sends whatever the transmit ring holds the moment it is woken.
class DrainingDevice : public hoz::CDevice {
public:
    DrainingDevice()
    {
        SetTypeCode(hoz::kDeviceSerial);
        SetInited(true);
    }
    // Speed, format and flow must be accepted, or the configuration done in construction would
    // fail and leave the channel closed.
    int SetSpeed(std::string_view) override { return 0; }
    int SetFormat(std::string_view) override { return 0; }
    int SetFlow(std::string_view) override { return 0; }
    void TxQueued() override
    {
        // The lock is recursive, so it can be taken here even if the calling thread already holds
        // it.
        std::lock_guard<std::recursive_mutex> guard(Lock());
        hoz::Ring& tx = Buffer().Tx;
        std::string bytes(static_cast<std::size_t>(tx.Used()), '\0');
        tx.Take(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        sent += bytes;
    }
    // Collects everything over the whole test, so stale bytes sent at any point would remain
    // visible.
    std::string sent;
};

// Restarting the empty ring elsewhere must never show the worker bytes between the old and new place.
TEST_F(ChannelTest, RestartingTheTransmitRingSendsNoStaleBytes)
{
    auto device = std::make_unique<DrainingDevice>();
    // Taken before the device is moved into the channel, which owns it from then on.
    DrainingDevice* worker = device.get();
    CChannel c(config, std::move(device), &clock);
    ASSERT_TRUE(c.IsOpen());
    ASSERT_EQ(c.Tx("AT#BOOT", 7, false), 7);
    EXPECT_EQ(worker->sent, "AT#BOOT");

    // Both indexes stand at 7. If Write reached 8576 while Read was still 7 and the worker was
    // woken, it would send 8569 old bytes.
    c.RestartTxRing(8576);
    EXPECT_EQ(worker->sent, "AT#BOOT") << "the worker was shown stale ring bytes";
    ASSERT_EQ(c.Tx("block", 5, false), 5);
    EXPECT_EQ(worker->sent, "AT#BOOTblock");
    EXPECT_EQ(c.GetTxWriteIndex(), 8576 + 5);
}

TEST_F(ChannelTest, UserFlagAndForwarders)
{
    auto c = Make();
    EXPECT_EQ(c->GetUserFlag(), 0);
    EXPECT_EQ(c->SetUserFlag(1), 0);
    EXPECT_EQ(c->GetUserFlag(), 1);
    EXPECT_EQ(c->OpenDevice(), 0) << "an inited device is not opened again";
    // The fake does not override closing or the status bits, so -1 here and below is the answer of
    // the base device passed through.
    EXPECT_EQ(c->CloseDevice(), -1) << "base Close";
    EXPECT_FALSE(c->IsDeviceActive());
    EXPECT_EQ(c->SetStatusBits(1), -1);
}

} // namespace
