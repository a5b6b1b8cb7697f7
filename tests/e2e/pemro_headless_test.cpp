// The controller as a server runs it: without a screen, started with a CONNECT action against the module
// simulator, kept running until a signal ends it, judged by its exit status, its standard error and the
// settings it leaves behind.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/comlink.h"
#include "support/headless.h"
#include "support/linkedmodule.h"
#include "support/pemroservice.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPemro = fs::path(PROJECT_BINARY_DIR) / "src" / "pemro" / "pemro";

// pemro started in a folder of its own, without a screen.
class Program : public testsupport::HeadlessProgram {
public:
    Program(const fs::path& folder, const std::vector<std::string>& args)
        : HeadlessProgram(kPemro, folder, args)
    {
    }
};

using LinkedModule = testsupport::LinkedAtModule;

class PemroHeadlessSignal : public ::testing::TestWithParam<int> {};

TEST_P(PemroHeadlessSignal, ConnectsKeepsRunningAndClosesOnTheSignal)
{
    testsupport::TempDir dir("pemro-run");
    LinkedModule module({}, 43);
    Program pemro(dir.path(), {"COM43", "CONNECT"});

    // Identified: the last command of the identification came.
    ASSERT_TRUE(testsupport::Eventually([&] { return module.Got("AT#SWPKGV") || pemro.Ended(); }, 60s))
        << ::testing::PrintToString(module.Sim().Record().commands);
    ASSERT_FALSE(pemro.Ended()) << pemro.StandardError();
    const std::size_t commands = module.Sim().Record().commands.size();

    pemro.Signal(GetParam());
    EXPECT_EQ(pemro.ExitStatus(), 0) << pemro.StandardError();
    // Nothing was said to the user, and nothing more to the module than Connect sent.
    EXPECT_EQ(pemro.StandardError(), "");
    EXPECT_EQ(module.Sim().Record().commands.size(), commands);
    // Closed as the close command closes: the run's values are saved.
    const std::string settings = testsupport::StoredSettings();
    EXPECT_NE(settings.find("\"ComPort\"=\"COM43\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"ComSpeed\"=\"115200\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"SendInitialATCommands\"=dword:00000001"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(Signals, PemroHeadlessSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

// pemro believing in a screen that nobody looks at: its message boxes wait for an answer that never comes.
const std::vector<std::string> kUnwatchedScreen{"DISPLAY=:97", "QT_QPA_PLATFORM=offscreen"};

// A signal closes the program whatever waits for the user: the run's close, its settings saved, status 0.
TEST(PemroSignal, ClosesWhileAMessageBoxWaits)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool mainWindow; // the box comes while the main window starts, not before it
    };
    const Case cases[] = {
        {"a box over the starting main window", {}, true},
        {"the usage box, before any window", {"\\H"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FreshHome home;
        testsupport::TempDir dir("pemro-box");
        // A restart's view file that cannot be read: the main window says so in a box while it starts up,
        // before its loop runs.
        const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "Vorel" / "RUVO" / "DATA";
        fs::create_directories(data);
        if (c.mainWindow)
            fs::create_symlink(dir / "elsewhere", data / "OnRestartRUVO_MainEditContent.txt");

        testsupport::HeadlessProgram pemro(kPemro, dir.path(), c.args, kUnwatchedScreen);
        // The box opens without any event being handled before it: a signal sent once the handler is in
        // place is heard inside the box.
        ASSERT_TRUE(testsupport::Eventually([&] { return pemro.CatchesSignal(SIGTERM) || pemro.Ended(); }));
        ASSERT_FALSE(pemro.Ended()) << pemro.StandardError();

        pemro.Signal(SIGTERM);
        EXPECT_EQ(pemro.ExitStatus(), 0) << pemro.StandardError();
        if (c.mainWindow) {
            // It got as far as the box, and closed as the close command closes: the settings are saved.
            EXPECT_FALSE(fs::exists(fs::symlink_status(data / "OnRestartRUVO_MainEditContent.txt")));
            EXPECT_NE(testsupport::StoredSettings().find("\"ComPort\"=\"COM1\""), std::string::npos)
                << testsupport::StoredSettings();
        }
    }
}

TEST(PemroHeadless, AConnectThatFailsEndsTheRunNonZeroWithItsMessage)
{
    struct Case {
        const char* name;
        bool modulePresent;
        const char* message;
    };
    const Case cases[] = {
        {"port missing", false, "RS232 "},
        {"module silent", true, "No Response while expecting \"OK\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("pemro-fail");
        modemsim::AtOptions silent;
        silent.silentFor = {"AT", "ATE1", "AT+CGSN", "AT+CGMI", "AT+CGMM", "AT+CGMR"};
        std::unique_ptr<LinkedModule> module;
        if (c.modulePresent)
            module = std::make_unique<LinkedModule>(silent, 44);
        Program pemro(dir.path(), {"COM44", "CONNECT"});
        const int status = pemro.ExitStatus(120s);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1);
        EXPECT_NE(pemro.StandardError().find(c.message), std::string::npos) << pemro.StandardError();
    }
}

// Without a screen every window is made and drawn all the same, yet the run starts no thread it does not
// use: Qt's pool of painting threads ("Thread (pooled)") would idle on for half a minute after each start.
TEST(PemroHeadless, AServingRunStartsNoPaintingThreads)
{
    testsupport::FreshHome home;
    testsupport::PemroService run({}, 47);
    // Connected, its terminal shown, its servers answering.
    ASSERT_EQ(run.Start(), "");
    std::vector<std::string> threads;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(run.Program().Pid()) / "task"))
        threads.push_back(testsupport::ReadFile(task.path() / "comm"));
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), "Thread (pooled)\n"), 0)
        << ::testing::PrintToString(threads);
    run.Program().Signal(SIGTERM);
    EXPECT_EQ(run.Program().ExitStatus(), 0) << run.Program().StandardError();
}

TEST(PemroHeadless, WithNothingToDoTheRunEndsNonZero)
{
    testsupport::TempDir dir("pemro-idle");
    Program pemro(dir.path(), {});
    const int status = pemro.ExitStatus();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
}

} // namespace
