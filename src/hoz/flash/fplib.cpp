/*
 * Runs flash jobs for a module on a worker thread while the caller polls for status. A job record
 * carries the image, the channel pointer, the progress and the error text between the two threads,
 * and a new job first stops and joins the old one. The worker enters boot mode, sends the stream
 * and publishes its end through Status, which GetProgramStatus turns into the end of the job. When
 * a send leaves a resume offset, the job parks in PS_CUSTOMIZE; the caller then calls
 * UpdateChannel for the new port, followed by Customize, which starts a second worker on the same
 * stream. The calls ending in Once do their work on the caller's thread with a job of their own.
 */
#include "hoz/flash/fplib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "hoz/channel/serial.h"
#include "hoz/flash/stream.h"
#include "hoz/support/utils.h"
#include "log/log.h"

// Shared by the whole process: constructing another CFPLib puts it back to the minimum for
// existing ones too.
std::atomic<std::uint32_t> Ack_Timeout_fp{kAckTimeoutMinMs};
std::atomic<bool> gbLinked{false};
std::atomic<std::int32_t> gResumeOffset{0};

namespace {

constexpr std::size_t kSpeedTextMax = 31;
constexpr std::uint32_t kCustomizeDelayMs = 3000;
constexpr std::uint32_t kCustomizeAckMs = 55;
constexpr std::uint8_t kCustomizeBootChar = 0x55;

std::string Cut(const std::string& text, std::size_t max)
{
    return text.size() > max ? text.substr(0, max) : text;
}

unsigned SpeedValue(const std::string& text)
{
    // Text without leading digits gives 0, so such a speed counts as not above 115200 and is
    // passed on unchanged.
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// Link attempts of the file and single-step entries for a link time-out of seconds; only the file entry
// counts boot types 11, 22 and 23 by the time-out.
int EntryLinkAttempts(int bootType, int seconds, bool fileEntry)
{
    if (seconds == 0)
        return kLinkAttemptsDefault;
    switch (bootType) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 10:
    case 14:
        // Multiplying before dividing keeps precision: 10 seconds give 9000 / 55 = 163 attempts,
        // where 10 * (900 / 55) would give 160.
        return seconds * 900 / 55;
    case 11:
    case 22:
    case 23:
        return fileEntry ? seconds * 900 / 55 : kLinkAttemptsDefault;
    case 3:
        // This type gets more attempts from the same time-out: 10 seconds give 10000 / 25 = 400.
        return seconds * 1000 / 25;
    default:
        return kLinkAttemptsDefault;
    }
}

void JoinThread(FlashProgrammerStruct& job)
{
    // A thread that joins itself can never finish, hence the id check. After a join the thread is
    // no longer joinable, so repeated calls do nothing.
    if (job.Thread.joinable() && job.Thread.get_id() != std::this_thread::get_id())
        job.Thread.join();
}

int FlashProgrammerThread(FlashProgrammerStruct* job)
{
    logging::global_logger.set_thread_name("FlashProgrammerThread");
    CChannel* channel = job->Channel;
    // A job without a channel gets -1 and takes the default branch.
    const int chnlType = channel ? channel->ChnlType() : -1;

    int entry = 0;
    int failCode = 0;
    const char* failText = " Error Enter Boot Mode";
    // Each branch picks the boot entry and the error code to report if it fails. Where nothing is
    // called (type 17, or boot type 13 in the default branch), entry stays 0 and sending starts at
    // once.
    switch (chnlType) {
    case 13:
        entry = VAAK432Y__USB__EnterStreamMode(job);
        failCode = FPL_ERR_USB_STREAM_MODE;
        break;
    case 14:
        entry = TROX452J6_OWZ__USB__EnterStreamMode(job);
        failCode = FPL_ERR_USB_STREAM_MODE;
        break;
    case 16:
        entry = TROX452J6_OWZ__BootSequence(job);
        failCode = FPL_ERR_BOOTSEQ_16;
        break;
    case 15:
        entry = TROX452Jx__BootSequence(job);
        failCode = FPL_ERR_BOOTSEQ_15;
        break;
    case 17:
        LOG_DBG("FlashProgrammerThread", "First msg from module will be SAHARA HELLO");
        break;
    default:
        if (job->BootType != 13) {
            entry = FlashBoot(job);
            failCode = FPL_ERR_FLASHBOOT;
            failText = " FlashBoot err";
        }
        break;
    }
    if (entry != 0) {
        // Freed before Fail publishes PS_ERROR, so that the image is gone by the time a poll can
        // see the end.
        job->FreeStream();
        LOG_DBG("FlashProgrammerThread", failText);
        return job->Fail(failCode, failText);
    }

    if (hoz::IsSynchronizedBootType(job->BootType)) {
        hoz::gbSyncMode = true;
        job->SleepMs(50);
    }

    // Holds the start tick while the send runs and becomes a duration only when the send returns.
    // The subtractions below rely on this.
    job->ElapsedMs = job->Now();
    // Points into the job's own vector, so Stream must not be resized or freed until the send has
    // returned.
    std::uint8_t* stream = job->Stream.data();
    int rc;
    // Usb11Mode is tested first and therefore wins over a synchronized boot type.
    if (job->Usb11Mode)
        rc = FlashSendStreamUSB1(job, stream);
    else if (hoz::IsSynchronizedBootType(job->BootType))
        rc = FlashSendStream_Synchronized(job, stream);
    else
        rc = FlashSendStream(job, stream);

    // Status and the error fields stay as the send function left them; the return code itself is
    // dropped by std::thread.
    if (rc != 0) {
        job->FreeStream();
        job->ElapsedMs = job->Now() - job->ElapsedMs;
        return rc;
    }
    if (gResumeOffset != 0) {
        // The stream stays for the customization phase, which resumes it on the module's new port.
        job->ElapsedMs = job->Now() - job->ElapsedMs;
        // Set after ElapsedMs, so that a poll that sees this state reads a duration and not the
        // start tick.
        job->Status = PS_CUSTOMIZE;
        return 0;
    }
    job->FreeStream();
    job->ClearError();
    job->Percentage = 100;
    job->ElapsedMs = job->Now() - job->ElapsedMs;
    // Last, so that a poll that sees the end also finds the elapsed time.
    job->Status = PS_PROGRAMMED;
    return 0;
}

// Second phase of a parked job: links again over the channel that UpdateChannel attached, then
// resumes the kept stream. It needs Stream and ElapsedMs as the first worker left them.
int FlashProgrammerThread_Customize(FlashProgrammerStruct* job)
{
    logging::global_logger.set_thread_name("FlashProgrammerThread_Customize");
    LOG_WRN("FlashProgrammerThread_Customize", " Link for customization");

    bool linked = false;
    // The attempts bound the link time: with 163 attempts and the full 55 ms wait in each, the
    // loop gives up after about 9 seconds.
    for (int attempt = 0; attempt < job->LinkAttempts; ++attempt) {
        if (job->Break)
            return FPL_ERR_BOOT_ABORTED;
        // Both directions are emptied on each round, so that a late answer or unsent bytes from
        // the previous attempt are not mixed into this one.
        job->Channel->RxClear();
        job->Channel->TxClear();
        job->Channel->Tx(&kCustomizeBootChar, 1, false);
        std::uint8_t answer[32] = {};
        // Zero means that an answer arrived; other results lead to the next attempt.
        if (!WaitForACK(kCustomizeAckMs, answer, sizeof answer, job)) {
            linked = true;
            break;
        }
    }
    if (!linked) {
        LOG_ERR("FlashProgrammerThread_Customize", " Boot timeout! ");
        job->FreeStream();
        return job->Fail(FPL_ERR_BOOT_TIMEOUT, "Boot timeout!");
    }

    hoz::gbSyncMode = true;
    // Continues the first phase's count: ElapsedMs holds its length here.
    job->ElapsedMs = job->Now() - job->ElapsedMs;
    const int rc = FlashSendStream_Synchronized(job, job->Stream.data());
    job->FreeStream();
    if (rc == 0) {
        job->ClearError();
        job->Percentage = 100;
        // Gives the time of both phases without the gap between them. With a first phase of 4000
        // ms and a link at tick 100000, the start became 96000, so an end at 103000 yields 7000.
        job->ElapsedMs = job->Now() - job->ElapsedMs;
        job->Status = PS_PROGRAMMED;
        return 0;
    }
    job->ElapsedMs = job->Now() - job->ElapsedMs;
    return rc;
}

// Has no boot or link step, and a failure keeps whatever status SendChunkData set. The stream is
// not freed here but goes with the job.
int SendChunkThread(FlashProgrammerStruct* job)
{
    const int rc = SendChunkData(job, job->Stream.data());
    if (rc == 0) {
        job->ClearError();
        job->Percentage = 100;
        job->Status = PS_PROGRAMMED;
    }
    return rc;
}

} // namespace

