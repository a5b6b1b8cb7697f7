// Giving the SIM's storages back before Disconnect, against a scripted module in virtual time.
#include "pemro/connection/preferredstorages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/support/variant.h"
#include "platform/clock.h"
#include "support/scripted_device.h"

namespace pemro {
namespace {

using testsupport::ScriptedDevice;

// Holds an open channel over a scripted module, both running on one manual clock, so that a wait
// for an answer takes virtual time only. The library variant is switched before the channel is
// built and set to Yub again at the end, because it is not part of the fixture and would carry
// over into later tests.
class PreferredStoragesTest : public ::testing::Test {
protected:
    PreferredStoragesTest()
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        auto owned = std::make_unique<ScriptedDevice>(clock);
        // Taken before the move, which leaves owned empty. The channel owns the device from then
        // on, so this pointer is good only while the channel lives.
        device = owned.get();
        Config config;
        config.ChnlPort = "COM7";
        channel = std::make_unique<CChannel>(config, std::move(owned), &clock);
    }
    ~PreferredStoragesTest() override { hoz::SetLibraryVariant(hoz::LibraryVariant::Yub); }

    // Declared first and so destroyed last: the device and the channel both refer to it.
    platform::ManualClock clock;
    ScriptedDevice* device = nullptr;
    std::unique_ptr<CChannel> channel;
};

// The result tells how far the restore came: 0 when both commands were answered, 1 when a saved
// part was missing, -3 when the phonebook command got no answer and -4 when the message command
// got none.
TEST_F(PreferredStoragesTest, SendsWhatWasSavedAndStopsAtTheFirstMissingPart)
{
    struct Case {
        const char* name;
        PreferredStorages saved;
        bool answerCpbs;
        bool answerCpms;
        int result;
        std::string sent;
    };
    // An empty string stands for a part that was not saved. With only the phonebook saved, AT+CPBS
    // still goes out and the result is 1; after an unanswered AT+CPBS, AT+CPMS is not sent at all.
    const Case cases[] = {
        {"nothing saved", {}, true, true, 1, ""},
        {"phonebook only", {"\"SM\"", ""}, true, true, 1, "AT+CPBS=\"SM\"\r"},
        {"both",
         {"\"SM\"", "\"ME\",\"ME\",\"ME\""},
         true,
         true,
         0,
         "AT+CPBS=\"SM\"\rAT+CPMS=\"ME\",\"ME\",\"ME\"\r"},
        {"phonebook unanswered", {"\"SM\"", "\"ME\""}, false, true, -3, "AT+CPBS=\"SM\"\r"},
        {"messages unanswered", {"\"SM\"", "\"ME\""}, true, false, -4, "AT+CPBS=\"SM\"\rAT+CPMS=\"ME\"\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has its own module and channel, so bytes and answers of one case cannot reach
        // the next. Only the clock is shared, which is why the elapsed time is measured from a
        // start taken per case.
        auto owned = std::make_unique<ScriptedDevice>(clock);
        ScriptedDevice& module = *owned;
        Config config;
        config.ChnlPort = "COM7";
        CChannel line(config, std::move(owned), &clock);
        std::string received;
        module.OnReceived([&](const std::string& bytes) { received += bytes; });
        // The rule is handed all bytes received so far, and done remembers where the unhandled
        // ones begin. After AT+CPBS="SM" the carriage return is at 12 and done becomes 13, so the
        // next call does not answer that command again.
        module.SetRule([&, done = std::size_t{0}](const std::string& all) mutable {
            std::string out;
            for (auto cr = all.find('\r', done); cr != std::string::npos; cr = all.find('\r', done)) {
                const std::string command = all.substr(done, cr - done);
                done = cr + 1;
                const bool answer = command.starts_with("AT+CPBS") ? c.answerCpbs : c.answerCpms;
                // A command left unanswered has still been counted in done, so it is not answered
                // later either. An answer is the echoed command followed by OK, as from a module
                // with echo on.
                if (answer)
                    out += command + "\r\r\nOK\r\n";
            }
            return out;
        });
        const auto start = clock.Now();
        EXPECT_EQ(RestorePreferredStorages(&line, c.saved), c.result);
        EXPECT_EQ(received, c.sent);
        // An unanswered command is given up after 4000 ms, not sooner and not never.
        if (c.result < 0) {
            EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(kStorageAnswerMs));
        }
    }
}

TEST_F(PreferredStoragesTest, AStaleOkIsNotTakenForTheAnswer)
{
    // An "OK" still unread from an earlier command, and a module that never answers this one.
    device->Deliver("\r\nOK\r\n");
    device->Silence();
    // The result tells the two outcomes apart: had the old OK been accepted for AT+CPBS, the
    // silence after AT+CPMS would have given -4.
    EXPECT_EQ(RestorePreferredStorages(channel.get(), {"\"SM\"", "\"ME\""}), -3);
}

// The channel is checked before the saved parts: the same record on an open channel gives 1, but
// here a null channel gives -1 and a closed one -2.
TEST_F(PreferredStoragesTest, WithoutAnOpenChannelNothingIsSent)
{
    EXPECT_EQ(RestorePreferredStorages(nullptr, {"\"SM\"", ""}), -1);
    Config config;
    config.ChnlPort = "COM250"; // names no device: the channel stays closed
    CChannel closed(config, &clock);
    EXPECT_EQ(RestorePreferredStorages(&closed, {"\"SM\"", ""}), -2);
}

} // namespace
} // namespace pemro
