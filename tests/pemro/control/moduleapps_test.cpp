/*
 * Checks the rules and the AT command exchanges that load files and applications onto a module and
 * start an application there. Rules that only compute a value are run over tables of inputs. The
 * exchanges run against a scripted device in virtual time: a fixture builds clock, channel and
 * port, a row lays down the commands it expects and their answers, the exchange runs, and then its
 * result is compared with what the device received and with the pauses and holds seen on the way.
 * The script has to stand before the exchange is called, because the call returns only when it has
 * finished.
 */
#include "pemro/control/moduleapps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <thread>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "support/delivering_clock.h"
#include "support/scripted_device.h"

namespace {

using namespace std::chrono_literals;
using namespace pemro::control;
using testsupport::ScriptedDevice;

// Accepted rows also show what becomes of the flag: release 25.20.003 turns it on for ZYOX910,
// 25.11.004 turns it off, and PJOX leaves a set flag set. The ninth character of the release can
// decide alone: for TROX452J6-RD, 30.00.005 falls short where 30.00.006 passes.
TEST(ModuleApplicationRules, ModelAndRelease)
{
    const struct {
        const char* model;
        const char* release;
        AppCheck check;
        bool flagBefore;
        bool flagAfter;
    } cases[] = {
        {"", "99.99.999", AppCheck::Accepted, true, true}, // no model: nothing checked
        {"TROX452J6-RD", "30.00.005", AppCheck::WrongRelease, false, false},
        {"TROX452J6-RD", "30.00.006", AppCheck::Accepted, false, false},
        {"TROX452J6-RD", "30.00", AppCheck::WrongRelease, false, false}, // no 9th character: 0
        {"SYOX868", "37.00.000", AppCheck::WrongRelease, false, false},
        {"SYOX868", "37.00.00A", AppCheck::WrongRelease, false, false},
        {"SYOX868", "37.00.001", AppCheck::Accepted, false, false},
        {"ZYOX910", "  25.20.003", AppCheck::Accepted, false, true}, // leading blanks go first
        {"ZYOX910", "25.11.004", AppCheck::Accepted, true, false},
        {"PJOX", "13.00.007", AppCheck::Accepted, true, true},
        {"QIOX452W6", "12.00.000", AppCheck::Accepted, false, false},
        {"QIOX752", "20.00.000", AppCheck::Accepted, false, false},
        {"QIOX452W6", "31.00.000", AppCheck::WrongModule, false, false},
        {"QIOX452", "12.00.000", AppCheck::WrongModule, false, false},
        {"XYZ", "", AppCheck::WrongModule, false, false},
        {"TROX", "30.0", AppCheck::Accepted, false, false},  // four characters: release not checked
        {"TROX", " 99.1", AppCheck::Accepted, false, false}, // four after the blank
        {"TROX", "99.10", AppCheck::WrongModule, false, false},
    };
    for (const auto& c : cases) {
        bool flag = c.flagBefore;
        EXPECT_EQ(CheckModuleApplication(c.model, c.release, flag), c.check) << c.model << " / " << c.release;
        EXPECT_EQ(flag, c.flagAfter) << c.model << " / " << c.release;
    }
}

TEST(ModuleApplicationRules, FolderTriesNamesAndAnnouncement)
{
    using Tries = std::vector<std::string>;
    // The first argument decides which name is tried first, the second which slash path is used.
    // (true, true) gives /data/kvc/mod and then \MOD; (false, true) gives the same two the other
    // way round.
    EXPECT_EQ(AppFolderTries(true, false), (Tries{"/mod", "\\MOD"}));
    EXPECT_EQ(AppFolderTries(true, true), (Tries{"/data/kvc/mod", "\\MOD"}));
    EXPECT_EQ(AppFolderTries(false, false), (Tries{"\\MOD", "/mod"}));
    EXPECT_EQ(AppFolderTries(false, true), (Tries{"\\MOD", "/data/kvc/mod"}));

    // Both kinds of separator count, and the last of either wins: /home/user/odd\name.bin is cut
    // after the backslash, giving name.bin. A path that ends in a separator leaves an empty name.
    const struct {
        const char* path;
        const char* name;
    } names[] = {
        {"C:\\apps\\m2m.bin", "m2m.bin"},
        {"/home/user/apps/app.bin", "app.bin"},
        {"/home/user/odd\\name.bin", "name.bin"},
        {"plain.bin", "plain.bin"},
        {"/home/user/", ""},
    };
    for (const auto& n : names)
        EXPECT_EQ(ModuleFileName(n.path), n.name) << n.path;

    EXPECT_TRUE(IsFlaggedImage("UDOM\x01\x02"));
    EXPECT_FALSE(IsFlaggedImage("UDO"));
    EXPECT_FALSE(IsFlaggedImage("udom"));
    // The literal is split because a hex escape takes every hex digit after it: written in one
    // piece, the E of ELF would become part of the escape.
    EXPECT_FALSE(IsFlaggedImage("\x7f"
                                "ELF"));
    // 5000000000 does not fit in 32 bits, so this row fails if the size is narrowed on its way
    // into the text. An unflagged file gets no third field at all, not a 0, while a size of 0 is
    // still written.
    EXPECT_EQ(WriteAnnouncement("app.bin", 5000000000ULL, true), "AT#M2MWRITE=\"app.bin\",5000000000,1\r");
    EXPECT_EQ(WriteAnnouncement("f.txt", 0, false), "AT#M2MWRITE=\"f.txt\",0\r");
}

// What Connect publishes once it has a link.
pemro::ConnectionState Linked()
{
    pemro::ConnectionState state;
    state.connected = true;
    return state;
}

// A scripted module in virtual time behind a module port; records whether the module was held at each
// command and at each pause of the host.
class ModuleExchange : public ::testing::Test {
protected:
    // Runs before each test and again by hand for each row of a table, so it has to leave nothing
    // of the previous exchange behind: a fresh device, channel and port, and empty records.
    void SetUp() override
    {
        // The port goes before the clock because it was given a bare pointer to it.
        port.reset();
        channel.reset();
        clock.reset();
        heldAtCommand.clear();
        pauses.clear();
        // The manual clock is not rebuilt and its total goes on through the rows, so the first
        // pause is measured from the total reached here.
        lastSlept = manual.Slept();
        channel = testsupport::OpenScriptedChannel(manual, device, clock);
        ASSERT_TRUE(channel->IsOpen());
        port = std::make_unique<pemro::ModulePort>(clock.get());
        port->Attach(channel);
        port->Publish(Linked());
        device->OnReceived([this](const std::string&) { heldAtCommand.push_back(Held()); });
        // Slept() is a running total, so a pause is the difference to the total at the pause
        // before. Totals of 50 ms and then 1050 ms become entries of 50 and 1000.
        clock->afterSleep = [this] {
            const auto slept = manual.Slept();
            pauses.push_back(
                {std::chrono::duration_cast<std::chrono::milliseconds>(slept - lastSlept).count(), Held()});
            lastSlept = slept;
        };
        // Stale bytes from before the exchange: cleared, never part of an answer.
        device->Deliver("+CREG: 1\r\n");
    }

