// The controller as a server runs it: without a screen, started with a CONNECT action against the module
// simulator, kept running until a signal ends it, judged by its exit status, its standard error and the
// settings it leaves behind.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/comlink.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPemro = fs::path(PROJECT_BINARY_DIR) / "src" / "pemro" / "pemro";

// pemro started in a folder of its own, without a screen; its standard error goes to a file.
class Program {
public:
    Program(const fs::path& folder, const std::vector<std::string>& args) : errPath_(folder / "stderr.txt")
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                entry.starts_with("QT_QPA_PLATFORM="))
                continue;
            env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStore{kPemro.string()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid_, kPemro.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << kPemro << ": " << rc;
            pid_ = -1;
            return;
        }
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0)
            ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
    }
    ~Program()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // True while the process runs; polls for at most `within`.
    bool Ended(std::chrono::milliseconds within = 0ms) const
    {
        pollfd ended{pidfd_, POLLIN, 0};
        int polled = -1;
        do
            polled = ::poll(&ended, 1, static_cast<int>(within.count()));
        while (polled < 0 && errno == EINTR);
        return polled > 0;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The exit status, once it ended within `bound`; -1 when it did not end (it is then killed) or was
    // ended by a signal.
    int ExitStatus(std::chrono::milliseconds bound = 60s)
    {
        if (pid_ <= 0)
            return -1;
        if (!Ended(bound)) {
            ADD_FAILURE() << "pemro did not end within " << bound.count() << " ms";
            return -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "pemro ended by signal " << WTERMSIG(status);
            return -1;
        }
        return WEXITSTATUS(status);
    }
    std::string StandardError() const { return testsupport::ReadFile(errPath_); }

private:
    fs::path errPath_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

// A module taking AT commands on a pseudo-terminal reachable as COMn.
class LinkedModule {
public:
    LinkedModule(modemsim::AtOptions options, int comNumber) : sim_(std::move(options))
    {
        const std::string path = sim_.Start();
        EXPECT_FALSE(path.empty());
        link_ = std::make_unique<testsupport::ComLink>(comNumber, path);
    }
    ~LinkedModule() { sim_.Stop(); }
    modemsim::AtSimulator& Sim() { return sim_; }

    bool Got(const std::string& command) const
    {
        const auto commands = sim_.Record().commands;
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

private:
    modemsim::AtSimulator sim_;
    std::unique_ptr<testsupport::ComLink> link_;
};

std::string Settings()
{
    return testsupport::ReadFile(platform::Registry::HiveFile(platform::RegHive::CurrentUser));
}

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
    const std::string settings = Settings();
    EXPECT_NE(settings.find("\"ComPort\"=\"COM43\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"ComSpeed\"=\"115200\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"SendInitialATCommands\"=dword:00000001"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(Signals, PemroHeadlessSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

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

TEST(PemroHeadless, WithNothingToDoTheRunEndsNonZero)
{
    testsupport::TempDir dir("pemro-idle");
    Program pemro(dir.path(), {});
    const int status = pemro.ExitStatus();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
}

} // namespace
