#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "pemro/control/requests.h"

namespace platform {
class Clock;
}

// The three servers of the control interface: the named pipe (a Unix domain socket, owner only), the
// length-prefixed TCP server and the line-based TCP server on its port + 100 (a peer on this computer
// only when its socket is the owner's). Each accepts its clients on its own thread and serves each on a
// thread of its own; the requests that run something run one at a time through the terminal, in the
// order they came, while those that run nothing (PING, view reads) are answered at once.
namespace pemro::control {

// The start of a view's text as the thread that has the view reads it: all of its size, and its first
// bytes (as many as the signal wants).
struct ViewHead {
    std::size_t size = 0;
    std::string first;
};

class FinalSignal;

// The start of a framed reply (its length and first chunk), sent on the client's socket by the thread that
// sets the final result, so the client is answered at once and the server thread, waiting in the receive
// for the client's acknowledgement, is woken by the client rather than by the signal: one hand-over fewer
// per request. The socket's receives time out after `tick` (SO_RCVTIMEO): that bounds each step of the
// wait, and a head the socket did not take whole is finished by the server thread after a step.
class EarlyReply {
public:
    EarlyReply(int client, std::chrono::milliseconds tick) : fd_(client), tick_(tick) {}

    // The setter's thread, once: unless the server thread has taken the reply back. Never waits. An
    // empty reply is its length alone, and the socket's receiving side is shut so the waiter hears of it.
    void Send(const ViewHead& head);
    // The server thread's wait for `done` while the head may go early: true once it went out whole and
    // the client answered it (or its time for that passed); the answer is kept for Answer. The client
    // speaking or ending first, a head not sent whole or the time up takes the reply back from the setter
    // and leaves the rest to `done`'s own wait within what is left of `timeout`.
    [[nodiscard]] bool Await(FinalSignal& done, platform::Clock& clock, std::chrono::milliseconds timeout);
    // Runs in Send before the head goes, on the setter's thread, unless Close came first.
    void BeforeSend(std::function<void()> hook);
    // No send (and no hook) from now on. The server thread, before the socket is closed.
    void Close();
    // After Await: the head's bytes that went out, and what the client said (empty: it ended or did not
    // answer in time), when it was read.
    [[nodiscard]] std::size_t Sent() const;
    [[nodiscard]] std::optional<std::string> Answer() const;

private:
    const int fd_;
    const std::chrono::milliseconds tick_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::size_t headSize_ = 0;
    std::size_t sent_ = 0;
    std::chrono::steady_clock::time_point sentAt_;
    std::optional<std::string> answer_;
    std::function<void()> beforeSend_;
};

// Where a request's final result code is signalled: set once by the terminal, waited on by the server.
// In real time the waiter sleeps on the signal's own word, so the hand-over costs one wake and one wait;
// a clock of virtual time waits on the condition variable it drives.
class FinalSignal {
public:
    // The view's text as it was when the signal was set, read on the waiter's thread.
    using ViewText = std::function<std::string()>;

    // `view`: the reply's view, so the waiter need not ask for it again; `head`: its start, given when
    // HeadWanted asks for it, which goes to the client at once.
    void Set(ViewText view = {}, std::optional<ViewHead> head = {});
    // The view given to Set, once; empty when none was given.
    [[nodiscard]] ViewText TakeView();
    // True when set before `timeout` passed on `clock`, or before Cancel.
    [[nodiscard]] bool Wait(platform::Clock& clock, std::chrono::milliseconds timeout);
    // Ends every wait at once (the program is closing).
    void Cancel();
    [[nodiscard]] bool IsSet() const { return (word_.load() & kSet) != 0; }
    // Before the run: Set sends the reply's head through `early`.
    void SendHeadThrough(std::shared_ptr<EarlyReply> early);
    // How many of the view's first bytes Set is to be given; 0: none.
    [[nodiscard]] std::size_t HeadWanted();

private:
    static constexpr std::uint32_t kSet = 1;
    static constexpr std::uint32_t kCancelled = 2;
    // A real-time waiter sleeps (or slept) on the word: Set and Cancel wake it.
    static constexpr std::uint32_t kSleeping = 4;

    // Marks the word and wakes whoever waits.
    void Raise(std::uint32_t bit);
    [[nodiscard]] bool WaitRealTime(std::chrono::milliseconds timeout);