// ---- job record ----

void FlashProgrammerStruct::SetErrorText(const std::string& message)
{
    std::lock_guard lock(textMutex_);
    // The prefix is added before the cut, so its three characters count towards kJobTextMax.
    errorText_ = Cut(" - " + message, kJobTextMax);
}

std::string FlashProgrammerStruct::GetErrorText() const
{
    std::lock_guard lock(textMutex_);
    return errorText_;
}

// Hands the text out once: the swap leaves the stored text empty, so a second call returns nothing
// until a new error is set.
std::string FlashProgrammerStruct::TakeErrorText()
{
    std::lock_guard lock(textMutex_);
    std::string text;
    text.swap(errorText_);
    return text;
}

void FlashProgrammerStruct::ClearError()
{
    ErrorCode = 0;
    std::lock_guard lock(textMutex_);
    errorText_.clear();
}

// Status is written last, after the code, text and percentage, because pollers take it as the sign
// that the job has ended. The code is returned so that a worker can fail and leave in one
// statement.
int FlashProgrammerStruct::Fail(int code, const std::string& message)
{
    ErrorCode = code;
    SetErrorText(message);
    Percentage = 100;
    Status = PS_ERROR;
    return code;
}

void FlashProgrammerStruct::FreeStream()
{
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity for
    // as long as the job lives.
    std::vector<std::uint8_t>().swap(Stream);
}

