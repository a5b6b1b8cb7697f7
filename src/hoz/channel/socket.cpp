/*
 * Carries a channel's receive and transmit rings over a TCP or UDP socket, using one worker thread
 * per device. The constructor opens the client connection or the listener and then starts the
 * worker, which alternates between one pass under the device lock and a poll without it. A pass
 * accepts a client if one is due, moves received bytes into the Rx ring and sends from the Tx
 * ring. The framed kind wraps the bytes in small frames, so that modem line states travel in the
 * same stream. Owner calls only change shared state under the lock; the worker picks it up on its
 * next pass.
 */
#include "hoz/channel/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/support/monitor.h"
#include "hoz/support/report.h"

namespace hoz {

// OpenClient passes socketType_ straight to ::socket, so these numbers have to match the system's.
static_assert(CSocket::kSocketStream == SOCK_STREAM && CSocket::kSocketDatagram == SOCK_DGRAM,
              "the channel hands over the system's socket kinds");

namespace {

// Each end drives its own set of modem lines: a client RTS and DTR, a server CTS, DSR, DCD and RI.
// Setters may touch only the own set, and Receive takes only the other set from the peer, so
// neither end can overwrite the other's lines.
constexpr std::string_view kSourceFile = "hoz/socket";
constexpr int kClientLines = kSignalRts | kSignalDtr;
constexpr int kServerLines = kSignalCts | kSignalDsr | kSignalDcd | kSignalRi;

// The leading decimal digits of a text, as the settings give numbers; 0 when there are none.
long DecimalValue(std::string_view text)
{
    long value = 0;
    // On failure from_chars leaves value alone, so text without a number, or with one too large
    // for a long, gives 0. Trailing text is ignored: "9600 baud" gives 9600.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        // The -1 marks the descriptor as closed. It makes a second call harmless and is what the
        // worker tests to see which sockets exist.
        fd = -1;
    }
}

std::string ErrorText(int error)
{
    switch (error) {
    case ECONNRESET:
        return "Connection reset by peer";
    case EPIPE:
        return "Connection closed by peer";
    case ENODEV:
        return "No such device";
    case EIO:
        return "Input/output error";
    default:
        return "Socket error " + std::to_string(error);
    }
}

} // namespace

// The length goes out low byte first: 1152 payload bytes (0x0480) give the length bytes 0x80 0x04
// and a frame of 1155 bytes. The payload must not lie inside out, which is cleared before the
// copy.
void EncodeSocketFrame(unsigned char type, const unsigned char* payload, int length,
                       std::vector<unsigned char>& out)
{
    length = std::clamp(length, 0, kFramePayloadMax);
    out.clear();
    out.push_back(type);
    out.push_back(static_cast<unsigned char>(length & 0xFF));
    out.push_back(static_cast<unsigned char>((length >> 8) & 0xFF));
    out.insert(out.end(), payload, payload + length);
}

void SocketFrameParser::Reset()
{
    state_ = State::Hunt;
    type_ = 0;
    received_ = 0;
    length_ = 0;
}

// The state survives between calls, so a frame may be split anywhere across received chunks. At
// most one byte is written per byte read, which is why room for count bytes is enough.
int SocketFrameParser::Feed(const unsigned char* in, int count, unsigned char* out, int& lineState)
{
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char byte = in[i];
        switch (state_) {
        case State::Hunt:
            if (byte == kFrameData || byte == kFrameLineState) {
                type_ = byte;
                state_ = State::LengthLow;
            }
            break;
        case State::LengthLow:
            length_ = byte;
            state_ = State::LengthHigh;
            break;
        case State::LengthHigh:
            // Joins the two halves: 0x80 followed by 0x04 gives 0x0480, or 1152. An empty frame
            // has no payload byte that could end it, so the decoder goes straight back to looking
            // for a frame start.
            length_ = static_cast<std::uint16_t>(length_ | (byte << 8));
            received_ = 0;
            state_ = length_ == 0 ? State::Hunt : State::Payload;
            break;
        case State::Payload:
            if (type_ == kFrameLineState) {
                lineState = byte;
                state_ = State::Hunt;
                break;
            }
            out[produced++] = byte;
            // received_ has the same 16-bit width as length_, so even a payload of 65535 bytes
            // reaches equality before the counter could wrap.
            if (++received_ == length_) {
                state_ = State::Hunt;
            }
            break;
        }
    }
    return produced;
}

