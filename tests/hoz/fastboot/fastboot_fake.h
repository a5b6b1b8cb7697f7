/*
 * Simulates a fastboot module that records what a host sends and gives scripted answers. Host
 * bytes enter the device core through Receive, which either stores them as data or runs them as a
 * command, and answers queue up until a carrier fetches them with NextReply. The in-process
 * transport does this inside Write and Read, while the TCP server does it on its own thread, so
 * the core keeps its state behind one mutex. That state belongs to the core and not to a link: a
 * reopened transport or a new TCP session carries on where the last one stopped, including a
 * broken link or stream mode.
 */
#pragma once

// The module's side of fastboot for tests: one protocol core, reachable in-process through the project's
// transport interface and over fastboot's TCP transport on loopback (so the real client can check it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hoz/fastboot/fastboottransport.h"
#include "platform/clock.h"

namespace fbfake {

// Commands: "getvar:NAME", "download:%08x" (answered "DATA%08x", then the data, then "OKAY"),
// "flash:PART", "erase:PART", "reboot", "reboot-bootloader", "continue". The single byte 0x55 switches to
// the stream upload: the bytes written between two reads of the host form one block, and each read of
// the host is answered with one reply byte.
class FastbootFakeDevice {
public:
    FastbootFakeDevice()
    {
        vars_["product"] = "fbfake";
        vars_["version"] = "0.4";
        vars_["max-download-size"] = "0x08000000";
    }

    // Set-up (before or between uses).
    void SetVar(const std::string& name, const std::string& value)
    {
        Locked([&] { vars_[name] = value; });
    }
    // Commands starting with prefix are answered "FAIL" + text.
    void FailOn(const std::string& prefix, const std::string& text)
    {
        // A refused command has no other effect: a failed "download:" opens no data phase, and a
        // failed "flash:" stores nothing.
        Locked([&] { fails_[prefix] = text; });
    }
    // "INFO" lines before the answer to commands starting with prefix.
    void InfoBefore(const std::string& prefix, std::vector<std::string> lines)
    {
        Locked([&] { infos_[prefix] = std::move(lines); });
    }
    // Commands are taken but never answered.
    void SetSilent(bool silent)
    {
        // Only commands are silenced. Data of a download already under way is still taken and
        // still ends in "OKAY".
        Locked([&] { silent_ = silent; });
    }
    // A raw status packet for commands starting with prefix, whatever they ask.
    void RawReplyOn(const std::string& prefix, const std::string& packet)
    {
        // The packet replaces the normal handling too. A raw "DATA" answer to "download:" leaves
        // dataLeft_ at 0, so the bytes that follow are read as commands.
        Locked([&] { raws_[prefix] = packet; });
    }
    // Answers to the stream start, one per start byte; nullopt stays silent. 0xA0 once the list is used up.
    void StartReplies(std::deque<std::optional<std::uint8_t>> replies)
    {
        Locked([&] { startReplies_ = std::move(replies); });
    }
    // The answer to block index (from 0); nullopt stays silent. 0xA0 for blocks not named.
    void BlockReply(std::size_t index, std::optional<std::uint8_t> reply)
    {
        Locked([&] { blockReplies_[index] = reply; });
    }
    // The link breaks once this many bytes of download data or stream blocks have been taken.
    void BreakAfter(std::size_t bytes)
    {
        Locked([&] { breakAfter_ = bytes; });
    }

