/*
 * Drives CFastBoot against an in-memory USB stack and checks interface matching, the search at
 * construction, transfers, error recording and the debug file. FakeUsb hands out FakeTransport
 * objects, and both the test and the device's worker threads reach the same FakeLink, whose mutex
 * guards what passes between them. A test feeds input through Send, fills the transmit ring
 * through Queue, and then polls with Eventually, because the workers act on their own threads.
 * Search tests use a manual clock so that minutes of waiting pass without real delay, while
 * transfer tests build an Opened and run on real time.
 */
#include "hoz/fastboot/fastboot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "platform/folders.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace hoz;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// The first number is the endpoint address, whose top bit (0x80) marks the IN direction in USB.
// The second holds the attributes, where transfer type 2 is bulk and 3 is interrupt. So 0x81 and
// 0x01 share endpoint number 1 and differ in direction.
constexpr FastbootEndpoint kBulkIn{0x81, 0x02};
constexpr FastbootEndpoint kBulkOut{0x01, 0x02};
constexpr FastbootEndpoint kInterruptIn{0x82, 0x03};

// The defaults describe an interface that the matcher accepts, so a test overrides just the
// argument it wants to spoil. Arguments are positional: changing the protocol means spelling out
// the vendor, endpoints, class and subclass before it.
FastbootInterfaceDescription Interface(std::uint16_t vendor = 0x18D1,
                                       std::vector<FastbootEndpoint> endpoints = {kBulkIn, kBulkOut},
                                       std::uint8_t cls = 0xFF, std::uint8_t sub = 0x42,
                                       std::uint8_t proto = 0x03)
{
    FastbootInterfaceDescription d;
    d.VendorId = vendor;
    d.ProductId = 0x4EE0;
    d.InterfaceClass = cls;
    d.InterfaceSubClass = sub;
    d.InterfaceProtocol = proto;
    d.Endpoints = std::move(endpoints);
    return d;
}

// The module's side of one interface: what it will send, what it took, and how its pipes misbehave.
struct FakeLink {
    // Guards the fields below. The methods take it themselves and it is not recursive, so a test
    // that holds it to look at the vectors must not call Send, Unplug, Written or Reads meanwhile,
    // or it deadlocks.
    std::mutex mutex;
    std::condition_variable cv;
    // Each element is one arrival. A read never joins two of them, but a read shorter than the
    // front element leaves the remainder there for the next one.
    std::deque<std::string> incoming;
    std::string written;
    std::vector<int> writeSizes;
    std::vector<unsigned> writeTimeouts;
    // Gets one entry per Read call, including calls that fail or time out, which is why its size
    // serves as the read count.
    std::vector<unsigned> readTimeouts;
    std::deque<FastbootIo> writeScript; // outcomes of the next writes (Count bytes are taken)
    int goneError = 0;                  // once set, every transfer fails with it
    // Counts transports that went from open to closed, not calls to Close, so closing one handle
    // twice adds 1.
    int closes = 0;

    void Send(std::string bytes)
    {
        std::lock_guard<std::mutex> guard(mutex);
        incoming.push_back(std::move(bytes));
        cv.notify_all();
    }
    // Wakes a waiting read at once. Chunks still queued in incoming are no longer delivered after
    // this, because Read looks at goneError first.
    void Unplug(int error)
    {
        std::lock_guard<std::mutex> guard(mutex);
        goneError = error;
        cv.notify_all();
    }
    std::string Written()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return written;
    }
    std::size_t Reads()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return readTimeouts.size();
    }
};

// One opened handle over a FakeLink. The closed state belongs to the handle while the counters
// belong to the link, so a test can still inspect the link after the device has destroyed its
// handle.
class FakeTransport final : public FastbootTransport {
public:
    FakeTransport(std::string name, FastbootInterfaceDescription d, std::string serial,
                  std::shared_ptr<FakeLink> link)
        : name_(std::move(name)), description_(std::move(d)), serial_(std::move(serial)),
          link_(std::move(link))
    {
    }
    ~FakeTransport() override { Close(); }
    const std::string& Name() const override { return name_; }
    const FastbootInterfaceDescription& Description() const override { return description_; }
    std::string SerialNumber() override { return serial_; }

