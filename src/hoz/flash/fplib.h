#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/flash/channelfactory.h"
#include "hoz/support/config.h"
#include "hoz/support/report.h"
#include "platform/clock.h"

// Job states of a flash job (FlashProgrammerStruct::Status).
enum : int {
    PS_IDLE = 0,
    PS_LINKING = 1,
    PS_LINKED = 2,
    PS_PROGRAMMING = 3,
    PS_PROGRAMMED = 4,
    PS_READING = 5,
    PS_ERROR = 7,
    PS_TIMEOUT = 8,
    PS_BOOTMODE = 9,
    PS_CUSTOMIZE = 10,
};

// Job error codes (FlashProgrammerStruct::ErrorCode); the module's own code byte may stand in their place.
enum : int {
    FPL_ERR_NOT_IMPLEMENTED = -1,
    FPL_ERR_BOOT_ABORTED = -2,
    FPL_ERR_BOOT_TIMEOUT = -4,
    FPL_ERR_NOT_RESPONDING = -5,
    FPL_ERR_TX = -7,
    FPL_ERR_ABORTED = -8,
    FPL_ERR_RX = -9,
    FPL_ERR_DUMP = -10,
    FPL_ERR_SPEED = -11,
    FPL_ERR_NOT_COMPLETED = -12,
    FPL_ERR_FLASHBOOT = -13,
    FPL_ERR_BOOTSEQ_16 = -14,
    FPL_ERR_BOOTSEQ_15 = -15,
    FPL_ERR_USB_STREAM_MODE = -20,
    FPL_ERR_STREAM_VERSION = -77,
    FPL_ERR_TEST = -99,
    FPL_ERR_NOT_INITED = -100,
};

// Answer bytes of the module (first byte of an answer).
enum : std::uint8_t {
    ACK_MDM = 0xA0,
    ACK_RESTART = 0xA1,
    ACK_FINAL = 0xA5,
    ACK_DUMP = 0xAA,
    ACK_TEST = 0xAB,
    ACK_PROG = 0xAC,
    ACK_ERASE = 0xAD,
    ACK_STATUS = 0x01,
    NACK_TIMEOUT = 0xB5,
    NACK_TROX452JX = 0xB6,
};

// Process-wide state of the one flash job that runs at a time.
// Acknowledgement time-out in milliseconds, at least 120000.
extern std::atomic<std::uint32_t> Ack_Timeout_fp;
// The first answer of an XG boot ROM has been accepted; later answers follow the general rule.
extern std::atomic<bool> gbLinked;
// Stream offset at which the customization phase resumes; 0: none.
extern std::atomic<std::int32_t> gResumeOffset;

inline constexpr std::uint32_t kAckTimeoutMinMs = 120000;
// Link attempts of a job without a link time-out.
inline constexpr int kLinkAttemptsDefault = 1000;
inline constexpr int kJobTextMax = 1023;

// What a flash job shows to a person. The engine runs on its worker thread and must never wait for
// somebody who is not there: without an interface, or in a command-line run, a warning is only logged.
class FlashUserInterface {
public:
    virtual ~FlashUserInterface() = default;
    // Shows a warning (title "Warning"); returns when it has been seen, or at once when nobody watches.
    virtual void ShowWarning(const std::string& text) = 0;
};

// (error code, percentage or -1, poll counter); called on the worker thread.
using FlashProgressCallback = std::function<void(int errorCode, int percentage, int pollCounter)>;

