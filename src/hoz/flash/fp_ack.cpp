// The waits for the module's answers after a boot string or a block.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "hoz/flash/fplib.h"
#include "hoz/flash/rxwait.h"
#include "log/log.h"

namespace {

// Second byte of an XG boot ROM's first answer, by boot type; 0 for the types without one.
constexpr std::array<std::uint8_t, 26> kFirstAnswerLength = {0, 0, 0, 0, 0, 10, 22, 22, 0, 0, 28, 0, 26,
                                                             0, 0, 0, 0, 0, 0,  0,  0,  0, 0, 0,  0, 0};

// Text of the module's log, collected across calls until a line feed or 255 characters.
std::array<char, 256> gModemLog{};
// Stays below 255 between calls because WaitForACK_andLOG flushes at 255, so the next write always
// lands inside the 256-byte array.
int gModemLogCount = 0;

// The range check comes before the table is indexed, so a negative or too large boot type gives 0.
// Type 5 gives 10, type 10 gives 28.
std::uint8_t ExpectedLength(int bootType)
{
    return bootType >= 0 && bootType < static_cast<int>(kFirstAnswerLength.size())
               ? kFirstAnswerLength[bootType]
               : 0;
}

// The format must hold exactly one conversion that takes an unsigned; a result longer than 63
// characters is cut.
std::string Hex2(const char* format, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The waits report to the channel and log the same text.
void Tell(FlashProgrammerStruct* job, const char* tag, const std::string& text)
{
    if (job->Channel)
        job->Channel->ReportDebug(4, "", text);
    LOG_DBG(tag, text);
}

bool ReadByte(FlashProgrammerStruct* job, std::uint8_t& byte)
{
    return job->Channel->RxAvailable() > 0 && job->Channel->Rx(&byte, 1, false) == 1;
}

// Keeps what fits into the caller's buffer; a module that sends more cannot write past it.
struct Answer {
    // Points into the caller's buffer, which must outlive this struct.
    std::uint8_t* bytes;
    int size;
    // Bytes stored, not bytes received: it stops at size once the buffer is full.
    int count = 0;

    void Add(std::uint8_t b)
    {
        if (count < size)
            bytes[count++] = b;
    }
    std::string List() const
    {
        std::string text = "DbgAnsw:";
        for (int i = 0; i < count; ++i)
            text += Hex2(" 0x%02X", bytes[i]);
        return text;
    }
};

// Waits for the byte that follows ACK_PROG or ACK_ERASE, bounded by the wait's own length and by Break,
// without moving the start that the wait reports its milliseconds from.
bool WaitForNextByte(std::uint32_t timeoutMs, FlashProgrammerStruct* job, CRxWait& rx)
{
    const std::uint32_t armed = job->TimeoutStart;
    SetTimeout(timeoutMs, job);
    bool there;
    // The queue is looked at before the clock, so a byte that is already there counts even when
    // the time is up.
    while (!(there = job->Channel->RxAvailable() > 0)) {
        if (CheckTimeout(job))
            break;
        rx.Sleep();
    }
    // With an original start of 1000 and a LastTick of 1500 the caller logs 500 ms, however late
    // this second wait was armed.
    job->TimeoutStart = armed;
    return there;
}

// The shared ending for silence. NACK_TIMEOUT replaces whatever answer[0] held, including an
// ACK_PROG whose second byte never came. True means failure.
bool TimedOut(std::uint8_t* answer, int size, FlashProgrammerStruct* job)
{
    if (size > 0)
        answer[0] = NACK_TIMEOUT;
    if (job->Channel)
        job->Channel->ReportDebug(4, "", "Timeout");
    LOG_DBG("WaitForACK", " Timeout");
    job->Progress(job->Percentage);
    return true;
}

bool JudgeFirstAnswer(Answer& answer, std::uint8_t expected, FlashProgrammerStruct* job)
{
    // For boot type 5 the bytes F0 0A pass, since 0x0A is the expected 10. A lone first byte or a
    // buffer of one byte can never pass.
    const bool accepted = answer.count >= 2 && answer.bytes[1] == expected;
    Tell(job, "WaitForACK", Hex2(accepted ? " OK (0x%02X)" : "NACK (0x%02X)", answer.bytes[0]));
    Tell(job, "WaitForACK", answer.List());
    job->Progress(job->Percentage);
    if (!accepted)
        return true;
    // From here on WaitForACK skips both first-answer branches and judges each first byte as an
    // ordinary acknowledgement.
    gbLinked = true;
    return false;
}

} // namespace

// Returns false for an acknowledgement and true for a refusal or a time-out. The first byte is
// stored in the answer, then boot type and gbLinked choose how it is read, so the order of the
// branches matters.
bool WaitForACK(std::uint32_t timeoutMs, std::uint8_t* answer, int size, FlashProgrammerStruct* job)
{
    CRxWait rx(job);
    std::uint8_t first = 0;
    SetTimeout(timeoutMs, job);
    for (;;) {
        if (CheckTimeout(job))
            return TimedOut(answer, size, job);
        if (ReadByte(job, first))
            break;
        rx.Sleep();
    }
    Answer got{answer, size};
    got.Add(first);
    const int bootType = job->BootType;

    if ((bootType == 5 || bootType == 6 || bootType == 7) && !gbLinked) {
        if (first != 0xF0)
            return true;
        job->SleepMs(1);
        std::uint8_t b;
        // The answer ends at the first poll that finds nothing, so each further byte has about 1
        // ms to follow the one before.
        while (ReadByte(job, b)) {
            got.Add(b);
            job->SleepMs(1);
        }
        return JudgeFirstAnswer(got, ExpectedLength(bootType), job);
    }

    if ((bootType == 10 || bootType == 12) && !gbLinked) {
        if (first != 0xF1)
            return true;
        job->SleepMs(1);
        // Gives answer[1] a defined value if nothing follows. The count is not raised, so the next
        // byte received overwrites it.
        if (got.count < size)
            answer[got.count] = 0xFF;
        std::uint8_t b;
        SetTimeout(100, job);
        // Collects for the whole 100 ms and does not stop early when the answer looks complete.
        while (!CheckTimeout(job)) {
            if (ReadByte(job, b))
                got.Add(b);
            else
                rx.Sleep();
        }
        const std::uint8_t expected = ExpectedLength(bootType);
        if (got.count >= 2 && answer[0] == 0xF1 && answer[1] == expected) {
            // The rest of the announced answer; bytes beyond the buffer are read and dropped.
            int received = got.count;
            SetTimeout(100, job);
            // The announced length leaves out one byte, so the loop runs to length + 1 in total:
            // for 28 it stops at 29, and with 20 already counted it reads 9 more. It counts in
            // received because got.count stops at the buffer's size.
            while (received <= answer[1] && !CheckTimeout(job)) {
                if (ReadByte(job, b)) {
                    got.Add(b);
                    ++received;
                } else {
                    rx.Sleep();
                }
            }
        }
        return JudgeFirstAnswer(got, expected, job);
    }

    if (bootType == 15 || bootType == 16 || bootType == 17 || (bootType == 11 && job->LegacyMode)) {
        // Must come before the general range below, which would otherwise accept other bytes from
        // 0x80 up to ACK_ERASE for these boot types.
        if (first != ACK_MDM && first != ACK_RESTART) {
            Tell(job, "WaitForACK", Hex2(" MDM920X reboot: ignore byte (0x%02X)", first));
            job->Progress(job->Percentage);
            return true;
        }
    }

    if ((first >= 0x80 && first <= ACK_ERASE) || first == ACK_STATUS) {
        std::uint8_t last = first;
        if (first == ACK_STATUS) {
            // Polls at most five times, 1 ms apart. A missing status byte is no failure: last then
            // still holds ACK_STATUS and the wait succeeds.
            for (int i = 0; i < 5; ++i) {
                std::uint8_t b;
                if (ReadByte(job, b)) {
                    last = b;
                    if ((bootType == 6 || bootType == 7 || bootType == 10) && size > 1)
                        answer[1] = b;
                    break;
                }
                job->SleepMs(1);
            }
        } else if (first == ACK_PROG || first == ACK_ERASE) {
            std::uint8_t b;
            // Unlike the status byte, this one is required. It gets the full timeoutMs again, so
            // the call can last up to about twice that long.
            if (!WaitForNextByte(timeoutMs, job, rx) || !ReadByte(job, b))
                return TimedOut(answer, size, job);
            got.Add(b);
            last = b;
            if (first == ACK_PROG) {
                // The second byte is the progress in percent: 0x32 shows 50, and 0xFF is capped at
                // 100.
                job->Percentage = std::min<int>(b, 100);
                LOG_DBG("WaitForACK", " pAnswer[0] == ACK_PROG");
            } else {
                job->Percentage = 0;
                LOG_DBG("WaitForACK", " pAnswer[0] == ACK_ERASE");
            }
        }
        char text[64];
        std::snprintf(text, sizeof text, " OK (0x%02X) ms: %u", last,
                      static_cast<unsigned>(job->LastTick - job->TimeoutStart));
        Tell(job, "WaitForACK", text);
        job->Progress(job->Percentage);
        return false;
    }

    Tell(job, "WaitForACK", Hex2("NACK (0x%02X)", first));
    std::uint8_t b;
    // Takes only what is already queued. With a buffer of more than one byte it stops when that is
    // full and leaves the rest queued; with a smaller one it logs until the queue is empty.
    while (ReadByte(job, b)) {
        Tell(job, "WaitForACK", Hex2("DbgAnsw: 0x%02X", b));
        if (size > 1) {
            got.Add(b);
            if (got.count >= size)
                break;
        }
    }
    job->Progress(job->Percentage);
    return true;
}

// Any byte at all ends the wait with false, so the caller must judge answer[0] itself. True means
// time-out, and the answer is then left untouched. The block size is only logged.
bool WaitForACK_NACK(std::uint32_t timeoutMs, std::uint32_t blockSize, std::uint8_t* answer, int size,
                     FlashProgrammerStruct* job)
{
    LOG_DBG("WaitForACK_NACK", "  Timeout:", timeoutMs);
    CRxWait rx(job);
    SetTimeout(timeoutMs, job);
    while (!CheckTimeout(job)) {
        std::uint8_t b;
        if (ReadByte(job, b)) {
            if (size > 0)
                answer[0] = b;
            char text[96];
            std::snprintf(text, sizeof text, " Chnl->Rx: 0x%02X blocksize: %u in ms: %u", b, blockSize,
                          static_cast<unsigned>(job->LastTick - job->TimeoutStart));
            Tell(job, "WaitForACK_NACK", text);
            job->Progress(job->Percentage);
            return false;
        }
        rx.Sleep();
    }
    if (job->Channel)
        job->Channel->ReportDebug(4, "", "Timeout");
    LOG_DBG("WaitForACK_NACK", " Nothing in RxQue actualtime: ", job->LastTick,
            " oldtime: ", job->TimeoutStart);
    job->Progress(job->Percentage);
    return true;
}

// Handles one batch of received bytes per call. True covers a time-out, a refusal and a batch of
// plain log text alike; answer[0] holds the last byte read, so text leaves a value below 0x80
// there.
bool WaitForACK_andLOG(std::uint32_t timeoutMs, std::uint8_t* answer, int size, FlashProgrammerStruct* job)
{
    // Remains 0xFF when nothing was read before the time-out.
    std::uint8_t last = 0xFF;
    auto finish = [&](bool result) {
        job->Progress(job->Percentage);
        if (size > 0)
            answer[0] = last;
        return result;
    };
    CRxWait rx(job);
    SetTimeout(timeoutMs, job);
    while (!CheckTimeout(job)) {
        const int n = job->Channel->RxAvailable();
        if (n <= 0) {
            rx.Sleep();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            std::uint8_t b;
            if (job->Channel->Rx(&b, 1, false) != 1)
                break;
            last = b;
            // Tested before the 0x80 range so that this byte can't be taken for a refusal. Bytes
            // behind it in the batch stay queued.
            if (b == ACK_MDM) {
                LOG_WRN("WaitForACK_andLOG", " @", __LINE__, " ACK RECEIVED!!");
                return finish(false);
            }
            if (b >= 0x80) {
                LOG_WRN("WaitForACK_andLOG", " @", __LINE__, " NACK RECEIVED!!");
                return finish(true);
            }
            gModemLog[gModemLogCount++] = static_cast<char>(b);
            // A line of 300 characters is logged as 255 and then 45. A line without its line feed
            // yet waits in the buffer for the next call.
            if (gModemLogCount >= 255 || b == '\n') {
                LOG_WRN("WaitForACK_andLOG", "______MODEM LOG: >> ",
                        std::string(gModemLog.data(), gModemLogCount));
                gModemLog.fill(0);
                gModemLogCount = 0;
            }
        }
        break;
    }
    return finish(true);
}