    std::atomic<std::uint32_t> word_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    ViewText view_;
    std::shared_ptr<EarlyReply> early_;
};

// What the terminal does before a run, in this order: both views emptied, the error count set, the command
// edit filled.
struct RunPreparation {
    bool clearViews = false;
    std::optional<int> sequenceErrors;
    // Empty: the edit is left as it is.
    std::string editText;
};

// The terminal as the server threads reach it. Every call comes from a server thread; an implementation
// carries it to the GUI thread and waits for it there (never running the interpreter itself), and
// returns at once with a neutral value once the terminal is going.
class IControlHost {
public:
    virtual ~IControlHost() = default;
    [[nodiscard]] virtual bool Connected() = 0;
    // Both views emptied (the log keeps what it had).
    virtual void ClearViews() = 0;
    virtual void SetCommandEdit(const std::string& text) = 0;
    // Send/Execute runs the text as a control-interface request, whatever state its button is in;
    // `done` is set by the first final result code after the run began. Never waits for the module; waits
    // for the run to begin only when `untilBegun` (a fixed wait counts from there).
    virtual void Run(const std::string& text, std::shared_ptr<FinalSignal> done, bool untilBegun) = 0;
    // The steps before a run and the run, handed to the terminal together; they are taken in this order.
    virtual void PrepareAndRun(const RunPreparation& steps, const std::string& text,
                               std::shared_ptr<FinalSignal> done, bool untilBegun)
    {
        if (steps.clearViews)
            ClearViews();
        if (steps.sequenceErrors)
            SetSequenceErrors(*steps.sequenceErrors);
        if (!steps.editText.empty())
            SetCommandEdit(steps.editText);
        Run(text, std::move(done), untilBegun);
    }
    [[nodiscard]] virtual std::string MainViewText() = 0;
    // Whether every final result this host signals comes with the view's head when the signal wants one.
    [[nodiscard]] virtual bool GivesViewHeads() const { return false; }
    virtual void SetSequenceErrors(int count) = 0;
    // Who has the module to itself now (a call, a transfer, a window's exchanges); empty when nobody does.
    [[nodiscard]] virtual std::string ModuleHeldBy() { return {}; }
    // A line for the user in the output view ("###:  " comment form): refusals of file requests.
    virtual void Note(const std::string& text) = 0;
    // A line for the program's log only (never the views, whose text is a reply): clients refused, servers
    // that could not start. Returns at once.
    virtual void Log(const std::string& text) = 0;

