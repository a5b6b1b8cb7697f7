#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hoz/channel/device.h"
#include "hoz/channel/types.h"
#include "hoz/support/chnlreport.h"
#include "hoz/support/config.h"
#include "hoz/support/variant.h"
#include "platform/clock.h"

// What a device factory gets to build the device of one channel type.
struct ChannelDeviceRequest {
    const Config& config;
    int chnlType;
    bool serverMode;
    hoz::LibraryVariant variant;
};
using ChannelDeviceFactory = std::function<std::unique_ptr<hoz::CDevice>(const ChannelDeviceRequest&)>;

// Registers the device of a channel type (replacing an earlier one; an empty factory removes it). The
// channel builds its serial, disk and CMUX devices itself; every other type without a registered factory
// ends in "ChnlType not implemented...". The controller's channel only ever asks for kChnlTypeUsb and
// kChnlTypeImcSpi here.
void RegisterChannelDevice(int chnlType, ChannelDeviceFactory factory);

// The object everything talks to a module through: owns one device chosen by the channel type and moves
// bytes through the device's two rings. Flags: false is success, true failure.
// Built into the controller (hoz::LibraryVariant::Pemro, read at construction) the channel writes no log
// lines, only reports; it knows the types 0, 5, 7, 8 and 9; WaitFor_2 can count from an earlier tick.
class CChannel : public CChnlReportObject {
public:
    static constexpr int kRingSize = hoz::kRingSize;
    static constexpr int kRingMask = hoz::kRingMask;
    // The longest a single receive wait lasts, also when the caller asks for an infinite one.
    static constexpr std::uint32_t kMaxRxWaitMs = 60000;

    // clock: where waits take their time; null for the process-wide clock.
    explicit CChannel(const Config& config, platform::Clock* clock = nullptr);
    // Takes the given device instead of building one from the channel type (tests, scripted modules).
    CChannel(const Config& config, std::unique_ptr<hoz::CDevice> device, platform::Clock* clock = nullptr);
    ~CChannel() override;
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    bool Configure(const std::string& speed, const std::string& format, const std::string& flow);
    bool SetLnTerminator(const std::string& writeTerminator, const std::string& readTerminator);

    // State and counts.
    bool IsOpen() const;
    bool IsDeviceInited();
    std::string GetDeviceName() const;
    int GetPortName(std::string& out);
    int RxAvailable();
    // The device's port went away (unplugged) after it opened; the device text tells how.
    bool PortLost() const { return ring_ != nullptr && ring_->PortLost.load(); }
    int RxFree();
    int TxAvailable();
    int TxPending();
    bool RxClear();
    bool TxClear();
    int GetRxQueLimit() const;
    int SetRxQueLimit(int limit);

    // Transfers.
    int Tx(const void* bytes, int count, bool dump);
    int Rx(void* buffer, int count, bool dump);
    // How many times received bytes were taken out (read or cleared): a reader that scans across its reads
    // sees from it whether somebody else took bytes in between.
    std::uint64_t RxTakes() const { return rxTakes_.load(); }
    // Called from the device's worker whenever bytes arrive or the port goes away, so that a reader can
    // sleep until then; it must only note and wake. Empty to stop; a channel without a device keeps none.
    // Devices that never signal (disk, SPI) never call it: such a reader still looks now and then.
    void SetRxListener(std::function<void()> listener);
    // The listener hears of every arrival and of the port's loss (else it must look now and then).
    [[nodiscard]] bool RxListenerHearsAll() const;
    int LnWrite(const void* bytes, int count);
    int LnRead(void* buffer, int size);
    int TakeTx(void* buffer, int count);
    int PutRx(const void* bytes, int count);

