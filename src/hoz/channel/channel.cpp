/*
 * Links callers to a device through the transmit and receive rings the device owns. Tx queues
 * bytes and tells the device, Rx takes out what arrived, and the searches look through unread
 * bytes without taking them; the waits repeat such a search until a deadline. Set-up runs in a
 * fixed order: device, rings, terminators, line settings, and only then does the channel count as
 * open. The ring indexes and the thread error code are shared with the device's worker and are
 * used under the ring's recursive lock. RxSeen marks how far received bytes were reported, so that
 * searching and then reading reports them once.
 */
#include "hoz/channel/channel.h"
#include "hoz/support/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "hoz/channel/cmuxchnl.h"
#include "hoz/channel/disk.h"
#include "hoz/channel/serial.h"
#include "hoz/support/variant.h"
#include "log/log.h"

// The controller's build writes no log lines: every log call of the channel goes through these.
#define CH_LOG_DBG(...)                                                                                      \
    do {                                                                                                     \
        if (Yub())                                                                                           \
            LOG_DBG(__VA_ARGS__);                                                                            \
    } while (0)
#define CH_LOG_ERR(...)                                                                                      \
    do {                                                                                                     \
        if (Yub())                                                                                           \
            LOG_ERR(__VA_ARGS__);                                                                            \
    } while (0)
#define CH_LOG_WRN(...)                                                                                      \
    do {                                                                                                     \
        if (Yub())                                                                                           \
            LOG_WRN(__VA_ARGS__);                                                                            \
    } while (0)

namespace {

constexpr int kMask = hoz::kRingMask; // RestartTxRing masks the index it is given
// Terminators and line settings are cut to this length before they are stored or handed to the
// device.
constexpr std::size_t kShortText = 31;
// The one-poll step of the waits never sleeps longer than this.
constexpr std::uint32_t kPollStepMs = 100;

const char kNotInitedLog[] = " if ((!Device) || (!Device->Inited)) ";

// The mutex and the map are built on first use, so a registration made during static
// initialisation of another unit finds them ready.
std::mutex& FactoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// To be used with FactoryMutex held, since registrations may come from several threads.
std::map<int, ChannelDeviceFactory>& Factories()
{
    static std::map<int, ChannelDeviceFactory> factories;
    return factories;
}

// Returns a copy, so the factory itself runs without the lock and may register devices. An unknown
// type gives an empty function.
ChannelDeviceFactory FindFactory(int type)
{
    std::lock_guard<std::mutex> guard(FactoryMutex());
    auto it = Factories().find(type);
    return it == Factories().end() ? ChannelDeviceFactory{} : it->second;
}

// Log name of the types that log their port; null for the others.
const char* LogName(int type)
{
    switch (type) {
    case hoz::kChnlTypeRs232:
        return "CT_RS232";
    case hoz::kChnlTypeUsb:
        return "CT_USB";
    case hoz::kChnlTypeAlt1160:
        return "CT_ALT1160";
    case hoz::kChnlTypeTrox462k:
        return "CT_TROX462K";
    case hoz::kChnlTypeVaak432yUsb:
        return "CT_VAAK432Y__USB";
    case hoz::kChnlTypeTrox452j6OwzUsb:
        return "CT_TROX452J6_OWZ__USB";
    case hoz::kChnlTypeTrox452jxUart:
        return "CT_TROX452Jx__UART";
    case hoz::kChnlTypeTrox452j6OwzUart:
        return "CT_TROX452J6_OWZ__UART";
    case hoz::kChnlTypeMdm9205Usb:
        return "CT_MDM9205__USB";
    default:
        return nullptr;
    }
}

bool IsSerialType(int type)
{
    return type == hoz::kChnlTypeRs232 || hoz::IsModuleSerialType(type);
}

} // namespace

// A later registration replaces the earlier one and an empty factory removes it. It has no effect
// for the types CreateDevice builds itself, such as the disk, because those never look here.
void RegisterChannelDevice(int chnlType, ChannelDeviceFactory factory)
{
    std::lock_guard<std::mutex> guard(FactoryMutex());
    if (factory)
        Factories()[chnlType] = std::move(factory);
    else
        Factories().erase(chnlType);
}

// ---------------------------------------------------------------------------------------------------------
// Construction and configuration

CChannel::CChannel(const Config& config, platform::Clock* clock) : CChannel(config, nullptr, clock) {}

// Without a clock the default one is used; a given clock is only pointed to and must outlive the
// channel. Init reports a failed set-up and returns, so the caller has to ask IsOpen afterwards.
CChannel::CChannel(const Config& config, std::unique_ptr<hoz::CDevice> device, platform::Clock* clock)
    : CChnlReportObject(config), variant_(hoz::GetLibraryVariant()),
      clock_(clock ? clock : &platform::DefaultClock()), serverMode_(config.ChnlServerMode),
      rxCap_(config.ChnlRxQueLimit), timeoutModifier_(config.ChnlTimeoutModifier)
{
    Init(config, std::move(device));
}