// Each failure leaves a message through SetLastError and returns before SetInited(true). Whatever
// was opened by then, and a worker already running, is left to the destructor.
CSocket::CSocket(bool serverMode, int socketType, const std::string& host, const std::string& port,
                 const std::string& bindName, const std::string& bindPort, const std::string& listenAddress,
                 platform::Clock& clock)
    : clock_(clock), serverMode_(serverMode), socketType_(socketType), listenAddress_(listenAddress)
{
    SetTypeCode(kDeviceSocket);
    port_ = static_cast<int>(DecimalValue(port));
    // From here on the framed kind is an ordinary stream socket, and only framed_ tells the two
    // apart. Reserving 65538 bytes, the largest frame, spares pending_ from growing while frames
    // are built.
    if (socketType_ == kSocketFramed) {
        framed_ = true;
        socketType_ = kSocketStream;
        pending_.reserve(kFrameHeaderSize + kFramePayloadMax);
    }
    if (socketType_ == kSocketDatagram) {
        datagram_.resize(kDatagramBuffer);
    }
    // Pacing counts from construction, so the first data frame also waits for the pace interval.
    lastDataFrame_ = clock_.Now();

    if (!serverMode_) {
        if (!OpenClient(host, bindName, bindPort)) {
            return;
        }
    } else if (OpenListener() != 0) {
        return;
    }

    // The worker polls this descriptor in its first slot, so it must exist before the thread
    // starts.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        SetLastError("CreateThread LowLevelError");
        return;
    }
    try {
        worker_ = std::thread(&CSocket::Worker, this);
    } catch (const std::system_error&) {
        SetLastError("CreateThread LowLevelError");
        return;
    }
    // The worker is already running here, but frameDataMax_ is still 0, so no framed data can
    // leave until the speed is set.
    if (SetSpeed("115200") < 0) {
        SetLastError("Can not set speed");
        return;
    }
    if (SetFormat("N81") < 0) {
        SetLastError("Can not set format");
        return;
    }
    if (SetFlow("H") < 0) {
        SetLastError("Can not set flow");
        return;
    }
    SetInited(true);
}

CSocket::~CSocket()
{
    // stop_ is set before the write, so the woken worker sees it. The eventfd stays readable until
    // it is read, so a wake-up written just before the worker enters poll is not lost.
    if (worker_.joinable()) {
        stop_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        worker_.join();
    }
    // The lock is taken only after the join. The worker needs it to finish its pass, so holding it
    // while joining would deadlock.
    std::lock_guard<std::recursive_mutex> guard(Lock());
    CloseFd(listenFd_);
    CloseFd(connFd_);
    CloseFd(wakeFd_);
}

