// Sending the stream's blocks to a module in boot mode and judging its answer to each.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "hoz/flash/fplib.h"
#include "hoz/channel/serial.h"
#include "hoz/flash/stream.h"
#include "log/log.h"

namespace {

// A block refused this many times in a row is given up: a module that refuses everything must not keep
// the job busy for ever.
constexpr int kMaxResends = 20;
constexpr std::uint32_t kSyncAckWaitMs = 60000;
constexpr std::uint32_t kDiscardWaitMs = 200;
// Pauses before a refused block goes out again: four seconds for type 20, 25 ms for type 18. Type
// 17 resends without a pause.
constexpr std::uint32_t kNackResendTrox452JxMs = 4000;
constexpr std::uint32_t kNackResendOwzMs = 25;
// Semaphore waits are cut into slices so that a Break is seen within one.
constexpr std::uint32_t kSemaphoreSliceMs = 50;

// Names the public send function that is running. Plain and Usb1 use the device worker in hand-off
// and Plain also in sync mode; Synchronized uses it throughout, releasing ghSem_write to give it a
// cycle and waiting on ghSem_read for the end of one.
enum class Sender { Plain, Usb1, Synchronized };

// Formats like printf into a fixed buffer, so longer text is cut at 1099 characters. The arguments
// must match the format exactly, which is why the helpers below cast theirs.
template <typename... Args> std::string Text(const char* format, Args... args)
{
    char text[1100];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string Range(const char* format, std::uint64_t first, std::uint64_t last)
{
    return Text(format, static_cast<unsigned>(first), static_cast<unsigned>(last));
}

// The code is printed as a signed byte: 0xFB appears as -5.
std::string RangeCode(const char* format, std::uint64_t first, std::uint64_t last, std::uint8_t code)
{
    return Text(format, static_cast<unsigned>(first), static_cast<unsigned>(last),
                static_cast<int>(static_cast<std::int8_t>(code)));
}

// For these types a queued piece is handed to the device worker, and the sender waits for the end
// of that cycle before it queues more.
bool IsHandOffBootType(int bootType)
{
    return bootType == 11 || bootType == 22 || bootType == 23;
}

// Stream-phase speed named by the speed byte of boot types 13, 18 and 20.
const char* SpeedOfByte(std::uint8_t index)
{
    // An index outside 1 to 6, including the 0 that PayloadByte gives beyond a short block, falls
    // back to 115200.
    switch (index) {
    case 1:
        return "230400";
    case 2:
        return "460800";
    case 3:
        return "921600";
    case 4:
        return "3000000";
    case 5:
        return "3200000";
    case 6:
        return "3750000";
    default:
        return "115200";
    }
}

// Two values mean that the stream has no speed word: zero and kNoSpeedWord. ChangeSpeed then
// counts from the end of the header alone.
bool HasSpeedWord(std::uint32_t speedOffset)
{
    return speedOffset != 0 && speedOffset != hoz::kNoSpeedWord;
}

// True when one more release of ghSem_write went through.
bool ReleaseSemWrite(int* error = nullptr)
{
    // A local copy of the shared pointer keeps the semaphore alive through the release, even if
    // the global is reset meanwhile.
    const std::shared_ptr<platform::Semaphore> sem = hoz::ghSem_write;
    const bool ok = sem && sem->Release();
    // ENOENT stands for no semaphore at all, EOVERFLOW for one that refused the release.
    if (error)
        *error = !sem ? ENOENT : ok ? 0 : EOVERFLOW;
    return ok;
}

// Missing means that ghSem_read holds no semaphore. It is kept apart from TimedOut because some
// callers report the two differently.
enum class SemWait { Signalled, TimedOut, Aborted, Missing };

// Waits for the device worker's end of cycle, at most ms, and gives up at once on a Break.
SemWait WaitSemRead(FlashProgrammerStruct* job, std::uint32_t ms)
{
    const std::shared_ptr<platform::Semaphore> sem = hoz::ghSem_read;
    if (!sem)
        return SemWait::Missing;
    const std::uint32_t start = job->Now();
    for (;;) {
        if (job->Break)
            return SemWait::Aborted;
        const std::uint32_t elapsed = job->Now() - start;
        // Tested before the acquire, so a wait of 0 ms reports TimedOut without trying the
        // semaphore.
        if (elapsed >= ms)
            return SemWait::TimedOut;
        // The last slice is cut to what remains: a wait of 120 ms is split into at most 50, 50 and
        // 20.
        const std::uint32_t slice = std::min(kSemaphoreSliceMs, ms - elapsed);
        if (sem->TryAcquireFor(std::chrono::milliseconds(slice), *job->Clock))
            return SemWait::Signalled;
    }
}

// A wait that returned because its time ran out (or Break) has left Status at PS_TIMEOUT; a wait that
// refused a byte it read has not.
bool WaitExpired(const FlashProgrammerStruct* job)
{
    return job->Status == PS_TIMEOUT;
}

// Channel type 16 restarts an empty transmit ring at chosen places so that no block straddles its end.
class RingPlacement {
public:
    // Walks the blocks as they would fill the ring and gathers them into runs that fit before its
    // end. With a ring of 1000 and payloads of 400, 300 and 500 from position 0, the third would
    // cross, so the first run starts at 300 and ends at 1000, and the third block opens a new run
    // at 0. A payload must not be longer than the ring, since the crossing branch retries the same
    // block at position 0.
    void Compute(CChannel* channel, const std::vector<hoz::StreamBlock>& blocks, const char* tag)
    {
        LOG_DBG(tag, " Checking Chunks start ");
        start_.assign(blocks.size(), 0);
        LOG_DBG(tag, " Checking Chunks end - nbr of chunks: ", blocks.size());
        const std::uint64_t ring = CChannel::kRingSize;
        const int index = channel->GetTxWriteIndex();
        // A negative index from the channel counts as position 0. The value is kept because Apply
        // restarts the ring at that index alone.
        remembered_ = index < 0 ? 0 : index;
        std::uint64_t position = static_cast<std::uint64_t>(remembered_);
        std::uint64_t runTotal = 0;
        std::size_t runFirst = 0;
        for (std::size_t i = 0; i < blocks.size();) {
            const std::uint64_t length = blocks[i].PayloadLength();
            position += length;
            if (position == ring) {
                // The run ends exactly at the ring's end with this block included, so its start is
                // worked out with length added; from an untouched position this gives the position
                // itself.
                start_[runFirst] = static_cast<std::uint32_t>(ring - (runTotal + length));
                position = 0;
                runTotal = 0;
                runFirst = ++i;
            } else if (position > ring) {
                // Block i would cross the end: the run so far is laid to end exactly there, and i opens
                // the next run at position 0.
                if (runTotal > 0)
                    start_[runFirst] = static_cast<std::uint32_t>(ring - runTotal);
                position = 0;
                runTotal = 0;
                runFirst = i;
            } else {
                runTotal += length;
                ++i;
            }
        }
    }

    // Acts when the write index still stands where the next run is due: first at the index Compute
    // saw, afterwards at 0, where a run that ended exactly at the ring's end leaves it. In mid-run
    // the index differs and nothing happens. block must count the same blocks, in the same order,
    // as Compute was given.
    void Apply(CChannel* channel, std::size_t block)
    {
        if (block >= start_.size() || channel->GetTxWriteIndex() != remembered_)
            return;
        channel->RestartTxRing(static_cast<int>(start_[block]));
        remembered_ = 0;
    }

private:
    // Start position for the first block of a run; blocks inside a run, and a last run that never
    // reaches the end, keep 0.
    std::vector<std::uint32_t> start_;
    int remembered_ = 0;
};

// Sends one stream for one call. Run prepares the header fields, then for each block queues the
// payload, waits for the answer, judges it and changes the speed when due, and Finish decides on
// success. The steps share block_, answer_ and speedFlag_, and a step that returns anything but 0
// ends the run with that code.
class BlockSender {
public:
    BlockSender(FlashProgrammerStruct* job, std::uint8_t* stream, Sender kind)
        : job_(job), ch_(job->Channel), kind_(kind),
          tag_(kind == Sender::Plain  ? "FlashSendStream"
               : kind == Sender::Usb1 ? "FlashSendStreamUSB1"
                                      : "FlashSendStream_Synchronized"),
          bootType_(job->BootType)
    {
        // A null stream or a length that is not positive leaves data_ empty, which Run reports as
        // not completed.
        if (stream && job->StreamLength > 0)
            data_ = std::span<std::uint8_t>(stream, static_cast<std::size_t>(job->StreamLength));
    }

    int Run();

private:
    // The callers pass the result on as their own and read 0 as success, so the ending of a run
    // depends on job->Fail returning something other than 0.
    int Fail(int code, const std::string& text)
    {
        LOG_ERR(tag_, text);
        return job_->Fail(code, text);
    }
    int Aborted()
    {
        LOG_ERR(tag_, kind_ == Sender::Usb1 ? " Aborted..." : "Aborted...");
        return job_->Fail(FPL_ERR_ABORTED, "Aborted...");
    }
    void Ok(const char* format)
    {
        // End is one past the block, hence the subtraction: a payload from 0x100 with End 0x200 is
        // reported as 0x00000100 - 0x000001FF.
        const std::string text = Range(format, block_.PayloadStart, block_.End - 1);
        LOG_DBG(tag_, text);
        ch_->ReportInfo(4, "", text);
    }
    // Reads as 0 beyond the payload, so a block too short for a speed byte can be tested without a
    // length check.
    std::uint8_t PayloadByte(std::size_t i) const
    {
        return i < block_.PayloadLength() ? data_[block_.PayloadStart + i] : 0;
    }

    int Prepare();
    int Queue();
    int AfterPiece();
    int AwaitAnswer(bool& resend);
    int AwaitSynchronized(bool& restart);
    int Discard();
    int JudgePlain(bool& resend);
    int ChangeSpeed();
    int Finish();

    FlashProgrammerStruct* job_;
    CChannel* ch_;
    Sender kind_;
    const char* tag_;
    int bootType_;
    // A view of the caller's buffer, which must outlive the run. It is writable because Prepare
    // may patch the speed word in place.
    std::span<std::uint8_t> data_;
    hoz::SenderFields fields_;
    hoz::StreamHeader header_;
    // The block in hand; the error texts of the other steps take their range from it, so it must
    // be read before they run.
    hoz::StreamBlock block_;
    std::size_t blockIndex_ = 0;
    // True while a speed change is still to come. Until it is cleared, Run also pauses before a
    // block and USB pieces are rounded to four bytes.
    bool speedFlag_ = false;
    bool handOff_ = false;
    // Refusals of the current block in a row; an accepted block sets it back to 0.
    int resends_ = 0;
    RingPlacement placement_;
    bool placed_ = false;
    std::uint8_t answer_[2] = {};
};

// Runs once before the first block, since it patches the speed word in the stream itself and
// settles StartOffset, from which Run begins. The fields differ by sender, boot type and channel
// type.
int BlockSender::Prepare()
{
    header_ = hoz::ParseStreamHeader(data_);
    handOff_ = IsHandOffBootType(bootType_);
    const int chnlType = ch_->ChnlType();
    if (kind_ == Sender::Synchronized) {
        LOG_DBG(tag_, " StreamVer ", header_.StreamVer);
        fields_ = hoz::ReadSenderFields(hoz::StreamSender::FlashSendStream_Synchronized, data_, bootType_,
                                        chnlType, static_cast<std::uint32_t>(gResumeOffset.load()));
        if (fields_.Code != 0)
            return Fail(fields_.Code, fields_.ErrorText);
        // Chooses among log lines and nothing else; the behaviour follows from fields_ and the
        // boot type.
        const bool pure = header_.StreamVer == 6 || header_.StreamVer == 8;
        if (pure && (bootType_ == 15 || bootType_ == 16))
            LOG_WRN(tag_, chnlType == hoz::kChnlTypeMdm9205Usb
                              ? " MDM9205 via USB use AckBootOffset and StreamOffset"
                              : " pure MDM920X mode");
        else if (fields_.LegacyMode)
            LOG_WRN(tag_, " MDM9206 legacy mode!");
        else if (pure && bootType_ == 19)
            LOG_WRN(tag_, " MT2625 module");
        else if (pure && bootType_ == 21)
            LOG_WRN(tag_, " ALT1255 module");
        else if (pure && bootType_ == 11)
            LOG_WRN(tag_, " ALT1160 module");
        else
            LOG_WRN(tag_, " BT_ASR1601/BT_ASR1603/BT_QCX216/BT_ALT1350 BootType");
        // A resume offset serves one run. Left in place, it would make a later stream start in the
        // middle too.
        if (fields_.ResumeUsed)
            gResumeOffset = 0;
        if (fields_.LegacyMode)
            job_->LegacyMode = true;
        // Must come after LegacyMode is taken over from the fields: type 11 changes speed in
        // legacy mode but not outside it.
        speedFlag_ = !(bootType_ == 11 && !job_->LegacyMode);
        hoz::PatchSpeedWord(data_, fields_.StartOffset, fields_.SpeedOffset, job_->ProgramSpeed);
        LOG_DBG(tag_, " Ack_Timeout_fp : ", Ack_Timeout_fp.load());
    } else if (kind_ == Sender::Usb1) {
        fields_ = hoz::ReadSenderFields(hoz::StreamSender::FlashSendStreamUSB1, data_, bootType_, chnlType);
        LOG_DBG(tag_, " StreamVer ", header_.StreamVer);
        LOG_DBG(tag_, " SpeedOffset ", fields_.SpeedOffset);
        LOG_DBG(tag_, " AckBootOffset ", fields_.AckBootOffset);
        LOG_DBG(tag_, " HeaderSize ", header_.HeaderLen);
        // For this sender the hand-off types 11, 22 and 23 make no speed change.
        speedFlag_ = !handOff_;
        hoz::PatchSpeedWord(data_, header_.HeaderLen, fields_.SpeedOffset, job_->ProgramSpeed);
    } else {
        fields_ = hoz::ReadSenderFields(hoz::StreamSender::FlashSendStream, data_, bootType_, chnlType);
        if (fields_.LegacyMode) {
            LOG_WRN(tag_, " MDM9206 legacy mode!");
            job_->LegacyMode = true;
        }
        // The places are worked out from the same StartOffset at which Run begins, so that
        // blockIndex_ points at the matching entry.
        if (chnlType == hoz::kChnlTypeTrox452j6OwzUart) {
            placement_.Compute(ch_, hoz::WalkStreamBlocks(data_, fields_.StartOffset).Blocks, tag_);
            placed_ = true;
        }
        speedFlag_ = !(bootType_ == 11 && !job_->LegacyMode);
        if (!job_->NoSpeedPatch)
            hoz::PatchSpeedWord(data_, header_.HeaderLen, fields_.SpeedOffset, job_->ProgramSpeed);
    }
    job_->Progress(-1);
    return 0;
}

// After each queued piece: the pause of the sender, or one hand-off cycle of the device worker.
int BlockSender::AfterPiece()
{
    ++job_->PollCounter;
    int error = 0;
    if (kind_ == Sender::Synchronized) {
        // Gives the worker a cycle but does not wait for its end; AwaitSynchronized or the discard
        // branch of Run does that after the whole block is queued.
        job_->SleepMs(2);
        if (!ReleaseSemWrite(&error))
            return Fail(FPL_ERR_RX, Text("Error releasing ghSem_write - Error 0x%08X @%d", error, __LINE__));
        return 0;
    }
    // gbSyncMode is raised by ChangeSpeed, so a plain run can move from fixed pauses to worker
    // cycles between two blocks.
    const bool sync = kind_ == Sender::Plain && hoz::gbSyncMode;
    if (handOff_ || sync) {
        if (kind_ == Sender::Plain)
            job_->SleepMs(2);
        if (!ReleaseSemWrite(&error))
            return Fail(FPL_ERR_RX, kind_ == Sender::Usb1
                                        ? std::string("Error releasing ghSem_write ")
                                        : Text("Error releasing ghSem_write - Error 0x%08X", error));
        // Hand-off waits here for the worker after a piece. In sync mode without hand-off the wait
        // is left to AwaitAnswer.
        if (handOff_) {
            const SemWait wait = WaitSemRead(job_, Ack_Timeout_fp);
            if (wait == SemWait::Aborted)
                return Aborted();
            if (wait != SemWait::Signalled)
                return Fail(FPL_ERR_RX, "Error waiting for ghSem_write ");
        }
        return 0;
    }
    if (kind_ == Sender::Usb1) {
        LOG_DBG(tag_, "sleep 50 ms");
        // Without a worker, fixed pauses pace the pieces: 50 ms here, 25 ms for the plain sender,
        // and none for types 13, 17, 18 and 20.
        job_->SleepMs(50);
    } else if (bootType_ != 13 && bootType_ != 17 && bootType_ != 18 && bootType_ != 20) {
        job_->SleepMs(25);
    }
    return 0;
}

// Returns 0 when the channel has taken the whole payload, which does not mean that it has left the
// ring. An empty payload succeeds at once without a piece.
int BlockSender::Queue()
{
    const std::uint64_t total = block_.PayloadLength();
    std::uint64_t queued = 0;
    // Restarted whenever bytes are taken, so Ack_Timeout_fp limits a standstill and not the time
    // of a long block.
    std::uint32_t stallStart = job_->Now();
    while (queued < total) {
        const int rest = static_cast<int>(total - queued);
        const std::uint8_t* from = data_.data() + block_.PayloadStart + queued;
        int n = 0;
        if (job_->UsbMode && kind_ != Sender::Synchronized) {
            // One piece per host transfer: only into an empty ring.
            const int room = ch_->TxAvailable();
            // This much room means that the ring is empty. Otherwise n stays 0 and the loop tries
            // again after the pause in AfterPiece.
            if (room == CChannel::kRingMask) {
                int piece = std::min(room, rest);
                // While a speed change is pending, pieces are cut to a multiple of four: 10 bytes
                // go as 8 and then 2. Rests of three bytes or fewer are left alone, as rounding
                // would make them 0 and the block would never end.
                if (speedFlag_ && piece > 3)
                    piece &= ~3;
                n = ch_->Tx(from, piece, false);
            }
        } else {
            if (placed_)
                placement_.Apply(ch_, blockIndex_);
            n = ch_->Tx(from, rest, false);
        }
        if (n < 0)
            return Fail(FPL_ERR_TX, Range("Error tx (0x%08X - 0x%08X)", block_.PayloadStart, block_.End - 1));
        if (job_->Break)
            return Aborted();
        if (n > 0) {
            queued += static_cast<std::uint64_t>(n);
            stallStart = job_->Now();
        } else if (job_->Now() - stallStart > Ack_Timeout_fp) {
            // The device has stopped taking bytes.
            return Fail(FPL_ERR_TX, Range("Error tx (0x%08X - 0x%08X)", block_.PayloadStart, block_.End - 1));
        }
        // Runs after an attempt that queued nothing as well, so the worker still gets cycles in
        // which to empty the ring.
        if (const int rc = AfterPiece())
            return rc;
        if (n == 0)
            job_->SleepMs(1);
    }
    return 0;
}

// Blocks before AckBootOffset get no answer; a serial channel lets the block leave before the next.
int BlockSender::Discard()
{
    // Stands in for the answer that will not come, so that JudgePlain can treat the block like an
    // acknowledged one.
    answer_[0] = ACK_FINAL;
    LOG_DBG(tag_, "  fake ACK ... Answer[0]:", static_cast<int>(answer_[0]));
    if (job_->UsbMode)
        return 0;
    const std::uint32_t start = job_->Now();
    for (;;) {
        const int pending = ch_->TxPending();
        // Zero or a negative count both end the wait, so a channel that cannot tell what is
        // pending does not hold the run.
        if (pending <= 0)
            return 0;
        if (job_->Break)
            return Aborted();
        // Measured from the start of the wait, not from the last progress: the whole remainder
        // must leave within Ack_Timeout_fp.
        if (job_->Now() - start > Ack_Timeout_fp)
            return Fail(FPL_ERR_TX, Range("Error tx (0x%08X - 0x%08X)", block_.PayloadStart, block_.End - 1));
        job_->SleepMs(100);
    }
}

// Waits for one answer by the route that fits the sender and mode, and leaves it in answer_ for
// JudgePlain. It ends the run on a wait that failed; a refusal that may be resent comes back as an
// ordinary answer.
int BlockSender::AwaitAnswer(bool& resend)
{
    resend = false;
    // Cleared so that an error text after a timeout shows code 0 and not the code of an earlier
    // block.
    answer_[0] = answer_[1] = 0;
    auto refused = [&](const char* format) {
        return Fail(FPL_ERR_RX, RangeCode(format, block_.PayloadStart, block_.End - 1, answer_[1]));
    };

    if (kind_ == Sender::Usb1) {
        // In hand-off the worker's cycle takes part of the time, so the limit is doubled.
        const std::uint32_t wait = handOff_ ? 2 * Ack_Timeout_fp : Ack_Timeout_fp.load();
        if (WaitForACK(wait, answer_, 2, job_))
            return refused("Error rx (0x%08X - 0x%08X), Code: %d");
        return 0;
    }
    if (handOff_) {
        for (;;) {
            if (!WaitForACK(Ack_Timeout_fp, answer_, 2, job_))
                return 0;
            // In legacy mode a byte that was read but refused leads to another worker cycle and
            // another wait. A wait that ran out or met a Break ends the block, or the loop would
            // go on against a silent module.
            if (!job_->LegacyMode || WaitExpired(job_))
                return refused(" Error rx (0x%08X - 0x%08X), Code: %d");
            LOG_WRN(tag_, " MDM9206 legacy mode: retry WaitForACK ...");
            ReleaseSemWrite();
        }
    }
    if (hoz::gbSyncMode) {
        const SemWait wait = WaitSemRead(job_, Ack_Timeout_fp);
        if (wait == SemWait::Aborted)
            return Aborted();
        if (wait == SemWait::Missing)
            return Fail(FPL_ERR_RX, "Error waiting for ghSem_write ");
        // The worker's cycle has to end first and the acknowledgement is read after it; if the
        // cycle times out, the read is skipped.
        if (wait == SemWait::TimedOut || WaitForACK(Ack_Timeout_fp, answer_, 2, job_))
            return refused("Error rx (0x%08X - 0x%08X), Code: %d");
        return 0;
    }
    const int chnlType = ch_->ChnlType();
    bool bad;
    // Three limits apply: 30 s for type 20 or the OWZ serial channel, 20 s for type 17 and 30 s
    // for the rest. The first two use the variant that is also given the payload length.
    if (bootType_ == 20 || chnlType == hoz::kChnlTypeTrox452j6OwzUart)
        bad = WaitForACK_NACK(30000, block_.PayloadLength(), answer_, 2, job_);
    else if (bootType_ == 17)
        bad = WaitForACK_NACK(20000, block_.PayloadLength(), answer_, 2, job_);
    else
        bad = WaitForACK(30000, answer_, 2, job_);
    if (bad) {
        LOG_DBG(tag_, Text(" NO OK ms: %u", static_cast<unsigned>(job_->LastTick - job_->TimeoutStart)));
        return refused("Error rx (0x%08X - 0x%08X), Code: %d");
    }
    return 0;
}

// Called after a block was accepted, never before: a port switched earlier would miss an
// acknowledgement still sent at the old speed. Once speedFlag_ is cleared, further calls do
// nothing.
int BlockSender::ChangeSpeed()
{
    if (!speedFlag_)
        return 0;
    // These two types drop the pending change without touching the port.
    if (kind_ == Sender::Usb1 && (bootType_ == 9 || bootType_ == 13)) {
        speedFlag_ = false;
        return 0;
    }
    if (kind_ == Sender::Plain && bootType_ == 13) {
        // A block that begins with 1 names the speed in its fourth byte: 3 there means 921600.
        // Other blocks leave the flag up, so a later one can still make the change.
        if (PayloadByte(0) == 1) {
            ch_->Configure(SpeedOfByte(PayloadByte(3)), "N81", "N");
            speedFlag_ = false;
        }
        return 0;
    }
    // The change is due once the module holds the speed word. With a header of 0x40 and an offset
    // of 0x100 that is position 0x140; a block with End 0x140 stops just short of it, and the next
    // one triggers the change.
    const std::uint64_t speedWordAt =
        header_.HeaderLen + (HasSpeedWord(fields_.SpeedOffset) ? fields_.SpeedOffset : 0);
    if (block_.End <= speedWordAt)
        return 0;
    speedFlag_ = false;
    bool failed;
    // Hardware flow control needs all of this: the synchronized sender, type 16, a speed other
    // than 115200 and a header text that does not rule it out.
    if (kind_ == Sender::Synchronized && bootType_ == 16 && job_->ProgramSpeed != "115200" &&
        header_.FlowControlText != "NO HW FLOW CONTROL") {
        failed = ch_->Configure(job_->ProgramSpeed, "N81", "H");
        LOG_WRN(tag_, "Speed changed with HW flow Ctrl!");
    } else {
        failed = ch_->Configure(job_->ProgramSpeed, "N81", "N");
    }
    // Configure returns true on failure, and the run cannot go on with both sides at different
    // speeds.
    if (failed)
        return Fail(FPL_ERR_SPEED,
                    Range("Can not change speed (0x%08X - 0x%08X)", block_.PayloadStart, block_.End - 1));
    // From the next piece on, AfterPiece releases the worker and AwaitAnswer waits for it. Finish
    // lowers the flag again.
    if (kind_ == Sender::Plain && (handOff_ || (bootType_ == 10 && job_->UsbMode)))
        hoz::gbSyncMode = true;
    return 0;
}

// Answers of the boot types without their own resend rules: dump and test requests, then the speed change.
int BlockSender::JudgePlain(bool& resend)
{
    resend = false;
    const int chnlType = ch_->ChnlType();
    // Counts a refusal and asks Run to send the same block again. Twenty in a row are resent; the
    // twenty-first ends the run. A return of 0 here means "resend", not "accepted".
    auto refusedOnce = [&](const char* log) {
        LOG_DBG(tag_, log);
        if (++resends_ > kMaxResends)
            return Fail(FPL_ERR_RX, Text(" NACK received: %u", static_cast<unsigned>(answer_[0])));
        resend = true;
        return 0;
    };
    if (kind_ == Sender::Plain && bootType_ == 20) {
        if (answer_[0] == NACK_TROX452JX) {
            if (const int rc = refusedOnce(" TROX452Jx got NACK ... resend "))
                return rc;
            job_->SleepMs(kNackResendTrox452JxMs);
            return 0;
        }
        if (answer_[0] == ACK_MDM && chnlType == hoz::kChnlTypeTrox452jxUart) {
            LOG_DBG(tag_, " TROX452Jx got ACK");
            // On this channel the change waits for the acknowledgement of a block starting with 1,
            // whose fourth byte names the speed.
            if (speedFlag_ && PayloadByte(0) == 1) {
                ch_->Configure(SpeedOfByte(PayloadByte(3)), "N81", "N");
                speedFlag_ = false;
            }
        }
        return 0;
    }
    if (kind_ == Sender::Plain && bootType_ == 18) {
        // Any answer from 0xB0 upwards counts as a refusal for types 18 and 17, whereas type 20
        // has one refusal byte.
        if (answer_[0] >= 0xB0) {
            if (const int rc = refusedOnce(" got NACK from TROX452J6_OWZ ... resend in 25ms "))
                return rc;
            job_->SleepMs(kNackResendOwzMs);
            return 0;
        }
        if (answer_[0] == ACK_MDM && chnlType == hoz::kChnlTypeTrox452j6OwzUart) {
            LOG_DBG(tag_, " got ACK from TROX452J6_OWZ");
            if (speedFlag_ && PayloadByte(0) == 1) {
                ch_->Configure(SpeedOfByte(PayloadByte(3)), "N81", "N");
                speedFlag_ = false;
            }
        }
        return 0;
    }
    if (kind_ == Sender::Plain && bootType_ == 17) {
        if (answer_[0] >= 0xB0)
            return refusedOnce(" VAAK432Y got NACK ... resend ");
        if (answer_[0] == ACK_MDM)
            LOG_DBG(tag_, " VAAK432Y got ACK");
        return 0;
    }

    if (answer_[0] == ACK_DUMP) {
        // ReceiveData returns true on failure. After a saved dump the block counts as accepted and
        // the run goes on.
        if (ReceiveData(ChooseDumpFileName(job_), job_))
            return Fail(FPL_ERR_DUMP, Text("Error (0x%08X - 0x%08X), ReceiveData to %s",
                                           static_cast<unsigned>(block_.PayloadStart),
                                           static_cast<unsigned>(block_.End - 1), "Read.bin"));
    } else if (answer_[0] == ACK_TEST || answer_[0] == ACK_ERASE ||
               (answer_[0] == ACK_STATUS && answer_[1] == ACK_STATUS)) {
        // A test ends with a second ACK_TEST, an erase or a status report with ACK_FINAL. The loop
        // reads before it compares, so the ACK_TEST that opened the test does not end it.
        const std::uint8_t until = answer_[0] == ACK_TEST ? ACK_TEST : ACK_FINAL;
        do {
            if (WaitForACK(Ack_Timeout_fp, answer_, 2, job_))
                return Fail(FPL_ERR_RX, Text("Test, Code: %d", static_cast<int>(answer_[1])));
        } while (answer_[0] != until);
    }
    if (const int rc = ChangeSpeed())
        return rc;
    Ok(" OK (0x%08X - 0x%08X)");
    return 0;
}

// Returns 0 with an accepted answer in answer_. A cycle that brought log text or a reboot byte is
// followed by a new release and another wait, because the worker does nothing without one.
int BlockSender::AwaitSynchronized(bool& restart)
{
    restart = false;
    for (;;) {
        answer_[0] = answer_[1] = 0;
        const SemWait wait = WaitSemRead(job_, kSyncAckWaitMs);
        if (wait == SemWait::Aborted)
            return Aborted();
        if (wait != SemWait::Signalled)
            return Fail(FPL_ERR_NOT_RESPONDING, " MODULE NOT RESPONDING! ");
        if (bootType_ == 21 || bootType_ == 24) {
            if (!WaitForACK_andLOG(Ack_Timeout_fp, answer_, 2, job_))
                break;
            // Types 21 and 24 mix log text with answers: what was not accepted is a refusal above
            // 0x80, and otherwise text to be passed over.
            if (answer_[0] > 0x80) {
                const std::string text = Text(" NACK received: %u", static_cast<unsigned>(answer_[0]));
                LOG_WRN(tag_, text);
                ReleaseSemWrite();
                return Fail(FPL_ERR_RX, text);
            }
            LOG_WRN(tag_, " LOG from module received");
            ReleaseSemWrite();
            continue;
        }
        if (!WaitForACK(Ack_Timeout_fp, answer_, 2, job_))
            break;
        // Only a byte the module did send is a reboot byte; an expired wait ends the block.
        if ((job_->LegacyMode || bootType_ == 15 || bootType_ == 16) && !WaitExpired(job_)) {
            LOG_WRN(tag_, " MDM920X reboot: retry WaitForACK ...");
            ReleaseSemWrite();
            // The refused byte may have changed Status, so sending is put back before the next
            // wait.
            job_->Status = PS_PROGRAMMING;
            continue;
        }
        return Fail(FPL_ERR_RX, RangeCode(" Error rx (0x%08X - 0x%08X), Code: %d", block_.PayloadStart,
                                          block_.End - 1, answer_[1]));
    }
    // The module restarts after taking part of the stream. The end of this block is stored so that
    // the next synchronized call resumes there, and Run returns 0 at once without Finish.
    if (answer_[0] == ACK_RESTART && (job_->LegacyMode || bootType_ == 15)) {
        gResumeOffset = static_cast<std::int32_t>(block_.End);
        LOG_WRN(tag_, " fw update completed! ");
        restart = true;
    }
    return 0;
}

int BlockSender::Finish()
{
    // The flag is global, so it is lowered before the next run can see it.
    hoz::gbSyncMode = false;
    job_->SleepMs(10);
    // One more worker cycle for what is still in its hands; the USB1 sender outside hand-off does
    // not use the worker.
    if (kind_ != Sender::Usb1 || handOff_)
        ReleaseSemWrite();
    // Success needs the last block to end exactly at the end of the stream. An End of 0 is no
    // success.
    if (block_.End != 0 && block_.End == data_.size()) {
        job_->Percentage = 100;
        LOG_DBG(tag_, "  FINAL ->Percentage:", 100);
        job_->Progress(100);
        ch_->ReportDebug(4, "", kind_ == Sender::Usb1 ? "OK" : " OK");
        return 0;
    }
    return Fail(FPL_ERR_NOT_COMPLETED, hoz::NotCompletedText(fields_.StartOffset, data_.size()));
}

int BlockSender::Run()
{
    // Comes before Prepare, which uses the channel and the stream without checking them.
    if (!ch_ || data_.empty())
        return Fail(FPL_ERR_NOT_COMPLETED, hoz::NotCompletedText(0, data_.size()));
    if (const int rc = Prepare())
        return rc;

    const std::uint64_t length = data_.size();
    std::uint64_t offset = fields_.StartOffset;
    while (offset < length) {
        // The result is judged further down, after Status and the block range are stored, so that
        // a block running past the stream still shows its place in the job and in the log.
        const bool fits = hoz::ReadStreamBlock(data_, offset, block_);
        // Throws away leftovers, above all a late answer to the previous block, which would
        // otherwise be taken for the answer to this one.
        ch_->RxClear();
        ch_->TxClear();
        job_->Status = PS_PROGRAMMING;
        job_->Percentage = static_cast<int>(block_.PayloadStart * 100 / length);
        job_->BlockStart = static_cast<std::int32_t>(block_.PayloadStart);
        job_->BlockEnd = static_cast<std::int32_t>(block_.End);
        if (kind_ == Sender::Synchronized) {
            LOG_DBG(tag_, " PS_PROGRAMMING2 >> Index: ", block_.PayloadStart);
            LOG_DBG(tag_, " PS_PROGRAMMING2 >> SendFrom: ", block_.Offset);
        } else if (kind_ == Sender::Usb1) {
            LOG_DBG(tag_, " Ack_Timeout_fp ", Ack_Timeout_fp.load());
            LOG_DBG(tag_, " SendFrom ", block_.PayloadStart);
            LOG_DBG(tag_, " blockOverrun ", block_.End);
        } else {
            LOG_DBG(tag_, " PS_PROGRAMMING1 >> Index: ", block_.PayloadStart);
        }
        if (!fits)
            return Fail(FPL_ERR_TX, hoz::OverrunText(block_));
        if (speedFlag_) {
            if (kind_ == Sender::Usb1) {
                LOG_DBG(tag_, "sleep 12 ms");
                job_->SleepMs(12);
            } else {
                job_->SleepMs(1);
            }
        }
        if (const int rc = Queue())
            return rc;

        // The offset is compared as a signed number, so 0xFFFFFFFF becomes -1 and every block is
        // answered. With 0x1000, a block ending at 0x1000 gets no answer and the next one does.
        const bool answered =
            static_cast<std::int64_t>(block_.End) > static_cast<std::int32_t>(fields_.AckBootOffset);
        bool resend = false;
        if (kind_ == Sender::Synchronized) {
            if (answered) {
                bool restart = false;
                if (const int rc = AwaitSynchronized(restart))
                    return rc;
                if (restart)
                    return 0;
            } else {
                LOG_WRN(tag_, "MDM9205 via usb: read and discard msg from module till AckBootOffset");
                const SemWait wait = WaitSemRead(job_, kDiscardWaitMs);
                if (wait == SemWait::Signalled) {
                    LOG_WRN(tag_, "WAIT OBJ");
                    // What the module sent is read and dropped, so that it is not taken for an
                    // answer once AckBootOffset is passed.
                    const int n = ch_->RxAvailable();
                    if (n > 0) {
                        std::vector<std::uint8_t> drop(static_cast<std::size_t>(n));
                        ch_->Rx(drop.data(), n, false);
                    }
                    LOG_WRN(tag_, "num of bytes read from module = ", n);
                } else if (wait == SemWait::TimedOut) {
                    LOG_WRN(tag_, "WAIT TIMEOUT...nothing read-> release sem");
                    // Nothing came within 200 ms, which is no error here; the worker is released
                    // and the run goes on.
                    ReleaseSemWrite();
                } else if (wait == SemWait::Aborted) {
                    return Aborted();
                } else {
                    return Fail(FPL_ERR_NOT_RESPONDING, Text(" WAIT FAIL? %d ", __LINE__));
                }
            }
            if (const int rc = ChangeSpeed())
                return rc;
            Ok(" OK (0x%08X - 0x%08X)");
        } else {
            if (answered) {
                if (const int rc = AwaitAnswer(resend))
                    return rc;
            } else if (const int rc = Discard()) {
                return rc;
            }
            if (const int rc = JudgePlain(resend))
                return rc;
            if (kind_ == Sender::Usb1 && !handOff_) {
                LOG_DBG(tag_, "sleep 10 ms");
                job_->SleepMs(10);
            }
        }
        // offset is left alone, so the same block is read, cleared for and queued again, and
        // resends_ keeps its count.
        if (resend)
            continue;
        resends_ = 0;
        ++blockIndex_;
        offset = block_.End;
    }
    return Finish();
}

} // namespace

// The buffer must be writable and must stay valid for the call, because the speed word is patched
// in place unless NoSpeedPatch is set.
int FlashSendStream(FlashProgrammerStruct* job, std::uint8_t* stream)
{
    return BlockSender(job, stream, Sender::Plain).Run();
}

int FlashSendStreamUSB1(FlashProgrammerStruct* job, std::uint8_t* stream)
{
    return BlockSender(job, stream, Sender::Usb1).Run();
}

// A return of 0 can also mean that the module restarted; gResumeOffset is then set, and another
// call sends the rest.
int FlashSendStream_Synchronized(FlashProgrammerStruct* job, std::uint8_t* stream)
{
    return BlockSender(job, stream, Sender::Synchronized).Run();
}

// Sends the whole buffer as one piece of StreamLength bytes, without header or blocks, and waits
// for a single answer at the end. Nothing is resent: a refusal fails the job.
int SendChunkData(FlashProgrammerStruct* job, std::uint8_t* buffer)
{
    const char* tag = "SendChunkData";
    CChannel* ch = job->Channel;
    const std::uint64_t length = job->StreamLength > 0 ? static_cast<std::uint64_t>(job->StreamLength) : 0;
    // Last byte for the messages, kept at 0 for an empty buffer so that the subtraction cannot
    // wrap.
    const std::uint64_t last = length > 0 ? length - 1 : 0;
    auto fail = [&](int code, const std::string& text) {
        LOG_ERR(tag, text);
        return job->Fail(code, text);
    };
    if (!ch || (!buffer && length > 0))
        return fail(FPL_ERR_NOT_COMPLETED, Range(" Not completed (0x%08X - 0x%08X)", 0, last));

    ch->RxClear();
    ch->TxClear();
    std::uint64_t offset = 0;
    std::uint32_t stallStart = job->Now();
    while (offset < length) {
        job->Status = PS_PROGRAMMING;
        job->Percentage = static_cast<int>(offset * 100 / length);
        // Tx takes an int, so a longer remainder is offered in parts.
        const int n = ch->Tx(buffer + offset,
                             static_cast<int>(std::min<std::uint64_t>(length - offset, 0x7FFFFFFF)), false);
        if (n < 0)
            return fail(FPL_ERR_TX, Range("Error tx (0x%08X - 0x%08X)", offset, last));
        if (job->Break) {
            LOG_ERR(tag, "Aborted...");
            return job->Fail(FPL_ERR_ABORTED, "Aborted...");
        }
        if (n > 0) {
            offset += static_cast<std::uint64_t>(n);
            stallStart = job->Now();
        } else if (job->Now() - stallStart > Ack_Timeout_fp) {
            return fail(FPL_ERR_TX, Range("Error tx (0x%08X - 0x%08X)", offset, last));
        }
        ++job->PollCounter;
        job->SleepMs(50);
    }

    std::uint8_t answer[2] = {};
    if (WaitForACK(Ack_Timeout_fp, answer, 2, job)) {
        // The module's code is the job's error; a missing or zero code must still read as a failure.
        const int code = answer[1] != 0 ? static_cast<int>(answer[1]) : FPL_ERR_RX;
        return fail(code, RangeCode("Error rx (0x%08X - 0x%08X), Code: %d", 0, last, answer[1]));
    }
    if (answer[0] == ACK_DUMP) {
        if (ReceiveData(ChooseDumpFileName(job), job))
            return fail(FPL_ERR_DUMP, Text("Error (0x%08X - 0x%08X), ReceiveData to %s", 0u,
                                           static_cast<unsigned>(last), "Read.bin"));
    } else if (answer[0] == ACK_TEST) {
        do {
            if (WaitForACK(Ack_Timeout_fp, answer, 2, job))
                return fail(FPL_ERR_TEST, Text("Test, Code: %d", static_cast<int>(answer[1])));
        } while (answer[0] != ACK_TEST);
    } else if (answer[0] == ACK_PROG && answer[1] == 100) {
        do {
            if (WaitForACK(Ack_Timeout_fp, answer, 2, job))
                return fail(FPL_ERR_SPEED, Text("Test, Code: %d", static_cast<int>(answer[1])));
        } while (answer[0] != ACK_FINAL);
    }
    const std::string ok = Range(" OK (0x%08X - 0x%08X)", 0, last);
    LOG_DBG(tag, ok);
    ch->ReportInfo(4, "", ok);
    // An empty buffer gets this far without sending and still ends as not completed.
    if (offset == length && length > 0) {
        job->Percentage = 100;
        job->Progress(100);
        ch->ReportDebug(4, "", "OK");
        return 0;
    }
    return fail(FPL_ERR_NOT_COMPLETED, Range(" Not completed (0x%08X - 0x%08X)", offset, last));
}
