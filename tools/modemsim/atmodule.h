#pragma once

#include "atcalls.h"
#include "atcells.h"
#include "atcommand.h"
#include "atconsume.h"
#include "atevents.h"
#include "atnetwork.h"
#include "atphone.h"
#include "atsms.h"
#include "line.h"
#include "m2mfiles.h"
#include "personality.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A module taking AT commands: it echoes, answers in verbose or numeric result codes, tells its identity,
// guards its SIM with a PIN, and misbehaves where a test asks it to. Its exchanges are the command lines,
// counted from 0, so the line's refusals (LineOptions::nackBlocks) answer those lines with ERROR and
// LineOptions::stopAfterBlocks silences the module from that line on.
namespace modemsim {

// Commands are chosen by their text in upper case: "AT+CCID" chooses every form of the command, "AT+CCID=?"
// only that one.
using CommandSet = std::set<std::string>;

// How the module writes its LTE band masks in AT#BND. Text: the answers are the identity's texts as given and
// a set command takes any values; the other forms check AT#BND= against the bands AT#BND=? offers.
enum class BandForm { Text, Hex, Decimal, Decimal128 };

// What the module tells about itself. Multi-line texts hold "\r\n" between their lines.
struct AtIdentity {
    std::string manufacturer = "Vorel";
    std::string model = "VM910";
    std::string revision = "25.30.226";                                                     // AT+CGMR
    std::string package = "25.30.226-P0F.225302\r\nM0F.223006\r\nP0F.225302\r\nA0F.223006"; // AT#SWPKGV
    std::string imei = "351234567890124";
    std::string imsi = "222015550123456";
    std::string iccid = "89390100001234567890";
    std::string bandTest = "(0-5),(0-4),(1-1F),(0-3FFFFF)"; // after "#BND: " in the answer to AT#BND=?
    std::string bandCurrent = "0,4,1F,3FFFFF";              // after "#BND: " in the answer to AT#BND?
    BandForm bandForm = BandForm::Text;
    // "+CGSN: ", "+CGMI: ", "+CGMM: " and "+CGMR: " before the identity lines, as some modules answer.
    bool prefixed = false;
    // AT+CSQ: received signal strength (0-31, 99 unknown) and bit error rate (0-7, 99 unknown).
    unsigned rssi = 21;
    unsigned ber = 99;
    // AT+COPS?: the registered network's long alphanumeric name.
    std::string operatorName = "Vorel Net";
    // AT+CREG?: the network registration state (1 home, 5 roaming, 0 searching off, 2 searching).
    unsigned registration = 1;
};

// Sets the form and its texts: GSM (0-5), UMTS (0-22) and LTE bands B1, B3, B7, B8, B20 and B28 offered
// and set; the 65-128 group of Decimal128 offers B65 and B66 and sets B66.
void UseBandForm(AtIdentity& identity, BandForm form);

enum class SimState { Ready, Pin, Puk };

// When the module speaks by itself: so long after serving starts, or right after each answer to a command.
struct Moment {
    std::optional<unsigned> atMs;
    std::string afterCommand;
};

struct Unsolicited {
    Moment when;
    std::string text; // sent as it is, line breaks included
};

// A burst of bytes written as fast as the host takes them.
struct Burst {
    Moment when;
    std::size_t size = 0;
    Bytes pattern;      // repeated; empty: noise (arbitrary bytes, NULs among them)
    bool paced = false; // at the line's rate (LineOptions::baud, when pace is on), not as fast as taken
};

struct AtOptions : LineOptions {
    AtIdentity identity;
    bool echo = true;
    bool numeric = false; // ATV0 from the start
    unsigned cmee = 1;    // AT+CMEE: 0 plain ERROR, 1 numeric, 2 verbose +CME ERROR
    SimState sim = SimState::Ready;
    std::string pin = "1234";
    unsigned pinAttempts = 3;

    // Misbehaviour, by command (see CommandSet).
    CommandSet errorFor;                         // answered ERROR, as an unsupported command is
    CommandSet silentFor;                        // not answered at all; the echo still comes
    std::map<std::string, unsigned> delayFor;    // answered this many milliseconds late
    std::map<std::string, std::size_t> splitFor; // answered in two reads, cut after this many bytes
    unsigned splitPauseMs = 100;                 // between the two parts
    // The answer to a message's text (after the "> " prompt, up to Ctrl-Z) comes this many milliseconds
    // late, as a network takes its time to take the message.
    unsigned messageAnswerMs = 0;
    std::vector<Unsolicited> unsolicited;
    std::vector<Burst> bursts;

    // The file system of the file commands (AT#M2MCHDIR, AT#M2MWRITE, AT#M2MREAD, AT#M2MLIST, AT#M2MRUN).
    M2mOptions m2m;