    struct Pause {
        long long ms;
        bool locked;
        bool operator==(const Pause&) const = default;
        friend void PrintTo(const Pause& pause, std::ostream* out)
        {
            *out << pause.ms << " ms" << (pause.locked ? " locked" : " free");
        }
    };

    bool Held() const { return !port->HeldBy().empty(); }

    platform::ManualClock manual;
    ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    std::unique_ptr<pemro::ModulePort> port;
    std::vector<bool> heldAtCommand;
    std::vector<Pause> pauses;
    platform::Clock::Duration lastSlept{};
};

const std::string kChdirData = "AT#M2MCHDIR=\"/data\"\r";
const std::string kWriteFile = "AT#M2MWRITE=\"f.txt\",65536\r";

// PrepareFileUpload sends the folder command and, only after an OK, the write command, whose wait
// ends at the >> prompt. The answers are joined as received, so a refused write still shows the
// earlier OK. Text after the final result stays out, as the RING row shows, and an answer at 3100
// ms comes too late for the folder's three-second wait.
TEST_F(ModuleExchange, FileUploadPreparation)
{
    using Script = std::function<void(ScriptedDevice&)>;
    const struct {
        const char* name;
        // Takes the device as an argument because SetUp makes a new one for each row, after this
        // table has been built.
        Script script;
        bool ok;
        std::string answer;
        std::string box;
        std::string sent;
    } cases[] = {
        {"prompt",
         [](ScriptedDevice& d) {
             d.Expect(kChdirData).Answer("\r\nOK\r\n").Expect(kWriteFile).Answer("\r\n>>");
         },
         true, "\r\nOK\r\n\r\n>>", "", kChdirData + kWriteFile},
        {"split answers",
         [](ScriptedDevice& d) {
             d.Expect(kChdirData)
                 .AnswerSplit("\r\nOK\r\n", 3, 200ms)
                 .Expect(kWriteFile)
                 .AnswerSplit("\r\n>>", 3, 500ms);
         },
         true, "\r\nOK\r\n\r\n>>", "", kChdirData + kWriteFile},
        {"folder refused", [](ScriptedDevice& d) { d.Expect(kChdirData).Answer("\r\nERROR\r\n"); }, false,
         "\r\nERROR\r\n", "Error trying to change directory", kChdirData},
        {"folder refused with a code, more after it",
         [](ScriptedDevice& d) { d.Expect(kChdirData).Answer("\r\n+CME ERROR: 3\r\n\r\nRING\r\n"); }, false,
         "\r\n+CME ERROR: 3\r\n", "Error trying to change directory", kChdirData},
        {"folder silent", [](ScriptedDevice& d) { d.Expect(kChdirData).Silence(); }, false, "",
         "Timeout while AT#M2MCHDIR", kChdirData},
        {"folder late", [](ScriptedDevice& d) { d.Expect(kChdirData).AnswerLate(3100ms, "\r\nOK\r\n"); },
         false, "", "Timeout while AT#M2MCHDIR", kChdirData},
        {"write refused",
         [](ScriptedDevice& d) {
             d.Expect(kChdirData).Answer("\r\nOK\r\n").Expect(kWriteFile).Answer("\r\n+CME ERROR: 4\r\n");
         },
         false, "\r\nOK\r\n\r\n+CME ERROR: 4\r\n", "Error writing m2m file", kChdirData + kWriteFile},
        {"no prompt",
         [](ScriptedDevice& d) { d.Expect(kChdirData).Answer("\r\nOK\r\n").Expect(kWriteFile).Silence(); },
         false, "\r\nOK\r\n", "Timeout expiration while waiting for prompt following AT#M2MWRITE",
         kChdirData + kWriteFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(*device);
        const Exchange result = PrepareFileUpload(*port, "/data", "f.txt", 65536);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.box, c.box);
        EXPECT_EQ(device->Received(), c.sent);
        EXPECT_EQ(device->Mismatch(), "");
        EXPECT_FALSE(Held());
        // Compares with a list of the same length filled with true. An empty list would pass too,
        // so the number of commands is left to the check of what was sent.
        EXPECT_EQ(heldAtCommand, std::vector<bool>(heldAtCommand.size(), true));
        if (c.sent.size() > kChdirData.size()) {
            // The gap between the exchanges is outside their holds, the settle time before the command
            // inside.
            EXPECT_EQ(pauses, (std::vector<Pause>{{50, false}, {1000, true}}));
        }
    }
}

// PrepareAppUpload tries the folders in order and stays in the first that answers OK. It differs
// from the file upload in that a refused folder leads to the next one and that its answer is
// dropped from the result.
TEST_F(ModuleExchange, ApplicationUploadPreparation)
{
    const std::string chdirMod = "AT#M2MCHDIR=\"/mod\"\r";
    const std::string chdirMOD = "AT#M2MCHDIR=\"\\MOD\"\r";
    const std::string write = "AT#M2MWRITE=\"app.bin\",1234\r";
    // The third field is sent for a flagged image, and also for an upload from the tool bar even
    // when the image is not flagged.
    const std::string writeFlagged = "AT#M2MWRITE=\"app.bin\",1234,1\r";
    const std::vector<std::string> tries = {"/mod", "\\MOD"};
    using Script = std::function<void(ScriptedDevice&)>;
    const struct {
        const char* name;
        bool flagged;
        bool fromToolbar;
        Script script;
        bool ok;
        std::string answer;
        std::string box;
        // The full list, in order: 50 ms with the module free between the folder and the write
        // command, then 1000 ms held before the write, which the tool bar rows do without.
        std::vector<Pause> pauses;
    } cases[] = {
        {"first folder",
         false,
         false,
         [&](ScriptedDevice& d) { d.Expect(chdirMod).Answer("\r\nOK\r\n").Expect(write).Answer(">>"); },
         true,
         "\r\nOK\r\n>>",
         "",
         {{50, false}, {1000, true}}},
        {"second folder",
         false,
         false,
         [&](ScriptedDevice& d) {
             // There is no pause between the two tries: the one 50 ms gap comes after the folder
             // that was accepted.
             d.Expect(chdirMod)
                 .Answer("\r\nERROR\r\n")
                 .Expect(chdirMOD)
                 .Answer("\r\nOK\r\n")
                 .Expect(write)
                 .Answer(">>");
         },
         true,
         "\r\nOK\r\n>>",
         "",
         {{50, false}, {1000, true}}},
        {"flagged image",
         true,
         false,
         [&](ScriptedDevice& d) {
             d.Expect(chdirMod).Answer("\r\nOK\r\n").Expect(writeFlagged).Answer(">>");
         },
         true,
         "\r\nOK\r\n>>",
         "",
         {{50, false}, {1000, true}}},
        {"tool bar",
         false,
         true,
         [&](ScriptedDevice& d) {
             d.Expect(chdirMod).Answer("\r\nOK\r\n").Expect(writeFlagged).Answer(">>");
         },
         true,
         "\r\nOK\r\n>>",
         "",
         {{50, false}}},
        {"split prompt",
         false,
         true,
         [&](ScriptedDevice& d) {
             d.Expect(chdirMod)
                 .AnswerSplit("\r\nOK\r\n", 3, 100ms)
                 .Expect(writeFlagged)
                 .AnswerSplit(" >>", 2, 100ms);
         },
         true,
         "\r\nOK\r\n >>",
         "",
         {{50, false}}},
        {"no folder",
         false,
         false,
         [&](ScriptedDevice& d) {
             d.Expect(chdirMod).Answer("\r\nERROR\r\n").Expect(chdirMOD).Answer("\r\nERROR\r\n");
         },
         false,
         "",
         "Error OnKolvaneDwnl:AT#M2MCHDIR",
         {}},
        {"write refused",
         false,
         false,
         [&](ScriptedDevice& d) {
             d.Expect(chdirMod).Answer("\r\nOK\r\n").Expect(write).Answer("\r\nERROR\r\n");
         },
         false,
         "\r\nOK\r\n\r\nERROR\r\n",
         "Error AT#M2MWRITE",
         {{50, false}, {1000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(*device);
        const Exchange result = PrepareAppUpload(*port, tries, "app.bin", 1234, c.flagged, c.fromToolbar);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.box, c.box);
        EXPECT_TRUE(device->ScriptDone());
        EXPECT_EQ(device->Mismatch(), "");
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_FALSE(Held());
        EXPECT_EQ(heldAtCommand, std::vector<bool>(heldAtCommand.size(), true));
    }
}

TEST_F(ModuleExchange, ApplicationStart)
{
    // The order the start has to keep: into the folder, M2MRUN with the file name, back to the
    // parent folder, then AT+M2M. A step that gets no OK ends the start, so later commands stay
    // unsent.
    const std::vector<std::string> commands = {"AT#M2MCHDIR=\"/mod\"\r", "AT#M2MRUN=2,\"app.bin\"\r",
                                               "AT#M2MCHDIR=..\r", "AT+M2M=4,10\r"};
    const std::vector<std::string> answered = {"\r\nERROR\r\n", ""}; // something other than OK, or nothing
    // Indexed by failing step and by kind of failure. The number at the end is 1 for another
    // answer and 2 for silence, except in the first row, where both give 1.
    const char* boxes[4][2] = {
        {"StartM2MAppl M2MCHDIR MOD 1", "StartM2MAppl M2MCHDIR MOD 1"},
        {"StartM2MAppl M2MRUN 1", "StartM2MAppl M2MRUN 2"},
        {"StartM2MAppl M2MCHDIR Parent 1", "StartM2MAppl M2MCHDIR Parent 2"},
        {"StartM2MAppl +M2M 1", "StartM2MAppl +M2M 2"},
    };
    // fail = 4: every step answered OK.
    for (std::size_t fail = 0; fail <= commands.size(); ++fail) {
        for (std::size_t kind = 0; kind < (fail < commands.size() ? 2u : 1u); ++kind) {
            SCOPED_TRACE("step " + std::to_string(fail) + " kind " + std::to_string(kind));
            SetUp();
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < fail; ++i) {
                device->Expect(commands[i]).AnswerSplit("\r\nOK\r\n", 2, 100ms);
                expected.push_back("\r\nOK\r\n");
            }
            const auto start = manual.Now();
            if (fail < commands.size()) {
                device->Expect(commands[fail]);
                if (answered[kind].empty()) {
                    // Silence adds no entry to the expected answers: the result lists only what
                    // the module said, so a silent third step leaves two.
                    device->Silence();
                } else {
                    device->Answer(answered[kind]);
                    expected.push_back(answered[kind]);
                }
            }
            const AppStart result = StartModuleApplication(*port, "/mod", "app.bin");
            EXPECT_EQ(result.ok, fail == commands.size());
            EXPECT_EQ(result.box, fail < commands.size() ? boxes[fail][kind] : "");
            EXPECT_EQ(result.answers, expected);
            EXPECT_TRUE(device->ScriptDone());
            EXPECT_FALSE(Held());
            EXPECT_EQ(heldAtCommand, std::vector<bool>(heldAtCommand.size(), true));
            // A gap comes before each command except the first. A failure at index 2 has sent
            // three commands with two gaps; the full run has four commands and three gaps, hence
            // the minus one.
            std::vector<Pause> gaps(fail < commands.size() ? fail : commands.size() - 1, Pause{50, false});
            EXPECT_EQ(pauses, gaps);
            if (fail == 3 && answered[kind].empty()) {
                EXPECT_GE(manual.Now() - start, 4000ms) << "the last step waits four seconds";
            }
            if (!answered[kind].empty()) {
                EXPECT_LT(manual.Now() - start, 1000ms) << "a final result other than OK ends the wait";
            }
        }
    }
}

// Without a link the start says so before anything else; with a link whose channel is not open (the port
// closed under it), it says that instead.
TEST(ModuleExchangeClosed, StartWithoutAnOpenChannel)
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = "COM250";
    auto channel = std::make_shared<CChannel>(config);
    ASSERT_FALSE(channel->IsOpen());
    platform::ManualClock clock;
    pemro::ModulePort port(&clock);
    AppStart result = StartModuleApplication(port, "/mod", "app.bin");
    EXPECT_EQ(result.box, "StartM2MAppl Serial 1");
    port.Attach(channel);
    result = StartModuleApplication(port, "/mod", "app.bin");
    EXPECT_EQ(result.box, "StartM2MAppl Serial 1") << "a channel attached is no link until Connect says so";
    // Only now does the start get as far as the channel itself, and the text changes from Serial 1
    // to Serial 2.
    port.Publish(Linked());
    result = StartModuleApplication(port, "/mod", "app.bin");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.box, "StartM2MAppl Serial 2");
    EXPECT_TRUE(result.answers.empty());
    EXPECT_EQ(port.HeldBy(), "");
}