    // Carrier side: one packet from the host; gives how many bytes were taken before the link broke
    // (all of them while it holds).
    std::size_t Receive(const unsigned char* data, std::size_t length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A break is permanent: broken_ is never cleared, so from here on nothing is taken.
        if (broken_) {
            return 0;
        }
        // This test comes before the one for 0x55, so a lone 0x55 packet inside a download is kept
        // as data and does not switch to the stream.
        if (dataLeft_ > 0 || stream_) {
            std::size_t take = length;
            // The limit counts over the whole life of the device, since taken_ is never reset.
            // With a limit of 1000 and packets of 512, the first is taken whole, and the second
            // would reach 1024, so it is cut to 488 and the link breaks. Reaching the limit
            // exactly breaks it as well.
            if (breakAfter_ && taken_ + take >= *breakAfter_) {
                take = *breakAfter_ - taken_;
                broken_ = true;
            }
            taken_ += take;
            if (stream_) {
                AcceptStream(data, take);
            } else {
                take = std::min(take, dataLeft_);
                download_.append(reinterpret_cast<const char*>(data), take);
                dataLeft_ -= take;
                // If the break falls on the last byte of the download, the data is complete but
                // the host gets no "OKAY".
                if (dataLeft_ == 0 && !broken_) {
                    Reply("OKAY");
                }
            }
            return take;
        }
        if (length == 1 && data[0] == 0x55) {
            // Nothing sets stream_ back, so after the first start byte no packet is parsed as a
            // command again.
            stream_ = true;
            ++startsPending_;
            return length;
        }
        Command(std::string(reinterpret_cast<const char*>(data), length));
        return length;
    }

    // Carrier side: the next packet for the host. A waiting host in stream mode gets the answer to what
    // it sent since its last read.
    std::optional<std::string> NextReply(bool hostWaiting)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The answer is made only when the host reads, because that read is what marks the end of
        // a block. Packets already queued go out first, and a broken link closes no further block,
        // so the bytes of an unfinished one do not show up in Blocks().
        if (out_.empty() && hostWaiting && stream_ && !broken_) {
            AnswerStream();
        }
        if (out_.empty()) {
            return std::nullopt;
        }
        std::string packet = std::move(out_.front());
        out_.pop_front();
        return packet;
    }

    bool Broken() const
    {
        return Locked([&] { return broken_; });
    }

    // What the host sent.
    std::vector<std::string> Commands() const
    {
        // The lambda returns by value, so the copy is made under the lock and the caller can
        // inspect it while a carrier thread goes on.
        return Locked([&] { return commands_; });
    }
    std::string Downloaded() const
    {
        return Locked([&] { return download_; });
    }
    std::map<std::string, std::string> Flashed() const
    {
        return Locked([&] { return flashed_; });
    }
    std::vector<std::string> Blocks() const
    {
        return Locked([&] { return blocks_; });
    }
    std::vector<std::size_t> BlockPacketSizes(std::size_t index) const
    {
        // An index past the last finished block gives an empty list. The sizes are those accepted,
        // so a packet cut by BreakAfter appears with its shortened length.
        return Locked([&] { return index < packets_.size() ? packets_[index] : std::vector<std::size_t>{}; });
    }
    int StartBytes() const
    {
        return Locked([&] { return startBytes_; });
    }

private:
    // The mutex is not recursive, so f must not call a public method that locks. The private
    // helpers below take no lock themselves and rely on Receive or NextReply holding it.
    template <typename F> auto Locked(F f) const -> decltype(f())
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    void Reply(std::string packet) { out_.push_back(std::move(packet)); }

    static const std::string* Match(const std::map<std::string, std::string>& table, const std::string& cmd)
    {
        // The map is sorted, so of several matching prefixes the first in order wins, which is the
        // shortest: with both "flash:" and "flash:boot" set, the command "flash:boot" gets the
        // text of "flash:".
        for (const auto& [prefix, text] : table) {
            if (cmd.compare(0, prefix.size(), prefix) == 0) {
                return &text;
            }
        }
        return nullptr;
    }

