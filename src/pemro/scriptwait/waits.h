#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pemro/commandtree/commandtree.h"
#include "pemro/commandtree/sequencer.h"
#include "pemro/connection/moduleholds.h"
#include "pemro/script/interpreter.h"
#include "pemro/script/scripthost.h"
#include "pemro/terminal/outputwriter.h"
#include "platform/clock.h"

class CChannel;

// The waiting script commands: each sends to the module, waits for an answer with a bound, and hands the
// follow-up action to Send/Execute. The interpreter posts their identifiers; the terminal's timers and the
// receive thread's URC detections arrive here too. Everything runs on the GUI thread; an exchange holds
// the module, which keeps the receive thread out of the channel meanwhile. Each group of commands lives in
// its own file (the comments below name it).
namespace pemro {
struct SettingsRecord;
struct ReceiveFlags;
enum class ModemLine;
} // namespace pemro

namespace pemro::scriptwait {

// Posted by the stopwatch-and-wait timers.
inline constexpr int ID_VH_IIF_TRUE = CommandNumber(ScriptCommand::IifTrue);
inline constexpr int ID_VH_WAIT_4_STRING = CommandNumber(ScriptCommand::Wait4String);
// What the receive thread posts when a slot's URC arrives, slot #1 to #C.
inline constexpr std::array<int, 12> ID_URC_SLOT = {32865, 32868, 32869, 32870, 32871, 32887,
                                                    32888, 32889, 32890, 32891, 32892, 32893};

inline constexpr std::string_view kRemarkMarker = "\xA7\xA7\xA7\xA7\xA7\xA7  ";

// The local echo a wait writes of what it sends, as the terminal's options and run flags have it.
struct EchoOptions {
    bool localEcho = false;        // Local Echo
    bool locEchoTimeStamp = false; // Loc Echo TS
    bool sendingControlChar = false;
    bool suppressed = false; // the run is a comment or must not echo
};

// ---- shared: what every exchange with the module needs ----

class IWaitHost;

// One exchange with the module: holds the module (which keeps the receive thread out of the channel) for its
// whole life, and on every way out clears what is still unread, then lets the module go. The channel is the
// one the hold gives, kept so that a Disconnect meanwhile cannot delete it under the exchange.
class ExchangeGuard {
public:
    explicit ExchangeGuard(IWaitHost& host);
    ~ExchangeGuard();
    ExchangeGuard(const ExchangeGuard&) = delete;
    ExchangeGuard& operator=(const ExchangeGuard&) = delete;

    // The open channel of this exchange; null when there is none or it is not open (give up then).
    [[nodiscard]] CChannel* Channel() const { return channel_.get(); }
    // Somebody else has the module; the exchange has said so in the output.
    [[nodiscard]] bool Refused() const { return !hold_; }
    // Ends without clearing the unread input: for a command that gives up before it sends anything, so
    // the receive thread still shows what arrived meanwhile.
    void KeepUnreadInput() { clearInput_ = false; }

private:
    IWaitHost& host_;
    ModuleHolds::Attempt hold_;
    std::shared_ptr<CChannel> channel_;
    bool clearInput_ = true;
};

// A clock time to the millisecond (the stopwatch's, in UTC).
struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    std::int64_t msSinceEpoch = 0; // for differences
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

class IWaitHost {
public:
    virtual ~IWaitHost() = default;

    // ---- the link ----
    [[nodiscard]] virtual bool Connected() const = 0;
    // Who has the module (a call, a transfer, a window); a hold gives the channel for an exchange.
    virtual ModuleHolds& Holds() = 0;
    // The modem lines: a line's state, none when it cannot be read (no open channel); true when set.
    [[nodiscard]] virtual std::optional<bool> ReadLine(ModemLine line) = 0;
    virtual bool SetLine(ModemLine line, bool on) = 0;
    virtual ReceiveFlags& Flags() = 0;
    // Sleeps and waits of the exchanges; virtual time in tests.
    virtual platform::Clock& Clock() = 0;
    [[nodiscard]] virtual LocalTime LocalNow() = 0;
    [[nodiscard]] virtual ClockTime UtcNow() = 0;
    virtual SettingsRecord& Settings() = 0;
    [[nodiscard]] virtual std::string Model() const = 0;
    [[nodiscard]] virtual bool OtherBrand() const = 0;
    [[nodiscard]] virtual bool NumericResultCodes() const = 0;
    // The receive thread's copy of a URC slot's text (a scan takes the slots as they were when it began).
    virtual void SetUrcSlotText(int slot, const std::string& text) = 0;

    // ---- the terminal ----
    virtual void AppendOutput(const std::string& text) = 0;
    // The local echo line into the main view only (blue italic), not the hex view or the log.
    virtual void AppendLocalEcho(const std::string& text) = 0;
    [[nodiscard]] virtual EchoOptions Echo() const = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // The follow-up action: into the command edit and a posted Send/Execute with this origin.
    virtual void RunActionText(const std::string& text, SendOrigin origin) = 0;
    // After VH##WOK: command edit, command text, hex edit and hex text emptied.
    virtual void ClearCommandAndHexEdits() = 0;
    // After the URC commands: command edit and command text emptied; the hex edit keeps its text.
    virtual void ClearCommandEdit() = 0;
    // To the interpreter, through the terminal window.
    virtual void PostScriptCommand(ScriptCommand command) = 0;
    virtual void SetTerminalTimer(int id, int milliseconds) = 0;
    virtual void KillTerminalTimer(int id) = 0;
    [[nodiscard]] virtual bool Sequencing() const = 0;
    // A box with the warning icon owned by the terminal.
    virtual void ShowWarning(const std::string& text) = 0;
    // Band Selection's window (built with the network windows); nothing until it exists.
    virtual void OpenBandSelection(bool hexForm, bool secondMask) = 0;