void FlashProgrammerStruct::Progress(int percentage)
{
    if (ProgressCallback)
        ProgressCallback(ErrorCode, percentage, PollCounter);
}

// Arms the timer that CheckTimeout tests. There is one timer per job, so a nested wait that calls
// this replaces the outer limit.
void SetTimeout(std::uint32_t ms, FlashProgrammerStruct* job)
{
    job->LastTick = job->TimeoutStart = job->Now();
    job->TimeoutMs = ms;
}

bool CheckTimeout(FlashProgrammerStruct* job)
{
    job->LastTick = job->Now();
    ++job->PollCounter;
    // Break is looked at before the clock and sets PS_TIMEOUT even during PS_READING, so a
    // cancelled job stops at its next check, however long its limit.
    if (job->Break) {
        if (job->Channel)
            job->Channel->ReportWarning(0, "", "Break called");
        LOG_ERR("CheckTimeout", " Break called  FlashProgrammerStruct->Status = PS_TIMEOUT");
        job->Status = PS_TIMEOUT;
        return true;
    }
    // The unsigned difference survives a wrap of the tick counter: start 0xFFFFFFF0 and now 0x10
    // give 32 ms. The comparison is strict, so a limit of 100 expires at 101.
    if (static_cast<std::uint32_t>(job->LastTick - job->TimeoutStart) > job->TimeoutMs) {
        // A time-out while reading is reported only by the return value, and the job keeps its
        // PS_READING state.
        if (job->Status != PS_READING)
            job->Status = PS_TIMEOUT;
        return true;
    }
    return false;
}

