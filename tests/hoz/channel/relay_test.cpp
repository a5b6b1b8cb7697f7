// Relays against peers on pseudo-terminals mapped as COM ports: the peer thread plays a relay board or a
// relay server. Virtual time stands still unless a test moves it, so an answering peer always answers in
// time and a silent one costs no real seconds.
#include "hoz/channel/relay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serialport.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// On commands, on answers, off commands, off answers, four relays each.
const std::string kBoardTable = "68acIMOQ79bdLNPR";

using testsupport::PtyPort;

// Plays the far end on the master side: every byte (a board) or every line up to a carriage return (a relay
// server) is one request; the answer comes back in pieces, a moment apart.
class Peer {
public:
    using Answer = std::function<std::vector<std::string>(const std::string& request)>;

    // The thread starts inside the initialiser list, so Run may already be reading members before
    // the constructor body is reached. This works because thread_ is declared last and everything
    // Run uses is built by then. The port is kept by reference and must outlive the peer.
    Peer(const PtyPort& port, bool lines, Answer answer)
        : port_(port), lines_(lines), answer_(std::move(answer)), thread_([this] { Run(); })
    {
    }
    ~Peer()
    {
        // Run looks at the flag on every pass and its poll gives up after 10 ms, so the join ends
        // soon. The join has to come before the members go, since the thread still uses the mutex
        // and the request list.
        stop_ = true;
        thread_.join();
    }