    // ---- the interpreter and the tree ----
    virtual CommandTree& Tree() = 0;
    virtual SequenceValues& Sequence() = 0;
    [[nodiscard]] virtual std::int32_t WokTimeout() const = 0;
    [[nodiscard]] virtual std::int32_t WconnectTimeout() const = 0;
    virtual script::ResultValueTable& Results() = 0;
};

// Stopwatch state (one per program run).
struct StopwatchState {
    bool active = false;
    bool innerOk = false;
    bool innerString = false;
    ClockTime start;
    ClockTime stop;
    std::int64_t elapsedMs = 0;
    ClockTime innerStart;
    ClockTime innerStop;
    std::int64_t innerElapsedMs = 0;
    std::string pendingKeyword; // g_StopwatchWaitKeyword
};

// How the next IIF runs, set by the wait-for-string rewrites for that one call.
struct IfModes {
    bool internalCall = false;
    bool useWaitText = false;
    bool wholeAnswer = false;
    std::string waitText;
};

// One URC slot; see urcslots.h for the table's rules.
struct UrcSlot {
    std::string Urc; // empty: free
    std::string TimeoutText;
    std::string OnURC;
    std::string OnTimeout;
    bool CountMode = false;
    std::int32_t Counter = 0;
    bool timerRunning = false;
    bool TimedOut = false;
    std::uint64_t generation = 0; // a timer or detection of an earlier use of the slot is ignored
    SendOrigin origin = SendOrigin::User;
};

class ScriptWaits final : public script::IScriptWaits {
public:
    explicit ScriptWaits(IWaitHost& host);

    // script::IScriptWaits
    bool OnPostedCommand(ScriptCommand command, const std::string& commandText, SendOrigin origin) override;
    void DtrLowDtrHigh(bool force) override;
    void VhBndGetLteBands(const std::string& commandText) override;
    void VhBndSetLteBands(const std::string& commandText) override;

    // The terminal's timers: the two stopwatch timers and the twelve URC slot timers; false for others.
    bool OnTimer(int id);
    // The receive thread saw slot `slot`'s URC (0-based), posted to the GUI thread with the text it
    // matched; a detection for a slot freed or filled anew since is ignored.
    void OnUrcSlotSeen(int slot, const std::string& text);
    // Disconnect: every slot timer stopped and every slot emptied.
    void KillUrcSlotTimers();
    // The terminal's Band Selection command.
    void ShowBandSelection();

    [[nodiscard]] const StopwatchState& Stopwatch() const { return stopwatch_; }
    [[nodiscard]] const std::array<UrcSlot, 12>& UrcSlots() const { return slots_; }

private:
    // exchange.cpp: the common wait step and the quick waits
    void OnVhWaitForOk();
    void OnVhWaitOkError();
    void OnVhWaitForConnect();
    void OnVhWok();
    void OnVhWconnect();
    void OnVhWechoString();
    void OnVhWprompt();
    struct WaitKind;
    struct QuickKind;
    void RunScriptWait(const WaitKind& kind);
    void RunQuickWait(const QuickKind& kind);

    // conditions.cpp: IF/IIF and the result values
    void OnVhIfThenElse();
    void OnVhGetResultValues();

    // stopwatch.cpp: the stopwatch, its inner lines and the wait-for-string rewrites
    void OnVhActiveStopwatch();
    void OnVhDeactiveStopwatch();
    void OnVhStopwatchWaitForOk();
    void OnVhStopwatchWaitForString();
    void OnVhWaitForString();
    void OnVhIifTrue();
    void WriteInnerStartLine();
    void WriteInnerStopLines();
    void RewriteNineFields(bool multiLine);
    void RewriteTrueCondition(bool fiveFields, std::size_t offsetWhenNonePending);
    void ArmStopwatchWait(std::string_view keyword, int timer, int otherTimer, int milliseconds);
    // The pending stopwatch-and-wait command as it was run, so its rewrite reads its own fields whatever
    // ran in between.
    std::string stopwatchWaitText_;
    SendOrigin stopwatchWaitOrigin_ = SendOrigin::Script;

    // urcslots.cpp: wait-for-URC, slot events, listing, stop and zero
    void OnVhWaitForUrc(bool countMode);
    void OnUrcSlotTimer(int slot);
    void OnVhStopWaitingForUrc();
    void OnVhZeroCounterForUrc();
    void OnVhListWaitedUrc();

    // bands.cpp: the LTE band commands; lines.cpp: the DTR low-high procedure

    IWaitHost& host_;
    // The run that posted the command being handled: its text and origin.
    std::string command_;
    SendOrigin origin_ = SendOrigin::User;
    StopwatchState stopwatch_;
    IfModes ifModes_;
    std::array<UrcSlot, 12> slots_{};
    std::uint64_t slotGenerations_ = 0;
};

} // namespace pemro::scriptwait
