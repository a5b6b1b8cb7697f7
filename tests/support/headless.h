#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// One of our programs started as a server starts it: without a screen (DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM removed), in a folder of its own, its standard output and error going to files there.
namespace testsupport {

class HeadlessProgram {
public:
    // environment: "NAME=value" entries added to what it gets; a DISPLAY given here makes it believe in a
    // screen, so its message boxes wait for an answer (on the offscreen platform nobody can give one).
    HeadlessProgram(std::filesystem::path program, const std::filesystem::path& folder,
                    const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    // Kills it when it still runs.
    ~HeadlessProgram();
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    // True once the process has ended; waits for that at most `within`.
    bool Ended(std::chrono::milliseconds within = std::chrono::milliseconds(0)) const;
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }
    // It has a handler of its own for the signal (its status in /proc says so).
    bool CatchesSignal(int signal) const;
    // The exit status once it ended within `bound`; -1 (and a test failure) when it did not end (it is
    // then killed) or was ended by a signal.
    int ExitStatus(std::chrono::milliseconds bound = std::chrono::seconds(60));
    std::string StandardOutput() const;
    std::string StandardError() const;

private:
    std::filesystem::path program_;
    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace testsupport