void CChannel::Init(const Config& config, std::unique_ptr<hoz::CDevice> injected)
{
    // Ends before any device exists; an injected device is destroyed on this return too.
    if (config.ChnlPort == "unknown") {
        static const char text[] =
            "ChnlPort unknown: not specified in ini file (automatic mode) or in Config class (manual mode)";
        CH_LOG_ERR("CChannel", text);
        ReportError(0, "", text);
        return;
    }
    CH_LOG_DBG("CChannel", " ChnlType: ", config.ChnlType);
    CH_LOG_DBG("CChannel", " ChnlTimeoutModifier: ", config.ChnlTimeoutModifier);
    CH_LOG_DBG("CChannel", " ChnlRxQueLimit: ", config.ChnlRxQueLimit);
    ReportDebug(4, "", "ChnlType: ", std::to_string(config.ChnlType));
    ReportDebug(4, "", "ChnlTimeoutModifier: ", std::to_string(config.ChnlTimeoutModifier));
    ReportDebug(4, "", "ChnlRxQueLimit: ", std::to_string(config.ChnlRxQueLimit));

    // An injected device replaces the one the type would create, but the type still chooses the
    // report masks.
    if (injected) {
        device_ = std::move(injected);
        SetMasks(config.ChnlType);
    } else {
        CreateDevice(config);
    }
    if (!device_)
        return;

    chnlType_ = config.ChnlType;
    if (!device_->Inited()) {
        CH_LOG_ERR("CChannel", " Can not init device: ", device_->LastError());
        ReportError(0, "", "Can not init device: ", device_->LastError());
        return;
    }
    // Must be set before the terminators and line settings: Configure clears both rings and needs
    // the lock for it. Both belong to the device's buffer and are of use only while the device
    // lives.
    ring_ = &device_->Buffer();
    lock_ = ring_->Lock;

    ReportDebug(4, "", "ATLNWriteTerminator: ", config.ATLNWriteTerminator);
    ReportDebug(4, "", "ATLNReadTerminator: ", config.ATLNReadTerminator);
    CH_LOG_DBG("CChannel", " ATLNWriteTerminator ", config.ATLNWriteTerminator);
    CH_LOG_DBG("CChannel", " ATLNReadTerminator ", config.ATLNReadTerminator);
    // Here true means failure, as it does for Configure, the two clear calls and the signal calls.
    if (SetLnTerminator(config.ATLNWriteTerminator, config.ATLNReadTerminator)) {
        CH_LOG_ERR("CChannel", " SetLnTerminator failed ");
        ReportError(0, "", "SetLnTerminator failed");
        return;
    }

    ReportDebug(4, "", "ChnlSpeed: ", config.ChnlSpeed);
    ReportDebug(4, "", "ChnlFormat: ", config.ChnlFormat);
    ReportDebug(4, "", "ChnlFlow: ", config.ChnlFlow);
    CH_LOG_DBG("CChannel", " ChnlSpeed ", config.ChnlSpeed);
    CH_LOG_DBG("CChannel", " ChnlFormat ", config.ChnlFormat);
    CH_LOG_DBG("CChannel", " ChnlFlow ", config.ChnlFlow);
    if (Configure(config.ChnlSpeed, config.ChnlFormat, config.ChnlFlow)) {
        CH_LOG_ERR("CChannel", " Configure failed ");
        ReportError(0, "", "Configure failed");
        return;
    }
    inited_ = true;
    // Comes after Configure, whose RxClear would throw away bytes that a device delivered earlier.
    device_->ChannelReady();
}

// Leaves device_ empty when it reports a failure, and Init stops on that. Outside Yub only five
// types are known; with it every type passes on, and one that nothing builds ends as not
// implemented.
void CChannel::CreateDevice(const Config& config)
{
    const int type = config.ChnlType;
    const bool knownHere =
        Yub() ? true
              : (type == hoz::kChnlTypeRs232 || type == hoz::kChnlTypeCmux || type == hoz::kChnlTypeUsb ||
                 type == hoz::kChnlTypeDisk || type == hoz::kChnlTypeImcSpi);

    if (knownHere &&
        ((type >= hoz::kChnlTypeRs232 && type <= hoz::kChnlTypeVtcp) || type == hoz::kChnlTypeUsb ||
         type == hoz::kChnlTypeImcSpi || hoz::IsModuleSerialType(type)))
        ReportDebug(4, "", "ChnlPort: ", config.ChnlPort);
    if (knownHere && type >= hoz::kChnlTypeMoxa && type <= hoz::kChnlTypeVtcp)
        ReportDebug(4, "", "ChnlHost: ", config.ChnlHost);
    if (knownHere && type == hoz::kChnlTypeMoxa)
        ReportDebug(4, "", "ChnlIPSerialDll: ", config.ChnlIPSerialDll);
    if (knownHere) {
        if (const char* name = LogName(type)) {
            CH_LOG_DBG("CChannel", " ", name, " ChnlPort: ", config.ChnlPort);
            if (IsSerialType(type))
                CH_LOG_DBG("CChannel", " ", name, " SerialBufferSize: ", config.SerialBufferSize);
        } else if (type == hoz::kChnlTypeFastBoot) {
            CH_LOG_DBG("CChannel", " CT_FASTBOOT ");
        }
    }

    // Refused with its own message before the factories are asked, so a registered one is not used
    // here.
    if (Yub() && type == hoz::kChnlTypeMoxa) {
        ReportError(0, "", "ChnlPort NO MOXA present");
        return;
    }

    const ChannelDeviceRequest request{config, type, serverMode_, variant_};
    // The plain serial port is built here in both variants, the module serial types only with Yub.
    if (knownHere && (type == hoz::kChnlTypeRs232 || (Yub() && IsSerialType(type)))) {
        if (Yub())
            device_ = std::make_unique<hoz::CSerial>(config.ChnlPort, config.SerialBufferSize, type, 1);
        else
            device_ = std::make_unique<hoz::CSerial>(config.ChnlPort, config.SerialBufferSize,
                                                     config.SerialOverlapped);
    } else if (type == hoz::kChnlTypeDisk) {
        device_ = std::make_unique<hoz::CDisk>(config.FileName, config.FileMode, platform::DefaultClock(),
                                               /*holdUntilReady=*/true);
    } else if (type == hoz::kChnlTypeCmux && !Yub()) {
        device_ = std::make_unique<hoz::CCmuxChnl>();
    } else if (knownHere) {
        // No factory and a factory that returns null both leave device_ empty and end in the error
        // below.
        if (ChannelDeviceFactory factory = FindFactory(type))
            device_ = factory(request);
    }
    if (!device_) {
        CH_LOG_ERR("CChannel", " ChnlType not implemented...");
        ReportError(0, "", "ChnlType not implemented...");
        return;
    }
    SetMasks(type);
}

