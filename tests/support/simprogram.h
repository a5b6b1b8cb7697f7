#pragma once
// The module simulator run as its own program, as scripts and the demo run it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

inline const std::string kSimulatorProgram = std::string(PROJECT_BINARY_DIR) + "/tools/modemsim/modemsim";

// Starts the simulator with args, its standard output to outFd and its standard error to nowhere; -1 when
// it cannot be started.
inline pid_t StartSimulatorProgram(const std::vector<std::string>& args, int outFd)
{
    std::vector<std::string> store{kSimulatorProgram};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kSimulatorProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A simulator started for a test and the device path it printed first (empty when it did not start).
struct StartedSimulator {
    pid_t pid = -1;
    std::string path;
};
inline StartedSimulator StartSimulatorForPath(const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    StartedSimulator started;
    started.pid = StartSimulatorProgram(args, out[1]);
    ::close(out[1]);
    char c = 0;
    while (started.pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        started.path.push_back(c);
    ::close(out[0]);
    return started;
}

// The program's exit status; -1 when it did not exit by itself.
inline int ProgramExitStatus(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace testsupport