    // Gives at most one chunk per call. The checks run in a fixed order: closed handle, then
    // unplugged link, then empty queue, then data. With "OKAY" queued and length 3, it returns 3
    // bytes and leaves "Y" at the front.
    FastbootIo Read(unsigned char* data, int length, unsigned timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(link_->mutex);
        link_->readTimeouts.push_back(timeoutMs);
        if (closed_) {
            return {0, EBADF};
        }
        // A short real wait stands in for the time-out, so stopping the device stays quick.
        link_->cv.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, 10u)),
                           [&] { return !link_->incoming.empty() || link_->goneError != 0; });
        if (link_->goneError != 0) {
            return {0, link_->goneError};
        }
        // Reached with an empty queue only when the wait ran out, since the predicate also ends
        // the wait on data or on an unplug.
        if (link_->incoming.empty()) {
            return {0, ETIMEDOUT};
        }
        std::string& chunk = link_->incoming.front();
        const int n = std::min(length, static_cast<int>(chunk.size()));
        std::copy_n(chunk.data(), n, data);
        chunk.erase(0, static_cast<std::size_t>(n));
        if (chunk.empty()) {
            link_->incoming.pop_front();
        }
        return {n, 0};
    }

    // Takes everything by default. A scripted outcome replaces that for one call and can combine a
    // count with an error: {3, ETIMEDOUT} on 8 bytes appends the first 3 to written and still
    // reports the time-out, as a pipe that stopped midway would.
    FastbootIo Write(const unsigned char* data, int length, unsigned timeoutMs) override
    {
        std::lock_guard<std::mutex> guard(link_->mutex);
        link_->writeSizes.push_back(length);
        link_->writeTimeouts.push_back(timeoutMs);
        if (closed_) {
            return {0, EBADF};
        }
        if (link_->goneError != 0) {
            return {0, link_->goneError};
        }
        FastbootIo io{length, 0};
        if (!link_->writeScript.empty()) {
            io = link_->writeScript.front();
            link_->writeScript.pop_front();
            // A script may name more bytes than this request holds. Without the clamp, the append
            // below would read past the caller's buffer.
            io.Count = std::min(io.Count, length);
        }
        link_->written.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(io.Count));
        return io;
    }

    // Repeated calls do nothing after the first, which lets the destructor call it even when the
    // handle was already kicked.
    void Close() override
    {
        std::lock_guard<std::mutex> guard(link_->mutex);
        if (!closed_) {
            closed_ = true;
            ++link_->closes;
        }
    }

private:
    std::string name_;
    FastbootInterfaceDescription description_;
    std::string serial_;
    std::shared_ptr<FakeLink> link_;
    bool closed_ = false;
};

// The list of attached interfaces. Open builds a new transport for each call, but transports
// opened from the same entry share its link, so their traffic and close counts add up there.
class FakeUsb final : public FastbootUsb {
public:
    struct Entry {
        std::string name;
        FastbootInterfaceDescription description;
        std::string serial;
        bool opens = true;
        // The initializer runs anew for each Entry, so two entries never share a link unless a
        // test passes one in.
        std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    };

    std::vector<Entry> entries;
    bool listable = true;
    int hiddenPasses = 0; // listings that show nothing before the entries appear
    int listings = 0;

    std::optional<std::vector<std::string>> Enumerate() override
    {
        // Counted before the listable check, so a refused listing is included. With hiddenPasses
        // at 1000, listings 1 to 1000 return an empty list and number 1001 is the first to show
        // names.
        ++listings;
        if (!listable) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        if (listings > hiddenPasses) {
            for (const Entry& e : entries) {
                names.push_back(e.name);
            }
        }
        return names;
    }

    std::unique_ptr<FastbootTransport> Open(const std::string& name) override
    {
        for (const Entry& e : entries) {
            if (e.name == name && e.opens) {
                return std::make_unique<FakeTransport>(e.name, e.description, e.serial, e.link);
            }
        }
        // An unknown name and an entry with opens set to false end in the same way: a null handle
        // with errno set.
        errno = ENOENT;
        return nullptr;
    }
};

// Multiplying by 13 alone would repeat after 256 bytes. The i / 509 term shifts the sequence, so
// that lost or swapped blocks show up: byte 0 is 0, while byte 512 is (6656 + 1) & 0xFF = 1.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    }
    return bytes;
}

using testsupport::Eventually;
using testsupport::Locked;