void CChannel::SetMasks(int type)
{
    // Other types keep their masks as they are. No warning bits are set here; SetReportMask can
    // add them.
    if (IsSerialType(type) || type == hoz::kChnlTypeUsb) {
        // Receive-queue overrun and character overrun are errors, a break is only logged.
        errorMask_ = hoz::kThreadErrorRxOver | hoz::kThreadErrorOverrun;
        logMask_ = hoz::kThreadErrorBreak;
    }
}

CChannel::~CChannel() = default;

// An empty terminator keeps the current one. The comparison uses the cut text, so giving the same
// long terminator again changes and reports nothing.
bool CChannel::SetLnTerminator(const std::string& writeTerminator, const std::string& readTerminator)
{
    if (NotInited())
        return true;
    if (!writeTerminator.empty() && hoz::Cut(writeTerminator, kShortText) != writeTerminator_) {
        writeTerminator_ = hoz::Cut(writeTerminator, kShortText);
        ReportInfo(4, "", "LNWriteTerminator: ", writeTerminator_);
        CH_LOG_DBG("SetLnTerminator", " LNWriteTerminator: ", writeTerminator_);
    }
    if (!readTerminator.empty() && hoz::Cut(readTerminator, kShortText) != readTerminator_) {
        readTerminator_ = hoz::Cut(readTerminator, kShortText);
        ReportInfo(4, "", "LNReadTerminator: ", readTerminator_);
        CH_LOG_DBG("SetLnTerminator", " LNReadTerminator: ", readTerminator_);
    }
    return false;
}

// Applies speed, format and flow in this order and stops at the first one refused. If the speed is
// taken and the format refused, the speed stays recorded, the flow is not tried and the rings are
// not cleared; the next call goes on with the format.
bool CChannel::Configure(const std::string& speed, const std::string& format, const std::string& flow)
{
    if (NotInited()) {
        CH_LOG_DBG("Configure", " Not inited");
        ReportInfo(4, "", "Not inited");
        return true;
    }
    // The reference to the applied text lets the one loop below write back to the channel's own
    // field, and the member pointer picks the device call.
    struct Setting {
        const std::string& text;
        std::string& applied;
        int (hoz::CDevice::*apply)(std::string_view);
        const char* failure;
        const char* report;
    };
    const Setting settings[] = {
        {speed, appliedSpeed_, &hoz::CDevice::SetSpeed, "Can not set speed", "New Speed: "},
        {format, appliedFormat_, &hoz::CDevice::SetFormat, "Can not set format", "New Format: "},
        {flow, appliedFlow_, &hoz::CDevice::SetFlow, "Can not set flow", "New Flow: "},
    };
    for (const Setting& s : settings) {
        // An empty text means that the caller leaves this setting alone.
        if (s.text.empty())
            continue;
        if (s.text != s.applied) {
            const std::string text = hoz::Cut(s.text, kShortText);
            // Recorded only once the device took it, so that asking again after a failure retries.
            if ((device_.get()->*s.apply)(text) < 0) {
                CH_LOG_ERR("Configure", " ", s.failure);
                ReportInfo(4, "", s.failure);
                return true;
            }
            s.applied = text;
        }
        ReportInfo(4, "", s.report, s.text);
        CH_LOG_DBG("Configure", " ", s.report, s.text);
    }
    // Reached even when no setting changed, so each successful call drops whatever is unread or
    // still queued.
    RxClear();
    TxClear();
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// State and counts

bool CChannel::NotInited() const
{
    // Asks the device only and not inited_, because Init itself calls SetLnTerminator and
    // Configure before it sets that flag.
    return !device_ || !device_->Inited();
}

// For callers that have passed NotInited, since lock_ and ring_ are used unchecked.
// DisplayThreadErrors takes the same lock again, which works because it is recursive.
void CChannel::CheckThreadErrors()
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    if (ring_->ThreadErrorCode != 0)
        DisplayThreadErrors();
}

// Stricter than NotInited: the device must be up and Init must have run to its end, so a channel
// whose Configure failed is not open.
bool CChannel::IsOpen() const
{
    return device_ && inited_ && device_->Inited();
}

bool CChannel::IsDeviceInited()
{
    return NotInited() ? false : device_->IsInited();
}

// Hands back the device's LastError text, the same one Init puts into its report when the device
// does not come up.
std::string CChannel::GetDeviceName() const
{
    return device_ ? device_->LastError() : std::string();
}

int CChannel::GetPortName(std::string& out)
{
    if (NotInited())
        return -1;
    return device_->GetPortName(out);
}

int CChannel::RxAvailable()
{
    if (NotInited())
        return -1;
    CheckThreadErrors();
    int n;
    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        n = ring_->Rx.Used();
    }
    // The limit caps the answer, not the ring: with 500 bytes unread and a limit of 100 this gives
    // 100, and the rest shows up after a read. A limit of 0 or less means none.
    if (rxCap_ > 0 && rxCap_ < n)
        n = rxCap_;
    return n;
}

