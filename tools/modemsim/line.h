#pragma once

#include "transport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace modemsim {

using Bytes = std::vector<std::uint8_t>;

// How the line behaves whatever module speaks on it: its rate, and the ways it lets a host down.
// Exchanges (a block and its acknowledgement, a command and its result) count from 0 in the order the
// module accepts them.
struct LineOptions {
    // Line rate of the boot phase; the module reads and writes no faster than baud / 10 bytes per second.
    unsigned baud = 115200;
    bool pace = true;

    // Misbehaviour.
    std::set<std::size_t> nackBlocks;           // exchanges answered negatively...
    bool nackAlways = false;                    // ...every time they come, not only the first time
    bool silent = false;                        // never answers anything
    unsigned answerDelayMs = 0;                 // every answer comes this late
    std::optional<std::size_t> stopAfterBlocks; // goes silent after accepting this many exchanges
    bool splitAnswers = false;                  // answers go out one byte at a time...
    unsigned splitGapMs = 2;                    // ...with this gap
    // The module goes away once it has taken this many bytes from the host: it reads nothing more and
    // its terminal is closed, as an unplugged module's port goes.
    std::optional<std::size_t> dieAfterBytes;
};

// What the module does with an exchange the host has completed.
enum class Verdict {
    Answer, // as the dialogue says
    Refuse, // negatively, in the personality's own words
    Stop,   // not at all: the module has gone silent for good
};

// Whether an answer waits out LineOptions::answerDelayMs. Answers inside a running transfer (the parts of a
// memory dump) do not: the delay stands for a slow module, not a slow line.
enum class Delay { Apply, Skip };

enum class ReadStatus {
    Data,     // bytes came
    TimedOut, // nothing within the time
    Nothing,  // woken without data (a hang-up, a signal); look again
    Stopped,  // asked to stop, or the transport failed
};

struct ReadResult {
    ReadStatus status = ReadStatus::Nothing;
    std::size_t size = 0;
};

// The line layer every personality answers through: it paces reads and writes to the line rate, applies
// the misbehaviour, records the traffic and lets the serving thread be stopped at any wait. Except for
// Traffic and BytesReceived, only the serving thread calls it between Open and Close.
class Line {
public:
    Line(Transport& transport, LineOptions options);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Before serving starts; false when no stop event can be made.
    [[nodiscard]] bool Open();
    // From any thread: wakes every wait and makes it give up.
    void RequestStop();
    void Close();
    bool Stopping() const { return stopping_; }
    // The module went away (LineOptions::dieAfterBytes): reads end as stopped. Any thread.
    bool Died() const { return died_; }
    // From any thread: the module goes away once `more` bytes beyond those taken so far have come.
    void DieAfterMore(std::size_t more);

    const LineOptions& Options() const { return opt_; }

    // Waits up to timeoutMs for bytes and reads what the line rate allows into buffer.
    [[nodiscard]] ReadResult Read(std::span<std::uint8_t> buffer, int timeoutMs);
    // The next byte from the host, -1 on time-out or stop.
    int ReadByteWithin(unsigned ms);
    // Bytes the host has sent that nobody has read yet.
    std::size_t Pending() const;
    unsigned HostBaud() const { return transport_.HostBaud(); }

    // Sends an answer as the misbehaviour allows; false when nothing or not all of it went out.
    bool Answer(const Bytes& bytes, Delay delay = Delay::Apply);
    // Sends an answer in two writes, the first `at` bytes and then the rest: the rest goes out only once the
    // host has read the first part (as far as the transport tells) and pauseMs more have passed, so the host
    // sees two reads. Otherwise as Answer.
    bool AnswerInTwo(const Bytes& bytes, std::size_t at, unsigned pauseMs, Delay delay = Delay::Apply);
    // Sends total bytes of block repeated, in large writes as fast as the host takes them, or at the line's
    // rate when `paced` (and pacing is on), in pieces of 5 ms of the line; nothing on a silent line. The bytes that went out: fewer when
    // stopped or when the host stopped reading.
    std::size_t Flood(std::span<const std::uint8_t> block, std::size_t total, bool paced = false);
    // true when asked to stop meanwhile.
    bool Pause(unsigned ms);

    // Decides about exchange index; answered: the dialogue expects an answer to it at all (one that does not
    // cannot be refused). Stop is final: the module stays silent from here on.
    [[nodiscard]] Verdict Judge(std::size_t index, bool answered);
    bool Silent() const { return opt_.silent || dead_; }

    // The rate reads and writes are paced to; a personality changes it where its module changes speed.
    unsigned Rate() const { return rate_; }
    void SetRate(unsigned baud) { rate_ = baud; }

    // Everything that came from the host.
    Bytes Traffic() const;
    std::size_t BytesReceived() const;

private:
    using Clock = std::chrono::steady_clock;

    bool WriteOut(const Bytes& bytes);
    void WaitTaken();
    void TakeTokens(std::size_t& want, double& tokens, Clock::time_point& last);
    void Record(const std::uint8_t* data, std::size_t size);
    // How many more bytes may be read: `want` cut to what is left before the module dies; 0 once it has.
    std::size_t Allowed(std::size_t want);

    Transport& transport_;
    const LineOptions opt_;
    int stopFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> died_{false};
    // Bytes taken before the module goes away; none: it stays.
    std::optional<std::size_t> dieAfter_;

    // Serving thread.
    unsigned rate_ = 0;
    bool dead_ = false;
    std::set<std::size_t> refused_;
    double readTokens_ = 0;
    Clock::time_point readLast_;
    double writeTokens_ = 0;
    Clock::time_point writeLast_;

    mutable std::mutex mutex_;
    Bytes traffic_;
};

} // namespace modemsim
