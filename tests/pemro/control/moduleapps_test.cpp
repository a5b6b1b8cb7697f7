#include "pemro/control/moduleapps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/atlock.h"
#include "support/delivering_clock.h"
#include "support/scripted_device.h"

namespace {

using namespace std::chrono_literals;
using namespace pemro::control;
using testsupport::ScriptedDevice;

bool LockIsFree()
{
    return std::async(std::launch::async,
                      [] {
                          std::unique_lock<std::recursive_mutex> lock(pemro::g_AtLock, std::try_to_lock);
                          return lock.owns_lock();
                      })
        .get();
}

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
    EXPECT_EQ(AppFolderTries(true, false), (Tries{"/mod", "\\MOD"}));
    EXPECT_EQ(AppFolderTries(true, true), (Tries{"/data/kvc/mod", "\\MOD"}));
    EXPECT_EQ(AppFolderTries(false, false), (Tries{"\\MOD", "/mod"}));
    EXPECT_EQ(AppFolderTries(false, true), (Tries{"\\MOD", "/data/kvc/mod"}));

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
    EXPECT_FALSE(IsFlaggedImage("\x7f"
                                "ELF"));
    EXPECT_EQ(WriteAnnouncement("app.bin", 5000000000ULL, true), "AT#M2MWRITE=\"app.bin\",5000000000,1\r");
    EXPECT_EQ(WriteAnnouncement("f.txt", 0, false), "AT#M2MWRITE=\"f.txt\",0\r");
}

// A scripted module in virtual time; records whether the exchange lock was held at each command and at
// each pause of the host.
class ModuleExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        channel.reset();
        clock.reset();
        heldAtCommand.clear();
        pauses.clear();
        lastSlept = manual.Slept();
        channel = testsupport::OpenScriptedChannel(manual, device, clock);
        ASSERT_TRUE(channel->IsOpen());
        device->OnReceived([this](const std::string&) { heldAtCommand.push_back(!LockIsFree()); });
        clock->afterSleep = [this] {
            const auto slept = manual.Slept();
            pauses.push_back(
                {std::chrono::duration_cast<std::chrono::milliseconds>(slept - lastSlept).count(),
                 !LockIsFree()});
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

    platform::ManualClock manual;
    ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    std::vector<bool> heldAtCommand;
    std::vector<Pause> pauses;
    platform::Clock::Duration lastSlept{};
};

const std::string kChdirData = "AT#M2MCHDIR=\"/data\"\r";
const std::string kWriteFile = "AT#M2MWRITE=\"f.txt\",65536\r";

TEST_F(ModuleExchange, FileUploadPreparation)
{
    using Script = std::function<void(ScriptedDevice&)>;
    const struct {
        const char* name;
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
        const Exchange result = PrepareFileUpload(*channel, *clock, "/data", "f.txt", 65536);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.box, c.box);
        EXPECT_EQ(device->Received(), c.sent);
        EXPECT_EQ(device->Mismatch(), "");
        EXPECT_TRUE(LockIsFree());
        EXPECT_EQ(heldAtCommand, std::vector<bool>(heldAtCommand.size(), true));
        if (c.sent.size() > kChdirData.size()) {
            // The gap between the exchanges is outside the lock, the settle time before the command inside.
            EXPECT_EQ(pauses, (std::vector<Pause>{{50, false}, {1000, true}}));
        }
    }
}

TEST_F(ModuleExchange, ApplicationUploadPreparation)
{
    const std::string chdirMod = "AT#M2MCHDIR=\"/mod\"\r";
    const std::string chdirMOD = "AT#M2MCHDIR=\"\\MOD\"\r";
    const std::string write = "AT#M2MWRITE=\"app.bin\",1234\r";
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
         "\r\nOK\r\n",
         "Error AT#M2MWRITE",
         {{50, false}, {1000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(*device);
        const Exchange result =
            PrepareAppUpload(*channel, *clock, tries, "app.bin", 1234, c.flagged, c.fromToolbar);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.box, c.box);
        EXPECT_TRUE(device->ScriptDone());
        EXPECT_EQ(device->Mismatch(), "");
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_TRUE(LockIsFree());
        EXPECT_EQ(heldAtCommand, std::vector<bool>(heldAtCommand.size(), true));
    }
}

TEST_F(ModuleExchange, ApplicationStart)
{
    const std::vector<std::string> commands = {"AT#M2MCHDIR=\"/mod\"\r", "AT#M2MRUN=2,\"app.bin\"\r",
                                               "AT#M2MCHDIR=..\r", "AT+M2M=4,10\r"};
    const std::vector<std::string> answered = {"\r\nERROR\r\n", ""}; // something other than OK, or nothing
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
                    device->Silence();
                } else {
                    device->Answer(answered[kind]);
                    expected.push_back(answered[kind]);
                }
            }
            const AppStart result = StartModuleApplication(*channel, *clock, "/mod", "app.bin");
            EXPECT_EQ(result.ok, fail == commands.size());
            EXPECT_EQ(result.box, fail < commands.size() ? boxes[fail][kind] : "");
            EXPECT_EQ(result.answers, expected);
            EXPECT_TRUE(device->ScriptDone());
            EXPECT_TRUE(LockIsFree());
            EXPECT_EQ(heldAtCommand, std::vector<bool>(heldAtCommand.size(), true));
            std::vector<Pause> gaps(fail < commands.size() ? fail : commands.size() - 1, Pause{50, false});
            EXPECT_EQ(pauses, gaps);
            if (fail == 3) {
                EXPECT_GE(manual.Now() - start, 4000ms) << "the last step waits four seconds";
            }
        }
    }
}

TEST(ModuleExchangeClosed, StartWithoutAnOpenChannel)
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = "COM250";
    CChannel channel(config);
    ASSERT_FALSE(channel.IsOpen());
    platform::ManualClock clock;
    const AppStart result = StartModuleApplication(channel, clock, "/mod", "app.bin");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.box, "StartM2MAppl Serial 2");
    EXPECT_TRUE(result.answers.empty());
}

} // namespace
