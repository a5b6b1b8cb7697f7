#pragma once

#include "line.h"
#include "personality.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A module in its boot loader: it answers boot strings, the AT probe and the diagnostic-port switch,
// acknowledges blocks, changes speed where the module would, and can send a memory dump. It keeps what it
// received so a test can compare it with the image.
namespace modemsim {

// What the module knows about the stream it is about to receive. The flasher sends only the blocks'
// payloads, so without this the module cannot tell where one block ends; see Options::idleGapMs.
struct StreamPlan {
    std::vector<std::size_t> blocks; // payload sizes, in sending order
    // Leading blocks the flasher streams without waiting for an answer.
    std::size_t unansweredBlocks = 0;
    // The module changes speed after it has acknowledged this block.
    std::optional<std::size_t> speedBlock;
    // Where the speed word lies in the concatenated payloads; none: the module takes the speed the line
    // was set to.
    std::optional<std::size_t> speedWordAt;
};

// How the module behaves: the line's rate and misbehaviour (blocks are its exchanges), then its own.
// Block numbers count from 0 in the order the module accepts them.
struct Options : LineOptions {
    int bootType = 0;

    std::optional<StreamPlan> plan;
    // Without a plan a block ends when the line has been quiet this long.
    unsigned idleGapMs = 50;

    // Boot types that are first talked to with AT commands (13, 18, 20) start in command mode unless this
    // is set; in boot mode such a module does not answer AT.
    bool startInBootMode = false;
    bool numericAnswers = false;         // "0\r" instead of "\r\nOK\r\n"
    bool answerDiagpt = true;            // false: AT#DIAGPT gets no answer
    std::uint8_t ackByte = 0xA0;         // block acknowledgement
    std::optional<std::uint8_t> bootAck; // answer to a boot string; default by boot type
    std::uint8_t nackCode = 0x07;        // error code sent after a negative answer where the protocol has one

    // Memory dump: answer this block with 0xAA and send the dump.
    std::optional<std::size_t> dumpAfterBlock;
    Bytes dumpImage; // the memory to send; empty: a generated pattern of dumpWords words
    std::uint32_t dumpWords = 4096;
    std::uint16_t dumpBlockWords = 512;
    std::optional<std::size_t> dumpCorruptBlock; // this dump block goes out once with a wrong check word
    unsigned dumpAnswerTimeoutMs = 10000;

    // Answer this block with 0xA1: the module restarts and must be linked again before the rest comes.
    std::optional<std::size_t> restartAfterBlock;
    // Module log text sent before each block's acknowledgement.
    std::string moduleLog;
    // Answers that replace the acknowledgement of single blocks (progress, erase, test runs).
    std::map<std::size_t, Bytes> customAnswers;
};

struct Counters {
    std::size_t bytesReceived = 0;
    std::size_t bootStrings = 0; // boot strings answered
    std::size_t atCommands = 0;  // AT command lines seen
    std::size_t blocksAccepted = 0;
    std::size_t blocksReceived = 0; // resent ones included
    std::size_t nacksSent = 0;
    std::size_t dumpBlocksSent = 0; // resent ones included
    std::size_t dumpRetries = 0;    // dump blocks the host refused
    bool dumpCompleted = false;
    std::size_t restarts = 0;
    unsigned baud = 0;                // the module's current line rate
    unsigned lineBaudAfterChange = 0; // what the flasher had set the line to once the module changed speed
    std::size_t speedMismatches = 0;  // the two disagreed
    bool done = false;                // every planned block accepted
};

class BootLoader final : public Personality {
public:
    // The line must be built on options' LineOptions and outlive the boot loader.
    BootLoader(Options options, Line& line);

    void Begin() override;
    void Take(std::span<const std::uint8_t> bytes) override;
    std::optional<std::chrono::milliseconds> QuietLimit() const override;
    void Quiet() override;

    // The accepted blocks' payloads, concatenated, as the module writes them into its memory.
    Bytes Received() const;
    std::vector<Bytes> Blocks() const;
    // The dump's data bytes (2N), as a host's dump file must hold them.
    Bytes DumpData() const;
    // bytesReceived is the line's to tell and stays 0 here.
    Counters GetCounters() const;

    // Waits until every planned block has been accepted; false on time-out.
    bool WaitDone(std::chrono::milliseconds timeout) const;
    // Waits until the module has accepted this many blocks; false on time-out.
    bool WaitBlocks(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    enum class Mode { Command, Boot, Blocks };

    void CommandByte(std::uint8_t byte);
    void CommandLine(const std::string& line);
    void BootBytes(const std::uint8_t* data, std::size_t size, std::size_t& used);
    void BlockBytes(const std::uint8_t* data, std::size_t size, std::size_t& used);
    void EndBlock();
    void SendDump();
    void ChangeSpeedAfter(const Bytes& payload, std::size_t index);
    void SetRate(unsigned baud); // the line's and the counters'
    bool FirstBlockStartsWith(const Bytes& prefix) const;
    Bytes BootString() const;
    Bytes BootAnswer() const;

    const Options opt_;
    Line& line_;

    // Serving thread.
    Mode mode_ = Mode::Boot;
    std::string commandLine_;
    std::size_t bootMatch_ = 0;
    bool linked_ = false;
    std::size_t accepted_ = 0;
    bool resumed_ = false;
    Bytes block_;
    bool dumpCorrupted_ = false;
    std::optional<unsigned> speedPending_; // 0: take the line's rate
    bool speedChanged_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Bytes> blocks_;
    Bytes dumpData_;
    Counters counters_;
};

// The baud rate a speed index of the stream's speed word stands for; 0 for an index without one.
unsigned BaudForSpeedIndex(unsigned index);
// The baud rate the speed byte of boot types 13, 18 and 20 stands for.
unsigned BaudForSpeedByte(std::uint8_t value);

} // namespace modemsim