// What goes between the quotes of a command: a quote would end it early, a line end or Ctrl-Z would end
// the command (or start the next one) inside it.
TEST(QuotedTexts, FaultsNameTheCharacter)
{
    const struct {
        // A std::string and not a C string, because one row holds a zero byte at which a C string
        // would end. Its length of 3 is given explicitly for the same reason.
        std::string text;
        std::string fault;
    } cases[] = {
        {"app.bin", ""},
        {"/data/kvc/mod", ""},
        {"\\MOD", ""},
        {"n\xC3\xA4me with blanks,commas;and=signs", ""},
        {"", ""},
        {"a\"b", "The module file name holds a double quote: nothing was sent to the module."},
        {"a\rAT+CFUN=0", "The module file name holds a carriage return: nothing was sent to the module."},
        {"a\nb", "The module file name holds a line feed: nothing was sent to the module."},
        {"a\x1A", "The module file name holds a Ctrl-Z: nothing was sent to the module."},
        {std::string("a\0b", 3),
         "The module file name holds the control character 0x00: nothing was sent to the module."},
        {"a\x1B", "The module file name holds the control character 0x1B: nothing was sent to the module."},
        {"a\x7F", "The module file name holds the control character 0x7F: nothing was sent to the module."},
        {"a\tb", "The module file name holds the control character 0x09: nothing was sent to the module."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuotedTextFault("The module file name", c.text), c.fault) << c.text;
}

// A name or folder that cannot stand between quotes, and a module somebody else holds, are refused before
// anything reaches the module; a hold of the caller's own (the transfer's) is taken up, not refused.
TEST_F(ModuleExchange, RefusedBeforeAnythingIsSent)
{
    // The quote comes before the carriage return, and the character found first is the one named,
    // so the box speaks of a double quote.
    const std::string injected = "x\"\rAT+CFUN=0\r";
    struct Call {
        const char* name;
        std::function<std::string(pemro::ModulePort&)> run; // the box
    };
    const Call calls[] = {
        {"file: folder", [&](pemro::ModulePort& p) { return PrepareFileUpload(p, injected, "f", 1).box; }},
        {"file: name", [&](pemro::ModulePort& p) { return PrepareFileUpload(p, "/data", injected, 1).box; }},
        {"application: name",
         [&](pemro::ModulePort& p) { return PrepareAppUpload(p, {"/mod"}, injected, 1, false, false).box; }},
        {"application: folder",
         [&](pemro::ModulePort& p) {
             // The bad folder is second. It has to be found before the first command goes out, or
             // the module would already have received the change to /mod.
             return PrepareAppUpload(p, {"/mod", injected}, "a", 1, false, true).box;
         }},
        {"start: name",
         [&](pemro::ModulePort& p) { return StartModuleApplication(p, "/mod", injected).box; }},
        {"start: folder", [&](pemro::ModulePort& p) { return StartModuleApplication(p, injected, "a").box; }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        SetUp();
        const std::string box = call.run(*port);
        EXPECT_NE(box.find("holds a double quote: nothing was sent to the module."), std::string::npos)
            << box;
        EXPECT_EQ(device->Received(), "");
    }

    // Somebody else's hold: the box names the holder.
    SetUp();
    pemro::ModulePort::Hold other;
    // Taken on another thread, because a hold belongs to the thread that asked for it: the same
    // thread would be let in again, as the last part of this test shows. The join makes sure the
    // hold is in place before the calls.
    std::thread call([&] { other = std::move(port->TryHold("a voice call").hold); });
    call.join();
    const Call clean[] = {
        {"file", [](pemro::ModulePort& p) { return PrepareFileUpload(p, "/data", "f.txt", 1).box; }},
        {"application",
         [](pemro::ModulePort& p) { return PrepareAppUpload(p, {"/mod"}, "a", 1, false, true).box; }},
        {"start", [](pemro::ModulePort& p) { return StartModuleApplication(p, "/mod", "a").box; }},
    };
    for (const Call& c : clean)
        EXPECT_EQ(c.run(*port), pemro::ModuleBusyText("a voice call")) << c.name;
    EXPECT_EQ(device->Received(), "");
    // Given back while its port still exists; SetUp below replaces the port.
    other.Release();

    // The caller's own hold around the exchanges (the transfer's, from first command to last byte).
    SetUp();
    device->Expect(kChdirData).Answer("\r\nOK\r\n").Expect(kWriteFile).Answer("\r\n>>");
    {
        pemro::ModulePort::HoldAttempt own = port->TryHold("a file transfer");
        ASSERT_TRUE(own);
        EXPECT_TRUE(PrepareFileUpload(*port, "/data", "f.txt", 65536).ok);
        // The exchange's own holds come and go inside this one without freeing it or changing the
        // name.
        EXPECT_EQ(port->HeldBy(), "a file transfer") << "the caller still holds it";
    }
    EXPECT_FALSE(Held());
}

// Numeric result codes end the waits as the verbose ones do; a port lost under a wait ends it at once.
TEST_F(ModuleExchange, NumericResultsAndALostPort)
{
    // The setting belongs to the port, which SetUp replaces, so it is made again after each SetUp.
    port->SetNumericResults(true);
    // 0 is the numeric form of OK, as 4 further down is that of ERROR. The prompt is still awaited
    // as >>.
    device->Expect(kChdirData).Answer("0\r").Expect(kWriteFile).Answer("\r\n>>");
    EXPECT_TRUE(PrepareFileUpload(*port, "/data", "f.txt", 65536).ok);
    SetUp();
    port->SetNumericResults(true);
    device->Expect(kChdirData).Answer("4\r");
    EXPECT_EQ(PrepareFileUpload(*port, "/data", "f.txt", 65536).box, "Error trying to change directory");

    SetUp();
    device->Expect(kChdirData).Silence();
    // The port is lost from inside the arrival of the command, so the loss falls into the wait for
    // the answer and not before the sending.
    device->OnExpected([this](std::size_t) {
        device->HoldTx(true);
        device->Buffer().PortLost = true;
    });
    const auto start = manual.Now();
    // The box is the same as after a real timeout, so the elapsed time is what tells the two
    // apart.
    EXPECT_EQ(PrepareFileUpload(*port, "/data", "f.txt", 65536).box, "Timeout while AT#M2MCHDIR");
    EXPECT_LT(manual.Now() - start, 500ms) << "no waiting out the three seconds for a lost port";
}

} // namespace