// Runs in the constructor before the worker exists. On failure connFd_ may stay open until the
// destructor closes it.
bool CSocket::OpenClient(const std::string& host, const std::string& bindName, const std::string& bindPort)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    parser_.Reset();
    Buffer().LineStatus = 0;

    connFd_ = ::socket(AF_INET, socketType_ | SOCK_CLOEXEC, 0);
    if (connFd_ < 0) {
        SetLastError("Invalid socket");
        return false;
    }

    if (!bindName.empty() && !bindPort.empty()) {
        addrinfo hints{};
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* local = nullptr;
        if (::getaddrinfo(bindName.c_str(), bindPort.c_str(), &hints, &local) != 0 || local == nullptr) {
            SetLastError("Can not getaddrinfo");
            return false;
        }
        const int bound = ::bind(connFd_, local->ai_addr, local->ai_addrlen);
        ::freeaddrinfo(local);
        if (bound != 0) {
            SetLastError("Can not bind socket");
            return false;
        }
    }

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (!host.empty() && std::isalpha(static_cast<unsigned char>(host[0]))) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (result != 0 || found == nullptr) {
            if (result == EAI_NONAME) {
                SetLastError("Host not found");
            } else if (result == EAI_NODATA || result == EAI_ADDRFAMILY) {
                SetLastError("No data record found");
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "Function failed with error: %ld\n",
                              static_cast<long>(result));
                SetLastError(text);
            }
            return false;
        }
        peer.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    } else if (::inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
        // Not an address at all: nothing could answer there.
        SetLastError("Can not connect");
        return false;
    }

    // The socket is still blocking here, so the outcome of the connection is known when the loop
    // ends. Non-blocking mode is set only afterwards, for the worker.
    int connected;
    do {
        connected = ::connect(connFd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        SetLastError("Can not connect");
        return false;
    }

    ThreadBuffer& buffer = Buffer();
    // Moving the read positions up to the write positions empties both rings, so bytes left from
    // earlier use are neither delivered nor sent on this connection.
    buffer.Rx.Read = buffer.Rx.Write;
    buffer.RxSeen = buffer.Rx.Write;
    buffer.Tx.Read = buffer.Tx.Write;
    buffer.LineStatus |= kSignalDtr;

    const int flags = ::fcntl(connFd_, F_GETFL);
    if (flags < 0 || ::fcntl(connFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        SetLastError("Can not select event");
        return false;
    }
    return true;
}

// Called by the constructor and, through DropConnection, by the worker each time a server loses
// its client. The worker already holds the lock then, which works because the mutex is recursive.
int CSocket::OpenListener()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // A frame half sent to the previous client, or a partly decoded one from it, must not run into
    // the next client's stream.
    pending_.clear();
    pendingSent_ = 0;
    txBlocked_ = false;
    datagramSize_ = 0;
    datagramUsed_ = 0;
    parser_.Reset();
    Buffer().LineStatus = 0;
    // With both words at 0, the DSR line raised on accept counts as a change, so a framed server
    // announces its lines to each new client.
    Buffer().PrevLineStatus = 0;

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        return -1;
    }
    const int flags = ::fcntl(listenFd_, F_GETFL);
    if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        CloseFd(listenFd_);
        return -2;
    }
    // Lets the listener bind to the same port again while connections from the previous client are
    // still winding down in the system.
    const int reuse = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::inet_pton(AF_INET, listenAddress_.c_str(), &local.sin_addr) != 1 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        CloseFd(listenFd_);
        return -3;
    }
    if (::listen(listenFd_, 1) != 0) {
        CloseFd(listenFd_);
        return -4;
    }
    // Port 0 asks the system for a port; later listeners keep the one it chose.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
        port_ = ntohs(bound.sin_port);
    }
    return 0;
}

// Runs passes until the owner sets stop_ or Cycle reports the end. The lock covers the pass and
// the choice of descriptors but not the poll, so owner calls are not held up while the worker
// sleeps.
void CSocket::Worker()
{
    while (!stop_) {
        pollfd fds[3];
        nfds_t count = 0;
        // Bytes put into the Tx ring and line changes do not wake the poll. The 8 ms timeout
        // bounds how long they wait to be noticed, and it also drives the pacing of frames.
        int timeout = kPauseMs;
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            if (!Cycle()) {
                break;
            }
            // The wake descriptor always takes slot 0, which the check after the poll relies on;
            // the other slots vary from pass to pass.
            fds[count++] = pollfd{wakeFd_, POLLIN, 0};
            if (serverMode_ && !connected_ && listenFd_ >= 0) {
                fds[count++] = pollfd{listenFd_, POLLIN, 0};
            }
            if (connFd_ >= 0) {
                short events = 0;
                // While part of a datagram is still held, no new one is wanted. The rest is copied
                // on a later pass, after the timeout if nothing else wakes the poll.
                const bool wantsDatagram = socketType_ == kSocketDatagram && datagramSize_ == 0;
                const bool hasRoom = socketType_ != kSocketDatagram && Buffer().Rx.Free() > 0;
                if (wantsDatagram || hasRoom) {
                    events |= POLLIN;
                }
                if (txBlocked_) {
                    events |= POLLOUT;
                }
                // With a full ring the socket is not watched at all: a hang-up would wake the poll
                // without end while nothing can be read.
                if (events != 0) {
                    fds[count++] = pollfd{connFd_, events, 0};
                }
            } else if (listenFd_ < 0) {
                timeout = -1; // nothing can happen until the owner stops the worker
            }
        }
        if (::poll(fds, count, timeout) > 0 && (fds[0].revents & POLLIN) != 0) {
            // Reading resets the eventfd counter; otherwise each later poll would return at once.
            std::uint64_t value;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
        }
    }
    std::lock_guard<std::recursive_mutex> guard(Lock());
    pending_.clear();
    pendingSent_ = 0;
}

