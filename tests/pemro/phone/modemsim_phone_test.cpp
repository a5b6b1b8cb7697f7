// The simulator's phonebook and calls, first byte for byte on its line, then with the phone's plain
// exchanges over a serial channel in real time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "modemsim.h"
#include "pemro/connection/moduleport.h"
#include "pemro/phone/callworker.h"
#include "pemro/phone/phonebook.h"
#include "pemro/phone/simstate.h"
#include "platform/clock.h"
#include "support/atrig.h"
#include "support/comlink.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using modemsim::PhonebookSlot;
using pemro::phone::EntryList;

// For the tests that talk to the simulator through a rig; the serial fixture further down turns
// pacing off in its own Start.
modemsim::AtOptions PhoneSimUnpaced()
{
    modemsim::AtOptions options;
    options.pace = false;
    return options;
}

// One command with its carriage return and the exact bytes that must follow its echo. An empty
// answer means that nothing but the echo comes back.
struct PhoneStep {
    std::string command;
    std::string answer; // after the echo
};

// Plays the steps in order on one rig, so each step sees the storage, entries and calls left by
// the ones before it.
void PlayPhoneSteps(testsupport::AtRig& rig, const std::vector<PhoneStep>& steps)
{
    for (const PhoneStep& step : steps) {
        const std::string expected = step.command + step.answer;
        EXPECT_EQ(rig.Exchange(step.command, expected), expected);
    }
}

TEST(ModemsimPhonebook, StoragesReadWriteAndRefusals)
{
    auto options = PhoneSimUnpaced();
    // Type 145 goes with numbers that start with a plus, 129 with the others.
    options.phone.phonebook = {{1, "+3902", 145, "Ann"}, {2, "0212", 129, "Bob"}};
    testsupport::AtRig rig(options);
    // The order matters. Cy is written without an index while slots 1 and 2 are taken and lands in
    // 3; only then is slot 2 emptied, by a write that gives nothing but the index. The refusals
    // test the limits announced by AT+CPBR=?: index 251 of 250, a number of 41 digits where 40
    // fit, a name of 15 characters where 14 fit.
    PlayPhoneSteps(rig,
                   {
                       {"AT+CPBS=?\r", "\r\n+CPBS: (\"SM\",\"LD\")\r\n\r\nOK\r\n"},
                       {"AT+CPBS?\r", "\r\n+CPBS: \"SM\",2,250\r\n\r\nOK\r\n"},
                       {"AT+CPBR=?\r", "\r\n+CPBR: (1-250),40,14\r\n\r\nOK\r\n"},
                       {"AT+CPBR=1,250\r",
                        "\r\n+CPBR: 1,\"+3902\",145,\"Ann\"\r\n+CPBR: 2,\"0212\",129,\"Bob\"\r\n\r\nOK\r\n"},
                       {"AT+CPBR=2\r", "\r\n+CPBR: 2,\"0212\",129,\"Bob\"\r\n\r\nOK\r\n"},
                       {"AT+CPBR=3,250\r", "\r\nOK\r\n"},
                       {"AT+CPBR=0,5\r", "\r\n+CME ERROR: 21\r\n"},
                       {"AT+CPBW=,\"+3903\",145,\"Cy\"\r", "\r\nOK\r\n"},
                       {"AT+CPBW=2\r", "\r\nOK\r\n"},
                       {"AT+CPBW=,\"1\",129,\"a\"b\"\r", "\r\nERROR\r\n"},
                       {"AT+CPBW=251,\"1\",129,\"x\"\r", "\r\n+CME ERROR: 21\r\n"},
                       {"AT+CPBW=,\"1\",129,\"fifteen chars!!\"\r", "\r\n+CME ERROR: 24\r\n"},
                       {"AT+CPBW=,\"12a\",129,\"x\"\r", "\r\n+CME ERROR: 27\r\n"},
                       {"AT+CPBW=,\"" + std::string(41, '1') + "\",129,\"x\"\r", "\r\n+CME ERROR: 26\r\n"},
                       {"AT+CPBS=\"XX\"\r", "\r\n+CME ERROR: 3\r\n"},
                       {"AT+CPBS=\"LD\"\r", "\r\nOK\r\n"},
                       {"AT+CPBW=,\"1\",129,\"x\"\r", "\r\n+CME ERROR: 3\r\n"},
                       {"AT+CPBS?\r", "\r\n+CPBS: \"LD\",0,10\r\n\r\nOK\r\n"},
                   });
    const auto record = rig.sim.Module().Phone().Record();
    // The refused "XX" changed nothing; the later switch to "LD" did, and that storage then
    // refused its write.
    EXPECT_EQ(record.storage, "LD");
    // Deleting slot 2 leaves a gap: Cy stays at index 3.
    EXPECT_EQ(record.phonebook,
              (std::vector<PhonebookSlot>{{1, "+3902", 145, "Ann"}, {3, "+3903", 145, "Cy"}}));
    // Refused writes are recorded too: of these eight, only Cy's and the deletion of slot 2 were
    // accepted.
    EXPECT_EQ(record.writes.size(), 8u);
}

