// The two TCP servers: the length-prefixed one with its acknowledged chunks and file requests, and the
// line-based one that marks a reply's end by closing.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "pemro/control/filestore.h"
#include "pemro/control/framing.h"
#include "pemro/control/peeruser.h"
#include "pemro/control/refusallog.h"
#include "pemro/control/serverio.h"
#include "pemro/control/tcplistener.h"

namespace pemro::control::detail {
namespace {

struct Listening {
    TcpListener listener;
    std::string error; // empty when listening
};

// `portText` is what the messages name: the framed server shows the port as typed, and a server whose
// port text names no port says so rather than listen where the system chooses.
Listening Listen(const ServerContext& context, std::optional<int> port, const std::string& portText)
{
    Listening result;
    if (!port || *port < 0 || *port > 65535) {
        result.error = "Error creating socket: there is no port " + portText;
        return result;
    }
    const std::string& configured = context.options.listenAddress;
    // Unset is the default; "0.0.0.0" is every address, as the listener's empty address is.
    const std::string address = configured.empty()        ? std::string(kDefaultListenAddress)
                                : configured == "0.0.0.0" ? std::string()
                                                          : configured;
    TcpListenResult opened = OpenTcpListener(address, static_cast<std::uint16_t>(*port), kBacklog);
    if (!opened.error.empty()) {
        result.error = opened.error == PortInUseText(static_cast<std::uint16_t>(*port))
                           ? "Port " + portText + " already in use, please choose another one."
                           : "Error creating socket: " + opened.error;
        return result;
    }
    result.listener = std::move(opened.listener);
    return result;
}

void SayListenFailure(const ServerContext& context, const std::string& server, const std::string& error)
{
    context.host.Log(server + " does not start: " + error);
    context.host.ShowServerMessage(error);
}

struct Request {
    std::string bytes;
    // More came than one receive takes.
    bool tooLong = false;
};

// The one receive the protocol has, within the client's time for its request.
Request ReceiveRequest(const ServerContext& context, int client)
{
    Request request;
    std::array<char, kRequestLimit> buffer{};
    Pace pace(context.options.clientTimeout);
    const ssize_t n = ReceiveOnce(client, buffer.data(), buffer.size(), pace, context.BeforeRequest());
    if (n <= 0)
        return request;
    request.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    request.tooLong = request.bytes.size() == kRequestLimit && MorePending(client);
    return request;
}

// Who a TCP server serves: its user's clients on this computer, checked through one diagnostics socket for
// all its threads. Made once the server listens.
class Admittance {
public:
    explicit Admittance(int listener) : owner_(::geteuid())
    {
        socklen_t size = sizeof bound_;
        fixed_ = ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound_), &size) == 0 &&
                 FixesLocalAddress(bound_);
    }

    bool Admit(int client, const sockaddr_storage& peer, std::string* refusal)
    {
        PeerCheck check = CheckTcpPeer(client, peer, fixed_ ? &bound_ : nullptr, owner_, diagnostics_);
        // A client that closed before it was looked at and sent nothing (a probe of the port) asked for
        // nothing; the log keeps the refused requests and every other user's connection.
        if (!check.serve && (check.lookup != PeerLookup::Orphaned || MorePending(client)))
            *refusal = std::move(check.refusal);
        return check.serve;
    }

private:
    const uid_t owner_;
    sockaddr_storage bound_{};
    // Every connection's own address is the listener's.
    bool fixed_ = false;
    PeerDiagnostics diagnostics_;
};

Admission AdmitThrough(Admittance& admittance)
{
    return [&admittance](int client, const sockaddr_storage& peer, std::string* refusal) {
        return admittance.Admit(client, peer, refusal);
    };
}

// The length, then chunks each answered by "OK" before the next goes; anything else ends the reply.
// `early`: what of it went out already and the client's answer to that, when the terminal sent the head.
// `timed`: the socket's receives time out after the client's time already.
void SendFramed(const ServerContext& context, int client, const std::string& reply, bool timed,
                const EarlyReply* early = nullptr)
{
    const ServerOptions& options = context.options;
    Pace pace(options.clientTimeout, options.minTransferRate);
    // The length goes out with the first chunk: one write, and the client woken once for both.
    std::string first = LengthPrefix(static_cast<std::uint32_t>(reply.size()));
    first.append(reply, 0, kReplyChunk);
    const std::size_t sent = early ? std::min(early->Sent(), first.size()) : 0;
    if (sent < first.size() &&
        !SendAll(client, std::string_view(first).substr(sent), pace, context.InRequest()))
        return;
    std::optional<std::string> answered = early ? early->Answer() : std::nullopt;
    bool waitsInReceive = timed;
    for (std::size_t at = 0; at < reply.size(); at += kReplyChunk) {
        if (at > 0 &&
            !SendAll(client, std::string_view(reply).substr(at, kReplyChunk), pace, context.InRequest()))
            return;
        std::array<char, kAckLimit> ack{};
        std::string_view answer;
        if (answered) {
            answer = *answered;
        } else {
            const ssize_t n = ReceiveAnswer(client, ack.data(), ack.size(), options.clientTimeout,
                                            &waitsInReceive, context.InRequest());
            if (n > 0)
                answer = std::string_view(ack.data(), static_cast<std::size_t>(n));
        }
        if (answer.empty() || !IsAcknowledgement(answer))
            return;
        answered.reset();
    }
}