    void Command(const std::string& cmd)
    {
        // Recorded before any of the exits below, so Commands() also shows those that were
        // silenced, failed or unknown.
        commands_.push_back(cmd);
        if (silent_) {
            return;
        }
        // Unlike Match, this loop uses every matching prefix, in map order. The lines are queued
        // ahead of the raw, failing or normal answer.
        for (const auto& [prefix, lines] : infos_) {
            if (cmd.compare(0, prefix.size(), prefix) == 0) {
                for (const std::string& line : lines) {
                    Reply("INFO" + line);
                }
            }
        }
        // Raw replies are looked up before failures, so a command that matches both gets the raw
        // packet.
        if (const std::string* raw = Match(raws_, cmd)) {
            Reply(*raw);
            return;
        }
        if (const std::string* text = Match(fails_, cmd)) {
            Reply("FAIL" + *text);
            return;
        }
        if (cmd.rfind("getvar:", 0) == 0) {
            const auto it = vars_.find(cmd.substr(7));
            Reply(it != vars_.end() ? "OKAY" + it->second : std::string("FAILunknown variable"));
        } else if (cmd.rfind("download:", 0) == 0) {
            const std::string hex = cmd.substr(9);
            char* end = nullptr;
            const unsigned long long size = std::strtoull(hex.c_str(), &end, 16);
            // The size must be exactly eight characters that parse to the end as hex: "400" is too
            // short, and "0000040g" stops at the g. Zero is refused, as it would open a data phase
            // that no byte could finish. The limit is read with base 0 so that its "0x" prefix is
            // understood.
            if (hex.size() != 8 || end != hex.c_str() + hex.size() || size == 0 ||
                size > std::strtoull(vars_["max-download-size"].c_str(), nullptr, 0)) {
                Reply("FAILbad download size");
                return;
            }
            // The old image goes as soon as a new download is accepted. From here until dataLeft_
            // is 0, Receive treats all input as data.
            download_.clear();
            dataLeft_ = static_cast<std::size_t>(size);
            // Four letters, eight hex digits and the terminator make 13: "download:00000400" is
            // answered "DATA00000400" and 1024 bytes are awaited.
            char data[13];
            std::snprintf(data, sizeof data, "DATA%08llx", size);
            Reply(data);
        } else if (cmd.rfind("flash:", 0) == 0) {
            if (download_.empty()) {
                Reply("FAILnothing downloaded");
                return;
            }
            // The image is copied and stays in download_, so one download can be flashed to
            // several partitions. Flashing a partition again replaces its entry.
            flashed_[cmd.substr(6)] = download_;
            Reply("OKAY");
        } else if (cmd.rfind("erase:", 0) == 0 || cmd == "reboot" || cmd == "reboot-bootloader" ||
                   cmd == "continue") {
            Reply("OKAY");
        } else {
            Reply("FAILunknown command");
        }
    }

    void AcceptStream(const unsigned char* data, std::size_t length)
    {
        if (length == 0) {
            return;
        }
        // Until the start is answered every byte is another try of the start byte.
        if (!started_) {
            // A repeated 0x55 arrives here, because Receive sends everything to the stream once
            // stream_ is set.
            startsPending_ += static_cast<int>(length);
            return;
        }
        current_.append(reinterpret_cast<const char*>(data), length);
        currentPackets_.push_back(length);
    }

