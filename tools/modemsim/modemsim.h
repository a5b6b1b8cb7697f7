#pragma once

#include "atmodule.h"
#include "bootloader.h"
#include "server.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Stand-ins for a module served on a pseudo-terminal: in its boot loader (see bootloader.h) or taking AT
// commands (see atmodule.h).
namespace modemsim {

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pseudo-terminal and starts serving it; returns the path a flasher opens, empty on failure.
    std::string Start();
    void Stop();
    const std::string& PtyPath() const { return server_.PtyPath(); }

    // The accepted blocks' payloads, concatenated, as the module writes them into its memory.
    Bytes Received() const { return loader_.Received(); }
    std::vector<Bytes> Blocks() const { return loader_.Blocks(); }
    // Everything that came over the line, boot strings and AT commands included.
    Bytes Traffic() const { return server_.GetLine().Traffic(); }
    // The dump's data bytes (2N), as a host's dump file must hold them.
    Bytes DumpData() const { return loader_.DumpData(); }
    Counters GetCounters() const;

    // Waits until every planned block has been accepted; false on time-out.
    bool WaitDone(std::chrono::milliseconds timeout) const { return loader_.WaitDone(timeout); }
    // Waits until the module has accepted this many blocks; false on time-out.
    bool WaitBlocks(std::size_t count, std::chrono::milliseconds timeout) const
    {
        return loader_.WaitBlocks(count, timeout);
    }

private:
    Server server_;
    BootLoader loader_;
};

class AtSimulator {
public:
    explicit AtSimulator(AtOptions options);
    ~AtSimulator();
    AtSimulator(const AtSimulator&) = delete;
    AtSimulator& operator=(const AtSimulator&) = delete;

    // Opens the pseudo-terminal and starts serving it; returns the path a host opens, empty on failure.
    std::string Start();
    void Stop();
    const std::string& PtyPath() const { return server_.PtyPath(); }
    // The module went away (LineOptions::dieAfterBytes, GoAwayAfter): its terminal is closed.
    bool Gone() const { return server_.Gone(); }
    // From any thread: the module goes away once `moreBytes` beyond those it has taken have come.
    void GoAwayAfter(std::size_t moreBytes) { server_.GetLine().DieAfterMore(moreBytes); }

    AtRecord Record() const { return module_.Record(); }
    // The command groups with state of their own, for what tests read of them.
    const AtModule& Module() const { return module_; }
    bool WaitCommands(std::size_t count, std::chrono::milliseconds timeout) const
    {
        return module_.WaitCommands(count, timeout);
    }
    // Everything that came over the line.
    Bytes Traffic() const { return server_.GetLine().Traffic(); }
    std::size_t BytesReceived() const { return server_.GetLine().BytesReceived(); }

private:
    Server server_;
    AtModule module_;
};

} // namespace modemsim