int CChannel::RxFree()
{
    if (NotInited())
        return -1;
    CheckThreadErrors();
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return ring_->Rx.Free();
}

// Counts the room left for sending; the bytes still waiting to go out are what TxPending counts.
int CChannel::TxAvailable()
{
    if (NotInited())
        return -1;
    if (Yub())
        CheckThreadErrors();
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    CH_LOG_DBG("TxAvailable", " threadBuffer->TxWrite: ", ring_->Tx.Write,
               ", threadBuffer->TxRead: ", ring_->Tx.Read);
    return ring_->Tx.Free();
}

int CChannel::TxPending()
{
    if (NotInited())
        return -1;
    CheckThreadErrors();
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return ring_->Tx.Used();
}

bool CChannel::RxClear()
{
    if (NotInited())
        return true;
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    ring_->Rx.Read = ring_->Rx.Write;
    // Bytes dropped unseen are never reported. The seen index has to move along, or it would lie
    // behind the read index.
    ring_->RxSeen = ring_->Rx.Write;
    ++rxTakes_;
    return false;
}

bool CChannel::TxClear()
{
    if (NotInited())
        return true;
    CheckThreadErrors();
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    // Takes the write index back and leaves the device's read index alone, so bytes the device has
    // already taken still go out.
    ring_->Tx.Write = ring_->Tx.Read;
    return false;
}

// Without a limit of its own the channel answers with the size of the ring.
int CChannel::GetRxQueLimit() const
{
    return rxCap_ > 0 ? rxCap_ : hoz::kRingSize;
}

// A refused limit leaves the old one in force. 0 is refused as well, so to lift a limit the caller
// passes the ring size.
int CChannel::SetRxQueLimit(int limit)
{
    if (limit <= 0)
        return -1;
    if (limit > hoz::kRingSize)
        return -2;
    rxCap_ = limit;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Transfers

int CChannel::Tx(const void* bytes, int count, bool dump)
{
    if (NotInited())
        return -1;
    const int room = TxAvailable();
    if (count < 0)
        return -2;
    if (count == 0 || room <= 0)
        return 0;
    // Tx never waits for room: with room for 100 bytes and 300 asked it queues 100 and returns
    // 100. The caller has to send the remaining 200 itself.
    const int n = std::min(count, room);
    const auto* in = static_cast<const unsigned char*>(bytes);
    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        if (Yub() && ring_->ThreadErrorCode != 0)
            DisplayThreadErrors();
        const int index = ring_->Tx.Write;
        ring_->Tx.Put(in, n); // n is within the room counted above; the worker only adds room
        if (index + n > hoz::kRingSize)
            CH_LOG_DBG("Tx", " INNER threadBuffer->TxWrite: ", 0, ", threadBuffer->TxRead: ", ring_->Tx.Read);
        CH_LOG_DBG("Tx", " threadBuffer->TxWrite: ", ring_->Tx.Write,
                   ", threadBuffer->TxRead: ", ring_->Tx.Read);
    }
    // Called once the bytes are in the ring and the lock is free, so a worker that reacts at once
    // can take them.
    device_->TxQueued();
    if (Yub())
        LOG_DUMP(in, n, false);
    ReportTxData(dump ? 1 : 2, in, n);
    return n;
}

int CChannel::Rx(void* buffer, int count, bool dump)
{
    if (NotInited())
        return -1;
    // This count is already capped by the receive limit, so a single call never returns more than
    // that limit, however large the buffer.
    const int available = RxAvailable();
    if (available <= 0 || count <= 0)
        return 0;
    const int n = std::min(count, available);
    auto* out = static_cast<unsigned char*>(buffer);
    int fresh = 0; // bytes at the end of the copy that no search has reported yet
    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        if (ring_->ThreadErrorCode != 0)
            DisplayThreadErrors();
        const int unread = ring_->Rx.Used();
        // How many of the unread bytes a search has already reported. With Read 10, RxSeen 15 and
        // 20 bytes unread it is 5; taking 8 then leaves 3 fresh bytes at the end of the copy. An
        // RxSeen behind Read wraps to more than the unread count, and all bytes count as fresh.
        int seenOffset = hoz::RingUsed(ring_->RxSeen, ring_->Rx.Read);
        if (seenOffset > unread)
            seenOffset = 0;
        ring_->Rx.Take(out, n); // n is within what RxAvailable counted; the worker only adds data
        ++rxTakes_;
        // The seen index never moves back: bytes a search reported stay reported.
        if (seenOffset < n) {
            fresh = n - seenOffset;
            ring_->RxSeen = ring_->Rx.Read;
        }
    }
    if (Yub())
        LOG_DUMP(out, n, true);
    // Reported after the lock is released, and only the tail of the copy that Got has not passed
    // on before.
    if (fresh > 0)
        ReportRxData(dump ? 1 : 2, out + (n - fresh), fresh);
    return n;
}

// Sends the bytes and the write terminator. When all of it fits, the result is one less than the
// number queued: "AT" with a two-byte terminator queues 4 and returns 3. -2 stands for a negative
// count and also for a ring too full, in which case the part that fitted is already queued.
int CChannel::LnWrite(const void* bytes, int count)
{
    if (NotInited())
        return -1;
    if (count < 0)
        return -2;
    // Text and terminator share one buffer and one Tx call, so bytes from another thread cannot
    // get between them.
    std::vector<unsigned char> line(static_cast<std::size_t>(count) + writeTerminator_.size());
    if (count > 0)
        std::memcpy(line.data(), bytes, static_cast<std::size_t>(count));
    std::memcpy(line.data() + count, writeTerminator_.data(), writeTerminator_.size());
    const int total = static_cast<int>(line.size());
    const int queued = Tx(line.data(), total, true);
    if (queued < 0)
        return queued;
    return queued == total ? queued - 1 : -2;
}

