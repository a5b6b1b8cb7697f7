#include "bootloader.h"

#include "hoz/support/text.h"

#include <algorithm>

namespace modemsim {

namespace {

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

BootLoader::BootLoader(Options options, Line& line) : opt_(std::move(options)), line_(line) {}

void BootLoader::Begin()
{
    mode_ = StartsInCommandMode(opt_.bootType) && !opt_.startInBootMode ? Mode::Command : Mode::Boot;
    SetRate(opt_.baud);
}

Bytes BootLoader::Received() const
{
    std::lock_guard lock(mutex_);
    Bytes all;
    for (const auto& b : blocks_)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

std::vector<Bytes> BootLoader::Blocks() const
{
    std::lock_guard lock(mutex_);
    return blocks_;
}

Bytes BootLoader::DumpData() const
{
    std::lock_guard lock(mutex_);
    return dumpData_;
}

Counters BootLoader::GetCounters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

bool BootLoader::WaitDone(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return counters_.done; });
}

bool BootLoader::WaitBlocks(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counters_.blocksAccepted >= count; });
}

// ---- the serving thread ----

std::optional<std::chrono::milliseconds> BootLoader::QuietLimit() const
{
    // Without a plan only quiet tells where a block ends.
    if (mode_ == Mode::Blocks && !opt_.plan && !block_.empty())
        return std::chrono::milliseconds(opt_.idleGapMs);
    return std::nullopt;
}

void BootLoader::Quiet()
{
    EndBlock();
}

void BootLoader::SetRate(unsigned baud)
{
    line_.SetRate(baud);
    std::lock_guard lock(mutex_);
    counters_.baud = baud;
}

Bytes BootLoader::BootString() const
{
    if (IsXgRom(opt_.bootType))
        return {'A', 'T'};
    if (opt_.bootType == 3)
        return {0x5A};
    return {0x55};
}

Bytes BootLoader::BootAnswer() const
{
    if (opt_.bootAck)
        return {*opt_.bootAck};
    if (IsXgRom(opt_.bootType))
        return XgFirstAnswer(opt_.bootType);
    // The serial preparation of boot type 8 waits for 0xA1 in particular.
    return {static_cast<std::uint8_t>(opt_.bootType == 8 ? 0xA1 : 0xA0)};
}

void BootLoader::Take(std::span<const std::uint8_t> bytes)
{
    if (speedPending_) {
        // The flasher has sent again, so it has set its side of the line by now.
        unsigned line = line_.HostBaud();
        unsigned wanted = *speedPending_;
        speedPending_.reset();
        line_.SetRate(wanted != 0 ? wanted : (line != 0 ? line : line_.Rate()));
        std::lock_guard lock(mutex_);
        counters_.baud = line_.Rate();
        counters_.lineBaudAfterChange = line;
        if (wanted != 0 && line != wanted)
            ++counters_.speedMismatches;
    }
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size && !line_.Stopping()) {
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

void BootLoader::CommandByte(std::uint8_t byte)
{
    if (byte == '\r') {
        std::string line;
        line.swap(commandLine_);
        CommandLine(line);
    } else if (byte != '\n' && commandLine_.size() < 256) {
        commandLine_.push_back(static_cast<char>(byte));
    }
}

void BootLoader::CommandLine(const std::string& text)
{
    std::string line = hoz::UpperAscii(text);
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
        line_.Answer(ok);
    } else if (line.rfind("AT#DIAGPT=", 0) == 0) {
        if (!opt_.answerDiagpt)
            return;
        line_.Answer(ok);
        // The diagnostic port is switched over: from here on the boot loader listens.
        mode_ = Mode::Boot;
    } else {
        line_.Answer(Bytes(error.begin(), error.end()));
    }
}

bool BootLoader::FirstBlockStartsWith(const Bytes& prefix) const
{
    if (!opt_.plan)
        return true; // unknown: take the cautious path
    std::size_t index = accepted_;
    if (index >= opt_.plan->blocks.size() || opt_.plan->blocks[index] < prefix.size())
        return false;
    // The plan carries sizes only; the content is unknown before it arrives.
    return true;
}

void BootLoader::BootBytes(const std::uint8_t* data, std::size_t size, std::size_t& used)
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
            bool alone = used == size && line_.Pending() == 0;
            if (!linked_ || alone || !FirstBlockStartsWith(boot)) {
                {
                    std::lock_guard lock(mutex_);
                    ++counters_.bootStrings;
                }
                if (line_.Answer(BootAnswer()))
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

void BootLoader::BlockBytes(const std::uint8_t* data, std::size_t size, std::size_t& used)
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

void BootLoader::EndBlock()
{
    const std::size_t index = accepted_;
    Bytes payload;
    payload.swap(block_);
    {
        std::lock_guard lock(mutex_);
        ++counters_.blocksReceived;
    }
    const bool unanswered = opt_.plan && index < opt_.plan->unansweredBlocks;
    const Verdict verdict = line_.Judge(index, !unanswered);
    if (verdict == Verdict::Stop)
        return;
    if (verdict == Verdict::Refuse) {
        {
            std::lock_guard lock(mutex_);
            ++counters_.nacksSent;
        }
        // Boot types 17, 18 and 20 resend on a bare negative byte; the others read the module's code after
        // it.
        if (opt_.bootType == 20)
            line_.Answer({0xB6});
        else if (opt_.bootType == 17 || opt_.bootType == 18)
            line_.Answer({0xB5});
        else
            line_.Answer({0xB5, opt_.nackCode});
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
            if (line_.Answer({0xAA}))
                SendDump();
        } else if (opt_.restartAfterBlock == index) {
            {
                std::lock_guard lock(mutex_);
                ++counters_.restarts;
            }
            line_.Answer({0xA1});
            mode_ = Mode::Boot;
            linked_ = false;
            bootMatch_ = 0;
            // The restarted module is back at the boot rate; the flasher sets its own speed again.
            SetRate(opt_.baud);
            speedChanged_ = false;
            resumed_ = true;
        } else if (auto custom = opt_.customAnswers.find(index); custom != opt_.customAnswers.end()) {
            line_.Answer(custom->second);
        } else {
            if (!opt_.moduleLog.empty() && line_.Answer(Bytes(opt_.moduleLog.begin(), opt_.moduleLog.end())))
                line_.Pause(20); // lets the flasher take the log in a read of its own
            line_.Answer({opt_.ackByte});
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

void BootLoader::ChangeSpeedAfter(const Bytes& payload, std::size_t index)
{
    if (speedChanged_ || line_.Silent())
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

void BootLoader::SendDump()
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
    if (!line_.Answer(header, Delay::Skip) || perBlock == 0)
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
            if (!line_.Answer(out, Delay::Skip))
                return;
            int answer = line_.ReadByteWithin(opt_.dumpAnswerTimeoutMs);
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
    line_.Answer({0xA5}, Delay::Skip);
}

} // namespace modemsim