// ---- CFPLib ----

CFPLib::CFPLib(const Config& config, platform::Clock* clock, ChannelFactory channels)
    : CReportObject(config), clock_(clock ? clock : &platform::DefaultClock()), channels_(std::move(channels))
{
    usbMode_ = config.ChnlType == 7;
    noSpeedPatch_ = config.ChnlType >= 13 && config.ChnlType <= 16;
    Init(config);
    if (inited_)
        LOG_DBG("CFPLib", " FPL_Init inited");
}

// Holds RTS at the opposite of the requested level from here until a job starts; StartJobThread
// then drives it to rtsLevel, which gives the module an edge at that moment.
CFPLib::CFPLib(const Config& config, bool rtsLevel, platform::Clock* clock, ChannelFactory channels)
    : CReportObject(config), clock_(clock ? clock : &platform::DefaultClock()), channels_(std::move(channels))
{
    rtsAtStart_ = true;
    rtsLevel_ = rtsLevel;
    Init(config);
    if (inited_) {
        channel_->SetRTS(!rtsLevel_);
        clock_->SleepMs(100);
        LOG_DBG("CFPLib", " FPL_Init inited with TmpSetRTS");
    }
}

void CFPLib::Init(const Config& config)
{
    Ack_Timeout_fp = kAckTimeoutMinMs;
    portName_ = Cut(config.DeviceName, kJobTextMax);
    programSpeed_ = Cut(config.ChnlMaxSpeed, kSpeedTextMax);
    usb11Mode_ = config.Usb1_1Mode;
    channel_ = MakeChannel(channels_, config, clock_);
    // Leaves inited_ false, which makes the job calls refuse to run and GetProgramStatus report
    // FPL_ERR_NOT_INITED.
    if (!channel_ || !channel_->IsOpen())
        return;
    // The boot phase never runs faster than 115200.
    const std::string bootSpeed = SpeedValue(programSpeed_) > 115200 ? std::string("115200") : programSpeed_;
    channel_->Configure(bootSpeed, "N81", "N");
    ReportInfo(4, "", "FPL_Init inited");
    inited_ = true;
}

CFPLib::~CFPLib()
{
    // Must come before the channel is reset, because the worker uses a plain pointer to it.
    EndJob();
    usb11Mode_ = false;
    channel_.reset();
    ReportInfo(4, "", "FPL_DeInit deinited");
    LOG_DBG("~CFPLib", " FPL_DeInit deinited");
}

// Every wait of a worker honours Break, so the join is bounded by the longest fixed pause of a boot
// sequence.
void CFPLib::EndJob()
{
    if (!job_)
        return;
    // Without Break the join would wait for the whole flash operation to finish.
    job_->Break = true;
    JoinThread(*job_);
    job_.reset();
}

std::unique_ptr<FlashProgrammerStruct> CFPLib::NewJob()
{
    auto job = std::make_unique<FlashProgrammerStruct>();
    job->Status = PS_IDLE;
    job->Percentage = 0;
    job->Break = false;
    // Borrowed, not owned: the channel belongs to CFPLib, so a worker has to be joined before
    // channel_ is replaced or destroyed.
    job->Channel = channel_.get();
    job->ProgramSpeed = programSpeed_;
    job->PortName = portName_;
    job->UsbMode = usbMode_;
    job->Clock = clock_;
    job->Ui = ui_;
    return job;
}

// Returns true on failure, as the other bool calls here do. Bad arguments are refused before
// EndJob, so they leave a running job alone, while a failed allocation comes after the old job has
// gone.
bool CFPLib::NewJobWithCopy(const std::uint8_t* bytes, int length, const char* tag)
{
    if (!inited_)
        return true;
    // A null pointer is accepted only together with length 0.
    if (length < 0 || (!bytes && length > 0))
        return true;
    EndJob();
    try {
        job_ = NewJob();
        // The worker reads this copy, so the caller may release its buffer as soon as the call
        // returns.
        job_->Stream.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        job_.reset();
        ReportWarning(0, "", "HeapAlloc Error");
        LOG_ERR(tag, " HeapAlloc Error");
        return true;
    }
    ReportDebug(4, "", "Start");
    return false;
}

