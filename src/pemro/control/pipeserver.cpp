// The pipe server: a Unix domain socket of whole messages, reachable by its owner only.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "pemro/control/framing.h"
#include "pemro/control/refusallog.h"
#include "pemro/control/serverio.h"

namespace pemro::control::detail {
namespace {

// Taking over a dead socket's path and removing our own at the end must not interleave, or a server
// that ends could remove the path a new start has just bound.
std::mutex& PathMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool Address(const std::filesystem::path& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
    return true;
}

// A socket left behind by a server that is gone refuses connections; a live one (of ours or anybody's)
// accepts or keeps us waiting.
bool IsDeadSocket(const sockaddr_un& address)
{
    const UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.IsOpen())
        return false;
    return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
           errno == ECONNREFUSED;
}

struct Bound {
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    std::string error; // why there is no socket
};

Bound Failed(std::string error)
{
    Bound bound;
    bound.error = std::move(error);
    return bound;
}

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The socket bound and listening with mode 0600; none when the path is taken by a live socket or by
// anything that is not a socket.
Bound Bind(const std::filesystem::path& path)
{
    sockaddr_un address{};
    if (!Address(path, &address))
        return Failed("the path " + path.string() + " is too long for a socket");
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsOpen())
        return Failed(SystemError("no socket"));
    // The mode the file is born with comes from the socket's own inode, so the path is never open to
    // others, not even between the bind and the chmod, without touching the process-wide umask.
    if (::fchmod(fd.Get(), 0600) != 0)
        return Failed(SystemError("the socket's mode cannot be set"));

    std::lock_guard<std::mutex> lock(PathMutex());
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return Failed(path.string() + " is there already and is not a socket");
        if (!IsDeadSocket(address))
            return Failed(path.string() + " is a socket another server listens on");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Failed(SystemError("the old socket " + path.string() + " cannot be removed"));
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Failed(SystemError(path.string() + " cannot be bound"));
    struct stat made {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0 ||
        ::listen(fd.Get(), kBacklog) != 0) {
        Bound failed = Failed(SystemError(path.string() + " cannot be set up"));
        ::unlink(path.c_str());
        return failed;
    }
    Bound bound;
    bound.fd = std::move(fd);
    bound.device = made.st_dev;
    bound.inode = made.st_ino;
    return bound;
}

void RemoveIfOurs(const std::filesystem::path& path, const Bound& bound)
{
    std::lock_guard<std::mutex> lock(PathMutex());
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == bound.device && now.st_ino == bound.inode)
        ::unlink(path.c_str());
}

bool Admit(int client, const sockaddr_storage& /*peer*/, std::string* refusal)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        *refusal = SystemError("a client whose user cannot be read");
        return false;
    }
    if (peer.uid == ::geteuid())
        return true;
    *refusal = "the client of uid " + std::to_string(peer.uid) + " (process " + std::to_string(peer.pid) +
               ") (not this program's user)";
    return false;
}

// A reply goes as one message, as a message-mode pipe gives it. The system refuses a message larger than
// the socket's send buffer, and an ordinary user may not raise that beyond the system's limit, so a reply
// too large for one message goes as several; the end of the connection then tells the client it has all.
void SendMessage(const ServerContext& context, int client, const std::string& reply)
{
    Pace pace(context.options.clientTimeout, context.options.minTransferRate);
    int wanted = static_cast<int>(std::min<std::size_t>(reply.size() * 2 + 4096, INT32_MAX / 2));
    int have = 0;
    socklen_t size = sizeof have;
    if (::getsockopt(client, SOL_SOCKET, SO_SNDBUF, &have, &size) == 0 && have < wanted)
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    std::string_view rest(reply);
    std::size_t piece = rest.size();
    do {
        const std::string_view part = rest.substr(0, piece);
        if (::send(client, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
            // A message goes whole or not at all.
            rest.remove_prefix(part.size());
            pace.Moved(part.size());
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EMSGSIZE && piece > 1) {
            piece /= 2;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
            return;
        const auto left = pace.Next();
        if (left.count() <= 0 || WaitFor(client, POLLOUT, left, context.abortWake) != Ready::Yes)
            return;
    } while (!rest.empty());
}

void Serve(const ServerContext& context, const std::string& server, int client)
{
    std::array<char, kPipeRequestLimit> buffer{};
    Pace pace(context.options.clientTimeout);
    // MSG_TRUNC gives the message's whole length, so a longer one is told from one that just fits.
    const ssize_t n =
        ReceiveOnce(client, buffer.data(), buffer.size(), pace, context.BeforeRequest(), MSG_TRUNC);
    if (n <= 0)
        return;
    if (static_cast<std::size_t>(n) > buffer.size()) {
        context.host.Log(server + " refused a message of " + std::to_string(n) + " bytes (at most " +
                         std::to_string(kPipeRequestLimit) + "); nothing was run");
        SendMessage(context, client, TooLongReply(kPipeRequestLimit));
        return;
    }
    const RequestPlan plan = PlanPipeRequest(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                             context.host.Connected());
    if (const std::optional<std::string> reply = context.runner.Execute(plan, &context.stop))
        SendMessage(context, client, *reply);
}

} // namespace

void RunPipeServer(const ServerContext& context)
{
    const std::filesystem::path& root = context.options.pipeFallbackRoot;
    const std::filesystem::path path = PipeSocketPath(context.options.pipeName, root);
    Bound bound;
    std::string error;
    if (path.empty())
        bound = Failed("\"" + context.options.pipeName + "\" is not a plain file name");
    else if (path.parent_path() == FallbackSocketFolder(root) &&
             !PreparePrivateFolder(path.parent_path(), &error))
        bound = Failed(error);
    else
        bound = Bind(path);
    if (!bound.fd.IsOpen()) {
        context.host.PipeFailed(bound.error);
        return;
    }
    const int listener = bound.fd.Get();
    context.slot.Hold(listener, 0, path);
    const std::string server = "The local socket " + path.string();
    RefusalLog refusals(server, [&](const std::string& line) { context.host.Log(line); });
    Protocol protocol{server, AdmitWithLog(refusals, Admit),
                      [&](int client) { Serve(context, server, client); },
                      BusyReply(context.options.maxClients)};
    AcceptLoop(context, listener, protocol);
    refusals.Flush();
    context.slot.Release();
    RemoveIfOurs(path, bound);
}

} // namespace pemro::control::detail