bool EnsureFolder(const std::filesystem::path& folder, std::string* error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    // Its parents are ordinary folders of the user's data; only the last one is private.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    *error = "Cannot create the folder " + folder.string() + ": " +
             std::error_code(errno, std::generic_category()).message();
    return false;
}

std::string RefusalText(const SendFileRequest& request, std::uint64_t limit)
{
    switch (request.refusal) {
    case SendFileRefusal::Malformed:
        return "the header is not SEND_FILE:name:size";
    case SendFileRefusal::BadName:
        return "the name is not a plain file name";
    case SendFileRefusal::TooLarge:
        return std::to_string(request.header.size) + " bytes is more than the limit of " +
               std::to_string(limit) + " bytes";
    case SendFileRefusal::None:
        break;
    }
    return {};
}

// The upload is stored under its name only once every byte came; an upload cut short leaves nothing.
void StoreFile(const ServerContext& context, int client, std::string_view first)
{
    IControlHost& host = context.host;
    const ServerOptions& options = context.options;
    const SendFileRequest request = ParseSendFile(first, options.maxFileSize);
    if (request.refusal != SendFileRefusal::None) {
        host.Note("SEND_FILE refused: " + RefusalText(request, options.maxFileSize));
        return;
    }
    const std::string& name = request.header.name;
    const std::uint64_t size = request.header.size;
    std::string error;
    if (!EnsureFolder(options.transferFolder, &error)) {
        host.Note("SEND_FILE refused: " + error);
        return;
    }
    std::optional<IncomingFile> file = IncomingFile::Create(options.transferFolder, name, &error);
    if (!file) {
        host.Note("SEND_FILE refused: " + error);
        return;
    }
    // The size rules: bytes past it in the first receive are not part of the file.
    std::string_view data = first.substr(std::min(request.header.dataOffset, first.size()));
    data = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, data.size())));
    bool written = file->Write(data);
    std::array<char, kFileChunk> buffer{};
    Pace pace(options.clientTimeout, options.minTransferRate);
    pace.Moved(data.size());
    while (written && file->Written() < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - file->Written(), buffer.size()));
        const ssize_t n = ReceiveOnce(client, buffer.data(), want, pace, context.InRequest());
        if (n <= 0) {
            host.Note("SEND_FILE of " + name + " ended after " + std::to_string(file->Written()) + " of " +
                      std::to_string(size) + " bytes; nothing stored");
            return;
        }
        written = file->Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (!written) {
        host.Note("SEND_FILE of " + name + ": the disk refused the data; nothing stored");
        return;
    }
    if (!file->Commit(&error))
        host.Note("SEND_FILE of " + name + ": " + error);
}