    // What the servers tell the window; posted, never a box from a server thread.
    // A message box: the port is in use, or the socket cannot be made.
    virtual void ShowServerMessage(const std::string& text) = 0;
    // The length-prefixed server could not start: every server is to stop (ID_STOP_SERVER).
    virtual void RequestStopServers() = 0;
    // The length-prefixed server ended: "Server not running", the stopped icon, the running flag cleared.
    virtual void FramedServerEnded() = 0;
    // The pipe could not be made (`reason` says why): the server page's pipe name is emptied.
    virtual void PipeFailed(const std::string& reason) = 0;
};

struct ServerOptions {
    std::string pipeName = "CordwainAPI";
    // The length-prefixed server's port text, read as its leading digits; the line server is on + 100.
    // Port 0 lets the system choose, for both.
    std::string tcpPort = "5000";
    // Empty: the default, 127.0.0.1.
    std::string listenAddress = "127.0.0.1";
    std::uint64_t maxFileSize = 64ull * 1024 * 1024;
    // The transfer folder (SEND_FILE, GET_FILE).
    std::filesystem::path transferFolder;
    // How long a connected client may take over its request, over each acknowledgement, and over any
    // stall of a file or reply; then it is disconnected without a reply.
    std::chrono::milliseconds clientTimeout{30000};
    // Beyond clientTimeout, a file or a long reply may take the time its bytes need at this rate (bytes a
    // second), however the client spreads them.
    std::uint64_t minTransferRate = 16 * 1024;
    // Clients each server serves at a time (sending their request, waiting their turn, reading their
    // reply); one more is turned away with a message.
    std::size_t maxClients = 16;
    // Where the local socket's private folder is made when there is no XDG_RUNTIME_DIR.
    std::filesystem::path pipeFallbackRoot = "/tmp";
    // The requests' waits; null: the process-wide clock.
    platform::Clock* clock = nullptr;
};

// The socket path of a pipe name: "\\.\pipe\" is taken off; $XDG_RUNTIME_DIR/NAME, else NAME in the
// private folder FallbackSocketFolder(fallbackRoot). Empty when the name is empty or not a plain file name.
[[nodiscard]] std::filesystem::path PipeSocketPath(const std::string& pipeName,
                                                   const std::filesystem::path& fallbackRoot = "/tmp");
// "<fallbackRoot>/pemro-<uid>": a folder of this user's only, mode 0700.
[[nodiscard]] std::filesystem::path FallbackSocketFolder(const std::filesystem::path& fallbackRoot);
// Makes the fallback folder (with mkdir, which fails when anything has the name already) or checks the one
// that is there: a real folder, this user's, mode 0700. False with `error` set when it is not so.
[[nodiscard]] bool PreparePrivateFolder(const std::filesystem::path& folder, std::string* error);

// One request at a time through the terminal, for all three servers: the plan's steps, its wait and its
// reply text. nullopt: no reply.
class RequestRunner {
public:
    RequestRunner(IControlHost& host, platform::Clock* clock);
    // A plan that runs something waits its turn, first come first served; one that runs nothing (PING,
    // a view read) is answered at once, whatever runs meanwhile. While waiting for its turn a request
    // gives up when `giveUp` is set (its server stopped) and WakeWaiting is called. While a file transfer
    // runs, every other plan that would run something is told the module is busy instead of waiting for
    // the transfer's end; so is a module command while somebody else holds the module.
    // `early`: a framed reply's head may go out from the terminal's thread (a real-time wait for the final
    // result whose reply is the view, with a host that gives heads).
    [[nodiscard]] std::optional<std::string> Execute(const RequestPlan& plan,
                                                     const std::atomic<bool>* giveUp = nullptr,
                                                     const std::shared_ptr<EarlyReply>& early = nullptr);
    // The requests waiting for their turn look at their give-up flags again.
    void WakeWaiting();
    // Ends the request in progress and refuses new ones (the program is closing).
    void Cancel();

private:
    enum class Turn { Taken, GaveUp, Transfer };
    [[nodiscard]] Turn TakeTurn(const std::atomic<bool>* giveUp);
    // The busy reply of a plan that is not to run now; nullopt when it may.
    [[nodiscard]] std::optional<std::string> Refusal(const RequestPlan& plan);
    void EndTurn();
    // The views, the error count and the command edit as the plan wants them before its view is read; a run
    // takes them with it (Preparation).
    void Prepare(const RequestPlan& plan);
    [[nodiscard]] static RunPreparation Preparation(const RequestPlan& plan);
    // The reply of a plan whose run (if any) has ended; `view`: the view its final result came with.
    [[nodiscard]] std::string Reply(const RequestPlan& plan, const FinalSignal::ViewText& view = {});

    IControlHost& host_;
    platform::Clock& clock_;
    // The turns: the waiting requests' tickets in order of arrival, and whether one runs.
    std::mutex lineMutex_;
    std::condition_variable lineChanged_;
    std::deque<std::uint64_t> line_;
    std::uint64_t nextTicket_ = 0;
    bool running_ = false;
    // The running request is a file transfer.
    bool transferRunning_ = false;
    std::mutex pendingMutex_;
    // The request's final result and its fixed wait; both end at once on Cancel.
    std::shared_ptr<FinalSignal> pending_;
    std::shared_ptr<FinalSignal> pause_;
    std::atomic<bool> cancelled_{false};
};

class ControlServers {
public:
    explicit ControlServers(IControlHost& host);
    // Shutdown.
    ~ControlServers();
    ControlServers(const ControlServers&) = delete;
    ControlServers& operator=(const ControlServers&) = delete;

    // StartApiServers' threads: the framed server, the line server, the pipe server. Threads of an
    // earlier start that are still finishing a request are left to finish.
    void Start(const ServerOptions& options);
    // StopApiServers: every stop flag set and every wait for a client woken; returns at once. A request
    // in progress is finished first.
    void Stop();
    // Stop, the request in progress ended, every thread joined. Nothing calls the host afterwards.
    void Shutdown();

    // The ports the TCP servers listen on (0 while a server does not listen), for the status text and
    // tests.
    [[nodiscard]] int FramedPort() const;
    [[nodiscard]] int LinePort() const;
    [[nodiscard]] std::filesystem::path PipePath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pemro::control
