#include "modemsim.h"

#include "hoz/support/text.h"
#include "platform/serialport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace modemsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kWriteStallMs = 1000; // a host that takes nothing for this long loses the answer

bool IsXgRom(int bootType)
{
    return bootType == 5 || bootType == 6 || bootType == 7 || bootType == 10 || bootType == 12;
}

bool StartsInCommandMode(int bootType)
{
    return bootType == 13 || bootType == 18 || bootType == 20;
}

// Answers of XG boot ROMs to "AT": a marker, the answer's length, then filler up to that length.
Bytes XgFirstAnswer(int bootType)
{
    std::uint8_t marker = bootType >= 10 ? 0xF1 : 0xF0;
    std::uint8_t length = bootType == 5 ? 10 : bootType == 10 ? 28 : bootType == 12 ? 26 : 22;
    Bytes answer{marker, length};
    for (std::uint8_t i = 2; i < length; ++i)
        answer.push_back(i);
    return answer;
}

using hoz::UpperAscii;

Bytes GeneratedDump(std::uint32_t words)
{
    Bytes data(static_cast<std::size_t>(words) * 2);
    std::uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

} // namespace

unsigned BaudForSpeedIndex(unsigned index)
{
    static const unsigned kBauds[] = {0,    115200, 230400,  460800,  921600,  57600,   38400,  19200,
                                      9600, 0,      3000000, 6000000, 2000000, 3200000, 4000000};
    return index < std::size(kBauds) ? kBauds[index] : 0;
}

unsigned BaudForSpeedByte(std::uint8_t value)
{
    switch (value) {
    case 1:
        return 230400;
    case 2:
        return 460800;
    case 3:
        return 921600;
    case 4:
        return 3000000;
    case 5:
        return 3200000;
    case 6:
        return 3750000;
    default:
        return 115200;
    }
}

Simulator::Simulator(Options options) : opt_(std::move(options)) {}

Simulator::~Simulator()
{
    Stop();
}

std::string Simulator::Start()
{
    if (master_ >= 0)
        return path_;
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    ::cfsetspeed(&raw, B115200);
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        return {};
    // The master's own settings must not translate what the module sends either.
    termios masterRaw{};
    if (::tcgetattr(master_, &masterRaw) == 0) {
        ::cfmakeraw(&masterRaw);
        ::tcsetattr(master_, TCSANOW, &masterRaw);
    }
    if (opt_.baud != 0)
        (void)platform::serialdetail::SetSpeed2(slave_, opt_.baud); // a pty carries bytes at any speed
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Our own descriptor of the terminal keeps it alive between the flasher's opens and lets us see the
    // speed the flasher sets; the flasher's exclusive open is unaffected because we never lock it.
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    path_ = name;

    mode_ = StartsInCommandMode(opt_.bootType) && !opt_.startInBootMode ? Mode::Command : Mode::Boot;
    baud_ = opt_.baud;
    {
        std::lock_guard lock(mutex_);
        counters_.baud = baud_;
    }
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    return path_;
}

