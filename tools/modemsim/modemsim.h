#pragma once

#include "bootloader.h"
#include "server.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A stand-in for a module in its boot loader, served on a pseudo-terminal (see bootloader.h).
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

} // namespace modemsim
