#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hoz/channel/device.h"
#include "platform/clock.h"

namespace hoz {

// Frames of the framed socket kind: type byte, payload length (two bytes, low byte first), payload.
inline constexpr unsigned char kFrameData = 0;
inline constexpr unsigned char kFrameLineState = 1;
inline constexpr int kFrameHeaderSize = 3;
inline constexpr int kFramePayloadMax = 0xFFFF;

// Fills `out` with one frame (its capacity is reused). A payload longer than kFramePayloadMax is cut.
void EncodeSocketFrame(unsigned char type, const unsigned char* payload, int length,
                       std::vector<unsigned char>& out);

// Incremental decoder of the framed stream. Bytes that cannot start a frame are skipped; of a line-state
// frame only the first payload byte counts, after which the decoder looks for the next frame start.
class SocketFrameParser {
public:
    void Reset();
    // Consumes `count` bytes of `in`, writes the data payload bytes to `out` (which must have room for
    // `count` bytes) and returns how many it wrote. `lineState` gets the last line-state byte seen in
    // these bytes, or stays -1.
    int Feed(const unsigned char* in, int count, unsigned char* out, int& lineState);

private:
    enum class State { Hunt, LengthLow, LengthHigh, Payload };
    State state_ = State::Hunt;
    unsigned char type_ = 0;
    std::uint16_t received_ = 0;
    std::uint16_t length_ = 0;
};

// The device of the socket channels: a TCP or UDP client, or a TCP server that serves one client at a time
// on a listening address (loopback unless the owner names another). The framed kind carries the modem
// lines along with paced data over TCP, so a socket can stand in for a serial line between two programs.
class CSocket : public CDevice {
public:
    // Socket kinds as the channel hands them over.
    static constexpr int kSocketFramed = 0;
    static constexpr int kSocketStream = 1;
    static constexpr int kSocketDatagram = 2;

    static constexpr int kPauseMs = 8;
    // Framed data leaves at most once per this idle time.
    static constexpr int kFramePaceMs = 100;
    static constexpr int kFramedReceiveChunk = 256;
    static constexpr int kFlowHighWater = 0xC0000;
    static constexpr int kFlowLowWater = 0x40000;
    static constexpr int kDatagramBuffer = 65536;
    // The largest UDP payload over IPv4; longer runs of the transmit ring go out as several datagrams.
    static constexpr int kDatagramMax = 65507;

    static constexpr const char* kDefaultListenAddress = "127.0.0.1";

    // bindName/bindPort: local address of a client (both must be given to bind). listenAddress: the IPv4
    // address a server listens on; "0.0.0.0" means every address. The pacing of framed data is measured on
    // `clock`.
    CSocket(bool serverMode, int socketType, const std::string& host, const std::string& port,
            const std::string& bindName, const std::string& bindPort,
            const std::string& listenAddress = kDefaultListenAddress,
            platform::Clock& clock = platform::DefaultClock());
    ~CSocket() override;

    bool IsInited() override;
    int SetSpeed(std::string_view speed) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;

    // The port a server listens on (the one the system chose when asked for port 0); 0 without a listener.
    int ListenPort() const;
    // The address the listener is bound to in dotted form; empty without a listener.
    std::string ListenAddress() const;
    char FlowMode() const;
    int FrameDataMax() const;

private:
    bool OpenClient(const std::string& host, const std::string& bindName, const std::string& bindPort);
    // Returns 0, or -1 (socket), -2 (non-blocking mode), -3 (bind), -4 (listen).
    int OpenListener();
    void Worker();
    // One pass of the worker under the lock; false when the worker has nothing left to do.
    bool Cycle();
    // False when the connection ended in this call.
    bool Receive();
    bool SendPending();
    bool Transmit();
    void ApplyFlowControl();
    // Closes the connection; a server listens again, a client stays closed.
    void DropConnection();
    // Records a failed socket call for the channel and drops the connection.
    void ConnectionFailed(int error, int line);
    bool IsTransient(int error) const;
    int OwnReadyLine() const { return serverMode_ ? kSignalCts : kSignalRts; }
    int PeerReadyLine() const { return serverMode_ ? kSignalRts : kSignalCts; }

    platform::Clock& clock_;
    const bool serverMode_;
    int socketType_;
    bool framed_ = false;
    int port_ = 0;
    std::string listenAddress_;

    // Guarded by the device lock.
    int listenFd_ = -1;
    int connFd_ = -1;
    bool connected_ = false;
    bool closedForGood_ = false;
    bool txBlocked_ = false;
    SocketFrameParser parser_;
    std::vector<unsigned char> pending_;
    std::size_t pendingSent_ = 0;
    char flow_ = 'H';
    int frameDataMax_ = 0;
    platform::Clock::TimePoint lastDataFrame_;
    std::vector<unsigned char> datagram_;
    int datagramSize_ = 0;
    int datagramUsed_ = 0;

    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// Lets the channel build sockets for its types 2 (TCP, bound locally when the record's MonitorUseClient is
// set), 3 (UDP) and 4 (framed), servers listening on listenAddress, and gives the Reporter its monitor
// connection over a type 2 channel. A program calls it once at start-up, before it creates a channel.
void RegisterSocketDevices(const std::string& listenAddress = CSocket::kDefaultListenAddress);

} // namespace hoz