// The order matters: receiving first brings in the peer's lines, then the own lines go out, and
// only then data. When a step loses the connection, the result depends on closedForGood_: a server
// carries on to wait for another client, a client ends the worker.
bool CSocket::Cycle()
{
    if (closedForGood_) {
        return false;
    }
    ThreadBuffer& buffer = Buffer();
    if (serverMode_ && !connected_) {
        if (listenFd_ < 0) {
            return true;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return true;
        }
        connFd_ = fd;
        connected_ = true;
        buffer.LineStatus |= kSignalDsr;
        // Closing the listener is what limits a server to one client at a time. DropConnection
        // opens it again on the port kept in port_.
        CloseFd(listenFd_);
    }
    if (connFd_ < 0) {
        return true;
    }
    if (!Receive()) {
        return !closedForGood_;
    }
    if (framed_) {
        if (flow_ == 'H') {
            ApplyFlowControl();
        }
        if (!SendPending()) {
            return !closedForGood_;
        }
        // Line changes wait until pending_ is empty, because a new frame would overwrite the
        // unsent rest of the old one. Several changes in the meantime go out as one frame with the
        // latest state.
        if (pending_.empty() && buffer.LineStatus != buffer.PrevLineStatus) {
            buffer.PrevLineStatus = buffer.LineStatus;
            const auto lines = static_cast<unsigned char>(buffer.LineStatus & 0xFF);
            EncodeSocketFrame(kFrameLineState, &lines, 1, pending_);
            pendingSent_ = 0;
            if (!SendPending()) {
                return !closedForGood_;
            }
        }
        // The peer's ready line gates only data. The line-state frame is sent before this test, so
        // two ends that are both holding back data can still tell each other when they are ready
        // again.
        if (flow_ == 'H' && (buffer.LineStatus & PeerReadyLine()) == 0) {
            return true;
        }
    }
    Transmit();
    return !closedForGood_;
}

// Takes at most one recv per pass and fills only the contiguous free part of the ring; the part
// after the wrap is filled on a later pass.
bool CSocket::Receive()
{
    ThreadBuffer& buffer = Buffer();
    Ring& rx = buffer.Rx;
    int count = 0;
    if (socketType_ == kSocketDatagram) {
        if (datagramSize_ == 0) {
            const ssize_t n = ::recv(connFd_, datagram_.data(), datagram_.size(), MSG_DONTWAIT);
            if (n > 0) {
                datagramSize_ = static_cast<int>(n);
                datagramUsed_ = 0;
            } else if (n == 0 && serverMode_) {
                // A server's connection is a stream: nothing more will come.
                DropConnection();
                return false;
            } else if (n < 0 && !IsTransient(errno)) {
                ConnectionFailed(errno, __LINE__);
                return false;
            }
        }
        if (datagramSize_ > 0) {
            // A datagram may be larger than the free stretch: with 1500 bytes held and 1000 free,
            // this pass copies 1000 and a later one the other 500. The ring keeps no datagram
            // boundaries.
            count = std::min(rx.ContiguousFree(), datagramSize_ - datagramUsed_);
            std::memcpy(rx.WritePtr(), datagram_.data() + datagramUsed_, static_cast<std::size_t>(count));
            datagramUsed_ += count;
            if (datagramUsed_ == datagramSize_) {
                datagramSize_ = 0;
                datagramUsed_ = 0;
            }
        }
    } else {
        const int room = rx.ContiguousFree();
        // A recv with length 0 would return 0, which is read below as the peer having closed the
        // connection.
        if (room <= 0) {
            return true;
        }
        ssize_t n;
        if (framed_) {
            unsigned char chunk[kFramedReceiveChunk];
            // The chunk is limited to the free room because the parser may write as many bytes as
            // it is fed, directly into the ring.
            n = ::recv(connFd_, chunk, static_cast<std::size_t>(std::min(room, kFramedReceiveChunk)),
                       MSG_DONTWAIT);
            if (n > 0) {
                int lines = -1;
                count = parser_.Feed(chunk, static_cast<int>(n), rx.WritePtr(), lines);
                // lines stays -1 when the chunk held no line state. Otherwise only the peer's
                // lines are replaced, and the own ones keep their values.
                if (lines >= 0) {
                    const int taken = serverMode_ ? kClientLines : kServerLines;
                    buffer.LineStatus = (buffer.LineStatus & ~taken) | (lines & taken);
                }
            }
        } else {
            n = ::recv(connFd_, rx.WritePtr(), static_cast<std::size_t>(room), MSG_DONTWAIT);
            count = n > 0 ? static_cast<int>(n) : 0;
        }
        if (n == 0) {
            DropConnection();
            return false;
        }
        if (n < 0 && !IsTransient(errno)) {
            ConnectionFailed(errno, __LINE__);
            return false;
        }
    }
    if (count > 0) {
        rx.Produced(count);
        buffer.RxArrived();
    }
    return true;
}

