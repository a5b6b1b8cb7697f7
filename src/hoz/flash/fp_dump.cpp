// Receiving a memory dump that the module sends instead of a block acknowledgement, and saving it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "hoz/flash/fplib.h"
#include "hoz/flash/rxwait.h"
#include "log/log.h"

namespace {

// Limits the wait for the header and for the first data block; later blocks get a limit worked out
// from their size and the speed.
constexpr std::uint32_t kHeaderTimeoutMs = 120000;
// Shared by timeouts and bad checks, and filled up again by a good block.
constexpr int kRetries = 20;
constexpr std::uint32_t kPollMs = 5;
// The whole dump is held in memory; a word count beyond any module's memory is a broken header.
constexpr std::uint64_t kMaxDumpBytes = 512ull * 1024 * 1024;

void Warn(FlashProgrammerStruct* job, const std::string& report, const std::string& log, int severity)
{
    if (job->Channel)
        job->Channel->ReportWarning(0, "", report);
    if (severity >= 4)
        LOG_ERR("ReceiveData", log);
    else
        LOG_DBG("ReceiveData", log);
}

// Reads exactly count bytes of the dump's header; every byte that comes re-arms the wait.
bool ReadHeader(FlashProgrammerStruct* job, CRxWait& rx, std::uint8_t* out, int count)
{
    int got = 0;
    while (got < count) {
        if (CheckTimeout(job)) {
            Warn(job, "Timeout1", " Timeout1 ", 4);
            return false;
        }
        if (job->Channel->RxAvailable() > 0) {
            SetTimeout(kHeaderTimeoutMs, job);
            // Asks for no more than the header still lacks, so that bytes of the first block stay
            // in the channel.
            const int n = job->Channel->Rx(out + got, count - got, false);
            if (n > 0)
                got += n;
        } else {
            rx.Sleep();
        }
    }
    return true;
}

// Waits for room for one byte, then queues it. False covers a Break, a transmit side that stays
// full beyond limitMs and a refused byte alike; the callers end the dump in each case.
bool SendAnswer(FlashProgrammerStruct* job, std::uint8_t answer, std::uint32_t limitMs)
{
    const std::uint32_t start = job->Now();
    while (job->Channel->TxAvailable() < 1) {
        if (job->Break || job->Now() - start > limitMs)
            return false;
        job->SleepMs(kPollMs);
    }
    return job->Channel->Tx(&answer, 1, false) == 1;
}

// Low byte first: 0x34, 0x12 gives 0x1234.
std::uint16_t Word(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

bool WriteDump(const std::uint8_t* buffer, std::size_t count, const std::string& fileName,
               FlashProgrammerStruct* job)
{
    auto warn = [&](const char* text) {
        if (job && job->Channel)
            job->Channel->ReportWarning(0, "", text, fileName);
        LOG_ERR("BufferToFile", " ", text, fileName);
    };
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (!file) {
        warn("Can not open ");
        return false;
    }
    // An empty buffer skips fwrite and gives an empty file. Below, the close comes before the old
    // value of ok is tested, so the file is closed after a short write as well.
    bool ok = count == 0 || std::fwrite(buffer, 1, count, file) == count;
    // A close that fails may have lost buffered bytes: that is a short write too.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        warn("Error in writing on ");
    return ok;
}

} // namespace

// An explicit name wins. Otherwise /dev/ttyUSB0 becomes ttyUSB0_Read.bin, and a port name without
// a last part becomes COM_Read.bin.
std::string ChooseDumpFileName(const FlashProgrammerStruct* job)
{
    if (!job->DumpFileName.empty())
        return job->DumpFileName;
    // The port may be a device path: only its last part names the file, which lands in the working folder.
    std::string port = std::filesystem::path(job->PortName).filename().string();
    if (port.empty())
        port = "COM";
    return port + "_Read.bin";
}

std::size_t BufferToFile(const std::uint8_t* buffer, std::size_t count, const std::string& fileName,
                         FlashProgrammerStruct* job)
{
    return WriteDump(buffer, count, fileName, job) ? count : 0;
}

// Returns true on failure, false once the dump is saved. After a six-byte header, blocks of data
// words, each followed by an XOR check word, are gathered in one buffer and accepted or asked for
// again one by one; the file is written after the module's final acknowledgement.
bool ReceiveData(const std::string& fileName, FlashProgrammerStruct* job)
{
    CChannel* ch = job->Channel;
    if (!ch)
        return true;
    job->Status = PS_READING;
    job->Percentage = 0;
    SetTimeout(kHeaderTimeoutMs, job);

    // Until the final acknowledgement, whose wait takes the channel's listener itself.
    std::optional<CRxWait> rx;
    rx.emplace(job);
    std::uint8_t header[6] = {};
    if (!ReadHeader(job, *rx, header, 4) || !ReadHeader(job, *rx, header + 4, 2))
        return true;
    // Word count, low byte first. Bytes 00 10 00 00 then 00 02 mean 4096 words in blocks of 512,
    // so 8192 data bytes in blocks of 1024. The top byte is made unsigned before its shift, which
    // could otherwise reach the sign bit.
    const std::uint32_t words = static_cast<std::uint32_t>(header[0]) | (header[1] << 8) | (header[2] << 16) |
                                (static_cast<std::uint32_t>(header[3]) << 24);
    const std::uint32_t blockWords = Word(header + 4);
    // Data plus one check word: those of earlier blocks are overwritten, so room for the last is
    // enough. In 64 bits the largest word count cannot wrap.
    const std::uint64_t total = 2ull * words + 2;
    const std::uint64_t dataBytes = total - 2;
    const std::uint64_t blockBytes = 2ull * blockWords;
    // With a zero block size the loop below would take in check words for ever without any data.
    if (blockWords == 0) {
        Warn(job, "Dump block size 0", " Dump block size 0", 4);
        return true;
    }
    if (total > kMaxDumpBytes) {
        Warn(job, "Dump too large: " + std::to_string(words) + " words",
             " Dump too large: " + std::to_string(words) + " words", 4);
        return true;
    }

    if (job->ProgramSpeed.empty()) {
        const std::string was = "FlashProgrammerStruct->ProgramSpeed was empty[" + job->ProgramSpeed + "]\n";
        Warn(job, was, was, 2);
        job->ProgramSpeed = "115200";
        const std::string now =
            "FlashProgrammerStruct->ProgramSpeed resized to [" + job->ProgramSpeed + "]\n";
        Warn(job, now, now, 2);
    }
    const unsigned long long speed = std::strtoull(job->ProgramSpeed.c_str(), nullptr, 10);
    // strtoull gives 0 for text that is no number, and speed is a divisor below.
    if (speed == 0) {
        Warn(job, "Bad ProgramSpeed [" + job->ProgramSpeed + "]",
             " Bad ProgramSpeed [" + job->ProgramSpeed + "]", 4);
        return true;
    }
    // Twenty bits a byte, twice what N81 needs, turned into ms, at least 75, plus 2000. For 1024
    // bytes at 115200: 1024 * 20000 / 115200 = 177, so 2177 ms.
    const std::uint64_t blockTimeout = std::min<std::uint64_t>(
        std::max<std::uint64_t>(blockBytes * 20 * 1000 / speed, 75) + 2000, 0xFFFFFFFFu);

    ch->ReportInfo(4, "", "Dump start");
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
        Warn(job, "HeapAlloc Error", " HeapAlloc Error", 4);
        return true;
    }
    SetTimeout(kHeaderTimeoutMs, job);
    int retries = kRetries;
    // Counts the accepted data plus the current block so far, so subtracting blockCount goes back
    // to where the block began.
    std::uint64_t received = 0;
    std::uint64_t blockCount = 0;