    std::vector<std::string> Requests() const
    {
        // Returns a copy taken under the lock, so a test can compare it while the peer thread goes
        // on adding requests. Two calls give two separate vectors.
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    // Waits in real time until count requests were answered.
    bool AwaitRequests(std::size_t count) const
    {
        // 2000 tries of 5 ms make about ten real seconds. The virtual clock plays no part here, so
        // the wait also ends while that clock stands still.
        for (int i = 0; i < 2000; ++i) {
            if (Requests().size() >= count)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    void Run()
    {
        std::string pending;
        while (!stop_) {
            pollfd p{port_.Master(), POLLIN, 0};
            // The timeout of 10 ms is what lets the loop notice stop_ on a quiet line; a blocking
            // read would keep the destructor waiting.
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char c;
            // On Linux a pseudo-terminal master can be reported ready and still fail to read while
            // nobody holds the other side open. The pause keeps the loop from spinning until a
            // relay opens the port.
            if (::read(port_.Master(), &c, 1) != 1) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            pending += c;
            // In line mode bytes collect until the carriage return; in board mode each byte goes
            // on at once as a request of its own.
            if (lines_ && c != '\r')
                continue;
            // The closing carriage return is cut off, so "B7 3 1\r" is seen by the answer function
            // and recorded as "B7 3 1".
            const std::string request = lines_ ? pending.substr(0, pending.size() - 1) : pending;
            pending.clear();
            const std::vector<std::string> pieces = answer_(request);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // The gap is real time, not virtual, and gives the reader a chance to take the
                // first piece before the next one arrives.
                if (i > 0)
                    std::this_thread::sleep_for(30ms);
                port_.Write(pieces[i]);
            }
            // A request is recorded only after all pieces of its answer are written.
            // AwaitRequests(n) therefore also promises that the n-th answer has left the peer,
            // which Silent needs before it checks that the port is drained. Recording earlier
            // would let time move on ahead of the answer.
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(request);
        }
    }

    const PtyPort& port_;
    bool lines_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Must stay the last member: it is initialised last, after the stop flag, mutex and list that
    // its thread uses.
    std::thread thread_;
};

// A byte no board command uses: once the peer has it, it has everything sent before it.
constexpr const char* kMarker = "#";

// A board that answers every command as it should.
std::vector<std::string> GoodBoard(const std::string& request)
{
    // The table is four groups of four, so position / 4 gives the group: 0 and 2 hold commands, 1
    // and 3 answers, and each answer sits four places after its command. '8' is at 1, group 0, and
    // gets 'M' from 5; '9' is at 9, group 2, and gets 'N' from 13. 'I' at 4 is in group 1, no
    // command, and gets "?".
    const std::size_t at = kBoardTable.find(request);
    if (request.size() != 1 || at == std::string::npos || (at / 4) % 2 != 0)
        return {"?"};
    return {std::string(1, kBoardTable[at + 4])};
}

// Installs a Reporter writing into a file of its own.
class ReportCapture {
public:
    // dir_ is a member and so exists before this body runs, which makes its path usable here. The
    // destructor uninstalls the reporter in its body, before the directory is removed.
    ReportCapture() { Reporter::Install(std::make_unique<Reporter>((dir_ / "report.txt").string(), 0)); }
    ~ReportCapture() { Reporter::Install(nullptr); }
    std::string Lines() const
    {
        // The file may not exist before the first report, which counts as no text. Tests note the
        // size of this text before a call and search only what was added after it, so reports from
        // earlier cases can't satisfy a later one.
        return fs::exists(dir_ / "report.txt") ? testsupport::ReadFile(dir_ / "report.txt") : std::string();
    }

private:
    testsupport::TempDir dir_{"report"};
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Builds a channel record for a port. An empty port serves relays that need no channel, and the
// tests also use such a record as the device's own, filling in its relay fields. With a host the
// channel is named "host:port" instead of just the port.
Config Record(const std::string& port, const std::string& host = "")
{
    Config config;
    config.DeviceName = "BENCH";
    config.Debug = 5;
    config.ChnlType = 0;
    config.ChnlPort = port;
    config.ChnlHost = host;
    config.ChnlSpeed = "115200";
    config.ChnlFormat = "N81";
    config.ChnlFlow = "N";
    return config;
}

RelayChannelEntry* FindEntry(const std::string& name)
{
    // Looks the entry up afresh on each call, and copes with a list that does not exist yet. Don't
    // keep the returned pointer across the destruction of a relay: the entry goes when its last
    // relay does.
    CItemList* list = RelayChannelList();
    for (int i = 0; list && i < list->GetCount(); ++i) {
        auto* entry = static_cast<RelayChannelEntry*>(list->GetAt(i));
        if (entry->Name == name)
            return entry;
    }
    return nullptr;
}

class Relays : public ::testing::Test {
protected:
    // Runs a call that a peer answers: time stands still, so only the answer ends its waits.
    template <typename Call> auto Answered(Call call)
    {
        // The call runs on a second thread so that this one can limit the wait to 20 real seconds.
        // After a timeout the clock is set to advance by itself, because get() below would
        // otherwise block for good on a call sleeping in virtual time.
        auto result = std::async(std::launch::async, call);
        if (result.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the call still waits for an answer";
            clock_.SetAutoAdvance(true);
        }
        return result.get();
    }
    // Runs a call whose peer has nothing more to say once it has seen `requests` requests and the call
    // has taken its answer: time then moves on in steps while the call waits, until it gives up.
    // elapsed gets the virtual time the call took.
    template <typename Call>
    auto Silent(Call call, CChannel& channel, const PtyPort& port, const Peer& peer, std::size_t requests,
                platform::Clock::Duration& elapsed)
    {
        const auto start = clock_.Now();
        auto result = std::async(std::launch::async, call);
        // Three things have to hold before time may move: the peer has written its answers, the
        // port is drained, and the call has emptied the ring. Moving the clock sooner could make
        // the call time out on an answer that was still on its way.
        EXPECT_TRUE(peer.AwaitRequests(requests));
        // The worker reads the port into the ring under the channel's lock, so once the port is drained
        // the ring shows the answer, and an empty ring then means the call has it.
        EXPECT_TRUE(testsupport::Eventually([&] { return port.Unread() == 0; }));
        EXPECT_TRUE(testsupport::Eventually([&] { return channel.RxAvailable() == 0; }));
        // Each pass gives the call 10 ms of real time to finish before the clock moves another 100
        // ms. Measured times are therefore coarse by up to a step or so, which is why the tests
        // allow 500 ms above the expected timeout.
        for (int steps = 0; result.wait_for(10ms) != std::future_status::ready; ++steps) {
            // Reached after about 20 real seconds. The comparison is for equality so that the
            // failure is added once, while the loop goes on until the self-advancing clock lets
            // the call end.
            if (steps == 2000) {
                ADD_FAILURE() << "the call does not give up";
                clock_.SetAutoAdvance(true);
            }
            // Time moves only while some thread sleeps on the clock. Advancing with no sleeper
            // would add time the call never waited for and spoil elapsed.
            if (clock_.Sleepers() > 0)
                clock_.Advance(100ms);
        }
        elapsed = clock_.Now() - start;
        return result.get();
    }

    // Runs a call that sleeps `sleep` between answered exchanges: time moves by exactly that sleep once the
    // call has started it.
    template <typename Call> auto Paced(Call call, platform::Clock::Duration sleep)
    {
        // Slept() is a running total that grows when a sleep begins, not when it ends. The loop
        // relies on this: it sees the sleep counted while the clock still stands, and only then
        // advances. It gives up after 4000 tries of 5 ms, about 20 real seconds.
        const auto slept = clock_.Slept();
        auto result = std::async(std::launch::async, call);
        for (int i = 0; i < 4000 && clock_.Slept() - slept < sleep; ++i)
            std::this_thread::sleep_for(5ms);
        // Fails both when the sleep never started and when the call slept for some other length.
        // The clock is advanced either way, so the call can go on.
        EXPECT_EQ(clock_.Slept() - slept, sleep);
        clock_.Advance(sleep);
        // The exchange after the sleep needs an answering peer again, so the rest of the call gets
        // the same time limit as any other answered one.
        return Answered([&] { return result.get(); });
    }

    // The second argument turns self-advancing off, so a sleep ends only when a test moves the
    // time. The clock is declared before scopedClock_, which refers to it, and so is destroyed
    // after it.
    platform::ManualClock clock_{platform::Clock::TimePoint{}, false};
    platform::ScopedDefaultClock scopedClock_{clock_};
    ReportCapture report_;
};

TEST_F(Relays, BoardSendsOneCommandByteAndChecksTheAnswer)
{
    PtyPort port(170);
    // Relay calls return true on failure, so failed is the expected return value itself. An empty
    // sent means that no byte may reach the board.
    struct Case {
        const char* name;
        int kind;
        int index;
        bool normallyOpen;
        bool on; // logical TurnOn, else TurnOff
        std::string answer;
        std::string sent;
        bool failed;
        const char* text;
    };
    // A normally closed relay swaps the command, so index 1 "on" sends '9', expects 'N' and
    // reports "Relay Off": the report names the state of the coil, not the logical one. In "Q\r\n"
    // the first byte decides and the line end does no harm. Index 4 is one past the four relays
    // and must fail before anything is sent.
    const Case cases[] = {
        {"index 1 on", CRelay::kRvx210, 1, true, true, "M", "8", false, "Relay On"},
        {"index 1 on, wrong answer", CRelay::kRvx210, 1, true, true, "N", "8", true,
         "Error turning on relay"},
        {"index 1 off", CRelay::kRvx210, 1, true, false, "N", "9", false, "Relay Off"},
        {"index 1 off, wrong answer", CRelay::kRvx210, 1, true, false, "M", "9", true,
         "Error turning off relay"},
        {"index 0 on", CRelay::kRvx470, 0, true, true, "I", "6", false, "Relay On"},
        {"index 2 off", CRelay::kRvx470, 2, true, false, "P", "b", false, "Relay Off"},
        {"index 3 on, answer with more bytes", CRelay::kRvx210, 3, true, true, "Q\r\n", "c", false,
         "Relay On"},
        {"normally closed: on releases", CRelay::kRvx210, 1, false, true, "N", "9", false, "Relay Off"},
        {"normally closed: off energises", CRelay::kRvx470, 1, false, false, "M", "8", false, "Relay On"},
        {"index beyond the board sends nothing", CRelay::kRvx210, 4, true, true, "", "", true,
         "Error turning on relay"},
        {"unconfigured index sends nothing", CRelay::kRvx210, -1, true, false, "", "", true,
         "Error turning off relay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new peer with an empty request list. The marker gets no answer, so
        // nothing is left on the line by the check itself. The relay is declared after the peer
        // and therefore closes first.
        Peer peer(port, false, [&](const std::string& request) {
            return request == kMarker ? std::vector<std::string>{} : std::vector<std::string>{c.answer};
        });
        const Config record = Record(port.Name());
        CRelay relay(&record, "DUT", "", c.kind, c.index, c.normallyOpen);
        ASSERT_TRUE(relay.IsCreated());
        EXPECT_EQ(relay.ChannelName(), port.Name());
        EXPECT_EQ(relay.BoardName(), c.kind == CRelay::kRvx210 ? "RVX210" : "RVX470");
        // The record asks for 115200, yet the port runs at the board's own speed: 19200 for one
        // kind and 9600 for the other.
        EXPECT_EQ(port.Speed(), c.kind == CRelay::kRvx210 ? B19200 : B9600);

        const std::size_t before = report_.Lines().size();
        EXPECT_EQ(Answered([&] { return c.on ? relay.TurnOn() : relay.TurnOff(); }), c.failed);
        EXPECT_TRUE(Contains(report_.Lines().substr(before), c.text));
        // A marker sent after the call comes after whatever the call sent.
        ASSERT_EQ(relay.Channel()->Tx(kMarker, 1, false), 1);
        std::vector<std::string> seen{c.sent, kMarker};
        // When the call should send nothing, the marker alone is expected. Without it, an empty
        // list could also mean that a byte simply hadn't arrived yet.
        if (c.sent.empty())
            seen.erase(seen.begin());
        ASSERT_TRUE(peer.AwaitRequests(seen.size()));
        EXPECT_EQ(peer.Requests(), seen);
    }
}

TEST_F(Relays, SilentBoardFailsOnceTheAnswerTimeIsOver)
{
    PtyPort port(171);
    // The empty list means the peer takes the request and writes nothing, while still recording it
    // for Silent to wait on.
    Peer peer(port, false, [](const std::string&) { return std::vector<std::string>{}; });
    const Config record = Record(port.Name());
    CRelay relay(&record, "DUT", "", CRelay::kRvx210, 1, true);
    ASSERT_TRUE(relay.IsCreated());

    platform::Clock::Duration elapsed{};
    EXPECT_TRUE(Silent([&] { return relay.RelayOn(); }, *relay.Channel(), port, peer, 1, elapsed));
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{"8"});
    // The wait for an answer lasts 2000 ms of virtual time. The upper bound leaves room for the
    // 100 ms steps and shows that the call doesn't wait a second time.
    EXPECT_GE(elapsed, 2000ms);
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_TRUE(Contains(report_.Lines(), "Error turning on relay"));
    EXPECT_FALSE(Contains(report_.Lines(), "Relay On"));
}

TEST_F(Relays, BoardHasNoStatusToGive)
{
    PtyPort port(172);
    const Config record = Record(port.Name());
    CRelay relay(&record, "DUT", "", CRelay::kRvx470, 0, true);
    ASSERT_TRUE(relay.IsCreated());
    // The call fails but still sets the status, to 2, so the -1 shows that it was written. There
    // is no peer and the clock stands still: the call is made directly because it has no answer to
    // wait for.
    int status = -1;
    EXPECT_TRUE(relay.GetStatus(status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(Contains(report_.Lines(), "Function GetStatus not implemented for RVX210 or RVX470"));
}

TEST_F(Relays, RelayServerSpeaksTextCommandsAndAnswersOk)
{
    PtyPort port(173);
    enum class Op { On, Off, Status };
    struct Case {
        const char* name;
        Op op;
        std::vector<std::string> answer;
        bool silentAfter; // the peer says nothing more, so time has to move for the call to end
        bool failed;
        int status;
        const char* text;
    };
    // The match is case-sensitive: "Ok" succeeds and "OK" fails. A carriage return ends the
    // answer, with or without a line feed. Without one the call waits out its time and then judges
    // what it has: "Ok 1" still yields 1, while "Ok" has no number and fails. A failed status
    // request reports the same "Can not switch on" as a failed switch-on.
    const Case cases[] = {
        {"status", Op::Status, {"Ok 1\r\n"}, false, false, 1, nullptr},
        {"status 0", Op::Status, {"Ok 0\r"}, false, false, 0, nullptr},
        {"on", Op::On, {"Ok\r\n"}, false, false, 0, "Relay On"},
        {"off", Op::Off, {"Ok\r\n"}, false, false, 0, "Relay Off"},
        {"upper-case OK", Op::On, {"OK\r\n"}, false, true, 0, "Can not switch on"},
        {"upper-case OK to a status request", Op::Status, {"OK 1\r\n"}, false, true, 0, "Can not switch on"},
        {"refusal", Op::Off, {"Error\r\n"}, false, true, 0, "Error turning Relay Off"},
        {"answer split across reads", Op::Status, {"Ok", " 1\r\n"}, false, false, 1, nullptr},
        {"unterminated answer", Op::Status, {"Ok 1"}, true, false, 1, nullptr},
        {"short unterminated answer", Op::Status, {"Ok"}, true, true, 0, "Can not switch on"},
        {"answer without a number", Op::Status, {"Ok \r\n"}, false, true, 0, "Can not switch on"},
        {"no answer", Op::Status, {}, true, true, 0, "Wait timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(port, true, [&](const std::string&) { return c.answer; });
        const Config record = Record(port.Name(), "bench");
        // Bank "B7" and index 3 open each command line. The bank is also what BoardName returns
        // for a relay server.
        CRelay relay(&record, "DUT", "B7", CRelay::kRelayServer, 3, true);
        ASSERT_TRUE(relay.IsCreated());
        EXPECT_EQ(relay.ChannelName(), "bench:" + port.Name());
        EXPECT_EQ(relay.BoardName(), "B7");

        int status = -5;
        // One callable covers the three operations, so Silent and Answered can both run it. It
        // writes status on another thread, and that is read here only after the result has been
        // fetched.
        auto call = [&] {
            switch (c.op) {
            case Op::On:
                return relay.RelayOn();
            case Op::Off:
                return relay.RelayOff();
            default:
                return relay.GetStatus(status);
            }
        };
        const std::size_t before = report_.Lines().size();
        platform::Clock::Duration elapsed{};
        // elapsed is filled in only by Silent; for answered cases it stays zero and isn't looked
        // at.
        EXPECT_EQ(c.silentAfter ? Silent(call, *relay.Channel(), port, peer, 1, elapsed) : Answered(call),
                  c.failed);
        // The last word of the command line selects the action: "B7 3 1" switches on, "B7 3 0"
        // switches off and "B7 3 -1" asks for the status.
        const char* command = c.op == Op::On ? "1" : c.op == Op::Off ? "0" : "-1";
        EXPECT_TRUE(peer.AwaitRequests(1));
        EXPECT_EQ(peer.Requests(), std::vector<std::string>{std::string("B7 3 ") + command});
        if (c.op == Op::Status && !c.failed) {
            EXPECT_EQ(status, c.status);
        }
        if (c.text) {
            EXPECT_TRUE(Contains(report_.Lines().substr(before), c.text)) << report_.Lines().substr(before);
        }
        // The time is checked only where nothing came at all: the wait for a server is 5000 ms,
        // against 2000 ms for a board.
        if (c.answer.empty()) {
            EXPECT_GE(elapsed, 5000ms);
            EXPECT_LT(elapsed, 5500ms);
        }
    }
}

TEST_F(Relays, SetInvertsTheStatusOfANormallyClosedRelay)
{
    PtyPort port(174);
    // The peer thread reads it; only the pty, which the language does not see, orders that read before
    // the next case's write.
    std::atomic<const char*> answer{""};
    Peer peer(port, true, [&](const std::string&) { return std::vector<std::string>{answer.load()}; });
    const Config server = Record(port.Name(), "bench");
    const Config none = Record("");
    struct Case {
        bool normallyOpen;
        const char* answer;
        int status;
    };
    // Only 0 and 1 are swapped for a normally closed relay: "Ok 1" becomes 0 and "Ok 0" becomes 1.
    // Any other number has no opposite, so 7 comes through unchanged. A normally open relay passes
    // the number on as it is.
    for (const Case& c : {Case{true, "Ok 1\r", 1}, Case{false, "Ok 1\r", 0}, Case{false, "Ok 0\r", 1},
                          Case{false, "Ok 7\r", 7}}) {
        SCOPED_TRACE(std::string(c.answer) + (c.normallyOpen ? " normally open" : " normally closed"));
        answer = c.answer;
        // This record describes the device under test: it says which relay kind, index and bank
        // serve each function. The channels come from the three other records, given to the set in
        // the order power, on-off, reset.
        Config device = Record("");
        device.DeviceName = "DUT";
        device.PowerRelayType = CRelay::kRelayServer;
        device.PowerRelayIndex = 0;
        device.PowerRelayBank = "B1";
        device.PowerRelayNormalStatus = c.normallyOpen;
        device.OnOffRelayType = CRelay::kJumper;
        device.ResetRelayType = CRelay::kJumper;
        CRelaySet set(device, &server, &none, &none);
        ASSERT_TRUE(set.IsInited());
        int status = -1;
        EXPECT_FALSE(Answered([&] { return set.GetStatus(CRelaySet::kPower, status); }));
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(set.GetStatus(CRelaySet::kOnOff, status)) << "a jumper has no status";
        // The relays are numbered 0 to 2, so 3 must be refused with an error rather than used as
        // an index.
        EXPECT_TRUE(set.GetStatus(3, status));
    }
}

TEST_F(Relays, SetSwitchesItsRelaysInOrderThroughOneSharedBoard)
{
    PtyPort port(175);
    Peer peer(port, false, GoodBoard);
    const Config board = Record(port.Name());
    Config device = Record("");
    device.DeviceName = "DUT";
    device.PowerRelayType = device.OnOffRelayType = device.ResetRelayType = CRelay::kRvx210;
    device.PowerRelayIndex = 0;
    device.OnOffRelayIndex = 1;
    // The on-off relay alone is normally closed, so its commands are swapped: logical off sends
    // '8' and logical on sends '9'.
    device.OnOffRelayNormalStatus = false;
    device.ResetRelayIndex = 2;
    {
        CRelaySet set(device, &board, &board, &board);
        ASSERT_TRUE(set.IsInited());
        ASSERT_NE(FindEntry(port.Name()), nullptr);
        // Three relays on the same port open it once; the entry counts its users, and the channel
        // is freed when that count runs out.
        EXPECT_EQ(FindEntry(port.Name())->ConnectedDevices, 3);
        EXPECT_EQ(set.Relay(0)->Channel(), set.Relay(2)->Channel());

        EXPECT_FALSE(Answered([&] { return set.TurnAllOff(); }));
        EXPECT_FALSE(Answered([&] { return set.TurnPowerOn(); }));
        EXPECT_FALSE(Answered([&] { return set.SetReset(true); }));
        EXPECT_FALSE(Answered([&] { return set.SetOnOff(false); }));
        // TurnAllOff makes three requests and the next three calls one each, so six are due here.
        EXPECT_TRUE(peer.AwaitRequests(6));
        // Off: power '7', on-off (normally closed, so energised) '8', reset 'b'.
        EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"7", "8", "b", "6", "a", "8"}));

        // A pulse is on, sleep, off. On this normally closed relay that gives '9', 300 ms of
        // virtual time, then '8'.
        EXPECT_FALSE(Paced([&] { return set.PulseOnOff(300); }, 300ms));
        EXPECT_TRUE(peer.AwaitRequests(8));
        // Kept in a variable because Requests() returns a new vector each time, and both iterators
        // below must come from the same one.
        const std::vector<std::string> requests = peer.Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + 6, requests.end()),
                  (std::vector<std::string>{"9", "8"}));
    }
    EXPECT_EQ(FindEntry(port.Name()), nullptr) << "the last relay gone frees the channel";
}

TEST_F(Relays, SetStopsAtTheFirstRelayThatFails)
{
    PtyPort port(176);
    Peer peer(port, false, [](const std::string& request) {
        // The board gives the answer for "on" when relay 1 is told to switch off. All other
        // commands work, so the failure can come from the on-off relay alone.
        return request == "9" ? std::vector<std::string>{"M"} : GoodBoard(request);
    });
    const Config board = Record(port.Name());
    Config device = Record("");
    device.PowerRelayType = device.OnOffRelayType = device.ResetRelayType = CRelay::kRvx470;
    device.PowerRelayIndex = 0;
    device.OnOffRelayIndex = 1;
    device.ResetRelayIndex = 2;
    CRelaySet set(device, &board, &board, &board);
    ASSERT_TRUE(set.IsInited());

    // Power goes off with '7', then '9' gets the wrong answer and the sequence ends. The reset
    // relay's 'b' is never sent.
    EXPECT_TRUE(Answered([&] { return set.TurnAllOff(); }));
    EXPECT_TRUE(Contains(report_.Lines(), "Error turning off OnOffRelay"));
    const std::size_t before = report_.Lines().size();
    // The first half of the pulse succeeds with '8' and the sleep still takes place; the error
    // comes from switching off afterwards. Paced would report a failure if the call had given up
    // before its sleep.
    EXPECT_TRUE(Paced([&] { return set.PulseOnOff(100); }, 100ms));
    EXPECT_TRUE(Contains(report_.Lines().substr(before), "Error turning off OnOffRelay"));
    // The marker is the fifth request, after '7', '9', '8' and '9'. Any late 'b' from the reset
    // relay would have to show up before it.
    ASSERT_EQ(set.Relay(CRelaySet::kPower)->Channel()->Tx(kMarker, 1, false), 1);
    ASSERT_TRUE(peer.AwaitRequests(5));
    EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"7", "9", "8", "9", kMarker}))
        << "reset never switched";
}