bool CFPLib::Program(const std::uint8_t* stream, int length, bool alreadyInBootMode)
{
    if (NewJobWithCopy(stream, length, "Program"))
        return true;
    LOG_DBG("Program", " Start");
    FlashProgrammerStruct& job = *job_;
    job.StreamLength = length;
    job.BootType = hoz::JobBootType(job.Stream);
    job.Usb11Mode = usb11Mode_;
    job.DumpFileName = dumpFileName_;
    job.NoSpeedPatch = noSpeedPatch_;
    job.AlreadyInBootMode = alreadyInBootMode;
    job.LinkAttempts = LinkAttemptsFor(job.BootType, linkTimeout_);
    return StartJobThread();
}

bool CFPLib::StartJobThread()
{
    try {
        job_->Thread = std::thread(FlashProgrammerThread, job_.get());
    } catch (const std::system_error&) {
        ReportWarning(0, "", "CreateThread Error");
        LOG_ERR("Program", " CreateThread Error");
        // With the job dropped, the next poll returns PS_IDLE; the failure is visible only in the
        // return value and the report.
        job_.reset();
        return true;
    }
    if (rtsAtStart_)
        channel_->SetRTS(rtsLevel_);
    return false;
}

bool CFPLib::Program(const std::string& filePath)
{
    if (!inited_)
        return true;
    // The file is read before the old job is ended, so a path that cannot be read does not disturb
    // a running job.
    std::vector<std::uint8_t> bytes;
    switch (ReadWholeFile(filePath, bytes)) {
    case WholeFileRead::Ok:
        break;
    case WholeFileRead::CannotOpen:
        ReportError(0, "", "Can not open ", filePath);
        LOG_ERR("Program", " Can not open ", filePath);
        return true;
    case WholeFileRead::CannotRead:
        ReportError(0, "", "Can not read from ", filePath);
        LOG_ERR("Program", " Can not read from ", filePath);
        return true;
    }

    EndJob();
    job_ = NewJob();
    ReportDebug(4, "", "Start");
    LOG_DBG("Program", " Start");
    FlashProgrammerStruct& job = *job_;
    // Taken before the move below, which empties bytes.
    job.StreamLength = static_cast<std::int32_t>(bytes.size());
    job.Stream = std::move(bytes);
    job.BootType = hoz::FileJobBootType(job.Stream);
    job.Usb11Mode = usb11Mode_;
    job.DumpFileName = dumpFileName_;
    job.LinkAttempts = EntryLinkAttempts(job.BootType, linkTimeout_, true);
    return StartJobThread();
}

// Meant to be polled, and each output pointer may be null. The poll that returns PS_PROGRAMMED
// also destroys the job, so the next one returns PS_IDLE.
int CFPLib::GetProgramStatus(int* errorCode, int* percentage, int* pollCounter, int* blockStart,
                             int* blockEnd)
{
    auto put = [](int* out, int value) {
        if (out)
            *out = value;
    };
    put(errorCode, 0);
    put(percentage, 0);
    if (!inited_) {
        put(errorCode, FPL_ERR_NOT_INITED);
        put(percentage, 100);
        return PS_ERROR;
    }
    if (!job_)
        return PS_IDLE;
    FlashProgrammerStruct& job = *job_;
    // Read once and before the other fields: the worker writes Status last, so a finished status
    // comes with final values, and the checks below all judge the same state.
    const int status = job.Status;
    // Answered ahead of the thread check, because a parked job may already have been joined by
    // UpdateChannel and must still be seen as waiting.
    if (status == PS_CUSTOMIZE) {
        put(errorCode, job.ErrorCode);
        put(percentage, job.Percentage);
        put(pollCounter, job.PollCounter);
        elapsedMs_ = job.ElapsedMs;
        return PS_CUSTOMIZE;
    }
    // A job that failed between its phases (a new port that did not open) has no thread but must still
    // be seen as failed.
    if (!job.Thread.joinable() && status != PS_ERROR)
        return PS_IDLE;
    put(blockStart, job.BlockStart);
    put(blockEnd, job.BlockEnd);
    put(errorCode, job.ErrorCode);
    put(percentage, job.Percentage);
    put(pollCounter, job.PollCounter);
    elapsedMs_ = job.ElapsedMs;
    // A failed job is kept, so that GetLastErrorText can still fetch its message.
    if (status != PS_PROGRAMMED)
        return status;
    job.Break = true;
    JoinThread(job);
    job_.reset();
    return PS_PROGRAMMED;
}