    // Searches and waits. Positions count from the first unread byte; nothing found is consumed.
    int Got(const std::string& text, bool dump);
    int LnFind(const std::string& text);
    int LnFindTerminator();
    int WaitForRx(std::uint32_t ms);
    int WaitForData(std::uint32_t ms);
    int WaitFor(const std::string& text, std::uint32_t ms);
    // The caller clears *found first. startTick (controller only): when not 0 the deadline counts from it.
    int WaitFor_2(const std::string& text1, const std::string& text2, std::uint32_t ms, int* found,
                  std::uint32_t startTick = 0);
    // WaitFor_2 from now on, for the script waits that would otherwise wait without end: the caller gives
    // its own time-out (-2 when it passes) and says so itself.
    int WaitFor_2Forever(const std::string& text1, const std::string& text2, int* found, std::uint32_t ms);
    int LnWaitFor(const std::string& text, std::uint32_t ms);
    int WaitTxEmpty(int ms);
    // Ends every wait above as if its time had run out: those that run now within one poll step, every
    // later one at once, for good. Any thread: the program is closing and its waits must not keep it. (A
    // lost port ends them too: nothing more can come.)
    void InterruptWaits() { interrupted_.store(true); }
    [[nodiscard]] bool WaitsInterrupted() const { return interrupted_.load(); }

    // Modem signals: false when the state was read or changed. GetSignals reads them all at once: the
    // device's line-status word (hoz::kSignal* bits).
    bool GetSignals(int* word);
    bool GetRTS(int* state);
    bool GetDTR(int* state);
    bool GetCTS(int* state);
    bool GetDSR(int* state);
    bool GetDCD(int* state);
    bool GetRI(int* state);
    bool SetRTS(bool on);
    bool SetDTR(bool on);
    bool SetCTS(bool on);
    bool SetDSR(bool on);
    bool SetDCD(bool on);
    bool SetRI(bool on);

    // Raw transmit-ring positions for the block transfer, which restarts an empty ring at a chosen place.
    // Both indexes move under one lock before the device is woken: moved apart, the worker could see the
    // ring holding the bytes between the two and send stale data.
    int GetTxWriteIndex();
    void RestartTxRing(int index);

    // Thread errors of the device's worker.
    void DisplayThreadErrors();
    int GotBreak();
    int GetReportMask(int kind) const;
    void SetReportMask(int kind, int bits);

    // Device operations, passed on only while the device is inited.
    int OpenDevice();
    int CloseDevice();
    bool IsDeviceReady();
    int SetDeviceEnabled(std::uint8_t enabled);
    bool IsDeviceActive();
    bool AbortDevice();
    int SetStatusBits(int mask);
    int ClearStatusBits(int mask);
    int GetStatusBits(int& bits);
    int SetDeviceOption(std::uint8_t option);
    int GetCounters(int& txRate, int& rxRate);
    int SetUserFlag(std::uint8_t flag);
    std::uint8_t GetUserFlag() const { return userFlag_; }

    hoz::LibraryVariant Variant() const { return variant_; }
    int ChnlType() const { return chnlType_; }
    int TimeoutModifier() const { return timeoutModifier_; }
    const std::string& WriteTerminator() const { return writeTerminator_; }
    const std::string& ReadTerminator() const { return readTerminator_; }

private:
    bool Yub() const { return variant_ == hoz::LibraryVariant::Yub; }
    bool NotInited() const;
    void CheckThreadErrors();
    void CreateDevice(const Config& config);
    void Init(const Config& config, std::unique_ptr<hoz::CDevice> injected);
    void SetMasks(int type);
    bool GetSignalBit(int mask, int* state);
    bool ChangeSignal(int mask, bool on);
    // One look for either text, the first before the second; sets *found to 1 when the second matched.
    int GotEither(const char* tag, const std::string& text1, const std::string& text2, int* found);
    template <typename Search>
    int WaitLoop(const char* tag, std::uint32_t ms, std::uint32_t start, Search search);

    hoz::LibraryVariant variant_;
    platform::Clock* clock_;
    std::unique_ptr<hoz::CDevice> device_;
    std::recursive_mutex* lock_ = nullptr;
    bool inited_ = false;
    std::string writeTerminator_ = "\r";
    std::string readTerminator_ = "\r\n";
    std::string appliedSpeed_;
    std::string appliedFormat_;
    std::string appliedFlow_;
    bool serverMode_ = false;
    hoz::ThreadBuffer* ring_ = nullptr;
    std::uint8_t userFlag_ = 0;
    int rxCap_ = 0;
    int errorMask_ = 0;
    int warningMask_ = 0;
    int logMask_ = 0;
    int breakFlag_ = 0;
    int timeoutModifier_ = 0;
    int chnlType_ = -1;
    std::atomic<std::uint64_t> rxTakes_{0};
    std::atomic<bool> interrupted_{false};
};