    while (received < total) {
        // Data bytes before the current block; the last block may be shorter than the others.
        const std::uint64_t blockData = received - blockCount;
        // The check word adds two. With 8200 data bytes in blocks of 1024, eight blocks expect
        // 1026 bytes and the ninth min(1024, 8) + 2 = 10.
        const std::uint64_t expected = std::min(blockBytes, dataBytes - blockData) + 2;
        // Arriving bytes do not re-arm this limit, so it covers the block as a whole.
        if (CheckTimeout(job)) {
            if (retries == 0) {
                Warn(job, "Too many retries 1", " Too many retries 1", 4);
                return true;
            }
            --retries;
            Warn(job, "Timeout 2", " Timeout 2", 2);
            // Asks for a repeat if part of a block came; if nothing came there is nothing to
            // refuse, and the wait simply starts again.
            if (blockCount > 0 && !SendAnswer(job, NACK_TIMEOUT, static_cast<std::uint32_t>(blockTimeout))) {
                Warn(job, "Timeout 2", " Timeout 2", 2);
                return true;
            }
            received -= blockCount;
            blockCount = 0;
            SetTimeout(static_cast<std::uint32_t>(blockTimeout), job);
            continue;
        }
        if (ch->RxAvailable() > 0) {
            // Never more than the current block: a byte of the next one must not be judged with it.
            const int n = ch->Rx(buffer.data() + received, static_cast<int>(expected - blockCount), false);
            if (n > 0) {
                received += static_cast<std::uint64_t>(n);
                blockCount += static_cast<std::uint64_t>(n);
                job->Status = PS_READING;
                job->Percentage = static_cast<int>(received * 100 / total);
                if (job->ProgressCallback)
                    job->ProgressCallback(0, job->Percentage, 0);
            }
        } else {
            rx->Sleep(kPollMs);
        }
        if (blockCount != expected)
            continue;

        const std::uint64_t dataWords = blockCount / 2 - 1;
        const std::uint8_t* first = buffer.data() + (received - blockCount);
        // XOR over the data words: 0x1234 and 0x00FF give 0x12CB, which must equal the word after
        // them.
        std::uint16_t check = 0;
        for (std::uint64_t i = 0; i < dataWords; ++i)
            check ^= Word(first + 2 * i);
        if (check == Word(first + 2 * dataWords)) {
            if (!SendAnswer(job, ACK_FINAL, static_cast<std::uint32_t>(blockTimeout))) {
                Warn(job, "Timeout 2", " Timeout 2", 4);
                return true;
            }
            // Below, a block that is not the last steps back over its check word, so the next one
            // lands right behind the data: 1026 becomes 1024. The last block leaves received equal
            // to total, which ends the loop.
            retries = kRetries;
            // The last block's check word stays at the end of the buffer, past the data.
            if (received < total)
                received -= 2;
        } else {
            if (retries == 0) {
                Warn(job, "Too many retries 2", " Too many retries 2", 4);
                return true;
            }
            --retries;
            Warn(job, "Bad CRC", " Bad CRC", 2);
            if (!SendAnswer(job, NACK_TIMEOUT, static_cast<std::uint32_t>(blockTimeout))) {
                Warn(job, "Timeout 2", " Timeout 2", 4);
                return true;
            }
            received -= blockCount;
        }
        blockCount = 0;
        SetTimeout(static_cast<std::uint32_t>(blockTimeout), job);
    }

    rx.reset();
    std::uint8_t answer[2] = {};
    if (WaitForACK(Ack_Timeout_fp, answer, 2, job)) {
        // Shown as a signed byte, so 0xFE reads as -2.
        const std::string code = std::to_string(static_cast<int>(static_cast<std::int8_t>(answer[1])));
        Warn(job, "No ACK (" + code + ")", " No ACK(" + code + ")", 4);
        return true;
    }
    if (!WriteDump(buffer.data(), static_cast<std::size_t>(dataBytes), fileName, job)) {
        Warn(job, "Can not save read buffer", " Can not save read buffer", 4);
        return true;
    }
    return false;
}