void Simulator::Stop()
{
    if (thread_.joinable()) {
        stopping_ = true;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    for (int* fd : {&master_, &slave_, &stopFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

Bytes Simulator::Received() const
{
    std::lock_guard lock(mutex_);
    Bytes all;
    for (const auto& b : blocks_)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

std::vector<Bytes> Simulator::Blocks() const
{
    std::lock_guard lock(mutex_);
    return blocks_;
}

Bytes Simulator::Traffic() const
{
    std::lock_guard lock(mutex_);
    return traffic_;
}

Bytes Simulator::DumpData() const
{
    std::lock_guard lock(mutex_);
    return dumpData_;
}

Counters Simulator::GetCounters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

bool Simulator::WaitDone(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return counters_.done; });
}

bool Simulator::WaitBlocks(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counters_.blocksAccepted >= count; });
}

// ---- the serving thread ----

void Simulator::Run()
{
    readLast_ = writeLast_ = Clock::now();
    lastByte_ = readLast_;
    std::uint8_t buffer[4096];
    while (!stopping_) {
        int timeout = 100;
        bool framingByGap = mode_ == Mode::Blocks && !opt_.plan && !block_.empty();
        if (framingByGap) {
            auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte_);
            timeout = static_cast<int>(std::max<long long>(0, opt_.idleGapMs - quiet.count()));
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & POLLIN) {
            std::size_t want = sizeof buffer;
            TakeTokens(want, readTokens_, readLast_);
            if (stopping_)
                break;
            ssize_t n = ::read(master_, buffer, want);
            if (n > 0) {
                readTokens_ -= static_cast<double>(n);
                lastByte_ = Clock::now();
                {
                    std::lock_guard lock(mutex_);
                    traffic_.insert(traffic_.end(), buffer, buffer + n);
                    counters_.bytesReceived += static_cast<std::size_t>(n);
                }
                Process(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && Pause(10)) {
                break;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            if (Pause(10))
                break;
        } else if (r == 0 && framingByGap) {
            auto quiet = Clock::now() - lastByte_;
            if (quiet >= std::chrono::milliseconds(opt_.idleGapMs))
                EndBlock();
        }
    }
}

void Simulator::TakeTokens(std::size_t& want, double& tokens, Clock::time_point& last)
{
    if (!opt_.pace || baud_ == 0)
        return;
    const double rate = baud_ / 10.0;
    // A few milliseconds' worth: enough for whole reads, small enough that bursts stay near the rate.
    const double cap = std::max(16.0, rate * 0.005);
    for (;;) {
        auto now = Clock::now();
        tokens = std::min(cap, tokens + std::chrono::duration<double>(now - last).count() * rate);
        last = now;
        if (tokens >= 1.0)
            break;
        auto wait = std::chrono::duration<double>((1.0 - tokens) / rate);
        timespec ts{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count())};
        pollfd fd{stopFd_, POLLIN, 0};
        if (::ppoll(&fd, 1, &ts, nullptr) > 0)
            return;
    }
    want = std::min(want, static_cast<std::size_t>(tokens));
}

bool Simulator::Pause(unsigned ms)
{
    if (ms == 0)
        return stopping_;
    pollfd fd{stopFd_, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(std::min<unsigned>(ms, INT_MAX))) > 0 || stopping_;
}

std::size_t Simulator::Pending() const
{
    int n = 0;
    if (::ioctl(master_, FIONREAD, &n) != 0)
        return 0;
    return static_cast<std::size_t>(std::max(n, 0));
}

unsigned Simulator::LineBaud() const
{
    unsigned baud = 0;
    if (platform::serialdetail::GetSpeed2(slave_, baud) != 0)
        return 0;
    return baud;
}

bool Simulator::Silent() const
{
    return opt_.silent || dead_;
}

Bytes Simulator::BootString() const
{
    if (IsXgRom(opt_.bootType))
        return {'A', 'T'};
    if (opt_.bootType == 3)
        return {0x5A};
    return {0x55};
}

Bytes Simulator::BootAnswer() const
{
    if (opt_.bootAck)
        return {*opt_.bootAck};
    if (IsXgRom(opt_.bootType))
        return XgFirstAnswer(opt_.bootType);
    // The serial preparation of boot type 8 waits for 0xA1 in particular.
    return {static_cast<std::uint8_t>(opt_.bootType == 8 ? 0xA1 : 0xA0)};
}

int Simulator::ReadByteWithin(unsigned ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            return -1;
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
        if (r < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents != 0)
            return -1;
        if (!(fds[0].revents & POLLIN)) {
            if ((fds[0].revents & (POLLHUP | POLLERR)) && Pause(10))
                return -1;
            continue;
        }
        std::size_t want = 1;
        TakeTokens(want, readTokens_, readLast_);
        std::uint8_t byte = 0;
        if (::read(master_, &byte, 1) == 1) {
            readTokens_ -= 1.0;
            std::lock_guard lock(mutex_);
            traffic_.push_back(byte);
            ++counters_.bytesReceived;
            return byte;
        }
    }
    return -1;
}