// Reads one line without its terminator. With "OK\r\n" unread and "\r\n" as terminator, a size of
// 10 copies 2 bytes, drops the terminator and returns 2. A size of 1 returns "O" and the next call
// returns "K". 0 means that no complete line is there yet.
int CChannel::LnRead(void* buffer, int size)
{
    if (NotInited()) {
        ReportDebug(5, "", "Not inited");
        CH_LOG_ERR("LnRead", " Not inited ");
        return -1;
    }
    // Skips empty lines, so a line that is found has at least one byte. It runs before the size is
    // checked, so empty lines at the front are gone even when 0 bytes are asked.
    const int p = LnFindTerminator();
    if (p < 0 || size == 0) {
        ReportDebug(5, "", "Terminator not found (or asked 0)");
        CH_LOG_ERR("LnRead", " Terminator not found (or asked 0) ");
        return 0;
    }
    if (size < 0) {
        ReportDebug(5, "", "Asked negative size...");
        CH_LOG_ERR("LnRead", " Asked negative size... ");
        return -2;
    }
    const int n = std::min(size, p);
    // The search looks at all unread bytes while Rx obeys the receive limit, so a line longer than
    // the limit ends here, with the bytes copied so far already out of the ring.
    if (Rx(buffer, n, true) < n) {
        ReportDebug(5, "", "Rx failed");
        CH_LOG_ERR("LnRead", " Rx failed ");
        return -3;
    }
    ReportDebug(5, "", "LnRead:", std::to_string(n));
    CH_LOG_DBG("LnRead", " LnRead: ", n);
    // Only a line read to its end loses its terminator; otherwise the terminator must stay to
    // close the remaining part. Got has reported these bytes already, so they are skipped without
    // another report.
    if (n == p) {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        ring_->Rx.Consumed(static_cast<int>(readTerminator_.size()));
    }
    return n;
}

// Works on the device's side of the ring: takes out what Tx queued, without a report.
int CChannel::TakeTx(void* buffer, int count)
{
    if (NotInited())
        return -1;
    if (count < 0)
        return -2;
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return ring_->Tx.Take(static_cast<unsigned char*>(buffer), count);
}

// The counterpart of TakeTx: adds bytes as if the device had received them. They are reported
// later, when a search or Rx comes to them.
int CChannel::PutRx(const void* bytes, int count)
{
    if (NotInited())
        return -1;
    if (count < 0)
        return -2;
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return ring_->Rx.Put(static_cast<const unsigned char*>(bytes), count);
}

// ---------------------------------------------------------------------------------------------------------
// Searches and waits

int CChannel::Got(const std::string& text, bool dump)
{
    if (NotInited())
        return -1;
    if (text.empty()) {
        CH_LOG_ERR("Got", " Null String");
        ReportDebug(5, "", "Null String");
        return -2;
    }
    std::vector<unsigned char> fresh;
    // The result is the offset of the first match from the read position, and nothing is consumed:
    // with "xxOK" unread, "OK" gives 2. -3 means fewer unread bytes than the text has, -4 that it
    // is not among them.
    int position = -4;
    bool enough = true;
    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        const int read = ring_->Rx.Read;
        const int write = ring_->Rx.Write;
        const int unread = hoz::RingUsed(write, read);
        int seen = ring_->RxSeen;
        int newBytes = hoz::RingUsed(write, seen);
        // More new than unread bytes means the seen index fell behind the read index, so counting
        // starts again at the read index.
        if (newBytes > unread) {
            seen = read;
            newBytes = unread;
        }
        if (newBytes > 0) {
            fresh.resize(static_cast<std::size_t>(newBytes));
            // Copied and marked as seen under one lock, so two threads that search at the same
            // time do not both report these bytes.
            ring_->Rx.Peek(seen, fresh.data(), newBytes);
            ring_->RxSeen = write;
        }
        const int length = static_cast<int>(text.size());
        if (unread < length) {
            enough = false;
        } else {
            const auto* t = reinterpret_cast<const unsigned char*>(text.data());
            for (int start = 0; start + length <= unread && position < 0; ++start) {
                int k = 0;
                while (k < length && ring_->Rx.At(read + start + k) == t[k])
                    ++k;
                if (k == length)
                    position = start;
            }
        }
    }
    // Done outside the lock and before the result is judged, so received bytes are reported even
    // when the text is not found.
    if (!fresh.empty())
        ReportRxData(dump ? 1 : 2, fresh.data(), static_cast<std::int32_t>(fresh.size()));
    if (!enough) {
        CH_LOG_ERR("Got", " Not enough bytes ");
        ReportDebug(5, "", "Not enough bytes");
        return -3;
    }
    if (position >= 0) {
        ReportDebug(5, "", "Found: ", std::to_string(position));
        CH_LOG_DBG("Got", " Found: ", position);
        return position;
    }
    CH_LOG_DBG("Got", " Not Found");
    ReportDebug(5, "", "Not found");
    return -4;
}

// The text has to stand right before the terminator but may begin inside the line: with "\r\n",
// "OK" also matches "xxOK\r\n" and gives 2.
int CChannel::LnFind(const std::string& text)
{
    return Got(text + readTerminator_, true);
}