// Stores all the bytes under one lock, so the worker cannot see half of them. A failed ASSERT here
// returns from this helper alone; the calling test carries on with the failure recorded.
void Queue(CDevice& device, const std::string& bytes)
{
    const int stored = Locked(device, [&](ThreadBuffer& b) {
        return b.Tx.Put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    });
    ASSERT_EQ(stored, static_cast<int>(bytes.size()));
}

// Empties the receive ring and returns what it held, possibly nothing. Bytes sent in one piece can
// come out over several calls, so callers that expect more than one arrival append the results or
// poll.
std::string Received(CDevice& device)
{
    std::string out(kRingSize, '\0');
    const int n = Locked(device, [&](ThreadBuffer& b) {
        return b.Rx.Take(reinterpret_cast<unsigned char*>(out.data()), kRingSize);
    });
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A device over one good interface; transfers run on real time.
struct Opened {
    // Members are destroyed in reverse order, so the device goes first, while the fake USB and the
    // link it works on still exist.
    std::shared_ptr<FakeUsb> usb = std::make_shared<FakeUsb>();
    std::shared_ptr<FakeLink> link;
    std::unique_ptr<CFastBoot> device;

    explicit Opened(FastbootOptions options = {})
    {
        usb->entries.push_back({"1-2:1.0", Interface(), "SER123"});
        link = usb->entries.back().link;
        // Replaces whatever Usb the caller put in the options; the other fields, such as the debug
        // log settings, pass through unchanged.
        options.Usb = usb;
        device = std::make_unique<CFastBoot>(std::move(options));
    }
};

TEST(FastbootMatchTest, OnlyAcceptedVendorsWithTheFastbootClassAndTwoBulkPipes)
{
    struct Case {
        const char* what;
        FastbootInterfaceDescription description;
        bool accepted;
    };
    std::vector<Case> cases;
    // Walks the product's own vendor table, so an added vendor is covered without touching this
    // test. The cases further down each vary one property, and the vendor, class, subclass,
    // protocol, endpoint count, direction and transfer type must all fit.
    for (std::uint16_t vendor : kFastbootVendorIds) {
        cases.push_back({"listed vendor", Interface(vendor), true});
    }
    const Case others[] = {
        {"pipes in the other order", Interface(0x05C6, {kBulkOut, kBulkIn}), true},
        {"vendor not listed", Interface(0x1234), false},
        {"vendor zero", Interface(0x0000), false},
        {"class not vendor-specific", Interface(0x18D1, {kBulkIn, kBulkOut}, 0x08), false},
        {"other subclass", Interface(0x18D1, {kBulkIn, kBulkOut}, 0xFF, 0x43), false},
        {"other protocol", Interface(0x18D1, {kBulkIn, kBulkOut}, 0xFF, 0x42, 0x01), false},
        {"three endpoints", Interface(0x18D1, {kBulkIn, kBulkOut, kInterruptIn}), false},
        {"one endpoint", Interface(0x18D1, {kBulkIn}), false},
        {"no endpoints", Interface(0x18D1, {}), false},
        {"two bulk in", Interface(0x18D1, {kBulkIn, {0x83, 0x02}}), false},
        {"interrupt instead of bulk", Interface(0x18D1, {kInterruptIn, kBulkOut}), false},
    };
    cases.insert(cases.end(), std::begin(others), std::end(others));
    for (const Case& c : cases) {
        EXPECT_EQ(IsFastbootInterface(c.description), c.accepted) << c.what << " " << c.description.VendorId;
    }
}

TEST(FastbootMatchTest, RecognizedDeviceFillsTheSerialText)
{
    // One link serves all the handles made in the loop, which is fine as this test never looks at
    // its counters.
    auto link = std::make_shared<FakeLink>();
    struct Case {
        FastbootInterfaceDescription description;
        std::string serial;
        int answer;
        std::string expected;
    };
    // The text has three outcomes: the serial itself cut to 255 characters (300 become 255),
    // twelve question marks when the device reports none, or no change at all when the interface
    // is refused. The "untouched" marker tells the last one from an empty result.
    const Case cases[] = {
        {Interface(), "ABC0123", 1, "ABC0123"},
        {Interface(), "", 1, "????????????"},
        {Interface(), std::string(300, 'S'), 1, std::string(255, 'S')},
        {Interface(0x1234), "ABC0123", 0, "untouched"},
        {Interface(0x18D1, {kBulkIn, kBulkOut, kInterruptIn}), "ABC0123", 0, "untouched"},
    };
    for (const Case& c : cases) {
        FakeTransport handle("x", c.description, c.serial, link);
        std::string serial = "untouched";
        EXPECT_EQ(recognized_device(&handle, MatchFastbootInterface, &serial), c.answer);
        EXPECT_EQ(serial, c.expected);
    }
    std::string serial = "untouched";
    EXPECT_EQ(recognized_device(nullptr, MatchFastbootInterface, &serial), 0);
    EXPECT_EQ(serial, "untouched");
}

TEST(FastbootTransportTest, KickClosesButKeepsTheHandleAndCloseFreesIt)
{
    auto link = std::make_shared<FakeLink>();
    std::unique_ptr<FastbootTransport> handle = std::make_unique<FakeTransport>("x", Interface(), "", link);
    usb_kick(handle.get());
    ASSERT_TRUE(handle);
    unsigned char byte = 0;
    // A write through the kicked handle proves both halves of the rule: the object still exists to
    // be called, and its pipes are closed.
    EXPECT_EQ(handle->Write(&byte, 1, 100).Error, EBADF);
    usb_close(handle);
    EXPECT_FALSE(handle);
    // The kick and the close both reach Close, yet the link counts a single closing because the
    // second call finds the handle closed already.
    EXPECT_EQ(link->closes, 1);

    // errno keeps its old value across successful calls, so it is cleared first; otherwise a
    // leftover EBADF could satisfy the check below.
    errno = 0;
    usb_kick(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(FastbootSearchTest, TakesTheFirstRecognizedInterface)
{
    // Declared before the device that keeps a pointer to it, so it is destroyed after the device.
    platform::ManualClock clock;
    auto usb = std::make_shared<FakeUsb>();
    usb->entries.push_back({"1-1:1.0", Interface(0x1234), "WRONGVENDOR"});
    usb->entries.push_back({"1-2:1.0", Interface(0x18D1, {kBulkIn, kBulkOut, kInterruptIn}), "THREEPIPES"});
    usb->entries.push_back({"1-3:1.0", Interface(), "UNOPENABLE", false});
    // The empty serial identifies the winner: the question marks can come from this entry alone,
    // since the next acceptable one would report "LATER".
    usb->entries.push_back({"1-4:1.0", Interface(0x0FCE), ""});
    usb->entries.push_back({"1-5:1.0", Interface(), "LATER"});
    FastbootOptions options;
    options.Usb = usb;
    options.Clock = &clock;
    CFastBoot device(options);
    EXPECT_TRUE(device.Inited());
    EXPECT_EQ(device.TypeCode(), kDeviceFastBoot);
    EXPECT_EQ(device.SerialNumber(), "????????????");
    EXPECT_EQ(device.LastError(), "");
    // The refused ones were closed again; the taken one stays open until the device goes.
    EXPECT_EQ(usb->entries[0].link->closes, 1);
    EXPECT_EQ(usb->entries[1].link->closes, 1);
    EXPECT_EQ(usb->entries[3].link->closes, 0);
    EXPECT_EQ(usb->entries[4].link->closes, 0);
}

TEST(FastbootSearchTest, WaitsForAnInterfaceToAppear)
{
    platform::ManualClock clock;
    auto usb = std::make_shared<FakeUsb>();
    usb->entries.push_back({"1-4:1.0", Interface(), "S1"});
    usb->hiddenPasses = 1000;
    FastbootOptions options;
    options.Usb = usb;
    options.Clock = &clock;
    CFastBoot device(options);
    EXPECT_TRUE(device.Inited());
    EXPECT_EQ(device.SerialNumber(), "S1");
    // An exact count: 1000 listings that show nothing, plus the one that finds the interface. A
    // further pass after the match would make it 1002.
    EXPECT_EQ(usb->listings, 1001);
}

TEST(FastbootSearchTest, GivesUpWithTheFailureText)
{
    struct Case {
        const char* what;
        bool listable;
        FastbootInterfaceDescription description;
        int minimumListings;
        std::chrono::milliseconds minimumWait;
    };
    // The two failures take different paths. When listing works but nothing fits, the search goes
    // on for 190 s of clock time with at least one listing per millisecond. When listing itself
    // fails, it ends within the 1 s margin checked below.
    const Case cases[] = {
        {"nothing but a three-pipe interface", true, Interface(0x18D1, {kBulkIn, kBulkOut, kInterruptIn}),
         190000, 190000ms},
        {"interfaces cannot be listed", false, Interface(), 1, 0ms},
    };
    for (const Case& c : cases) {
        platform::ManualClock clock;
        clock.SetYield(false); // the search sleeps a millisecond at a time, for minutes
        // Taken before construction because the search runs inside the constructor; the clock
        // readings after it give the time spent searching.
        const auto start = clock.Now();
        auto usb = std::make_shared<FakeUsb>();
        usb->entries.push_back({"1-1:1.0", c.description, "S"});
        usb->listable = c.listable;
        FastbootOptions options;
        options.Usb = usb;
        options.Clock = &clock;
        CFastBoot device(options);
        EXPECT_FALSE(device.Inited()) << c.what;
        EXPECT_EQ(device.LastError(), " - Cannot open FASTBOOT Port") << c.what;
        EXPECT_FALSE(device.WorkerRunning()) << c.what;
        EXPECT_GE(usb->listings, c.minimumListings) << c.what;
        EXPECT_GE(clock.Now() - start, c.minimumWait) << c.what;
        EXPECT_LT(clock.Now() - start, c.minimumWait + 1s) << c.what;
    }
}

// No USB device is attached here: the machine's USB either lists nothing or cannot be listed, and the
// device must end with the failure text either way, without touching anything.
TEST(FastbootSearchTest, MachineUsbWithoutDevicesFailsCleanly)
{
    std::shared_ptr<FastbootUsb> usb = MakeLibusbFastbootUsb();
    std::string serial;
    bool listed = false;
    // The listed flag is passed but not checked, since either value is valid on the machine that
    // runs the test.
    EXPECT_EQ(FindFastbootInterface(*usb, serial, listed), nullptr);
    EXPECT_EQ(usb->Open("99-9:1.0"), nullptr);
    EXPECT_EQ(usb->Open("not a name"), nullptr);

    platform::ManualClock clock;
    clock.SetYield(false); // the search sleeps a millisecond at a time, for minutes
    // The device below is built without options, so it can get the manual clock only as the
    // default one. Declaration order matters: the device is destroyed first, then this scope, then
    // the clock.
    platform::ScopedDefaultClock installed(clock);
    CFastBoot device;
    EXPECT_FALSE(device.Inited());
    EXPECT_EQ(device.TypeCode(), kDeviceFastBoot);
    EXPECT_EQ(device.LastError(), " - Cannot open FASTBOOT Port");
    EXPECT_FALSE(device.WorkerRunning());
}

// Type 10 reaches the device through the channel in the flasher only; here no module is attached, so the
// channel reports the device's failure text.
TEST(FastbootSearchTest, ChannelOfTypeTenBuildsTheDeviceInTheFlasherOnly)
{
    RegisterFastBootDevice();
    platform::ManualClock clock;
    clock.SetYield(false); // the search sleeps a millisecond at a time, for minutes
    platform::ScopedDefaultClock installed(clock);
    Config config;
    config.ChnlType = kChnlTypeFastBoot;
    config.ChnlPort = "";
    // The variant is global to the process, so it is saved here and put back at the end for the
    // tests that follow.
    const LibraryVariant before = GetLibraryVariant();
    {
        // Must come before the channel is built, because the channel settles its type and device
        // during construction. The inner blocks destroy each channel before the variant changes
        // again.
        SetLibraryVariant(LibraryVariant::Yub);
        CChannel channel(config, &clock);
        EXPECT_EQ(channel.ChnlType(), kChnlTypeFastBoot);
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_EQ(channel.GetDeviceName(), " - Cannot open FASTBOOT Port");
    }
    {
        SetLibraryVariant(LibraryVariant::Pemro);
        CChannel channel(config, &clock);
        EXPECT_NE(channel.ChnlType(), kChnlTypeFastBoot);
        EXPECT_EQ(channel.GetDeviceName(), "");
    }
    SetLibraryVariant(before);
    // Registers an empty factory for the type, so that later tests do not find the one registered
    // at the start.
    RegisterChannelDevice(kChnlTypeFastBoot, {});
}

TEST(FastbootTransferTest, MovesBytesBothWays)
{
    Opened o;
    ASSERT_TRUE(o.device->Inited());
    CFastBoot& device = *o.device;

    o.link->Send("OKAY");
    o.link->Send("done");
    ASSERT_TRUE(device.Buffer().RxEvent.WaitFor(10s));
    std::string got;
    ASSERT_TRUE(Eventually([&] {
        // Accumulates because the two chunks may be drained together or in separate polls;
        // comparing a single drain with "OKAYdone" could miss the first half for good.
        got += Received(device);
        return got == "OKAYdone";
    })) << got;

    // Queued bytes that cross the end of the transmit buffer still go out in order, in one request.
    Locked(device, [](ThreadBuffer& b) { b.Tx.Write = b.Tx.Read = kRingSize - 3; });
    Queue(device, "download:00000010");
    ASSERT_TRUE(Eventually([&] { return o.link->Written() == "download:00000010"; })) << o.link->Written();
    // The fake records bytes before its Write returns, so the ring may still hold them for a
    // moment after they appear on the link. Hence the poll rather than a direct check.
    EXPECT_TRUE(Eventually([&] { return Locked(device, [](ThreadBuffer& b) { return b.Tx.Used(); }) == 0; }));
    {
        std::lock_guard<std::mutex> guard(o.link->mutex);
        // A single entry of 17 shows that the wrapped bytes were joined; sending the two ring
        // segments separately would give 3 and 14.
        EXPECT_EQ(o.link->writeSizes, std::vector<int>{17});
        EXPECT_EQ(o.link->readTimeouts.front(), CFastBoot::kReadTimeoutMs);
    }
    EXPECT_EQ(Locked(device, [](ThreadBuffer& b) { return b.ThreadErrorCode; }), 0);
}

TEST(FastbootTransferTest, FullRingGoesOutInOneWriteWithARealisticTimeout)
{
    Opened o;
    ASSERT_TRUE(o.device->Inited());
    // kRingMask is the most the ring can hold: one slot stays free so that a full ring differs
    // from an empty one.
    const std::string bytes = Pattern(kRingMask);
    // Filled in one go under the lock, so the worker sees the whole ring at once.
    Queue(*o.device, bytes);
    ASSERT_TRUE(Eventually([&] { return o.link->Written().size() == bytes.size(); }));
    EXPECT_TRUE(o.link->Written() == bytes);
    // Locked only after the last Written() call, which takes the same mutex.
    std::lock_guard<std::mutex> guard(o.link->mutex);
    ASSERT_EQ(o.link->writeSizes, std::vector<int>{kRingMask});
    // 1 MiB cannot cross even a full-speed bus in a few milliseconds: at least 1 s plus 4 ms per KiB.
    EXPECT_GE(o.link->writeTimeouts[0], 1000u + 4u * 1024u);
}

TEST(FastbootTransferTest, WriteTimeoutGrowsWithTheSize)
{
    EXPECT_GE(FastbootWriteTimeoutMs(0), 1000u);
    EXPECT_GE(FastbootWriteTimeoutMs(1), 1000u);
    EXPECT_GT(FastbootWriteTimeoutMs(512 * 1024), FastbootWriteTimeoutMs(64));
    EXPECT_GE(FastbootWriteTimeoutMs(kRingMask), 5000u);
}

TEST(FastbootTransferTest, ReceivedBytesWaitForRoomInsteadOfBeingLost)
{
    Opened o;
    ASSERT_TRUE(o.device->Inited());
    CFastBoot& device = *o.device;
    // Leave room for only 10 bytes.
    Locked(device, [](ThreadBuffer& b) {
        b.Rx.Write = 0;
        b.Rx.Read = 11;
    });
    // Twenty bytes for ten places: "0123456789" is stored and "ABCDEFGHIJ" has to wait in the
    // worker.
    o.link->Send("0123456789ABCDEFGHIJ");
    ASSERT_TRUE(Eventually([&] { return Locked(device, [](ThreadBuffer& b) { return b.Rx.Write; }) == 10; }));
    // Room for one more byte takes exactly one of those held back.
    Locked(device, [](ThreadBuffer& b) { ++b.Rx.Read; });
    ASSERT_TRUE(Eventually([&] { return Locked(device, [](ThreadBuffer& b) { return b.Rx.Write; }) == 11; }));
    EXPECT_EQ(Locked(device, [](ThreadBuffer& b) { return b.Rx.Free(); }), 0);
    // Throws away the 11 stored bytes, "0123456789A", and empties the ring. The 9 still held back
    // must then arrive, starting at "B"; a lost or repeated byte would change the text checked
    // below.
    Locked(device, [](ThreadBuffer& b) { b.Rx.Read = b.Rx.Write = 0; });
    ASSERT_TRUE(Eventually([&] { return Locked(device, [](ThreadBuffer& b) { return b.Rx.Used(); }) == 9; }));
    EXPECT_EQ(Received(device), "BCDEFGHIJ");
}

TEST(FastbootTransferTest, WriteErrorsAreRecordedAndTheTransmitSideMovesOn)
{
    struct Case {
        const char* what;
        std::deque<FastbootIo> script;
        std::string delivered; // of "ABCDEFGH" then "xyz"
        int error;
    };
    // Time-outs and other errors are treated differently. Four time-outs in a row still end in
    // delivery, while three refusals drop what is left of the request. The last case shows that a
    // refusal which took 2 bytes counts as one of the three: "AB" is kept and "CDEFGH" dropped.
    const Case cases[] = {
        {"a stall, then the retry succeeds", {{0, EPIPE}}, "ABCDEFGHxyz", EPIPE},
        {"part taken before a time-out: the rest is sent, nothing twice",
         {{3, ETIMEDOUT}},
         "ABCDEFGHxyz",
         ETIMEDOUT},
        {"time-outs are retried without limit",
         {{0, ETIMEDOUT}, {0, ETIMEDOUT}, {0, ETIMEDOUT}, {0, ETIMEDOUT}},
         "ABCDEFGHxyz",
         ETIMEDOUT},
        {"refused every time: given up, later bytes still go",
         {{0, EPIPE}, {0, EPIPE}, {0, EPIPE}},
         "xyz",
         EPIPE},
        {"part taken, then refused: the rest is given up",
         {{2, EOVERFLOW}, {0, EOVERFLOW}, {0, EOVERFLOW}},
         "ABxyz",
         EOVERFLOW},
    };
    for (const Case& c : cases) {
        Opened o;
        ASSERT_TRUE(o.device->Inited()) << c.what;
        {
            std::lock_guard<std::mutex> guard(o.link->mutex);
            // Installed before anything is queued, so the first write already meets the scripted
            // outcome. Once the script runs dry, writes succeed in full.
            o.link->writeScript = c.script;
        }
        Queue(*o.device, "ABCDEFGH");
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> guard(o.link->mutex);
            return o.link->writeScript.empty();
        })) << c.what;
        // The later bytes must wait until the first ones are sent or dropped. Queued earlier,
        // "xyz" could join the failing request and be given up with it.
        ASSERT_TRUE(Eventually([&] {
            return Locked(*o.device, [](ThreadBuffer& b) { return b.Tx.Used(); }) == 0;
        })) << c.what;
        Queue(*o.device, "xyz");
        EXPECT_TRUE(Eventually([&] { return o.link->Written() == c.delivered; }))
            << c.what << ": " << o.link->Written();
        Locked(*o.device, [&](ThreadBuffer& b) {
            // The code is still set after the later writes succeeded: success does not clear a
            // recorded error.
            EXPECT_EQ(b.ThreadErrorCode, c.error) << c.what;
            EXPECT_EQ(b.ThreadErrorFile, "hoz/fastboot") << c.what;
            EXPECT_GT(b.ThreadErrorLine, 0) << c.what;
        });
        EXPECT_TRUE(o.device->WorkerRunning()) << c.what;
    }
}