// Sends what is left of the one frame in pending_. True means the connection still stands, not
// that the frame is out: if the socket is full, pendingSent_ keeps the position and the next pass
// goes on from there.
bool CSocket::SendPending()
{
    while (pendingSent_ < pending_.size()) {
        const ssize_t n = ::send(connFd_, pending_.data() + pendingSent_, pending_.size() - pendingSent_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (IsTransient(errno)) {
                // Only a full socket makes the worker wait for POLLOUT. After an interrupted call
                // the socket may well be writable, so the next pass just tries again.
                txBlocked_ = errno != EINTR;
                return true;
            }
            ConnectionFailed(errno, __LINE__);
            return false;
        }
        pendingSent_ += static_cast<std::size_t>(n);
    }
    pending_.clear();
    pendingSent_ = 0;
    txBlocked_ = false;
    return true;
}

// Sends at most one data frame, or makes one send call, per pass. A framed socket first finishes
// the frame in pending_, since mixing in another would break the peer's decoding.
bool CSocket::Transmit()
{
    Ring& tx = Buffer().Tx;
    if (framed_) {
        if (!pending_.empty()) {
            return true;
        }
        const auto now = clock_.Now();
        // More than 100 ms must pass between data frames. With SetSpeed's limit this imitates the
        // line speed: at 115200 a frame holds up to 1152 bytes, just under 11520 bytes a second.
        if (now - lastDataFrame_ <= std::chrono::milliseconds(kFramePaceMs)) {
            return true;
        }
        const int n = std::min(tx.ContiguousUsed(), frameDataMax_);
        if (n <= 0) {
            return true;
        }
        lastDataFrame_ = now;
        EncodeSocketFrame(kFrameData, tx.ReadPtr(), n, pending_);
        pendingSent_ = 0;
        // The bytes are already copied into pending_, so their ring space can be freed before the
        // frame has been sent.
        tx.Consumed(n);
        return SendPending();
    }
    int n = tx.ContiguousUsed();
    if (socketType_ == kSocketDatagram) {
        // A run of 100000 bytes goes out as a datagram of 65507 bytes and, on a later pass, one of
        // 34493.
        n = std::min(n, kDatagramMax);
    }
    if (n <= 0) {
        return true;
    }
    const ssize_t sent =
        ::send(connFd_, tx.ReadPtr(), static_cast<std::size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
        if (IsTransient(errno)) {
            // Nothing is consumed on a transient error, so the same bytes are tried again.
            // Datagram sockets do not wait for POLLOUT but retry on the next pass.
            txBlocked_ = errno != EINTR && socketType_ != kSocketDatagram;
            return true;
        }
        ConnectionFailed(errno, __LINE__);
        return false;
    }
    txBlocked_ = sent < n && socketType_ != kSocketDatagram;
    // A stream may accept only part of the bytes; the rest stays in the ring for the next pass.
    tx.Consumed(static_cast<int>(sent));
    return true;
}

// Between the two marks (262144 and 786432 bytes held) the line keeps its state, so it does not
// flicker around a single limit. An empty ring is below the low mark, so the first pass with flow
// 'H' raises the line and lets the peer send.
void CSocket::ApplyFlowControl()
{
    ThreadBuffer& buffer = Buffer();
    const int held = buffer.Rx.Used();
    if (held > kFlowHighWater) {
        buffer.LineStatus &= ~OwnReadyLine();
    } else if (held < kFlowLowWater) {
        buffer.LineStatus |= OwnReadyLine();
    }
}