TEST_F(Relays, TwoRelaysOnOneBoardShareItsChannel)
{
    PtyPort board(177), other(178);
    Peer peer(board, false, GoodBoard);
    const Config record = Record(board.Name());
    // The second port has no peer, which is enough because creating a relay doesn't wait for an
    // answer and this one is never switched.
    const Config otherRecord = Record(other.Name());
    auto first = std::make_unique<CRelay>(&record, "DUT", "", CRelay::kRvx210, 0, true);
    auto second = std::make_unique<CRelay>(&record, "DUT", "", CRelay::kRvx210, 1, true);
    auto elsewhere = std::make_unique<CRelay>(&otherRecord, "DUT", "", CRelay::kRvx210, 0, true);
    ASSERT_TRUE(first->IsCreated() && second->IsCreated() && elsewhere->IsCreated());
    EXPECT_EQ(first->Channel(), second->Channel());
    EXPECT_NE(first->Channel(), elsewhere->Channel());
    ASSERT_NE(FindEntry(board.Name()), nullptr);
    EXPECT_EQ(FindEntry(board.Name())->ConnectedDevices, 2);
    EXPECT_EQ(FindEntry(other.Name())->ConnectedDevices, 1);

    // Dropping one of two users lowers the count from 2 to 1 and must leave the channel open for
    // the other, which is then proved by a real exchange.
    second.reset();
    ASSERT_NE(FindEntry(board.Name()), nullptr);
    EXPECT_EQ(FindEntry(board.Name())->ConnectedDevices, 1);
    EXPECT_TRUE(first->Channel()->IsOpen());
    EXPECT_FALSE(Answered([&] { return first->RelayOn(); }));
    EXPECT_TRUE(peer.AwaitRequests(1));
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{"6"});

    first.reset();
    // Entries go one by one: the last relay on the first port frees that entry only, while the
    // other port keeps its own until its relay is gone as well.
    EXPECT_EQ(FindEntry(board.Name()), nullptr);
    EXPECT_NE(FindEntry(other.Name()), nullptr);
    elsewhere.reset();
    EXPECT_EQ(FindEntry(other.Name()), nullptr);
    EXPECT_NE(RelayChannelList(), nullptr) << "the list itself stays";
    EXPECT_TRUE(Contains(report_.Lines(), "Relay Destroyed"));
}