void SendFile(const ServerContext& context, int client, std::string_view request)
{
    const ServerOptions& options = context.options;
    Pace pace(options.clientTimeout, options.minTransferRate);
    const std::string name = GetFileName(UpToNul(request));
    std::string refusal;
    const std::optional<OutgoingFile> file = OpenOutgoingFile(options.transferFolder, name, &refusal);
    if (!file) {
        if (!refusal.empty())
            context.host.Note("GET_FILE refused: " + refusal);
        (void)SendAll(client, kNotFoundReply, pace, context.InRequest());
        return;
    }
    const UniqueFd fd(file->fd);
    if (!SendAll(client, FoundReply(file->size), pace, context.InRequest()))
        return;
    // No more than announced, should the file grow meanwhile.
    std::uint64_t left = file->size;
    std::array<char, kReplyChunk> block{};
    while (left > 0) {
        const ssize_t n = ::read(fd.Get(), block.data(),
                                 static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        left -= static_cast<std::uint64_t>(n);
        if (!SendAll(client, std::string_view(block.data(), static_cast<std::size_t>(n)), pace,
                     context.InRequest()))
            return;
    }
}

// `timed`: the client's socket times its receives out after the client's time (the listener's, inherited).
void ServeFramed(const ServerContext& context, const std::string& server, int client, bool timed)
{
    const Request received = ReceiveRequest(context, client);
    if (received.bytes.empty())
        return;
    const std::string_view raw = UpToNul(received.bytes);
    // A file upload goes on past the first receive by design; any other request must fit in it, for a
    // request cut short may be another command.
    if (received.tooLong && !raw.starts_with(kSendFilePrefix) && !raw.starts_with(kGetFilePrefix)) {
        context.host.Log(server + " refused a request longer than " + std::to_string(kRequestLimit) +
                         " bytes; nothing was run");
        // What is left of it is no acknowledgement.
        DropPending(client);
        SendFramed(context, client, TooLongReply(kRequestLimit), timed);
        return;
    }
    const RequestPlan plan = PlanFramedRequest(received.bytes, context.host.Connected());
    if (plan.reply == ReplyKind::StoreFile || plan.reply == ReplyKind::SendFile) {
        if (!plan.editText.empty())
            context.host.SetCommandEdit(plan.editText);
        if (plan.reply == ReplyKind::StoreFile)
            StoreFile(context, client, received.bytes);
        else
            SendFile(context, client, received.bytes);
        return;
    }
    // The head can go out from the terminal only where a step of the wait for the answer is bounded.
    const auto early = timed ? std::make_shared<EarlyReply>(client, context.options.clientTimeout) : nullptr;
    if (const std::optional<std::string> reply = context.runner.Execute(plan, &context.stop, early))
        SendFramed(context, client, *reply, timed, early.get());
}

void ServeLine(const ServerContext& context, const std::string& server, int client)
{
    const Request received = ReceiveRequest(context, client);
    if (received.bytes.empty())
        return;
    std::optional<std::string> reply;
    if (received.tooLong) {
        context.host.Log(server + " refused a request longer than " + std::to_string(kRequestLimit) +
                         " bytes; nothing was run");
        DropPending(client);
        reply = TooLongReply(kRequestLimit);
    } else {
        reply = context.runner.Execute(PlanLineRequest(received.bytes), &context.stop);
    }
    // The client's time for the reply begins when the reply is there.
    Pace pace(context.options.clientTimeout, context.options.minTransferRate);
    if (reply)
        (void)SendAll(client, *reply, pace, context.InRequest());
    ::shutdown(client, SHUT_WR);
}

} // namespace

void RunFramedServer(const ServerContext& context)
{
    const std::string& portText = context.options.tcpPort;
    Listening listening = Listen(context, TypedTcpPort(portText), portText);
    if (!listening.listener.IsOpen()) {
        SayListenFailure(context, "The length-prefixed TCP server", listening.error);
        if (context.Latest()) {
            context.host.FramedServerEnded();
            context.host.RequestStopServers();
        }
        return;
    }
    context.slot.Hold(listening.listener.Fd(), listening.listener.Port());
    const std::string server =
        "The length-prefixed TCP server on port " + std::to_string(listening.listener.Port());
    const std::string busy = BusyReply(context.options.maxClients);
    RefusalLog refusals(server, [&](const std::string& line) { context.host.Log(line); });
    Admittance admittance(listening.listener.Fd());
    // The accepted sockets inherit it, so an acknowledgement is awaited in one receive. The threads idle
    // in the accept wake once per client time.
    const bool timed = SetReceiveTimeout(listening.listener.Fd(), context.options.clientTimeout);
    Protocol protocol{server, AdmitWithLog(refusals, AdmitThrough(admittance)),
                      [&](int client) { ServeFramed(context, server, client, timed); },
                      LengthPrefix(static_cast<std::uint32_t>(busy.size())) + busy};
    AcceptLoop(context, listening.listener.Fd(), protocol);
    refusals.Flush();
    context.slot.Release();
    listening.listener.Close();
    if (context.Latest())
        context.host.FramedServerEnded();
}

void RunLineServer(const ServerContext& context)
{
    // Without a framed port there is no line port either: the message names the typed text.
    const std::optional<int> port = LineServerPort(context.options.tcpPort);
    Listening listening = Listen(context, port, port ? std::to_string(*port) : context.options.tcpPort);
    if (!listening.listener.IsOpen()) {
        SayListenFailure(context, "The line-based TCP server", listening.error);
        // Stays until stopped, as a listening server would.
        (void)WaitFor(-1, 0, context.stopWake, context.abortWake);
        return;
    }
    context.slot.Hold(listening.listener.Fd(), listening.listener.Port());
    const std::string server =
        "The line-based TCP server on port " + std::to_string(listening.listener.Port());
    RefusalLog refusals(server, [&](const std::string& line) { context.host.Log(line); });
    Admittance admittance(listening.listener.Fd());
    Protocol protocol{server, AdmitWithLog(refusals, AdmitThrough(admittance)),
                      [&](int client) { ServeLine(context, server, client); },
                      BusyReply(context.options.maxClients)};
    AcceptLoop(context, listening.listener.Fd(), protocol);
    refusals.Flush();
    context.slot.Release();
    listening.listener.Close();
}

} // namespace pemro::control::detail
