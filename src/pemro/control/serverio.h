#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pemro/control/servers.h"

// What the three server threads share: descriptors that close themselves, waits on a client that a
// shutdown can cut short, and the listening socket as the stopping thread reaches it.
namespace pemro::control::detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd = -1);
    // Forgets the descriptor without closing it.
    [[nodiscard]] int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// An eventfd that stays readable once raised: every poll that watches it wakes, now and later.
class Wake {
public:
    Wake();
    void Raise() const;
    // Back to quiet; only when nobody waits on it any more.
    void Lower() const;
    [[nodiscard]] int Fd() const { return fd_.Get(); }

private:
    UniqueFd fd_;
};

enum class Ready { Yes, TimedOut, Woken, Failed };

// Waits until `fd` has `events`, `timeout` passed, or one of the wake descriptors (-1: none) is raised.
[[nodiscard]] Ready WaitFor(int fd, short events, std::chrono::milliseconds timeout, int wakeA,
                            int wakeB = -1);
// The same without a time-out: only `fd` or a wake ends it.
[[nodiscard]] Ready WaitFor(int fd, short events, int wakeA, int wakeB);

// How long a peer may take over an exchange: each wait at most `stall`, and the whole no longer than
// `stall` plus the time its bytes take at `rate` bytes a second (0: one `stall` for the whole). A peer that
// trickles is dropped however often it sends a byte; one that keeps the pace may take as long as it needs.
class Pace {
public:
    explicit Pace(std::chrono::milliseconds stall, std::uint64_t rate = 0);
    void Moved(std::uint64_t bytes) { moved_ += bytes; }
    // The longest the next wait may be; zero once the time is up.
    [[nodiscard]] std::chrono::milliseconds Next() const;

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds stall_;
    std::uint64_t rate_;
    std::uint64_t moved_ = 0;
};

// What ends a wait for a peer at once: the program closing, and (while no request has arrived) the server
// stopping. -1: none.
struct Wakes {
    int a = -1;
    int b = -1;
};

// One receive within the pace: the byte count (0 when the peer ended), -1 when it failed, the time was up
// or a wake was raised. `flags` go to recv (MSG_TRUNC gives a whole message's length).
[[nodiscard]] ssize_t ReceiveOnce(int fd, char* buffer, std::size_t size, Pace& pace, Wakes wakes,
                                  int flags = 0);
// Blocking receives from `fd` (and accepts, on a listener, whose clients inherit it) end after
// `timeout`; false when it is not positive or cannot be set.
[[nodiscard]] bool SetReceiveTimeout(int fd, std::chrono::milliseconds timeout);
// The answer to bytes just sent (an acknowledgement), within `timeout`: the byte count, 0 when the peer
// ended or the program's end shut the socket down (ServedClients), -1 when the time was up. Taken at once
// when it is there; else the thread waits in the receive itself, bounded by the socket's receive time-out,
// which `waits` says is set already (once per connection): one call where a look, a poll and a second look
// are three. `wakes` serve where the time-out cannot be set.
[[nodiscard]] ssize_t ReceiveAnswer(int fd, char* buffer, std::size_t size, std::chrono::milliseconds timeout,
                                    bool* waits, Wakes wakes);
// Every byte sent within the pace; false when the peer went away, fell behind or a wake was raised.
// Never raises SIGPIPE.
[[nodiscard]] bool SendAll(int fd, std::string_view bytes, Pace& pace, Wakes wakes);
// Bytes the peer has sent and nobody has read yet.
[[nodiscard]] bool MorePending(int fd);
// Reads and drops what the peer has sent so far (a bounded amount), so that closing after a refusal does
// not reset the connection under the answer. Never waits.
void DropPending(int fd);
// A short answer to a client that is turned away, with what it sent so far read and dropped, so that
// closing does not reset the connection under the answer. Never waits.
void TurnAway(int fd, std::string_view answer);

// A server's listening socket as Stop reaches it from another thread: shut down, it no longer listens
// (its port and path are free for a new start) while its thread may still finish a request.
class ListenerSlot {
public:
    void Hold(int fd, int port, std::filesystem::path path = {});
    void Shutdown();
    // Forgets the socket; the owner closes it.
    void Release();
    [[nodiscard]] int Port() const { return port_.load(); }
    [[nodiscard]] std::filesystem::path Path() const;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool shut_ = false;
    std::atomic<int> port_{0};
    std::filesystem::path path_;
};

// The clients being served, as the program's end reaches them: a thread that waits in a blocking receive
// from one is woken by shutting its socket down.
class ServedClients {
public:
    // Shut down at once once the end has come.
    void Add(int fd);
    void Remove(int fd);
    // Every client's socket shut down, now and as they come, until Reset.
    void End();
    void Reset();

private:
    std::mutex mutex_;
    std::vector<int> fds_;
    bool ended_ = false;
};

// What one server thread works with. The descriptors and the slot outlive the thread.
struct ServerContext {
    IControlHost& host;
    RequestRunner& runner;
    ServerOptions options;
    const std::atomic<bool>& stop;
    int stopWake;
    int abortWake;
    ListenerSlot& slot;
    ServedClients& clients;
    // The number of the start this server belongs to, and the latest start's: a server of an earlier start
    // that ends late must not report the servers stopped while the new ones run.
    std::uint64_t start;
    const std::atomic<std::uint64_t>& latestStart;

    [[nodiscard]] bool Latest() const { return latestStart.load() == start; }
    // A client that has not yet sent its request stops waiting when the server stops.
    [[nodiscard]] Wakes BeforeRequest() const { return {abortWake, stopWake}; }
    // A request that has arrived is finished; only the program's end cuts it short.
    [[nodiscard]] Wakes InRequest() const { return {abortWake, -1}; }
};

// Out of descriptors, the accept loop tries again after this long (or when it is woken).
inline constexpr std::chrono::milliseconds kAcceptRetry{100};
// Connections a listening socket queues before the accepting thread takes them.
inline constexpr int kBacklog = 5;

// How one server takes its clients.
struct Protocol {
    // What the log calls the server ("The length-prefixed TCP server on port 5000").
    std::string name;
    // Whether the client (at `peer`, as the accept gave it) may be served at all; a refusal says who was
    // refused for the log ("the connection of uid 1001 from 127.0.0.1 port 40000 (...)"), or is left empty
    // when it is not worth a line. Empty: everybody is served.
    std::function<bool(int client, const sockaddr_storage& peer, std::string* refusal)> admit;
    // One client's whole exchange, on a thread of its own.
    std::function<void(int client)> serve;
    // The answer to a client turned away because the server serves as many as it may.
    std::string busyAnswer;
};

// Accepts clients until the stop flag is set. Each admitted client is served on a thread of its own, so a
// slow or silent client never keeps the next from being accepted; at most options.maxClients at a time, a
// client beyond them is turned away with the busy answer. The threads are kept for the next clients, and
// the one that accepted a client serves it. Returns once every client's exchange has ended.
void AcceptLoop(const ServerContext& context, int listener, const Protocol& protocol);

void RunFramedServer(const ServerContext& context);
void RunLineServer(const ServerContext& context);
void RunPipeServer(const ServerContext& context);

} // namespace pemro::control::detail