TEST(FastbootTransferTest, UnpluggedDeviceEndsTheWorkersAndIsRecorded)
{
    for (int error : {ENODEV, EIO}) {
        Opened o;
        ASSERT_TRUE(o.device->Inited());
        o.link->Send("first");
        // The data has to be in the ring before the unplug, because the fake then answers reads
        // with the error and no longer hands out queued chunks.
        ASSERT_TRUE(
            Eventually([&] { return Locked(*o.device, [](ThreadBuffer& b) { return b.Rx.Used(); }) == 5; }));
        o.link->Unplug(error);
        Queue(*o.device, "lost");
        ASSERT_TRUE(Eventually([&] { return !o.device->WorkerRunning(); })) << error;
        Locked(*o.device, [&](ThreadBuffer& b) {
            EXPECT_EQ(b.ThreadErrorCode, error);
            EXPECT_EQ(b.ThreadErrorFile, "hoz/fastboot");
        });
        // What arrived before stays readable.
        EXPECT_EQ(Received(*o.device), "first");
        o.device.reset();
        // Holds whether the handle was closed when the workers ended or by the destructor: the
        // total must be one.
        EXPECT_EQ(o.link->closes, 1);
    }
}

TEST(FastbootTransferTest, TwoDevicesDoNotShareTheirSignals)
{
    Opened a;
    Opened b;
    ASSERT_TRUE(a.device->Inited());
    ASSERT_TRUE(b.device->Inited());
    b.link->Send("to b");
    ASSERT_TRUE(b.device->Buffer().RxEvent.WaitFor(10s));
    // Checked after b's event has fired, so a signal shared between the devices would already be
    // visible on a.
    EXPECT_FALSE(a.device->Buffer().RxEvent.IsSet());
    EXPECT_TRUE(Eventually([&] { return Received(*b.device) == "to b"; }));
    Queue(*a.device, "from a");
    Queue(*b.device, "from b");
    EXPECT_TRUE(Eventually([&] { return a.link->Written() == "from a" && b.link->Written() == "from b"; }));
    EXPECT_EQ(Received(*a.device), "");
}

