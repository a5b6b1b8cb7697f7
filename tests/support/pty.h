#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "support/comlink.h"

namespace testsupport {

// A pseudo-terminal pair: the device under test opens the slave, the test plays the module on the master.
struct Pty {
    // readBound: how long ReadMaster waits at most for the bytes it was asked for.
    explicit Pty(std::chrono::milliseconds readBound = std::chrono::seconds(10));
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void CloseMaster();
    void CloseSlave();
    termios Attributes() const;
    // Reads exactly n bytes from the master, or what came before the bound ran out.
    std::string ReadMaster(std::size_t n) const;
    void WriteMaster(const std::string& bytes) const;

    int master = -1;
    int slave = -1;
    std::string path;
    std::chrono::milliseconds readBound;
};

// A pseudo-terminal pair whose slave is reachable as COMn; the name goes with the object.
class PtyPort {
public:
    explicit PtyPort(int comNumber);
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& Name() const { return link_.Name(); }
    int Master() const { return pty_.master; }
    speed_t Speed() const;
    // Bytes written by the peer that the port's reader has not taken yet.
    int Unread() const;
    // Reads from the master up to the first carriage return, until stopped.
    std::string ReadLine(const std::atomic<bool>& stop) const;
    void Write(const std::string& bytes) const { pty_.WriteMaster(bytes); }

private:
    Pty pty_;
    ComLink link_;
};

} // namespace testsupport