TEST(ModemsimCalls, VoiceCallsTheirEndsAndTheLastDialledList)
{
    auto options = PhoneSimUnpaced();
    // Short enough for the first step to receive the far end's NO CARRIER right behind its OK, as
    // that step's answer expects.
    options.calls.hangUpAfterMs = 50;
    testsupport::AtRig rig(options);
    // The first call is ended by the far end, the second by ATH. The list then shows the newest
    // number first, and the refused 12a is not in it. The last dial has no semicolon, so it is a
    // data call and gets CONNECT.
    PlayPhoneSteps(rig, {
                            {"AT#DIALMODE=0\r", "\r\nOK\r\n"},
                            {"ATD0212;\r", "\r\nOK\r\n\r\nNO CARRIER\r\n"},
                            {"ATD+39-02;\r", "\r\nOK\r\n"}, // the dash only formats
                            {"ATH\r", "\r\nOK\r\n"},
                            {"ATD12a;\r", "\r\n+CME ERROR: 27\r\n"},
                            {"AT+CPBS=\"LD\"\r", "\r\nOK\r\n"},
                            {"AT+CPBR=1,10\r",
                             "\r\n+CPBR: 1,\"+3902\",145,\"\"\r\n+CPBR: 2,\"0212\",129,\"\"\r\n\r\nOK\r\n"},
                            {"ATD0212\r", "\r\nCONNECT\r\n"},
                        });
    const auto record = rig.sim.Module().Calls().Record();
    // Oldest first, the reverse of the listing. The dash is gone from +39-02, and neither the
    // refused number nor the data call counts.
    EXPECT_EQ(record.dialled, (std::vector<std::string>{"0212", "+3902"}));
    EXPECT_EQ(record.dialModes, std::vector<std::string>{"0"});
    EXPECT_EQ(record.hangUps, 1u);
    EXPECT_EQ(record.farEndEnds, 1u);
    // The CONNECT of the data call does not make a voice call active.
    EXPECT_FALSE(record.active);
}

