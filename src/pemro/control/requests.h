#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What the three servers of the control interface do with one request: which text runs, what the views
// and the command edit get first, how long the reply waits and what it is. Plain decisions, no sockets.
namespace pemro::control {

inline constexpr std::chrono::milliseconds kScriptWait{2000};
inline constexpr std::chrono::milliseconds kFinalResultWait{300000};
// The sequence-error count a framed "VH##RUN_SE<d>" reports while no module is connected.
inline constexpr int kNotConnectedSequenceErrors = 1073741824;
inline constexpr std::string_view kLineTimeoutReply = "ERROR: Timeout";

// What a client is told when its request is larger than one receive takes (`limit` bytes): none of it ran.
[[nodiscard]] std::string TooLongReply(std::size_t limit);
// What a client is told when its server already serves `clients` clients.
[[nodiscard]] std::string BusyReply(std::size_t clients);
// A file transfer into or out of the module: it takes minutes and has the module to itself meanwhile.
[[nodiscard]] bool IsFileTransferRequest(std::string_view request);

enum class ReplyKind {
    None,      // nothing is written back (the pipe while no module is connected, a framed time-out)
    Ok,        // "OK" at once; nothing runs (the pipe's PING)
    MainView,  // the whole text of the main output view
    ViewTail,  // the last `tailLength` characters of the trimmed main output view text
    StoreFile, // framed SEND_FILE
    SendFile,  // framed GET_FILE
};

enum class WaitKind {
    None,
    Fixed,       // `wait` passes, then the reply
    FinalResult, // the first final result code after the run began, at most `wait`
};

struct RequestPlan {
    ReplyKind reply = ReplyKind::None;
    // Both views are emptied before anything else.
    bool clearViews = false;
    // The command edit shows this text before the run (the trimmed request for every request that gets
    // this far); empty: the edit is left alone.
    std::string editText;
    // Send/Execute runs this text; empty: nothing runs.
    std::string runText;
    WaitKind wait = WaitKind::None;
    std::chrono::milliseconds waitFor{0};
    std::size_t tailLength = 0;
    // Set as the terminal's sequence-error count before the run.
    std::optional<int> sequenceErrors;
    // What is replied when a final-result wait runs out; nullopt: no reply, the connection is closed.
    std::optional<std::string> timeoutReply;
};

// The request text: the received bytes up to the first NUL.
[[nodiscard]] std::string_view UpToNul(std::string_view received);
// Leading and trailing white space (space, tab, CR, LF, VT, FF) removed.
[[nodiscard]] std::string TrimRequest(std::string_view text);

// The named pipe (ExecuteApiRequest and the pipe thread's connected rule). `received` is what one read
// returned.
[[nodiscard]] RequestPlan PlanPipeRequest(std::string_view received, bool connected);
// The length-prefixed TCP server. SEND_FILE and GET_FILE are told by the untrimmed text.
[[nodiscard]] RequestPlan PlanFramedRequest(std::string_view received, bool connected);
// The line-based TCP server.
[[nodiscard]] RequestPlan PlanLineRequest(std::string_view received);

} // namespace pemro::control
