#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pemro/connection/links.h"
#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/history.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/placeholders.h"
#include "pemro/terminal/scriptvars.h"
#include "platform/clock.h"

class CChannel;

// Send/Execute of the AT terminal: one call takes a text and where it came from, prepares it (stamp cut,
// history, placeholders, hex and byte image, the WOK rewrite), offers it to the keyword stage and sends
// whatever nobody claimed to the module, with its echo in the log and the views. Plain C++; the terminal
// window implements ISendExecuteHost and calls OnSendExecute on the GUI thread.
namespace pemro {

inline constexpr std::string_view kEchoPrefix = ">>>:  ";
inline constexpr std::string_view kCommentEchoPrefix = "###:  ";
inline constexpr std::string_view kCommandEchoPrefix = ">>>:  PEMRO cmd: ";
// What stands for a text typed after the module's "Password:" prompt, wherever it would be shown or kept.
inline constexpr std::string_view kSecretMask = CommandHistory::kMaskedText;
// Said instead of running a line into which a substituted value put a line end (or, in a script command,
// a field separator "~"): a value must not make a second command.
inline constexpr std::string_view kUnsafeValueText =
    "Not run: a substituted value holds a line end or \"~\".\r\n";

struct SendExecuteResult;

// What a request that waits for its own answer is told of its run.
struct RunHooks {
    // The run begins (after any hold): a request starts listening for its answer here, not when queued.
    std::function<void()> started;
    // The run has returned.
    std::function<void(const SendExecuteResult&)> done;
};

// One request: the text travels with it, so two requests never overwrite each other's command.
struct SendRequest {
    std::string text;
    SendOrigin origin = SendOrigin::User;
    // Picked from the output view by a double-click: a leading view stamp is cut before it is sent.
    bool pickedLine = false;
    // Sent without its local echo line (an Ins button's control character), whenever the run comes.
    bool noLocalEcho = false;
    RunHooks hooks;
};

// The prompt the module showed in the last data the receive thread read.
enum class ReceivePrompt { None, Username, Password };

// The window's state a run reads, taken once at its start.
struct SendExecuteOptions {
    bool textHexMode = false;      // check box "Text <-> Hex": the bytes come from the hex text
    bool hexView = false;          // "Hex View"
    bool localEcho = false;        // "Local Echo" (setting showAlways)
    bool locEchoTimeStamp = false; // "Loc Echo TS" (setting TimeInMainTabOUT)
    bool noLocalEcho = false;      // m_bNoLocalEcho
    bool wokSequencing = false;    // m_bWokSequencing: "check to sequence via ##WOK"
    int charDelayMs = 0;           // m_nCharDelay; 0 or less sends the whole text in one write
    bool autoEnterApn = false;     // AutoEnterAPN with CGDCONT_ip_apn
    std::string apn;
    bool autoCheckMyPhoneNbr = false; // AutoCheckMyPhoneNbr with MyPhoneNbr
    std::string myPhoneNbr;
};

// What Send/Execute needs of the terminal window. GUI thread.
class ISendExecuteHost {
public:
    virtual ~ISendExecuteHost() = default;
    [[nodiscard]] virtual SendExecuteOptions Options() const = 0;
    // From the receive thread's prompt flags (CThreadEx1::UsernamePrompt, PasswordPrompt).
    [[nodiscard]] virtual ReceivePrompt LastPrompt() const = 0;
    // A secret goes out: the module's echo of it is masked in the views and the log.
    virtual void HideModuleEcho(const std::string& /*text*/) {}
    // These bytes go to the module now: the receive thread tells by them which final result codes end
    // what runs (a call's result ends a dial, not a query during which a call ended).
    virtual void CommandSent(std::string_view /*bytes*/) {}
    // Bytes to the module's channel, whoever holds the module: what is typed goes out during a call or a
    // transfer too. What the channel took (0: its transmit queue is full, -1: no open device); none
    // without a channel.
    [[nodiscard]] virtual std::optional<int> Transmit(std::string_view bytes) = 0;
    // The command edit (1091) and the hex edit (1368) show these.
    virtual void SetCommandEditText(const std::string& text) = 0;
    virtual void SetHexEditText(const std::string& text) = 0;
    virtual void FocusCommandEdit() = 0;
    // VH##STOP_LOGGING after its line was logged: OnLogging, and the Logging button shown unchecked.
    virtual void StopLogging() = 0;
    // Bytes were handed to the channel: posts ID_SEND_PROGRESS while a download capture is pending.
    virtual void TextTransmitted() = 0;
};

// The state of one run, as the keyword stage sees and changes it.
struct SendRun {
    LocalTime StartTime;
    SendOrigin origin = SendOrigin::User;
    std::string command; // m_strCommand: left-trimmed, placeholders substituted, maybe WOK-rewritten
    bool Handled = false;
    bool StopLoggingPending = false;
    bool NoTransmit = false;
    bool NotConnectedRunFlag = false; // VH##MODULE_NOT_CONNECTED ran: nothing is transmitted
    bool secret = false;              // typed after a "Password:" prompt
    bool EndRun = false;              // a section ended the whole run: nothing is echoed, logged or sent
};

enum class KeywordOutcome {
    NotMine, // the text goes on as plain text
    Handled, // a section carried it out; only its log line follows
};

// The VH## keyword stage, installed by the interpreter above the terminal. It is offered only texts that
// begin with "VH##" in the user's own text (never through a substituted value). A section may rewrite
// run.command and set the run's flags.
class IKeywordStage {
public:
    virtual ~IKeywordStage() = default;
    [[nodiscard]] virtual KeywordOutcome RunKeywords(SendRun& run) = 0;
};

enum class TransmitStatus {
    NotSent,    // nothing to send, a handled keyword, a comment, or a run that must not transmit
    Sent,       // every byte was handed to the channel
    NoChannel,  // no active channel
    NotOpen,    // the channel has no open device
    Incomplete, // the channel stopped taking bytes; the rest was not sent and the terminal says so
};

struct SendExecuteResult {
    bool handled = false;
    TransmitStatus transmit = TransmitStatus::NotSent;
    int bytesSent = 0;
    int bytesToSend = 0;
};

class SendExecute {
public:
    // How long a full transmit queue may take no byte before the rest of a text is given up.
    static constexpr std::chrono::milliseconds kTxRoomWait{5000};
    static constexpr std::chrono::milliseconds kTxRoomPoll{10};