TEST(ModemsimCalls, MisbehavingDialsAndHangUps)
{
    const struct {
        const char* what;
        // The result that replaces the normal course of a dial; the row that leaves it empty gets
        // an ordinary OK.
        std::string dialResult;
        // With numeric results BUSY is sent as 7 and a carriage return, without the line breaks of
        // the text form.
        bool numeric;
        // ATH is echoed but gets no result. The plain AT after it shows that the module still
        // takes commands.
        bool hangUpSilent;
        std::vector<PhoneStep> steps;
    } cases[] = {
        {"dropped mid-dial", "NO CARRIER", false, false, {{"ATD1;\r", "\r\nNO CARRIER\r\n"}}},
        {"busy, numeric", "BUSY", true, false, {{"ATD1;\r", "7\r"}}},
        {"hang-up never answered",
         "",
         false,
         true,
         {{"ATD1;\r", "\r\nOK\r\n"}, {"ATH\r", ""}, {"AT\r", "\r\nOK\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto options = PhoneSimUnpaced();
        options.calls.dialResult = c.dialResult;
        options.calls.hangUpSilent = c.hangUpSilent;
        options.numeric = c.numeric;
        testsupport::AtRig rig(options);
        PlayPhoneSteps(rig, c.steps);
        // A dial that failed is listed as well, so each row leaves exactly one entry.
        EXPECT_EQ(rig.sim.Module().Phone().Record().lastDialled.size(), 1u);
        // The two failed dials leave no call. The unanswered ATH leaves its call up, so in this
        // table both flags agree.
        EXPECT_EQ(rig.sim.Module().Calls().Record().active, c.hangUpSilent);
    }
}

// The plain exchanges on a serial channel to the simulator, in real time.
class PhoneOnSimulator : public ::testing::Test {
protected:
    static constexpr int kCom = 83;

    // The variant is a library-wide setting rather than a member, so the destructor has to set it
    // back for whatever runs next.
    PhoneOnSimulator() { hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro); }
    ~PhoneOnSimulator() override
    {
        // Taken down from the user to the provider: the channel uses the port link, and the link
        // leads to the simulator, which stops last.
        channel.reset();
        com.reset();
        if (sim)
            sim->Stop();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
    // Builds the chain from the simulator to an open channel. A test may call it again, but must
    // first reset the channel and the link and stop the old simulator. A failed assertion here
    // leaves only this helper; the test body goes on.
    void Start(modemsim::AtOptions options)
    {
        options.pace = false;
        sim = std::make_unique<modemsim::AtSimulator>(std::move(options));
        const std::string path = sim->Start();
        // An empty path means that the simulator did not start, and there is nothing to link the
        // port to.
        ASSERT_FALSE(path.empty());
        com = std::make_unique<testsupport::ComLink>(kCom, path);
        Config config;
        config.ChnlType = hoz::kChnlTypeRs232;
        // The channel opens the port by the link's name, so the link has to exist first and
        // outlive the channel.
        config.ChnlPort = com->Name();
        config.ChnlSpeed = "115200";
        config.ChnlFormat = "N81";
        config.ChnlFlow = "N";
        channel = std::make_shared<CChannel>(config);
        ASSERT_TRUE(channel->IsOpen());
    }
    pemro::phone::EntryListRead Read(EntryList list)
    {
        return pemro::phone::ReadEntryList(channel.get(), clock, list);
    }

    // The real clock, unlike the virtual one of the call worker's tests: waits in these tests take
    // their actual time.
    platform::Clock& clock = platform::DefaultClock();
    std::unique_ptr<modemsim::AtSimulator> sim;
    std::unique_ptr<testsupport::ComLink> com;
    std::shared_ptr<CChannel> channel;
};

// Puts the entries into one comparable string, such as 1:+3902:Ann; for a single entry. An empty
// name still leaves its colon, as in 1:+39021:; for a dialled number.
std::string PhoneRows(const std::vector<pemro::phone::PhonebookEntry>& entries)
{
    std::string text;
    for (const auto& e : entries)
        text += e.index + ":" + e.number + ":" + e.name + ";";
    return text;
}

TEST_F(PhoneOnSimulator, EditsReachTheStoreAndRefusedEditsLoseNothing)
{
    modemsim::AtOptions options;
    options.phone.phonebook = {{1, "+3902", 145, "Ann"}, {2, "0212", 129, "Bob"}};
    Start(options);
    auto read = Read(EntryList::Phonebook);
    ASSERT_EQ(read.code, 1) << read.message;
    EXPECT_EQ(PhoneRows(read.entries), "1:+3902:Ann;2:0212:Bob;");

    // Index 0 asks for a new entry. Slots 1 and 2 are taken, so it becomes entry 3, as the final
    // listing shows.
    EXPECT_EQ(pemro::phone::WriteEntry(channel.get(), clock, "0", "+3903", "Cy D."), 0);
    EXPECT_EQ(pemro::phone::WriteEntry(channel.get(), clock, "1", "0211", "Ann-Marie"), 0);
    EXPECT_EQ(pemro::phone::DeleteEntry(channel.get(), clock, "2"), 0);
    // Taken after the accepted edits, so that the comparison below covers the refused ones alone.
    const auto before = sim->Module().Phone().Record();
    // Refused here, or by the module: the store keeps every entry.
    EXPECT_EQ(pemro::phone::WriteEntry(channel.get(), clock, "1", "0211", "A\",\"B"),
              pemro::phone::kEntryUnquotable);
    EXPECT_EQ(pemro::phone::WriteEntry(channel.get(), clock, "1", "", "Ann"),
              pemro::phone::kEntryEmptyNumber);
    // The only one of the three that goes out: 100 digits are left for the module to refuse, and
    // the missing OK is reported.
    EXPECT_EQ(pemro::phone::WriteEntry(channel.get(), clock, "3", std::string(100, '5'), "Cy"),
              pemro::phone::kEntryNoOk);
    const auto after = sim->Module().Phone().Record();
    EXPECT_EQ(after.phonebook, before.phonebook);
    // One more write than before: the name with quotes and the empty number were turned down
    // without sending anything.
    EXPECT_EQ(after.writes.size(), before.writes.size() + 1);

    read = Read(EntryList::Phonebook);
    ASSERT_EQ(read.code, 1) << read.message;
    EXPECT_EQ(PhoneRows(read.entries), "1:0211:Ann-Marie;3:+3903:Cy D.;");
}

TEST_F(PhoneOnSimulator, ListingsLargeOddAndEmpty)
{
    {
        modemsim::AtOptions options;
        options.phone.phonebookSize = 1000;
        // Entry 1 is 5550001 with the name N1, entry 1000 is 5551000 with the name N1000.
        for (unsigned i = 1; i <= 1000; ++i)
            options.phone.phonebook.push_back({i, std::to_string(5550000 + i), 129, "N" + std::to_string(i)});
        Start(options);
        const auto read = Read(EntryList::Phonebook);
        ASSERT_EQ(read.code, 1) << read.message;
        ASSERT_EQ(read.entries.size(), 1000u);
        EXPECT_EQ(read.entries.back().index, "1000");
        // The range follows the storage's size, and the whole list is fetched by a single command.
        EXPECT_EQ(sim->Module().Phone().Record().reads, std::vector<std::string>{"1,1000"});
    }
    {
        // The old chain has to go before Start builds a new one, in the same order as in the
        // destructor.
        channel.reset();
        com.reset();
        sim->Stop();
        modemsim::AtOptions options;
        // Replaces the listing with odd lines: a zero byte and a non-ASCII byte in a name, quotes
        // inside a name, and a last line cut short. The s suffix keeps the text behind the zero
        // byte, where a plain literal would end.
        options.phone.readAnswer =
            "+CPBR: 1,\"1\",129,\"a\0\xe9\"\r\n+CPBR: 2,\"2\",129,\"say \"hi\"\"\r\n+CPBR: 3,\"3\",12"s;
        Start(options);
        const auto read = Read(EntryList::LastCalls);
        ASSERT_EQ(read.code, 1) << read.message;
        EXPECT_EQ(PhoneRows(read.entries), "1:1:a\0\xe9;2:2:say \"hi\";"s);
        // The cut line is kept apart word for word, and the read still counts as a success.
        EXPECT_EQ(read.unparsed, std::vector<std::string>{"+CPBR: 3,\"3\",12"});
    }
    {
        channel.reset();
        com.reset();
        sim->Stop();
        modemsim::AtOptions options;
        // Makes the module answer the read of an empty list with an error instead of a plain OK.
        // The reader must treat that as an empty list, not as a failure.
        options.phone.notFoundWhenEmpty = true;
        Start(options);
        const auto read = Read(EntryList::LastCalls);
        EXPECT_EQ(read.code, 1) << read.message;
        EXPECT_TRUE(read.entries.empty());
    }
}

TEST_F(PhoneOnSimulator, CallsEndAsTheModuleEndsThemAndLandInTheLastDialledList)
{
    const struct {
        const char* what;
        // Left unset, the far end does not hang up, and the row depends on the dial result or on
        // the disconnect.
        std::optional<unsigned> hangUpAfterMs;
        std::string dialResult;
        bool hangUpSilent;
        bool disconnect; // asked once the call is up
        int reason;
        int oks;
    } cases[] = {
        {"far end hangs up", 200u, "", false, false, pemro::phone::kCallNoCarrier, 1},
        {"dropped mid-dial", std::nullopt, "NO CARRIER", false, false, pemro::phone::kCallNoCarrier, 0},
        {"disconnected", std::nullopt, "", false, true, pemro::phone::kCallDisconnected, 1},
        {"hang-up unanswered", std::nullopt, "", true, true, pemro::phone::kCallDisconnectFailed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        channel.reset();
        com.reset();
        if (sim)
            sim->Stop();
        modemsim::AtOptions options;
        options.calls.hangUpAfterMs = c.hangUpAfterMs;
        options.calls.dialResult = c.dialResult;
        options.calls.hangUpSilent = c.hangUpSilent;
        Start(options);
        pemro::ModulePort port;
        port.Attach(channel);
        // Done before the worker starts, since both use the same channel and the dial mode
        // exchange must be over by then.
        ASSERT_EQ(pemro::phone::SetVoiceDialMode(port), 0);

        pemro::phone::CallWorker worker;
        // Counted in the worker's callback and read here, hence atomic.
        std::atomic<int> oks{0};
        std::mutex mutex;
        std::vector<pemro::phone::CallEnd> ends;
        pemro::phone::CallOptions callOptions;
        // Bounds the wait for the answer to ATH, so the row whose hang-up stays unanswered ends
        // well within the 10s allowed for the join.
        callOptions.hangUpMs = 300;
        callOptions.onOk = [&] {
            ++oks;
            if (c.disconnect)
                worker.RequestDisconnect();
        };
        callOptions.onEnded = [&](const pemro::phone::CallEnd& end) {
            std::lock_guard lock(mutex);
            ends.push_back(end);
        };
        ASSERT_EQ(worker.Start(channel, "+39021", std::move(callOptions)),
                  pemro::phone::CallStartResult::Started);
        // The ends are read without the lock below, which needs the worker to be done with its
        // callbacks.
        ASSERT_TRUE(worker.Join(10s));
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].reason, c.reason);
        EXPECT_EQ(oks.load(), c.oks);

        const auto read = Read(EntryList::LastCalls);
        EXPECT_EQ(read.code, 1) << read.message;
        // The number is listed after each kind of end, the dial dropped before its OK included.
        // Dialled numbers have no name, hence the empty last field.
        EXPECT_EQ(PhoneRows(read.entries), "1:+39021:;");
    }
}

TEST_F(PhoneOnSimulator, SimStatesBeyondTheModulesOwn)
{
    // Each row sets either the state text or the error number, not both. SIM PIN2 counts as usable
    // with 1, while a network lock and an error in place of a state each have a negative code of
    // their own.
    const struct {
        std::optional<std::string> answer;
        std::optional<int> cme;
        int code;
    } cases[] = {
        {"SIM PIN2", std::nullopt, 1},
        {"PH-NET PIN", std::nullopt, -10},
        {std::nullopt, 10, -4},
    };
    for (const auto& c : cases) {
        channel.reset();
        com.reset();
        if (sim)
            sim->Stop();
        modemsim::AtOptions options;
        options.phone.simAnswer = c.answer;
        options.phone.simCme = c.cme;
        Start(options);
        EXPECT_EQ(pemro::phone::GetSimStateOnChannel(*channel, clock), c.code);
    }
}

} // namespace