TEST(FastbootDebugFileTest, OffUnlessAskedFor)
{
    {
        Opened o;
        ASSERT_TRUE(o.device->Inited());
        o.link->Send("data");
        Queue(*o.device, "data");
        // Ends the block only after traffic has passed, so the absence of a file is not just due
        // to an idle device. The device is gone before the folders are checked.
        ASSERT_TRUE(Eventually([&] { return o.link->Written() == "data"; }));
    }
    EXPECT_FALSE(std::filesystem::exists(platform::DataHome() / "yub" / "KelpDbgLog.txt"));
    EXPECT_FALSE(std::filesystem::exists("KelpDbgLog.txt"));
}

TEST(FastbootDebugFileTest, WrittenInTheDataFolderWhenAskedFor)
{
    const std::filesystem::path file = platform::DataHome() / "yub" / "KelpDbgLog.txt";
    {
        FastbootOptions options;
        options.DebugLog = true;
        Opened o(options);
        ASSERT_TRUE(o.device->Inited());
        o.link->Send("abc");
        ASSERT_TRUE(Eventually([&] {
            // The count is the size of one read in hexadecimal: the chunk "abc" arrives whole,
            // giving 3.
            return ReadFile(file).find(
                       "Rx AdbGetOvelappedIoResult[true] - dwRxBytesTransferred[0x00000003]\n") !=
                   std::string::npos;
        })) << ReadFile(file);
    }
    EXPECT_FALSE(std::filesystem::exists("KelpDbgLog.txt"));
    // The previous test requires this same path to be absent, so the file must not stay behind for
    // a later run.
    std::filesystem::remove(file);
}