int CChannel::LnFindTerminator()
{
    int p = Got(readTerminator_, true);
    // A terminator at offset 0 is an empty line; it is read away and the search repeated.
    // "\r\n\r\nOK\r\n" loses its first four bytes and gives 2. An empty terminator gives -2 from
    // Got and skips the loop.
    while (p == 0) {
        std::vector<unsigned char> discard(readTerminator_.size());
        Rx(discard.data(), static_cast<int>(discard.size()), true);
        p = Got(readTerminator_, true);
    }
    return p;
}

void CChannel::SetRxListener(std::function<void()> listener)
{
    // Without a ring the listener is dropped and the caller is not told.
    if (ring_)
        ring_->SetRxListener(std::move(listener));
}

bool CChannel::RxListenerHearsAll() const
{
    return ring_ != nullptr && ring_->SignalsRxAndLoss.load();
}

// Returns the number of bytes ready, or -1 when the time runs out, the waits are interrupted or
// the port is lost. The text waits answer -2 in these cases.
int CChannel::WaitForRx(std::uint32_t ms)
{
    if (NotInited()) {
        CH_LOG_DBG("WaitForRx", kNotInitedLog);
        return -1;
    }
    // A time of exactly 1 asks for a single poll step, stretched by the modifier: 50 gives 51 ms,
    // 200 is held at 100 ms and -5 gives 0, which only looks once.
    if (ms == 1) {
        const long long step = 1LL + timeoutModifier_;
        ms = static_cast<std::uint32_t>(std::clamp<long long>(step, 0, kPollStepMs));
    }
    // Nobody waits without a limit: a device that stopped delivering would hold the caller forever.
    ms = std::min(ms, kMaxRxWaitMs);
    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        // Reset before the count below: a byte that comes after the count sets the event again.
        // The other way round its signal could be wiped and the wait would sleep on.
        ring_->RxEvent.Reset();
    }
    int available = RxAvailable();
    if (available > 0)
        return available;
    // Wait on the receive event in bounded steps; devices that never signal it (disk, SPI) are noticed by
    // the count between steps.
    const std::uint32_t start = clock_->TickCount();
    for (;;) {
        // Unsigned subtraction gives the right time even when the tick count wraps to zero in
        // between.
        const std::uint32_t elapsed = clock_->TickCount() - start;
        // Nothing more comes from a port that went away.
        if (elapsed >= ms || WaitsInterrupted() || PortLost())
            return -1;
        const std::uint32_t step = std::min(ms - elapsed, kPollStepMs);
        if (ring_->RxEvent.WaitMs(step, *clock_))
            return RxAvailable();
        available = RxAvailable();
        // Not only a positive count ends the wait: -1 from a device that is no longer up does too.
        if (available != 0)
            return available;
    }
}

// The modifier lengthens or, when negative, shortens the wait: 100 with -20 waits 80 ms. A sum of
// 1 is taken as a single poll step by WaitForRx.
int CChannel::WaitForData(std::uint32_t ms)
{
    return WaitForRx(ms + static_cast<std::uint32_t>(timeoutModifier_));
}

// Repeats the search until it returns 0 or more; a negative result means to go on. Timeout,
// interruption and a lost port all end in -2. Time is counted from the caller's start, and with a
// deadline of 0 the search does not run at all, even if the text is already there.
template <typename Search>
int CChannel::WaitLoop(const char* tag, std::uint32_t ms, std::uint32_t start, Search search)
{
    const std::uint32_t deadline = ms + static_cast<std::uint32_t>(timeoutModifier_);
    const auto step =
        static_cast<std::uint32_t>(std::clamp<long long>(1LL + timeoutModifier_, 0, kPollStepMs));
    while (static_cast<std::uint32_t>(clock_->TickCount() - start) < deadline && !WaitsInterrupted()) {
        // Read before the search, so that the search has seen every byte that came before the loss.
        const bool lost = PortLost();
        int writeBefore;
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            writeBefore = ring_->Rx.Write;
        }
        const int found = search();
        if (found >= 0)
            return found;
        // Nothing more can come from a port that went away.
        if (lost)
            break;
        // Sleep one poll step on the receive event unless bytes came in during the search: searching the
        // same unread bytes again at once would only spin.
        bool arrived;
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            // Reset and comparison share one lock: a byte that came earlier shows in the write
            // index, a later one sets the event after the reset. A device that never signals is
            // searched again after one step at the latest.
            ring_->RxEvent.Reset();
            arrived = ring_->Rx.Write != writeBefore;
        }
        if (!arrived)
            ring_->RxEvent.WaitMs(step, *clock_);
    }
    ReportDebug(5, "", "Timeout");
    CH_LOG_ERR(tag, " Timeout ");
    return -2;
}

// Returns the offset of the text and leaves it unread. The caller has to take the bytes with Rx or
// clear them, or the next wait for the same text succeeds at once on the old bytes.
int CChannel::WaitFor(const std::string& text, std::uint32_t ms)
{
    const std::uint32_t start = clock_->TickCount();
    if (NotInited())
        return -1;
    const std::uint32_t deadline = ms + static_cast<std::uint32_t>(timeoutModifier_);
    ReportDebug(4, "", "<", text, ">");
    // The cast is needed because char may be signed, and 0xA0 would then be negative and never
    // match.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xA0)
        CH_LOG_DBG("WaitFor", " <ACK> within ", deadline, "ms");
    else
        CH_LOG_DBG("WaitFor", " <", text, "> within ", deadline, "ms");
    return WaitLoop("WaitFor", ms, start, [&] {
        const int p = Got(text, true);
        if (p >= 0) {
            ReportDebug(5, "", "Got ", std::to_string(p));
            CH_LOG_DBG("WaitFor", " Got ", p);
        }
        return p;
    });
}