// The flash job record. The worker thread writes it while the GUI thread polls it: the polled fields are
// atomics, the error text is kept under a lock, and a failure stores code and text before the status.
struct FlashProgrammerStruct {
    int BootType = 0;
    int LinkAttempts = 0;
    std::atomic<int> Percentage{0};
    std::atomic<int> Status{PS_IDLE};
    std::atomic<bool> Break{false};
    CChannel* Channel = nullptr;
    std::uint32_t TimeoutStart = 0;
    std::uint32_t TimeoutMs = 0;
    std::uint32_t LastTick = 0;
    std::atomic<int> PollCounter{0};
    std::string ProgramSpeed;
    std::string PortName;
    // The job's own copy of the stream; the senders patch the speed word in it.
    std::vector<std::uint8_t> Stream;
    std::int32_t StreamLength = 0;
    std::atomic<int> ErrorCode{0};
    // Tick count when sending starts, then the elapsed milliseconds of the send phase.
    std::atomic<std::uint32_t> ElapsedMs{0};
    FlashProgressCallback ProgressCallback;
    bool UsbMode = false;
    bool Usb11Mode = false;
    std::string DumpFileName;
    bool LegacyMode = false;
    bool NoSpeedPatch = false;
    bool AlreadyInBootMode = false;
    std::atomic<std::int32_t> BlockStart{0};
    std::atomic<std::int32_t> BlockEnd{0};

    // Where the job's waits and sleeps take their time; never null while a job runs.
    platform::Clock* Clock = nullptr;
    // Who sees the job's warnings; null: they are logged only.
    FlashUserInterface* Ui = nullptr;
    // Set by the worker around a step whose failure it reports itself: Fail then records code and text but
    // leaves Percentage and Status, so a poll never takes the step's failure for the job's end.
    bool HoldStatus = false;
    // The job's worker; owned here so that whoever frees the record joins it first.
    std::thread Thread;

    // ErrorText = " - " + message (at most 1023 characters); does not touch the status.
    void SetErrorText(const std::string& message);
    std::string GetErrorText() const;
    // Returns the text and empties it.
    std::string TakeErrorText();
    // ErrorCode 0 and an empty ErrorText.
    void ClearError();
    // Ends the job as failed: code and text first, Percentage 100, then Status 7 (unless HoldStatus).
    // Returns code.
    int Fail(int code, const std::string& message);
    // Frees the stream copy.
    void FreeStream();
    // Calls the progress callback when there is one.
    void Progress(int percentage);
    std::uint32_t Now() const { return Clock->TickCount(); }
    void SleepMs(std::uint32_t ms) const { Clock->SleepMs(ms); }

private:
    mutable std::mutex textMutex_;
    std::string errorText_;
};

// Wait bookkeeping of a job: SetTimeout arms a wait of ms; CheckTimeout is true once it is over (or on
// Break, which also sets Status 8). Ticks are 32-bit and wrap; differences are taken unsigned.
void SetTimeout(std::uint32_t ms, FlashProgrammerStruct* job);
bool CheckTimeout(FlashProgrammerStruct* job);

// Acknowledgement waits; false when the answer is an acknowledgement (see each).
bool WaitForACK(std::uint32_t timeoutMs, std::uint8_t* answer, int size, FlashProgrammerStruct* job);
bool WaitForACK_NACK(std::uint32_t timeoutMs, std::uint32_t blockSize, std::uint8_t* answer, int size,
                     FlashProgrammerStruct* job);
bool WaitForACK_andLOG(std::uint32_t timeoutMs, std::uint8_t* answer, int size, FlashProgrammerStruct* job);

// Boot-mode entry; FlashBoot returns 0 when linked, else the job error it has set.
int FlashBoot(FlashProgrammerStruct* job);
int VAAK432Y__USB__EnterStreamMode(FlashProgrammerStruct* job);
int TROX452J6_OWZ__USB__EnterStreamMode(FlashProgrammerStruct* job);
int TROX452J6_OWZ__BootSequence(FlashProgrammerStruct* job);
int TROX452Jx__BootSequence(FlashProgrammerStruct* job);
// Link attempts of a boot type for a link time-out of seconds (0: none set).
int LinkAttemptsFor(int bootType, int linkTimeoutSeconds);