bool Simulator::Answer(const Bytes& bytes, bool honourDelay)
{
    if (Silent() || bytes.empty())
        return false;
    if (honourDelay && opt_.answerDelayMs != 0 && Pause(opt_.answerDelayMs))
        return false;
    if (!opt_.splitAnswers)
        return WriteOut(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!WriteOut(Bytes{bytes[i]}))
            return false;
        if (i + 1 < bytes.size() && Pause(opt_.splitGapMs))
            return false;
    }
    return true;
}

bool Simulator::WriteOut(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t want = bytes.size() - done;
        TakeTokens(want, writeTokens_, writeLast_);
        pollfd fds[2] = {{master_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, static_cast<int>(kWriteStallMs));
        if (r <= 0 && errno != EINTR)
            return false; // the host has stopped reading; the rest is lost as on a real line
        if (fds[1].revents != 0)
            return false;
        if (!(fds[0].revents & POLLOUT))
            continue;
        ssize_t n = ::write(master_, bytes.data() + done, want);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            writeTokens_ -= static_cast<double>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void Simulator::Process(const std::uint8_t* data, std::size_t size)
{
    if (speedPending_) {
        // The flasher has sent again, so it has set its side of the line by now.
        unsigned line = LineBaud();
        unsigned wanted = *speedPending_;
        speedPending_.reset();
        baud_ = wanted != 0 ? wanted : (line != 0 ? line : baud_);
        std::lock_guard lock(mutex_);
        counters_.baud = baud_;
        counters_.lineBaudAfterChange = line;
        if (wanted != 0 && line != wanted)
            ++counters_.speedMismatches;
    }
    std::size_t i = 0;
    while (i < size && !stopping_) {
        std::size_t used = 0;
        switch (mode_) {
        case Mode::Command:
            CommandByte(data[i]);
            used = 1;
            break;
        case Mode::Boot:
            BootBytes(data + i, size - i, used);
            break;
        case Mode::Blocks:
            BlockBytes(data + i, size - i, used);
            break;
        }
        i += used;
    }
}

void Simulator::CommandByte(std::uint8_t byte)
{
    if (byte == '\r') {
        std::string line;
        line.swap(line_);
        CommandLine(line);
    } else if (byte != '\n' && line_.size() < 256) {
        line_.push_back(static_cast<char>(byte));
    }
}

void Simulator::CommandLine(const std::string& text)
{
    std::string line = UpperAscii(text);
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    if (line.rfind("AT", 0) != 0)
        return;
    {
        std::lock_guard lock(mutex_);
        ++counters_.atCommands;
    }
    const Bytes ok = opt_.numericAnswers ? Bytes{'0', '\r'} : Bytes{'\r', '\n', 'O', 'K', '\r', '\n'};
    const std::string error = opt_.numericAnswers ? "4\r" : "\r\nERROR\r\n";
    if (line == "AT") {
        Answer(ok);
    } else if (line.rfind("AT#DIAGPT=", 0) == 0) {
        if (!opt_.answerDiagpt)
            return;
        Answer(ok);
        // The diagnostic port is switched over: from here on the boot loader listens.
        mode_ = Mode::Boot;
    } else {
        Answer(Bytes(error.begin(), error.end()));
    }
}

bool Simulator::FirstBlockStartsWith(const Bytes& prefix) const
{
    if (!opt_.plan)
        return true; // unknown: take the cautious path
    std::size_t index = accepted_;
    if (index >= opt_.plan->blocks.size() || opt_.plan->blocks[index] < prefix.size())
        return false;
    // The plan carries sizes only; the content is unknown before it arrives.
    return true;
}

void Simulator::BootBytes(const std::uint8_t* data, std::size_t size, std::size_t& used)
{
    const Bytes boot = BootString();
    used = 0;
    while (used < size) {
        std::uint8_t byte = data[used];
        if (byte == boot[bootMatch_]) {
            ++bootMatch_;
            ++used;
            if (bootMatch_ < boot.size())
                continue;
            bootMatch_ = 0;
            // Once linked, a boot string may also be the start of the first block: the flasher sends a boot
            // string alone and waits, while a block comes in one piece.
            bool alone = used == size && Pending() == 0;
            if (!linked_ || alone || !FirstBlockStartsWith(boot)) {
                {
                    std::lock_guard lock(mutex_);
                    ++counters_.bootStrings;
                }
                if (Answer(BootAnswer()))
                    linked_ = true;
                continue;
            }
            mode_ = Mode::Blocks;
            block_ = boot;
            return;
        }
        if (linked_) {
            // The first block has begun; what matched of a boot string so far belongs to it.
            mode_ = Mode::Blocks;
            block_.assign(boot.begin(), boot.begin() + static_cast<std::ptrdiff_t>(bootMatch_));
            bootMatch_ = 0;
            return;
        }
        if (bootMatch_ != 0)
            bootMatch_ = 0; // look at this byte again as a possible start
        else
            ++used; // line noise before the link
    }
}

void Simulator::BlockBytes(const std::uint8_t* data, std::size_t size, std::size_t& used)
{
    if (!opt_.plan) {
        block_.insert(block_.end(), data, data + size);
        used = size;
        return;
    }
    const auto& sizes = opt_.plan->blocks;
    if (accepted_ >= sizes.size()) {
        used = size; // beyond the stream: nothing the module expects
        return;
    }
    std::size_t take = std::min(size, sizes[accepted_] - std::min(block_.size(), sizes[accepted_]));
    block_.insert(block_.end(), data, data + take);
    used = take;
    if (block_.size() == sizes[accepted_])
        EndBlock();
}

void Simulator::EndBlock()
{
    const std::size_t index = accepted_;
    Bytes payload;
    payload.swap(block_);
    {
        std::lock_guard lock(mutex_);
        ++counters_.blocksReceived;
    }
    if (opt_.stopAfterBlocks && index >= *opt_.stopAfterBlocks) {
        dead_ = true;
        return;
    }
    const bool unanswered = opt_.plan && index < opt_.plan->unansweredBlocks;
    if (!unanswered && !Silent() && opt_.nackBlocks.count(index) != 0 &&
        (opt_.nackAlways || nacked_.count(index) == 0)) {
        nacked_.insert(index);
        {
            std::lock_guard lock(mutex_);
            ++counters_.nacksSent;
        }
        // Boot types 17, 18 and 20 resend on a bare negative byte; the others read the module's code after
        // it.
        if (opt_.bootType == 20)
            Answer({0xB6});
        else if (opt_.bootType == 17 || opt_.bootType == 18)
            Answer({0xB5});
        else
            Answer({0xB5, opt_.nackCode});
        return;
    }

    ++accepted_;
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(payload);
        ++counters_.blocksAccepted;
    }
    changed_.notify_all();

    if (!unanswered) {
        if (opt_.dumpAfterBlock == index) {
            if (Answer({0xAA}))
                SendDump();
        } else if (opt_.restartAfterBlock == index) {
            {
                std::lock_guard lock(mutex_);
                ++counters_.restarts;
            }
            Answer({0xA1});
            mode_ = Mode::Boot;
            linked_ = false;
            bootMatch_ = 0;
            // The restarted module is back at the boot rate; the flasher sets its own speed again.
            baud_ = opt_.baud;
            speedChanged_ = false;
            resumed_ = true;
            std::lock_guard lock(mutex_);
            counters_.baud = baud_;
        } else if (auto custom = opt_.customAnswers.find(index); custom != opt_.customAnswers.end()) {
            Answer(custom->second);
        } else {
            if (!opt_.moduleLog.empty() && Answer(Bytes(opt_.moduleLog.begin(), opt_.moduleLog.end())))
                Pause(20); // lets the flasher take the log in a read of its own
            Answer({opt_.ackByte});
        }
    }
    // Blocks streamed without an answer count as acknowledged for the speed change too.
    ChangeSpeedAfter(payload, index);

    if (opt_.plan && accepted_ == opt_.plan->blocks.size()) {
        {
            std::lock_guard lock(mutex_);
            counters_.done = true;
        }
        changed_.notify_all();
    }
}

void Simulator::ChangeSpeedAfter(const Bytes& payload, std::size_t index)
{
    if (speedChanged_ || Silent())
        return;
    if (opt_.bootType == 13 || opt_.bootType == 18 || opt_.bootType == 20) {
        // These carry the stream speed in the fourth byte of the block that starts with 1.
        if (payload.size() >= 4 && payload[0] == 1) {
            speedPending_ = BaudForSpeedByte(payload[3]);
            speedChanged_ = true;
        }
        return;
    }
    if (resumed_) {
        // After a restart the flasher changes speed after the first block it sends again.
        speedPending_ = 0;
        speedChanged_ = true;
        resumed_ = false;
        return;
    }
    if (!opt_.plan || opt_.plan->speedBlock != index)
        return;
    unsigned baud = 0;
    if (opt_.plan->speedWordAt) {
        std::lock_guard lock(mutex_);
        std::size_t at = *opt_.plan->speedWordAt;
        int bytes[2] = {-1, -1};
        std::size_t offset = 0;
        for (const auto& block : blocks_) {
            for (int k = 0; k < 2; ++k) {
                std::size_t pos = at + static_cast<std::size_t>(k);
                if (pos >= offset && pos < offset + block.size())
                    bytes[k] = block[pos - offset];
            }
            offset += block.size();
        }
        if (bytes[0] >= 0 && bytes[1] >= 0)
            baud = BaudForSpeedIndex(static_cast<unsigned>(bytes[0] | (bytes[1] << 8)));
    }
    speedPending_ = baud;
    speedChanged_ = true;
}

void Simulator::SendDump()
{
    Bytes data = opt_.dumpImage.empty() ? GeneratedDump(opt_.dumpWords) : opt_.dumpImage;
    if (data.size() % 2 != 0)
        data.push_back(0);
    const std::uint32_t words = static_cast<std::uint32_t>(data.size() / 2);
    const std::uint16_t perBlock = opt_.dumpBlockWords;
    {
        std::lock_guard lock(mutex_);
        dumpData_ = data;
    }
    Bytes header{static_cast<std::uint8_t>(words),       static_cast<std::uint8_t>(words >> 8),
                 static_cast<std::uint8_t>(words >> 16), static_cast<std::uint8_t>(words >> 24),
                 static_cast<std::uint8_t>(perBlock),    static_cast<std::uint8_t>(perBlock >> 8)};
    if (!Answer(header, false) || perBlock == 0)
        return; // without a block size there is nothing a host could take

    std::size_t blockCount = words == 0 ? 1 : (words + perBlock - 1) / perBlock;
    for (std::size_t j = 0; j < blockCount; ++j) {
        std::size_t first = j * perBlock;
        std::size_t count = std::min<std::size_t>(perBlock, words - first);
        Bytes block(data.begin() + static_cast<std::ptrdiff_t>(first * 2),
                    data.begin() + static_cast<std::ptrdiff_t>((first + count) * 2));
        std::uint16_t check = 0;
        for (std::size_t w = 0; w < count; ++w)
            check ^= static_cast<std::uint16_t>(block[2 * w] | (block[2 * w + 1] << 8));
        for (;;) {
            std::uint16_t sent = check;
            if (opt_.dumpCorruptBlock == j && !dumpCorrupted_) {
                sent = static_cast<std::uint16_t>(check ^ 0x5A5A);
                dumpCorrupted_ = true;
            }
            Bytes out = block;
            out.push_back(static_cast<std::uint8_t>(sent));
            out.push_back(static_cast<std::uint8_t>(sent >> 8));
            {
                std::lock_guard lock(mutex_);
                ++counters_.dumpBlocksSent;
            }
            if (!Answer(out, false))
                return;
            int answer = ReadByteWithin(opt_.dumpAnswerTimeoutMs);
            if (answer == 0xA5)
                break;
            if (answer < 0)
                return; // the host has given up
            std::lock_guard lock(mutex_);
            ++counters_.dumpRetries; // 0xB5, or anything else, asks for the block again
        }
    }
    {
        // Counted before the final answer goes out, so a host that has read it sees the count.
        std::lock_guard lock(mutex_);
        counters_.dumpCompleted = true;
    }
    Answer({0xA5}, false);
}

} // namespace modemsim