TEST_F(Relays, LocalRelaysAskTheOperatorOrJustAgree)
{
    // This clock replaces the fixture's one, which stands still. The calls below run on the test's
    // own thread, so nobody could advance the time while they sleep.
    platform::ManualClock clock; // sleeps pass at once
    platform::ScopedDefaultClock scoped(clock);
    struct Case {
        int kind;
        const char* bank;
        bool on;
        const char* prompt;
        const char* done;
    };
    // The bank name selects the operator's prompt, and kNoRelay behaves as a manual relay. A bank
    // with no known name gets no prompt, yet the switch still counts as done. A jumper never
    // prompts, whatever its bank.
    const Case cases[] = {
        {CRelay::kManual, "LocalPowerRelay", true, "Turn On the Power Supply of DUT", "Manual Relay On"},
        {CRelay::kManual, "LocalPowerRelay", false, "Turn Off the Power Supply of DUT", "Manual Relay Off"},
        {CRelay::kManual, "LocalOnOffRelay", true, "Press OnOff Button of DUT", "Manual Relay On"},
        {CRelay::kNoRelay, "LocalOnOffRelay", false, "Release OnOff Button of DUT", "Manual Relay Off"},
        {CRelay::kManual, "LocalResetRelay", true, "Press Reset Button of DUT", "Manual Relay On"},
        {CRelay::kManual, "LocalResetRelay", false, "Release Reset Button of DUT", "Manual Relay Off"},
        {CRelay::kManual, "Bank9", true, nullptr, "Manual Relay On"},
        {CRelay::kJumper, "LocalPowerRelay", true, nullptr, "Relay On"},
        {CRelay::kJumper, "LocalPowerRelay", false, nullptr, "Relay Off"},
    };
    // A local relay opens no channel, but it still needs a record: a null one makes even a jumper
    // fail to be created.
    const Config record = Record("");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bank) + (c.on ? " on" : " off"));
        CRelay relay(&record, "DUT", c.bank, c.kind, 0, true);
        ASSERT_TRUE(relay.IsCreated());
        EXPECT_EQ(relay.Kind(), c.kind == CRelay::kNoRelay ? CRelay::kManual : c.kind);
        EXPECT_EQ(relay.Channel(), nullptr);
        const std::size_t before = report_.Lines().size();
        const auto slept = clock.Slept();
        EXPECT_FALSE(c.on ? relay.RelayOn() : relay.RelayOff());
        const std::string lines = report_.Lines().substr(before);
        // The operator gets 2000 ms to act, and only when there was a prompt. Without one there is
        // nothing to wait for.
        EXPECT_EQ(clock.Slept() - slept, c.prompt ? 2000ms : 0ms);
        const std::size_t done = lines.find(c.done);
        EXPECT_NE(done, std::string::npos);
        if (c.prompt) {
            const std::size_t prompt = lines.find(c.prompt);
            ASSERT_NE(prompt, std::string::npos) << lines;
            EXPECT_LT(prompt, done);
        }
        int status = 0;
        EXPECT_TRUE(relay.GetStatus(status));
    }
}