// Clearing LineStatus makes the loss visible to the channel as all lines falling. Callers must
// return at once, since for a server the listener and the send state have already been set up
// anew.
void CSocket::DropConnection()
{
    CloseFd(connFd_);
    connected_ = false;
    txBlocked_ = false;
    datagramSize_ = 0;
    datagramUsed_ = 0;
    Buffer().LineStatus = 0;
    if (serverMode_) {
        OpenListener();
    } else {
        // A client has nobody to wait for: it stays closed rather than take connections it never asked for.
        closedForGood_ = true;
    }
}

// The error code comes in as a parameter because the calls made here may change errno. The line
// number tells which socket call failed.
void CSocket::ConnectionFailed(int error, int line)
{
    ThreadBuffer& buffer = Buffer();
    buffer.RecordThreadError(kThreadErrorIo, line);
    buffer.SetThreadErrorFile(kSourceFile);
    SetLastError(ErrorText(error));
    DropConnection();
}

bool CSocket::IsTransient(int error) const
{
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
        return true;
    }
    // A UDP peer that is not there yet answers with ICMP errors; later datagrams may still arrive.
    const bool udpClient = socketType_ == kSocketDatagram && !serverMode_;
    return udpClient && (error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH);
}

bool CSocket::IsInited()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return connected_;
}

int CSocket::SetSpeed(std::string_view speed)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // A frame's length field holds 16 bits; a longer frame would corrupt the stream.
    frameDataMax_ = static_cast<int>(std::clamp(DecimalValue(speed) / 100, 0L, long{kFramePayloadMax}));
    return 0;
}

int CSocket::SetFormat(std::string_view)
{
    return 0;
}

// Only the first letter counts. 'H', 'N' and 'S' are accepted, but in this class only 'H' has an
// effect: it turns on the ready lines of the framed kind.
int CSocket::SetFlow(std::string_view flow)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    flow_ = flow.empty() ? '\0' : flow[0];
    return flow_ == 'H' || flow_ == 'N' || flow_ == 'S' ? 0 : -1;
}

// Bits outside the own set are dropped silently. On a framed socket the worker sends the change on
// its next pass; a line set and cleared again between two passes is never sent. With flow 'H' the
// own ready line also follows the fill level of the receive ring.
int CSocket::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus |= mask & (serverMode_ ? kServerLines : kClientLines);
    return 0;
}

int CSocket::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~(mask & (serverMode_ ? kServerLines : kClientLines));
    return 0;
}

int CSocket::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

int CSocket::WaitTxEmpty(int)
{
    return 0;
}

// A server reports its port even while a client is connected and the listener is closed, because
// port_ outlives the listening socket. ListenAddress asks the socket itself and is empty during
// that time.
int CSocket::ListenPort() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return serverMode_ ? port_ : 0;
}

std::string CSocket::ListenAddress() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (listenFd_ < 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    return text;
}

char CSocket::FlowMode() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return flow_;
}

int CSocket::FrameDataMax() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return frameDataMax_;
}

void RegisterSocketDevices(const std::string& listenAddress)
{
    const auto make = [listenAddress](int kind) {
        // The factory holds its own copies of the address and the kind, as it runs long after this
        // function has returned. Empty bind strings make OpenClient skip the local bind.
        return [listenAddress, kind](const ChannelDeviceRequest& request) -> std::unique_ptr<CDevice> {
            const Config& config = request.config;
            const bool bindLocal = kind == CSocket::kSocketStream && config.MonitorUseClient;
            return std::make_unique<CSocket>(request.serverMode, kind, config.ChnlHost, config.ChnlPort,
                                             bindLocal ? config.MonitorClientName : std::string(),
                                             bindLocal ? config.MonitorClientPort : std::string(),
                                             listenAddress);
        };
    };
    RegisterChannelDevice(kChnlTypeTcp, make(CSocket::kSocketStream));
    RegisterChannelDevice(kChnlTypeUdp, make(CSocket::kSocketDatagram));
    RegisterChannelDevice(kChnlTypeVtcp, make(CSocket::kSocketFramed));
    Reporter::SetMonitorFactory(MakeChannelMonitor);
}

} // namespace hoz