    void AnswerStream()
    {
        if (!started_) {
            if (startsPending_ == 0) {
                return;
            }
            // One read uses up one start byte. With replies {nullopt, 0xA0}, the host sends a
            // byte, times out, sends another and gets 0xA0, and StartBytes() is 2.
            --startsPending_;
            ++startBytes_;
            std::optional<std::uint8_t> reply = std::uint8_t{0xA0};
            if (!startReplies_.empty()) {
                reply = startReplies_.front();
                startReplies_.pop_front();
            }
            // Any reply byte, not just 0xA0, starts the stream. Start bytes still pending are then
            // dropped, so StartBytes() counts those answered or passed over by a read, not all
            // that were sent.
            if (reply) {
                started_ = true;
                startsPending_ = 0;
                Reply(std::string(1, static_cast<char>(*reply)));
            }
            return;
        }
        // A read with nothing sent since the last one makes no block and gets no answer.
        if (current_.empty()) {
            return;
        }
        // The index is the count before the push, and blocks_ and packets_ grow together so that
        // it fits both. A block is recorded even if its reply is silence: when block 1 is
        // unanswered and the host sends it again, the repeat is block 2.
        const std::size_t index = blocks_.size();
        blocks_.push_back(std::move(current_));
        packets_.push_back(std::move(currentPackets_));
        // A moved-from string or vector has no guaranteed content, so both are cleared before the
        // next block collects in them.
        current_.clear();
        currentPackets_.clear();
        std::optional<std::uint8_t> reply = std::uint8_t{0xA0};
        if (const auto it = blockReplies_.find(index); it != blockReplies_.end()) {
            reply = it->second;
        }
        if (reply) {
            Reply(std::string(1, static_cast<char>(*reply)));
        }
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> vars_;
    std::map<std::string, std::string> fails_;
    std::map<std::string, std::string> raws_;
    std::map<std::string, std::vector<std::string>> infos_;
    bool silent_ = false;
    std::deque<std::optional<std::uint8_t>> startReplies_;
    std::map<std::size_t, std::optional<std::uint8_t>> blockReplies_;
    std::optional<std::size_t> breakAfter_;
    // Counts download and stream bytes together; the first 0x55, which switches the mode, is not
    // included.
    std::size_t taken_ = 0;
    bool broken_ = false;

    std::deque<std::string> out_;
    std::vector<std::string> commands_;
    std::string download_;
    std::size_t dataLeft_ = 0;
    std::map<std::string, std::string> flashed_;

    bool stream_ = false;
    bool started_ = false;
    int startsPending_ = 0;
    int startBytes_ = 0;
    std::string current_;
    std::vector<std::size_t> currentPackets_;
    std::vector<std::string> blocks_;
    std::vector<std::vector<std::size_t>> packets_;
};

// The class, subclass and protocol come from the project's own constants, so the fake keeps
// matching if those change.
inline hoz::FastbootInterfaceDescription FakeInterfaceDescription()
{
    hoz::FastbootInterfaceDescription d;
    d.VendorId = 0x18D1;
    d.ProductId = 0x4EE0;
    d.InterfaceClass = hoz::kFastbootInterfaceClass;
    d.InterfaceSubClass = hoz::kFastbootInterfaceSubClass;
    d.InterfaceProtocol = hoz::kFastbootInterfaceProtocol;
    d.Endpoints = {{0x81, 0x02}, {0x01, 0x02}};
    return d;
}

// What happened on one opened transport; outlives the transport, which its owner may free.
struct FakeLinkStats {
    // Also counts a wait that Close cut short, since Read increments it whichever way the wait
    // ended.
    std::atomic<int> timeouts{0};
    std::atomic<int> writes{0};
    std::atomic<bool> closed{false};
};

// The device behind the project's transport interface. Time-outs pass on the given clock, so a silent
// device costs no real time under a virtual clock.
class FakeFastbootTransport final : public hoz::FastbootTransport {
public:
    FakeFastbootTransport(std::shared_ptr<FastbootFakeDevice> device, platform::Clock& clock,
                          std::shared_ptr<FakeLinkStats> stats = std::make_shared<FakeLinkStats>(),
                          std::string serial = "FAKE0001")
        : device_(std::move(device)), clock_(clock), stats_(std::move(stats)), serial_(std::move(serial)),
          description_(FakeInterfaceDescription())
    {
    }
    ~FakeFastbootTransport() override { Close(); }

    const std::string& Name() const override { return name_; }
    const hoz::FastbootInterfaceDescription& Description() const override { return description_; }
    std::string SerialNumber() override { return serial_; }

    hoz::FastbootIo Read(unsigned char* data, int length, unsigned timeoutMs) override
    {
        if (timeoutMs == 0 || length <= 0) {
            return {0, EINVAL};
        }
        if (closed_.load()) {
            return {0, EBADF};
        }
        // Checked before any reply is fetched, so answers queued before the break no longer reach
        // the host.
        if (device_->Broken()) {
            return {0, ENODEV};
        }
        if (pending_.empty()) {
            if (std::optional<std::string> reply = device_->NextReply(true)) {
                pending_ = std::move(*reply);
            }
        }
        if (pending_.empty()) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Only Close ends this wait early. A reply queued by another thread meanwhile is
            // picked up by the next Read.
            clock_.WaitFor(lock, cv_, std::chrono::milliseconds(timeoutMs), [&] { return closed_.load(); });
            ++stats_->timeouts;
            return {0, closed_.load() ? EBADF : ETIMEDOUT};
        }
        // A status packet arrives whole or cut to the read's length, as a USB transfer does.
        const int n = std::min(length, static_cast<int>(pending_.size()));
        std::copy_n(pending_.data(), n, data);
        // What did not fit is lost, not kept for the next read: "OKAY0.4" read with length 4 gives
        // "OKAY", and "0.4" is gone.
        pending_.clear();
        return {n, 0};
    }