    struct Parts {
        ISendExecuteHost& host;
        IOutputViews& views;     // the echo lines
        ILogLines& log;          // the terminal log
        OutputWriter& writer;    // its comment and command-output flags end with the run
        ITerminalOutput& output; // messages of the run
        CommandHistory& history; // the command edit's history
        ScriptVariables& variables;
        platform::Clock* clock = nullptr;    // character delay and waits; null: the process-wide clock
        std::function<LocalTime()> now = {}; // the run's start time; empty: CurrentLocalTime
    };

    explicit SendExecute(Parts parts);

    // One run of Send/Execute. GUI thread; it holds the thread for the character delays.
    SendExecuteResult OnSendExecute(const SendRequest& request);

    // The interpreter's keyword stage; none by default: every text is sent as plain text.
    void SetKeywordStage(IKeywordStage* stage) { keywordStage_ = stage; }
    void SetResultValueSource(const IResultValueSource* source) { resultValues_ = source; }

    // The text the last run took (what the output writer compares the module's echo with); empty after a
    // text typed at a "Password:" prompt.
    [[nodiscard]] const std::string& LastCommandText() const { return lastCommand_; }

private:
    ISendExecuteHost& host_;
    IOutputViews& views_;
    ILogLines& log_;
    OutputWriter& writer_;
    ITerminalOutput& output_;
    CommandHistory& history_;
    ScriptVariables& variables_;
    platform::Clock& clock_;
    std::function<LocalTime()> now_;
    IKeywordStage* keywordStage_ = nullptr;
    const IResultValueSource* resultValues_ = nullptr;
    std::string lastCommand_;
};

// ---- the decisions of a run, for the window's tests and the keyword stage ----

// A view stamp "hh:mm:ss.mmm- " (in range) or 14 blanks in front of the text.
[[nodiscard]] bool HasViewTimeStamp(std::string_view text);
// The text less such a stamp (14 characters; all of a shorter text).
[[nodiscard]] std::string CutViewTimeStamp(std::string_view text);

// A trailing "[myT]", "[<n>ms]" or "[<n>]" tag (2 to 8 characters of value, not reading 0) removed, with one
// blank in front of it.
[[nodiscard]] std::string StripTimingTag(std::string_view text);

enum class CarriageReturn {
    Full,     // text, hex text and bytes end with a carriage return
    TextOnly, // only the text; in hex mode the bytes go as typed
    None,
};
enum class EchoKind { Sent, Comment, Command };
struct LineEnding {
    CarriageReturn carriageReturn = CarriageReturn::None;
    EchoKind echo = EchoKind::Sent;
    bool crLf = false; // the log line ends "\r\n" rather than "\n"
};
struct LineEndingInputs {
    bool commentOrNotConnected = false;
    bool prompt = false; // the module showed "Username:" or "Password:"
    bool handled = false;
};
[[nodiscard]] LineEnding DecideLineEnding(std::string_view text, const LineEndingInputs& inputs);

} // namespace pemro