TEST(FastbootDebugFileTest, StopsAtItsLimit)
{
    TempDir dir;
    const std::filesystem::path file = dir / "trace.txt";
    FastbootOptions options;
    options.DebugLog = true;
    options.DebugLogPath = file;
    options.DebugLogLimit = 300;
    Opened o(options);
    ASSERT_TRUE(o.device->Inited());
    // Idle reads alone keep logging; let them run well past the limit.
    for (int i = 0; i < 20; ++i) {
        o.link->Send("x");
        Queue(*o.device, "y");
    }
    // Waits on the total number of bytes, since the worker may combine several queued "y" bytes
    // into one request.
    ASSERT_TRUE(Eventually([&] { return o.link->Written().size() == 20; }));
    // Every read is traced first: these alone would fill the file twice over.
    const std::size_t reads = o.link->Reads();
    // Counts from the current number of reads, so at least 12 more are begun after the traffic
    // above. Idle reads return after about 10 ms, which keeps this short.
    ASSERT_TRUE(Eventually([&] { return o.link->Reads() >= reads + 12; }));
    const std::string text = ReadFile(file);
    // The lower bound catches a log that stops far too early. The file may end short of 300
    // because a line that would cross the limit is left out whole, not cut.
    EXPECT_GT(text.size(), 200u);
    EXPECT_LE(text.size(), 300u);
    // Only whole lines are written.
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
