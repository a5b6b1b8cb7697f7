#pragma once

#include "line.h"
#include "personality.h"
#include "pseudoterminal.h"

#include <string>
#include <thread>

namespace modemsim {

// Serves a personality on a pseudo-terminal from a thread of its own.
class Server {
public:
    explicit Server(LineOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The line a personality is built on.
    Line& GetLine() { return line_; }
    const Line& GetLine() const { return line_; }

    // Opens the pseudo-terminal and starts serving it; returns the path a host opens, empty on failure.
    // The personality must outlive Stop.
    std::string Start(Personality& personality);
    void Stop();
    const std::string& PtyPath() const { return pty_.Path(); }
    // The module went away by itself (LineOptions::dieAfterBytes) and its terminal is closed.
    bool Gone() const { return line_.Died(); }

private:
    void Run(Personality& personality);

    Pty pty_;
    Line line_;
    std::thread thread_;
};

} // namespace modemsim