bool CFPLib::GetLastErrorText(char* buffer, int size)
{
    if (!inited_ || !job_ || !buffer || size < 1)
        return true;
    const std::string text = job_->TakeErrorText();
    // One byte is kept for the terminator: a size of 8 copies at most 7 characters. The text has
    // already been taken from the job, so a cut-off rest cannot be fetched later.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = '\0';
    return false;
}

bool CFPLib::SetDumpFileName(const std::string& name)
{
    if (!inited_ || name.size() > static_cast<std::size_t>(kJobTextMax))
        return true;
    dumpFileName_ = name;
    return false;
}

bool CFPLib::SetLinkTimeout(int seconds)
{
    if (!inited_)
        return true;
    // Turned into attempts when a job is created, so a running job keeps its old limit. Zero
    // selects the default number of attempts in EntryLinkAttempts.
    linkTimeout_ = seconds;
    return false;
}

void CFPLib::setAck_Timeout(int seconds)
{
    // Widened before multiplying: 5000000 seconds are 5000000000 ms, which would not fit 32 bits
    // and is clamped to 4294967295. Negative values end up at the minimum.
    const long long ms = static_cast<long long>(seconds) * 1000;
    Ack_Timeout_fp = static_cast<std::uint32_t>(std::clamp<long long>(ms, kAckTimeoutMinMs, 0xFFFFFFFFLL));
}

// Returns -1 both when the worker was started and when the call was refused, and 1 only when the
// thread could not be created. The outcome has to be learned by polling.
int CFPLib::Customize()
{
    if (!inited_) {
        LOG_WRN("Customize", " FPLib bad Init state!");
        return -1;
    }
    if (!job_) {
        LOG_WRN("Customize", " FlashProgrammerStruct is NULL!");
        return -1;
    }
    // No worker on a job that has already failed (its new port did not open).
    if (job_->Status == PS_ERROR || !job_->Channel)
        return -1;
    // Assigning to a std::thread that is still joinable terminates the program, so the first
    // worker must be joined before Thread is reused.
    JoinThread(*job_);
    clock_->SleepMs(kCustomizeDelayMs);
    try {
        job_->Thread = std::thread(FlashProgrammerThread_Customize, job_.get());
    } catch (const std::system_error&) {
        ReportWarning(0, "", "CreateThread Error");
        LOG_ERR("Customize", " CreateThread Error");
        job_.reset();
        return 1;
    }
    return -1;
}

// Moves a job to another port. The order matters: join the worker, clear the job's pointer,
// destroy the old channel, and only then make the new one, so that both are never open together.
void CFPLib::UpdateChannel(const Config& config)
{
    if (job_) {
        // Only a finished phase may lose its channel.
        if (job_->Status != PS_CUSTOMIZE)
            job_->Break = true;
        JoinThread(*job_);
        // Cleared after the join, otherwise the customization worker would abort on its first
        // attempt.
        job_->Break = false;
    }
    portName_ = Cut(config.DeviceName, kJobTextMax);
    programSpeed_ = Cut(config.ChnlMaxSpeed, kSpeedTextMax);
    if (job_)
        job_->Channel = nullptr;
    channel_.reset();
    channel_ = MakeChannel(channels_, config, clock_);
    if (channel_ && channel_->IsOpen()) {
        if (job_)
            job_->Channel = channel_.get();
        ReportInfo(0, "", "Channel updated!");
        LOG_WRN("UpdateChannel", "Channel updated!");
        return;
    }
    // The module could not be reached on its new port: the customization link cannot happen.
    if (job_) {
        LOG_ERR("UpdateChannel", " Boot timeout! ");
        job_->FreeStream();
        job_->Fail(FPL_ERR_BOOT_TIMEOUT, "Boot timeout!");
    }
}