TEST_F(Relays, RelaysThatCannotBeCreatedFailEveryCall)
{
    PtyPort port(179);
    const Config missing = Record("COM199");
    const Config board = Record(port.Name());
    struct Case {
        const char* name;
        const Config* record;
        int kind;
        int index;
        const char* text;
    };
    // The index is 2 throughout, because a negative one would count as unconfigured, where
    // switching off succeeds. The unknown kind uses a port that exists, so it is the kind that
    // makes it fail.
    const Case cases[] = {
        {"no channel record", nullptr, CRelay::kJumper, 2, "RelayChnlCfg cannot be NULL"},
        {"board on a missing port", &missing, CRelay::kRvx210, 2, "Can not create Relay Channel"},
        {"server on a missing port", &missing, CRelay::kRelayServer, 2, "Can not create Relay Channel"},
        {"unknown kind", &board, 7, 2, "Can not create Relay Channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = report_.Lines().size();
        CRelay relay(c.record, "DUT", "LocalPowerRelay", c.kind, c.index, true);
        EXPECT_FALSE(relay.IsCreated());
        EXPECT_TRUE(Contains(report_.Lines().substr(before), c.text));
        // A port that can't be opened must leave no entry behind, or a later relay would find a
        // dead channel under that name.
        EXPECT_EQ(FindEntry("COM199"), nullptr);
        EXPECT_TRUE(relay.RelayOn());
        EXPECT_TRUE(relay.RelayOff());
        int status = 0;
        EXPECT_TRUE(relay.GetStatus(status));
        EXPECT_TRUE(Contains(report_.Lines().substr(before), "Not inited"));
    }
    // A working relay keeps an entry in the list, so the lookup of "nowhere" further down has
    // something to search and not find.
    CRelay listed(&board, "DUT", "", CRelay::kRvx210, 0, true);
    ASSERT_TRUE(listed.IsCreated());
    // Without a record and with index -1 this relay was never set up, so switching it off counts
    // as success. Compare the loop above, where an index of 2 makes the same call fail.
    CRelay unconfigured(nullptr, "DUT", "", CRelay::kRvx210, -1, true);
    EXPECT_FALSE(unconfigured.RelayOff()) << "nothing to release";
    EXPECT_EQ(unconfigured.DisconnectDevice(""), 0);
    // An unknown name gives -69 and a report, while the empty name above is accepted with 0.
    EXPECT_EQ(listed.DisconnectDevice("nowhere"), -69);
    EXPECT_TRUE(Contains(report_.Lines(), "Channel nowhere not int list"));
}

TEST_F(Relays, SetWithAMissingRelayFailsWithoutTouchingIt)
{
    // The calls below run on this thread, so a sleep inside them has to pass by itself.
    platform::ManualClock clock;
    platform::ScopedDefaultClock scoped(clock);
    Config device = Record("");
    device.PowerRelayType = device.OnOffRelayType = device.ResetRelayType = CRelay::kJumper;
    device.PowerRelayIndex = 0;
    device.OnOffRelayIndex = 1;
    device.ResetRelayIndex = 2;
    const Config none = Record("");

    // The null record makes the on-off relay, the second of the three, fail. Power exists and
    // works, on-off exists but isn't created, and reset stays null: three different states for the
    // calls below.
    CRelaySet set(device, &none, nullptr, &none);
    EXPECT_FALSE(set.IsInited());
    ASSERT_NE(set.Relay(CRelaySet::kPower), nullptr);
    EXPECT_TRUE(set.Relay(CRelaySet::kPower)->IsCreated());
    ASSERT_NE(set.Relay(CRelaySet::kOnOff), nullptr);
    EXPECT_FALSE(set.Relay(CRelaySet::kOnOff)->IsCreated());
    EXPECT_EQ(set.Relay(CRelaySet::kReset), nullptr) << "construction stops at the first failure";
    const std::string lines = report_.Lines();
    EXPECT_TRUE(Contains(lines, "Can not create OnOffRelay"));
    EXPECT_TRUE(Contains(lines, "OnOffRelayNormalStatus: Opened"));
    // The settings of a relay are reported when its turn comes, so the missing line shows that the
    // reset relay was never reached.
    EXPECT_FALSE(Contains(lines, "ResetRelayType: "));

    // A call needs only its own relay, so power still switches in a set that isn't inited.
    // TurnAllOff gets past power and fails at on-off.
    EXPECT_FALSE(set.TurnPowerOn());
    EXPECT_TRUE(set.TurnAllOff());
    EXPECT_TRUE(Contains(report_.Lines(), "Error turning off OnOffRelay"));
    // The reset relay is a null pointer here, so each of these calls has to report an error
    // instead of using it.
    EXPECT_TRUE(set.PulseReset(100));
    EXPECT_TRUE(Contains(report_.Lines(), "Error turning on ResetRelay"));
    EXPECT_TRUE(set.SetReset(false));
    int status = 0;
    EXPECT_TRUE(set.GetStatus(CRelaySet::kReset, status));
}

} // namespace