// The first text wins whenever it is there, even if the second one arrived earlier. *found is set
// to 1 for the second text and not touched for the first, so the caller must set it to 0
// beforehand.
int CChannel::GotEither(const char* tag, const std::string& text1, const std::string& text2, int* found)
{
    int p = Got(text1, true);
    if (p >= 0) {
        ReportDebug(5, "", "Got ", std::to_string(p));
        CH_LOG_DBG(tag, " Got ", p);
        return p;
    }
    p = Got(text2, true);
    if (p >= 0) {
        ReportDebug(5, "", "Got ", std::to_string(p));
        CH_LOG_DBG(tag, " Got str2 ", p);
        if (found)
            *found = 1;
    }
    return p;
}

int CChannel::WaitFor_2(const std::string& text1, const std::string& text2, std::uint32_t ms, int* found,
                        std::uint32_t startTick)
{
    std::uint32_t start = clock_->TickCount();
    if (NotInited())
        return -1;
    // A start tick lets several waits share one time limit: with 1000 ms and a tick 400 ms old,
    // 600 ms remain. 0 means from now on, and Yub always counts from now.
    if (!Yub() && startTick != 0)
        start = startTick;
    ReportDebug(4, "", "<", text1, ">");
    CH_LOG_DBG("WaitFor_2", " <", text1, ">");
    return WaitLoop("WaitFor_2", ms, start, [&] { return GotEither("WaitFor_2", text1, text2, found); });
}

// Despite its name this wait is bounded: it ends after ms plus the modifier, like the other text
// waits.
int CChannel::WaitFor_2Forever(const std::string& text1, const std::string& text2, int* found,
                               std::uint32_t ms)
{
    const std::uint32_t start = clock_->TickCount();
    if (NotInited())
        return -1;
    CH_LOG_DBG("WaitFor_2Forever", " <", text1, "> <", text2, ">");
    return WaitLoop("WaitFor_2Forever", ms, start,
                    [&] { return GotEither("WaitFor_2Forever", text1, text2, found); });
}

// Waits for a text that closes a line, so an answer whose terminator has not arrived yet does not
// count.
int CChannel::LnWaitFor(const std::string& text, std::uint32_t ms)
{
    const std::uint32_t start = clock_->TickCount();
    if (NotInited())
        return -1;
    ReportDebug(4, "", "<", text, ">");
    CH_LOG_DBG("LnWaitFor", " <", text, ">");
    return WaitLoop("LnWaitFor", ms, start, [&] {
        const int p = LnFind(text);
        if (p >= 0) {
            ReportDebug(5, "", "Got ", std::to_string(p));
            CH_LOG_DBG("LnWaitFor", " Got ", p);
        }
        return p;
    });
}

int CChannel::WaitTxEmpty(int ms)
{
    if (NotInited())
        return -1;
    return device_->WaitTxEmpty(ms);
}

// ---------------------------------------------------------------------------------------------------------
// Modem signals

bool CChannel::GetSignals(int* word)
{
    int w = 0;
    // On failure the caller's word keeps its old value. A null word is allowed and only asks
    // whether the signals can be read.
    if (NotInited() || device_->GetSignals(w) != 0)
        return true;
    if (word)
        *word = w;
    return false;
}

bool CChannel::GetSignalBit(int mask, int* state)
{
    int word = 0;
    if (GetSignals(&word))
        return true;
    // Reduces the masked bit to 1 or 0, whatever its place in the word.
    if (state)
        *state = (word & mask) ? 1 : 0;
    return false;
}

bool CChannel::ChangeSignal(int mask, bool on)
{
    if (NotInited())
        return true;
    // The device answers 0 for success, which becomes false here: true is failure, not the state
    // of the signal.
    return (on ? device_->SetSignals(mask) : device_->ClearSignals(mask)) != 0;
}

bool CChannel::GetRTS(int* state)
{
    return GetSignalBit(hoz::kSignalRts, state);
}
bool CChannel::GetDTR(int* state)
{
    return GetSignalBit(hoz::kSignalDtr, state);
}
bool CChannel::GetCTS(int* state)
{
    return GetSignalBit(hoz::kSignalCts, state);
}
bool CChannel::GetDSR(int* state)
{
    return GetSignalBit(hoz::kSignalDsr, state);
}
bool CChannel::GetDCD(int* state)
{
    return GetSignalBit(hoz::kSignalDcd, state);
}
bool CChannel::GetRI(int* state)
{
    return GetSignalBit(hoz::kSignalRi, state);
}
bool CChannel::SetRTS(bool on)
{
    // RTS and DTR belong to the client end of the line, so in server mode the call fails without
    // reaching the device.
    return serverMode_ || ChangeSignal(hoz::kSignalRts, on);
}
bool CChannel::SetDTR(bool on)
{
    return serverMode_ || ChangeSignal(hoz::kSignalDtr, on);
}
bool CChannel::SetCTS(bool on)
{
    // CTS, DSR, DCD and RI are driven from the other end, so these four setters fail unless the
    // channel is in server mode.
    return !serverMode_ || ChangeSignal(hoz::kSignalCts, on);
}
bool CChannel::SetDSR(bool on)
{
    return !serverMode_ || ChangeSignal(hoz::kSignalDsr, on);
}
bool CChannel::SetDCD(bool on)
{
    return !serverMode_ || ChangeSignal(hoz::kSignalDcd, on);
}
bool CChannel::SetRI(bool on)
{
    return !serverMode_ || ChangeSignal(hoz::kSignalRi, on);
}