// The job outlives its channel here: with Channel null, Customize refuses to start until
// UpdateChannel attaches a new one.
void CFPLib::DisconnectChannel()
{
    if (job_ && job_->Thread.joinable()) {
        LOG_WRN("DisconnectChannel", " Close Thread Handle!");
        if (job_->Status != PS_CUSTOMIZE)
            job_->Break = true;
        JoinThread(*job_);
    }
    if (job_)
        job_->Channel = nullptr;
    channel_.reset();
    hoz::gbSyncMode = false;
}

// Blocks until the boot attempt ends. The job is local, so job_ is neither stopped nor changed,
// and progress reaches the caller only through the callback.
bool CFPLib::FlashBootOnce(int bootType, FlashProgressCallback callback)
{
    if (!inited_)
        return true;
    auto job = NewJob();
    job->BootType = bootType;
    job->ProgressCallback = std::move(callback);
    job->LinkAttempts = EntryLinkAttempts(bootType, linkTimeout_, false);
    const int rc = FlashBoot(job.get());
    if (rc != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "FlashBoot Ret:%d", rc);
        ReportError(0, "", text);
        LOG_ERR("FlashBootOnce", "FlashBoot Ret: ", rc);
        return true;
    }
    return false;
}

// Works directly on the caller's buffer without copying it, so the buffer must stay valid until
// the call returns.
bool CFPLib::FlashSendStreamOnce(std::uint8_t* stream, int length, FlashProgressCallback callback)
{
    if (!inited_)
        return true;
    auto job = NewJob();
    // A null or empty stream gets boot type 0 without being inspected.
    job->BootType = stream && length > 0 ? hoz::OnceBootType({stream, static_cast<std::size_t>(length)}) : 0;
    job->StreamLength = length;
    job->ProgressCallback = std::move(callback);
    job->Usb11Mode = usb11Mode_;
    job->DumpFileName = dumpFileName_;
    job->NoSpeedPatch = noSpeedPatch_;
    const int rc = usb11Mode_ ? FlashSendStreamUSB1(job.get(), stream) : FlashSendStream(job.get(), stream);
    if (rc != 0) {
        char text[40];
        std::snprintf(text, sizeof text, "FlashSendStream Ret:%d", rc);
        ReportError(0, "", text);
        return true;
    }
    return false;
}

bool CFPLib::SetSpeedAndSendStreamOnce(std::uint8_t* stream, int length, FlashProgressCallback callback,
                                       const std::string& speed)
{
    // The speed is stored in the object, so later jobs use it as well.
    programSpeed_ = Cut(speed, kSpeedTextMax);
    return FlashSendStreamOnce(stream, length, std::move(callback));
}

bool CFPLib::SendChunk(std::uint8_t* buffer, int length)
{
    if (NewJobWithCopy(buffer, length, "SendChunk"))
        return true;
    FlashProgrammerStruct& job = *job_;
    job.StreamLength = length;
    job.BootType = 26;
    // This worker never links, so the job starts out as linked. It is set before the thread
    // exists, so that it cannot overwrite a status from the worker.
    job.Status = PS_LINKED;
    job.DumpFileName = dumpFileName_;
    try {
        job.Thread = std::thread(SendChunkThread, &job);
    } catch (const std::system_error&) {
        ReportWarning(0, "", "CreateThread Error");
        LOG_ERR("SendChunk", " CreateThread Error");
        job_.reset();
        return true;
    }
    return false;
}