    hoz::FastbootIo Write(const unsigned char* data, int length, unsigned timeoutMs) override
    {
        if (timeoutMs == 0 || length <= 0) {
            return {0, EINVAL};
        }
        if (closed_.load()) {
            return {0, EBADF};
        }
        ++stats_->writes;
        const std::size_t taken = device_->Receive(data, static_cast<std::size_t>(length));
        // Broken() is asked as well because a break can fall exactly on a packet's end. With a
        // limit of 1024, the second packet of 512 is taken whole, yet the result is 512 together
        // with ENODEV.
        if (taken < static_cast<std::size_t>(length) || device_->Broken()) {
            return {static_cast<int>(taken), ENODEV};
        }
        return {length, 0};
    }

    void Close() override
    {
        {
            // The flag is set under the mutex so that a reader that has just tested it, but is not
            // yet asleep, cannot miss the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        stats_->closed = true;
        cv_.notify_all();
    }

private:
    std::shared_ptr<FastbootFakeDevice> device_;
    // Held by reference, so the clock must outlive the transport.
    platform::Clock& clock_;
    std::shared_ptr<FakeLinkStats> stats_;
    std::string name_ = "fake-1";
    std::string serial_;
    hoz::FastbootInterfaceDescription description_;
    std::string pending_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> closed_{false};
};

// The machine's USB with the fake plugged in (or not).
class FakeFastbootUsb final : public hoz::FastbootUsb {
public:
    FakeFastbootUsb(std::shared_ptr<FastbootFakeDevice> device, platform::Clock& clock)
        : device_(std::move(device)), clock_(clock)
    {
    }
    std::optional<std::vector<std::string>> Enumerate() override
    {
        ++enumerations_;
        if (!present_.load()) {
            // Unplugged is an empty list inside a filled optional, which a caller can tell apart
            // from nullopt.
            return std::vector<std::string>{};
        }
        return std::vector<std::string>{"fake-1"};
    }
    std::unique_ptr<hoz::FastbootTransport> Open(const std::string& name) override
    {
        if (!present_.load() || name != "fake-1") {
            errno = ENODEV;
            return nullptr;
        }
        ++opens_;
        // Each open gets its own counters, while the device behind it is shared. Last() is null
        // until the first successful Open.
        last_ = std::make_shared<FakeLinkStats>();
        return std::make_unique<FakeFastbootTransport>(device_, clock_, last_);
    }
    // Affects later Enumerate and Open calls only; a transport that is already open keeps working.
    void SetPresent(bool present) { present_ = present; }
    int Enumerations() const { return enumerations_.load(); }
    int Opens() const { return opens_.load(); }
    // What happened on the most recently opened transport.
    std::shared_ptr<FakeLinkStats> Last() const { return last_; }

private:
    std::shared_ptr<FastbootFakeDevice> device_;
    platform::Clock& clock_;
    std::atomic<bool> present_{true};
    std::atomic<int> enumerations_{0};
    std::atomic<int> opens_{0};
    std::shared_ptr<FakeLinkStats> last_;
};

// The device behind fastboot's TCP transport: "FB01" each way, then every packet in both directions
// after an 8-byte big-endian length. Listens on 127.0.0.1 with an ephemeral port, one host at a time.
class FastbootTcpServer {
public:
    explicit FastbootTcpServer(std::shared_ptr<FastbootFakeDevice> device) : device_(std::move(device))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) {
            return;
        }
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname then reads back for Port().
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener_);
            // After a failed set-up no thread runs, Listening() is false and Port() stays 0, so a
            // test should check Listening() first.
            listener_ = -1;
            return;
        }
        port_ = ntohs(addr.sin_port);
        // Started last, because Serve uses the listener at once.
        thread_ = std::thread([this] { Serve(); });
    }
    ~FastbootTcpServer()
    {
        // The thread must end before the listener is closed, as it may still be polling that
        // descriptor. A thread waiting for input sees stop_ at its next 50 ms poll slice.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    FastbootTcpServer(const FastbootTcpServer&) = delete;
    FastbootTcpServer& operator=(const FastbootTcpServer&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::uint16_t Port() const { return port_; }
    int Sessions() const { return sessions_.load(); }
    int BadHandshakes() const { return badHandshakes_.load(); }

private:
    bool WaitReadable(int fd)
    {
        while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r > 0) {
                // A hang-up also counts as readable here; the recv that follows then returns 0 and
                // ReadAll reports the end.
                return true;
            }
            if (r < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }
    bool ReadAll(int fd, void* data, std::size_t length)
    {
        auto* p = static_cast<unsigned char*>(data);
        // A length of 0 succeeds at once without waiting. A peer that closes partway makes the
        // whole read fail.
        while (length > 0) {
            if (!WaitReadable(fd)) {
                return false;
            }
            const ssize_t n = ::recv(fd, p, length, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
            p += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool WriteAll(int fd, const void* data, std::size_t length)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        while (length > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE could end the test process.
            const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
            p += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool SendPacket(int fd, const std::string& packet)
    {
        unsigned char head[8];
        std::uint64_t n = packet.size();
        // Filled from the last byte backwards to get big-endian order: a packet of 300 bytes
        // (0x12C) ends its header in 01 2C, after six zeros.
        for (int i = 7; i >= 0; --i) {
            head[i] = static_cast<unsigned char>(n & 0xFF);
            n >>= 8;
        }
        return WriteAll(fd, head, sizeof head) && WriteAll(fd, packet.data(), packet.size());
    }

    void Serve()
    {
        while (!stop_.load()) {
            if (!WaitReadable(listener_)) {
                break;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++sessions_;
            // Runs to the end before the next accept, so further hosts wait in the listen queue.
            Session(fd);
            ::close(fd);
        }
    }

    void Session(int fd)
    {
        char hello[4];
        // Only the letters are compared; the two version characters are read but not checked. A
        // host that disconnects before sending four bytes is counted as a bad handshake too.
        if (!ReadAll(fd, hello, sizeof hello) || hello[0] != 'F' || hello[1] != 'B') {
            ++badHandshakes_;
            return;
        }
        if (!WriteAll(fd, "FB01", 4)) {
            return;
        }
        std::vector<unsigned char> chunk(64 * 1024);
        for (;;) {
            unsigned char head[8];
            if (!ReadAll(fd, head, sizeof head)) {
                return;
            }
            std::uint64_t length = 0;
            for (unsigned char b : head) {
                // Each step shifts the earlier bytes up by eight bits: 01 then 2C gives 256 + 44 =
                // 300.
                length = (length << 8) | b;
            }
            // A command must reach the core whole; data may go in pieces.
            if (length <= chunk.size()) {
                if (!ReadAll(fd, chunk.data(), length)) {
                    return;
                }
                device_->Receive(chunk.data(), length);
            } else {
                // A packet of 70000 bytes reaches the core as 65536 and then 4464. The core counts
                // data by bytes, so the cut does not disturb a download.
                while (length > 0) {
                    const std::size_t n =
                        static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
                    if (!ReadAll(fd, chunk.data(), n)) {
                        return;
                    }
                    device_->Receive(chunk.data(), n);
                    length -= n;
                }
            }
            // Sends all that is queued, so INFO lines and the final answer leave in order before
            // the next packet is read. Passing false means no stream answer is ever made over TCP;
            // only the in-process transport's Read asks for those.
            while (std::optional<std::string> reply = device_->NextReply(false)) {
                if (!SendPacket(fd, *reply)) {
                    return;
                }
            }
        }
    }

    std::shared_ptr<FastbootFakeDevice> device_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0};
    std::atomic<int> badHandshakes_{0};
    std::thread thread_;
};

} // namespace fbfake
