/*
 * Starts a program as a child process with its output going to files, then watches, signals and
 * reaps it. The constructor leaves two handles: the process id, used for signals, /proc and
 * waiting, and a process descriptor that Ended polls. ExitStatus goes through Ended before it
 * reaps, and reaped_ then keeps later calls and the destructor from waiting on that id again. A
 * failed start or a missing end becomes a test failure, not an exception.
 */
#include "support/headless.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "support/tempdir.h"

extern char** environ;

namespace testsupport {

HeadlessProgram::HeadlessProgram(std::filesystem::path program, const std::filesystem::path& folder,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment)
    : program_(std::move(program)), outPath_(folder / "stdout.txt"), errPath_(folder / "stderr.txt")
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("QT_QPA_PLATFORM="))
            continue;
        env.push_back(entry);
    }
    // Added after the filter, so a DISPLAY given by the caller survives while an inherited one is
    // dropped.
    env.insert(env.end(), environment.begin(), environment.end());
    // The pointers are taken once env has its final size; growing it afterwards could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{program_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in order, so the output paths are opened after the change of
    // folder; a relative `folder` would then be looked up inside itself.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. pid_ is unspecified after a failure, so it is
    // reset to the value the other methods test for.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program_ << ": " << rc;
        pid_ = -1;
        return;
    }
    // The process's descriptor becomes readable when it ends.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0)
        ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
}

HeadlessProgram::~HeadlessProgram()
{
    // An ended child keeps its id until it is waited for, so an unreaped id still names this
    // child.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

bool HeadlessProgram::Ended(std::chrono::milliseconds within) const
{
    if (pidfd_ < 0)
        return false;
    pollfd ended{pidfd_, POLLIN, 0};
    int polled = -1;
    do
        polled = ::poll(&ended, 1, static_cast<int>(within.count()));
    while (polled < 0 && errno == EINTR);
    return polled > 0;
}

void HeadlessProgram::Signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

bool HeadlessProgram::CatchesSignal(int signal) const
{
    if (pid_ <= 0)
        return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigCgt:"))
            continue;
        // The mask is hexadecimal with signal n at bit n - 1: for SIGTERM (15), a mask of 4000
        // shifted right by 14 gives 1.
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (signal - 1)) & 1U;
    }
    return false;
}

int HeadlessProgram::ExitStatus(std::chrono::milliseconds bound)
{
    if (pid_ <= 0)
        return -1;
    if (!reaped_ && !Ended(bound)) {
        ADD_FAILURE() << program_.filename() << " did not end within " << bound.count() << " ms";
        return -1;
    }
    // Reaped once; status_ keeps the result, so a repeated call gives the same answer without
    // waiting.
    if (!reaped_) {
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    if (!WIFEXITED(status_)) {
        ADD_FAILURE() << program_.filename() << " ended by signal " << WTERMSIG(status_);
        return -1;
    }
    return WEXITSTATUS(status_);
}

std::string HeadlessProgram::StandardOutput() const
{
    return ReadFile(outPath_);
}

std::string HeadlessProgram::StandardError() const
{
    return ReadFile(errPath_);
}

} // namespace testsupport
