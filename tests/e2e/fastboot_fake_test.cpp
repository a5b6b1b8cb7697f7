// The fake fastboot device answers the real fastboot client over fastboot's TCP transport, which shows
// that the fake speaks the protocol and not only what our own client expects of it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hoz/fastboot/fastboot_fake.h"
#include "support/tempdir.h"

// POSIX leaves it to the program to declare this variable. It is passed on below so that the
// client runs with the test's own environment.
extern char** environ;

namespace {

constexpr const char* kFastboot = "/usr/bin/fastboot";

// finished stays false both when the client could not be started and when it was killed at the
// limit. status stays -1 then, and also when a signal ended the client.
struct ClientRun {
    bool finished = false;
    int status = -1; // exit status when finished
    std::string output;
};

// Runs the client without a shell and kills it when it outlives the limit.
ClientRun RunFastboot(const std::vector<std::string>& args, const testsupport::TempDir& dir,
                      std::chrono::seconds limit = std::chrono::seconds(60))
{
    const std::string outPath = (dir / "fastboot.out").string();
    std::vector<std::string> argvText{kFastboot};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv only points into the strings of argvText, so that vector must not change from here
    // until the client has been started.
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input to read, the client cannot sit waiting for someone to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added: output already goes to the file when it is
    // duplicated, so errors land in the same file. A file, unlike a pipe, cannot fill up and block
    // the client while nobody reads.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kFastboot, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ClientRun run;
    if (rc != 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Returns 0 at once while the client is still running, which lets the loop watch the
        // deadline between sleeps of 10 ms.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed process so that no zombie remains; finished is left false.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (run.finished && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    // Read only after the client has ended, so a killed client's output so far is also there for
    // the failure message.
    run.output = testsupport::ReadFile(outPath);
    return run;
}

class FastbootFakeTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can rely
    // on the client, the listening server and target.
    void SetUp() override
    {
        if (access(kFastboot, X_OK) != 0) {
            GTEST_SKIP() << kFastboot << " is not installed";
        }
        ASSERT_TRUE(server.Listening());
        target = "tcp:127.0.0.1:" + std::to_string(server.Port());
    }

    // Declared before the server, because members are built in this order and the server is given
    // the device.
    std::shared_ptr<fbfake::FastbootFakeDevice> device = std::make_shared<fbfake::FastbootFakeDevice>();
    fbfake::FastbootTcpServer server{device};
    testsupport::TempDir dir{"fbfake"};
    std::string target;
};

TEST_F(FastbootFakeTest, GetvarIsAnsweredWithTheVariable)
{
    device->SetVar("product", "modem-x1");
    device->InfoBefore("getvar:product", {"looking it up"});
    const ClientRun run = RunFastboot({"-s", target, "getvar", "product"}, dir);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("product: modem-x1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("looking it up"), std::string::npos) << run.output;
    const std::vector<std::string> commands = device->Commands();
    // Searched for and not compared as a whole list, because the client may send queries of its
    // own around the command.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "getvar:product"), commands.end());
    EXPECT_EQ(server.BadHandshakes(), 0);
}

TEST_F(FastbootFakeTest, StagedFileArrivesWhole)
{
    std::string image(3 * 1024 * 1024 + 123, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : image) {
        c = static_cast<char>(random());
    }
    testsupport::WriteFile(dir / "image.bin", image);
    const ClientRun run = RunFastboot({"-s", target, "stage", (dir / "image.bin").string()}, dir);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string got = device->Downloaded();
    EXPECT_EQ(got.size(), image.size());
    // Compared as a bool so that a mismatch does not print two strings of 3 MB each.
    EXPECT_TRUE(got == image);
    char command[32];
    // The size goes out as eight lower-case hexadecimal digits: 3145851 bytes give
    // "download:0030007b".
    std::snprintf(command, sizeof command, "download:%08zx", image.size());
    const std::vector<std::string> commands = device->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << run.output;
}

TEST_F(FastbootFakeTest, FailReplyMakesTheClientFail)
{
    struct Case {
        const char* name;
        const char* prefix;
        std::vector<std::string> args;
        bool exitFails; // this client reports a failed getvar but still exits with 0
    };
    testsupport::WriteFile(dir / "small.bin", std::string(4096, 'x'));
    const Case cases[] = {
        {"getvar", "getvar:product", {"getvar", "product"}, false},
        {"download", "download:", {"stage", (dir / "small.bin").string()}, true},
        {"flash", "flash:", {"flash", "boot", (dir / "small.bin").string()}, true},
        {"reboot", "reboot", {"reboot"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own device and server, so a failure set for one command cannot reach
        // the next case.
        auto fresh = std::make_shared<fbfake::FastbootFakeDevice>();
        fresh->FailOn(c.prefix, "locked by test");
        fbfake::FastbootTcpServer own(fresh);
        ASSERT_TRUE(own.Listening());
        std::vector<std::string> args{"-s", "tcp:127.0.0.1:" + std::to_string(own.Port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ClientRun run = RunFastboot(args, dir);
        ASSERT_TRUE(run.finished) << run.output;
        // The exit status is checked only where the client reports failure that way; the device's
        // reason must appear in the output in all cases.
        if (c.exitFails) {
            EXPECT_NE(run.status, 0) << run.output;
        }
        EXPECT_NE(run.output.find("locked by test"), std::string::npos) << run.output;
    }
}

} // namespace