// Block transfer: 0 or the negative error code also written into the job. `stream` is the job's own copy
// (StreamLength bytes); the speed word is patched in it.
int FlashSendStream(FlashProgrammerStruct* job, std::uint8_t* stream);
int FlashSendStreamUSB1(FlashProgrammerStruct* job, std::uint8_t* stream);
int FlashSendStream_Synchronized(FlashProgrammerStruct* job, std::uint8_t* stream);
// Sends StreamLength bytes of buffer as one piece with one final acknowledgement: 0, a negative code or the
// module's error code.
int SendChunkData(FlashProgrammerStruct* job, std::uint8_t* buffer);

// Memory dump: false when the dump was received, acknowledged and saved into fileName.
bool ReceiveData(const std::string& fileName, FlashProgrammerStruct* job);
// The file a dump goes to: the job's DumpFileName as given, else "<port>_Read.bin" in the working folder.
std::string ChooseDumpFileName(const FlashProgrammerStruct* job);
// Bytes written, or 0 on failure.
std::size_t BufferToFile(const std::uint8_t* buffer, std::size_t count, const std::string& fileName,
                         FlashProgrammerStruct* job);

// The flash programmer: one flash job on one module over the channel it owns.
// Flags are true on failure unless stated.
class CFPLib : public CReportObject {
public:
    // clock: where every wait of the object and its jobs takes its time; null for the process-wide clock.
    // channels: builds every channel the object opens; empty for the channel the configuration names.
    explicit CFPLib(const Config& config, platform::Clock* clock = nullptr, ChannelFactory channels = {});
    CFPLib(const Config& config, bool rtsLevel, platform::Clock* clock = nullptr,
           ChannelFactory channels = {});
    ~CFPLib() override;
    CFPLib(const CFPLib&) = delete;
    CFPLib& operator=(const CFPLib&) = delete;

    bool Program(const std::uint8_t* stream, int length, bool alreadyInBootMode);
    bool Program(const std::string& filePath);
    int GetProgramStatus(int* errorCode, int* percentage, int* pollCounter, int* blockStart, int* blockEnd);
    bool GetLastErrorText(char* buffer, int size);
    std::uint32_t GetElapsedTime() const { return elapsedMs_; }
    bool IsInited() const { return inited_; }
    bool SetDumpFileName(const std::string& name);
    bool SetLinkTimeout(int seconds);
    static void setAck_Timeout(int seconds);
    int Customize();
    void UpdateChannel(const Config& config);
    void DisconnectChannel();
    bool FlashBootOnce(int bootType, FlashProgressCallback callback);
    bool FlashSendStreamOnce(std::uint8_t* stream, int length, FlashProgressCallback callback);
    bool SetSpeedAndSendStreamOnce(std::uint8_t* stream, int length, FlashProgressCallback callback,
                                   const std::string& speed);
    bool SendChunk(std::uint8_t* buffer, int length);

    // Who sees the warnings of later jobs; null (the default): logged only, as a command-line run needs.
    void SetUserInterface(FlashUserInterface* ui) { ui_ = ui; }
    CChannel* Channel() const { return channel_.get(); }
    // The current job, for the status window and tests; null when there is none.
    FlashProgrammerStruct* Job() const { return job_.get(); }

private:
    void Init(const Config& config);
    std::unique_ptr<FlashProgrammerStruct> NewJob();
    // Ends the previous job and starts a new one on a copy of the bytes: false, or true (reported) on
    // failure.
    bool NewJobWithCopy(const std::uint8_t* bytes, int length, const char* tag);
    void EndJob();
    // Starts the prepared job's worker: false, or true (reported) when the thread cannot start.
    bool StartJobThread();

    platform::Clock* clock_;
    ChannelFactory channels_;
    FlashUserInterface* ui_ = nullptr;
    bool inited_ = false;
    bool rtsAtStart_ = false;
    bool rtsLevel_ = false;
    std::string programSpeed_;
    std::string portName_;
    std::unique_ptr<CChannel> channel_;
    std::unique_ptr<FlashProgrammerStruct> job_;
    int linkTimeout_ = 0;
    bool usbMode_ = false;
    std::uint32_t elapsedMs_ = 0;
    std::string dumpFileName_;
    bool noSpeedPatch_ = false;
    bool usb11Mode_ = false;
};