    // The command groups with state of their own.
    PhoneOptions phone;     // SIM phonebook and last dialled numbers (AT+CPBS, AT+CPBR, AT+CPBW)
    CallOptions calls;      // voice calls (AT#DIALMODE, ATD...;, ATH)
    SmsOptions sms;         // messages (AT+CPMS, AT+CSCA, AT+CMGF, AT+CSCS, AT+CMGL, AT+CMGD, AT+CMGS)
    NetworkOptions network; // registration and operators (AT+CREG, AT+COPS, AT+COPN, AT+WS46, AT#WS46)
    CellsOptions cells;     // the cell report (AT#MONI)
    ConsumeOptions consume; // the consumption monitor (AT#ENACONSUME, AT#CONSUMECFG)
    EventOptions events; // the event monitor and its services (AT#EVMONI, AT#IPCONSUMECFG, AT#BLOCKCONSUME)
};

// What a test may read back of the dialogue.
struct AtRecord {
    std::vector<std::string> commands;   // every command line, from "AT" on, as received
    std::vector<std::string> pinEntries; // the PINs given with AT+CPIN, as received
    unsigned pinAttemptsLeft = 0;
    SimState sim = SimState::Ready;
    bool echo = true;
    bool numeric = false;
    std::string bandCurrent; // the band setting as AT#BND? answers it now
    std::size_t unsolicitedSent = 0;
    std::size_t burstBytesSent = 0;

    // The file system: every folder with its files, the current folder, the applications started with
    // AT#M2MRUN and the settings given with AT+M2M=, as received.
    std::map<std::string, M2mFolder> files;
    std::string folder;
    std::vector<M2mStart> started;
    std::vector<std::string> m2mSettings;
    std::size_t writeBytesTaken = 0; // data bytes taken by AT#M2MWRITE, stored or not
};

class AtModule final : public Personality, private AtFeatureContext {
public:
    // The line must be built on options' LineOptions and outlive the module.
    AtModule(AtOptions options, Line& line);

    void Begin() override;
    void Take(std::span<const std::uint8_t> bytes) override;
    std::optional<std::chrono::steady_clock::time_point> Alarm() const override;
    void Wake() override;

    AtRecord Record() const;
    // The command groups, for what tests read of them.
    const AtPhone& Phone() const { return phone_; }
    const AtCalls& Calls() const { return calls_; }
    const AtSms& Sms() const { return sms_; }
    const AtNetwork& Network() const { return network_; }
    const AtCells& Cells() const { return cells_; }
    const AtConsume& Consume() const { return consume_; }
    const AtEvents& Events() const { return events_; }
    // Waits until the module has dealt with this many command lines (answered them, or decided not to);
    // false on time-out.
    bool WaitCommands(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    using Handler = AtHandler;

    // AtFeatureContext
    bool Numeric() const override { return numeric_; }
    bool Echo() const override { return echo_; }
    void Speak(const std::string& text) override;
    std::vector<AtFeature*> Features();

    void AddHandlers();
    void CommandLine(const std::string& text, bool overlong);
    Bytes Format(const AtReply& reply) const;
    void Send(const Unsolicited& unsolicited);
    void Send(const Burst& burst);
    void FlushEcho();
    // One byte of message text after the prompt.
    void TakeMessage(std::uint8_t byte);
    void SetMode(bool echo, bool numeric);
    void Handled();
    // The data of a write; how many of bytes it took.
    std::size_t TakeUpload(std::span<const std::uint8_t> bytes);
    void FinishUpload();
    void RecordFiles();

    void AddFileHandlers();
    AtReply Write(const AtCommand& command);
    AtReply Read(const AtCommand& command) const;

    AtReply Identity(const char* prefix, const std::string& value) const;
    AtReply Pin(const AtCommand& command);
    AtReply SetBands(const std::string& args);
    std::optional<AtReply> SimLocked() const;

    const AtOptions opt_;
    modemsim::Line& line_;
    std::map<std::string, Handler> handlers_; // by command name

    // Serving thread.
    std::string pending_;     // the command line so far
    bool promptOpen_ = false; // after "> ": bytes are message text up to Ctrl-Z or ESC
    std::function<AtReply(const std::string&)> promptText_; // who takes that text; empty: a message
    std::string message_;
    bool overlong_ = false;
    Bytes echoOut_;
    bool echo_ = true;
    bool numeric_ = false;
    unsigned cmee_ = 1;
    SimState sim_ = SimState::Ready;
    unsigned attempts_ = 0;
    std::size_t exchanges_ = 0;
    std::string bandCurrent_; // after "#BND: " in the answer to AT#BND?
    std::chrono::steady_clock::time_point started_;
    std::vector<bool> timedDone_; // per unsolicited text, then per burst
    std::optional<M2mFileSystem> files_;
    struct Upload {
        std::string name;
        std::size_t left = 0;
        bool flagged = false;
        Bytes data;
    };
    std::optional<Upload> upload_; // after the ">>> " prompt: bytes are the file's
    bool swallowing_ = false;      // a write that hangs: nothing more is ever taken as a command

    AtPhone phone_;
    AtCalls calls_;
    AtSms sms_;
    AtNetwork network_;
    AtCells cells_;
    AtConsume consume_;
    AtEvents events_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    AtRecord record_;
    std::size_t handled_ = 0;
};

} // namespace modemsim