// The block transfer moves these only between blocks, on an empty ring. The lock and the mask keep a stray
// value from letting a later copy run past the buffer.
int CChannel::GetTxWriteIndex()
{
    if (!ring_)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return ring_->Tx.Write;
}

void CChannel::RestartTxRing(int index)
{
    if (!ring_)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        // Equal indexes mean an empty ring, so bytes still queued are dropped and the next ones go
        // in at the given index.
        ring_->Tx.Read = index & kMask;
        ring_->Tx.Write = index & kMask;
    }
    if (device_)
        device_->TxQueued();
}

// ---------------------------------------------------------------------------------------------------------
// Thread errors

void CChannel::DisplayThreadErrors()
{
    if (!ring_)
        return;
    // Held from reading the code until it is cleared, so an error the worker adds in between is
    // not wiped unread.
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    const int code = ring_->ThreadErrorCode;
    if (device_->TypeCode() == hoz::kDeviceSerial || device_->TypeCode() == hoz::kDeviceUsb) {
        // Remembered for GotBreak whatever the masks say, so a break that no mask reports is still
        // noticed.
        breakFlag_ |= code & hoz::kThreadErrorBreak;
        char text[512];
        std::snprintf(text, sizeof text, "%s line: %d - Code: 0x%08X", ring_->ThreadErrorFile.c_str(),
                      ring_->ThreadErrorLine, static_cast<unsigned>(code));
        // One code gives at most one report, at the most serious level that matches: an overrun
        // together with a break is reported as an error alone, with the whole code in its text.
        if (code & errorMask_) {
            CH_LOG_ERR("DisplayThreadErrors", " ThreadError [", text, "]");
            if (!Yub())
                ReportError(0, "", "ThreadError [", text, "]");
        } else if (code & warningMask_) {
            CH_LOG_WRN("DisplayThreadErrors", "ThreadWarning [", text, "]");
            if (!Yub())
                ReportWarning(0, "", "ThreadWarning [", text, "]");
        } else if (code & logMask_) {
            CH_LOG_DBG("DisplayThreadErrors", "ThreadLog [", text, "]");
            if (!Yub())
                ReportInfo(0, "", "ThreadLog [", text, "]");
        }
    }
    // Cleared for the other device types too, whose codes are not reported here.
    ring_->ThreadErrorCode = 0;
}

int CChannel::GotBreak()
{
    if (breakFlag_ == 0)
        return 0;
    // Asking resets the flag, so several breaks between two calls count as one.
    breakFlag_ = 0;
    return 1;
}

int CChannel::GetReportMask(int kind) const
{
    switch (kind) {
    case 0:
        return errorMask_;
    case 1:
        return warningMask_;
    case 2:
        return logMask_;
    default:
        return -1;
    }
}

// Kinds 0, 1 and 2 move the bits to the error, warning or log mask and take them out of the other
// two; kind 3 takes them out of all three. Moving the break bit to kind 0 makes a break an error
// instead of a log line. Bits already in the chosen mask stay.
void CChannel::SetReportMask(int kind, int bits)
{
    int* masks[] = {&errorMask_, &warningMask_, &logMask_};
    if (kind >= 0 && kind <= 2) {
        // Nothing is done when the mask already equals the bits, so the other two masks are not
        // cleaned in that case.
        if (*masks[kind] == bits)
            return;
        for (int i = 0; i < 3; ++i) {
            if (i == kind)
                *masks[i] |= bits;
            else
                *masks[i] &= ~bits;
        }
    } else if (kind == 3) {
        for (int* mask : masks)
            *mask &= ~bits;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Device operations

int CChannel::OpenDevice()
{
    if (NotInited())
        return -1;
    // A device that is already open counts as success and is not opened again; CloseDevice does
    // the same for one already closed.
    return device_->IsInited() ? 0 : device_->Open();
}

int CChannel::CloseDevice()
{
    if (NotInited())
        return -1;
    return device_->IsInited() ? device_->Close() : 0;
}

bool CChannel::IsDeviceReady()
{
    return NotInited() ? false : device_->IsReady();
}
int CChannel::SetDeviceEnabled(std::uint8_t enabled)
{
    return NotInited() ? -1 : device_->SetEnabled(enabled);
}
bool CChannel::IsDeviceActive()
{
    return NotInited() ? false : device_->IsActive();
}
// False is also the answer without a device, so it does not tell a missing device from an abort
// that the device answered with false.
bool CChannel::AbortDevice()
{
    return NotInited() ? false : device_->Abort();
}
int CChannel::SetStatusBits(int mask)
{
    return NotInited() ? -1 : device_->SetStatusBits(mask);
}
int CChannel::ClearStatusBits(int mask)
{
    return NotInited() ? -1 : device_->ClearStatusBits(mask);
}
int CChannel::GetStatusBits(int& bits)
{
    return NotInited() ? -1 : device_->GetStatusBits(bits);
}
int CChannel::SetDeviceOption(std::uint8_t option)
{
    return NotInited() ? -1 : device_->SetOption(option);
}

int CChannel::GetCounters(int& txRate, int& rxRate)
{
    return NotInited() ? -1 : device_->GetCounters(txRate, rxRate);
}

// Needs no device, so it succeeds even on a channel whose set-up failed.
int CChannel::SetUserFlag(std::uint8_t flag)
{
    userFlag_ = flag;
    return 0;
}
