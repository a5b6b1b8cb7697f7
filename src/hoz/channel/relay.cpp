/*
 * Switches the power, on-off and reset relays of a device through a relay server, a relay board or
 * prompts to an operator. CRelaySet builds one CRelay per role from the device's settings and
 * turns requests by role into TurnOn and TurnOff, which allow for the contact type before the
 * relay kind picks the way to switch. Relays that name the same port share one CChannel, held with
 * a use count in a process-wide list under one mutex. Building a relay finds or opens its channel;
 * destroying it lowers the count and then frees an unused entry. Nearly all bool results here mean
 * failure when true.
 */
#include "hoz/channel/relay.h"
#include "hoz/support/text.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace {

constexpr std::size_t kBoardNameMax = 63;
constexpr std::size_t kTextMax = 1023;
// Room for the longest usual command: a 63-character name, a two-digit index and -1 give 63 + 1 +
// 2 + 1 + 2 + 1 (the final \r) = 70. Raise it together with kBoardNameMax.
constexpr std::size_t kCommandMax = 70;
constexpr int kAnswerMax = 64;
// Also the width of each group in kBoardCommands, so it sets both the index limit and the group
// offsets 0, 4, 8 and 12.
constexpr int kBoardRelays = 4;

// On commands, on answers, off commands, off answers; one character per relay index.
constexpr char kBoardCommands[] = "68acIMOQ79bdLNPR";

// Indexed by CRelaySet::Which, so the order must follow kPower, kOnOff, kReset.
const char* const kRelayNames[] = {"PowerRelay", "OnOffRelay", "ResetRelay"};

// Guards the list, its entries and their use counts. The mutex is not recursive: code that holds
// it must not call GetRelayChannel, DisconnectDevice or PruneRelayChannels, which lock it
// themselves.
std::mutex& ListMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returned by reference so that a caller can create the list in place; hold ListMutex while using
// the holder.
std::unique_ptr<CItemList>& ListHolder()
{
    static std::unique_ptr<CItemList> list;
    return list;
}

using hoz::Cut;

std::string Identity(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// The decimal number at the start of text (after blanks, with an optional sign); false when there is no
// digit. Only the bytes of text are looked at.
bool ParseNumber(const std::string& text, int& value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long number = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        // Digits stop being added once the value passes INT_MAX, so number stays far below the
        // long long limit however long the text is. The remaining digits are still skipped.
        if (number <= INT_MAX)
            number = number * 10 + (text[i] - '0');
    }
    if (!digits)
        return false;
    // Clamping comes before the sign: 99999999999 gives INT_MAX and -99999999999 gives -INT_MAX.
    // Text such as " -12x" gives -12.
    if (number > INT_MAX)
        number = INT_MAX;
    value = static_cast<int>(negative ? -number : number);
    return true;
}

} // namespace

CItemList* RelayChannelList()
{
    std::lock_guard<std::mutex> guard(ListMutex());
    return ListHolder().get();
}

// ---- CRelay ----

CRelay::CRelay(const Config* relayChnlCfg, const std::string& deviceName, const std::string& bank, int kind,
               int index, bool normallyOpen)
    : CReportObject(relayChnlCfg ? *relayChnlCfg : Config())
{
    {
        // The inner block releases the lock before GetRelayChannel takes the same mutex further
        // down; holding it until then would deadlock.
        std::lock_guard<std::mutex> guard(ListMutex());
        if (!ListHolder())
            ListHolder() = std::make_unique<CItemList>();
    }
    // A device without a relay is treated as having a manual one, so it needs no channel and its
    // switching calls succeed.
    kind_ = kind == kNoRelay ? kManual : kind;
    index_ = index;
    normallyOpen_ = normallyOpen;
    bank_ = Cut(bank, kTextMax);
    // For a relay server this name is the first word of the command text. Boards are driven by
    // single bytes, so theirs is fixed.
    if (kind_ == kRvx210)
        boardName_ = "RVX210";
    else if (kind_ == kRvx470)
        boardName_ = "RVX470";
    else
        boardName_ = Cut(bank, kBoardNameMax);
    if (!relayChnlCfg) {
        ReportError(0, "", "RelayChnlCfg cannot be NULL");
        return;
    }
    // The name is the key for sharing: host "h" and port "5000" give "h:5000", while a board uses
    // its port text alone. Manual relays and jumpers keep an empty name, for which GetRelayChannel
    // returns null.
    if (kind_ == kRelayServer)
        channelName_ = Cut(relayChnlCfg->ChnlHost + ":" + relayChnlCfg->ChnlPort, kTextMax);
    else if (IsBoard())
        channelName_ = Cut(relayChnlCfg->ChnlPort, kTextMax);

    channel_ = GetRelayChannel(*relayChnlCfg, channelName_);
    ReportDebug(5, "", " - RelayChannel: ", Identity(channel_));
    // Manual relays and jumpers are complete without a channel; other kinds count as created only
    // if one was obtained.
    if (kind_ == kManual || kind_ == kJumper || channel_) {
        deviceName_ = Cut(deviceName, kTextMax);
        if (index_ != -1)
            ReportDebug(4, "", "Relay Created");
        created_ = true;
    } else {
        ReportError(0, "", "Can not create Relay Channel");
    }
}

CRelay::~CRelay()
{
    ReportDebug(5, "", " - DisconnectDevice(", channelName_, ")");
    // The use must be dropped before pruning, which looks for a count of zero. The pointer is
    // cleared in between because pruning may free the channel.
    DisconnectDevice(channelName_);
    channel_ = nullptr;
    PruneRelayChannels();
    ReportDebug(4, "", "Relay Destroyed");
}

void CRelay::ReportEntry(const RelayChannelEntry& entry)
{
    ReportDebug(5, "", "CurrentChannel->Name: ", entry.Name);
    ReportDebug(5, "", "CurrentChannel->ConnectedDevices: ", std::to_string(entry.ConnectedDevices));
    ReportDebug(5, "", "CurrentChannel->Channel: ", Identity(entry.Channel.get()));
}

CChannel* CRelay::GetRelayChannel(const Config& record, const std::string& name)
{
    ReportDebug(5, "", "ChannelName: ", name);
    if (name.empty())
        return nullptr;
    // Held through both search and creation, so two threads asking for the same name cannot each
    // open the port.
    std::lock_guard<std::mutex> guard(ListMutex());
    if (!ListHolder())
        ListHolder() = std::make_unique<CItemList>();
    CItemList& list = *ListHolder();
    ReportDebug(5, "", "ChannelIndex: ", "0");
    ReportDebug(5, "", "ChannelNumber: ", std::to_string(list.GetCount()));
    for (int i = 0; i < list.GetCount(); ++i) {
        auto* entry = static_cast<RelayChannelEntry*>(list.GetAt(i));
        ReportEntry(*entry);
        if (entry->Name == name) {
            // A shared channel keeps the settings it was opened with; the record passed in here is
            // not looked at.
            ++entry->ConnectedDevices;
            return entry->Channel.get();
        }
    }

    auto entry = std::make_unique<RelayChannelEntry>();
    entry->Name = Cut(name, kTextMax);
    entry->ConnectedDevices = 1;
    entry->Channel = std::make_unique<CChannel>(record);
    // Returning here destroys the unlisted entry together with its channel, so a later relay can
    // try the port afresh.
    if (!entry->Channel->IsOpen() && kind_ != kManual && kind_ != kJumper)
        return nullptr;
    if (IsBoard()) {
        CChannel& channel = *entry->Channel;
        // A true or nonzero result means failure, and the first one skips the remaining calls. The
        // buffers are cleared last so that old bytes are not read as a board's first answer.
        const bool failed = (kind_ == kRvx210 ? channel.Configure("19200", "N81", "N")
                                              : channel.Configure("9600", "N81", "N")) ||
                            channel.TxClear() || channel.RxClear();
        if (failed) {
            // Reported through the channel itself, so this has to come before the reset that
            // destroys it.
            channel.ReportError(0, "", "Could not config port");
            entry->Channel.reset();
        }
    }
    // An entry left without a channel is of no use to anyone: it goes rather than being kept unlisted.
    if (!entry->Channel)
        return nullptr;
    CChannel* channel = entry->Channel.get();
    // The list holds a bare pointer from here on; PruneRelayChannels deletes the entry once it is
    // unlisted.
    list.AddTail(entry.release());
    return channel;
}

// Only lowers the count. The channel stays open and listed until PruneRelayChannels runs, and a
// new relay of the same name can still take it up.
int CRelay::DisconnectDevice(const std::string& name)
{
    if (name.empty())
        return 0;
    std::lock_guard<std::mutex> guard(ListMutex());
    CItemList* list = ListHolder().get();
    if (!list)
        return -1;
    if (list->GetCount() == 0)
        return 0;
    ReportDebug(5, "", "ChannelIndex: ", "0");
    ReportDebug(5, "", "ChannelNumber: ", std::to_string(list->GetCount()));
    for (int i = 0; i < list->GetCount(); ++i) {
        auto* entry = static_cast<RelayChannelEntry*>(list->GetAt(i));
        ReportEntry(*entry);
        if (entry->Name == name) {
            --entry->ConnectedDevices;
            return 0;
        }
    }
    ReportDebug(5, "", "Channel ", name, " not int list");
    return -69;
}

void CRelay::PruneRelayChannels()
{
    std::lock_guard<std::mutex> guard(ListMutex());
    CItemList* list = ListHolder().get();
    if (!list)
        return;
    for (int i = 0; i < list->GetCount(); ++i) {
        auto* entry = static_cast<RelayChannelEntry*>(list->GetAt(i));
        ReportEntry(*entry);
        if (entry->ConnectedDevices != 0)
            continue;
        // Unlisted first, so that a failed removal never leaves a freed entry in the list.
        if (list->RemoveAt(i)) {
            // The entry stays listed with a count of zero, so a later call can try again or a new
            // relay can reuse it.
            ReportError(0, "", "RelayChannelList->Remove(", std::to_string(i),
                        ") fail to remove the item from list");
            return;
        }
        delete entry;
        // Stopping here also avoids going on with an index that the removal has shifted.
        return;
    }
}

bool CRelay::TurnOn()
{
    return normallyOpen_ ? RelayOn() : RelayOff();
}

bool CRelay::TurnOff()
{
    return normallyOpen_ ? RelayOff() : RelayOn();
}

bool CRelay::RelayOn()
{
    if (!created_) {
        ReportError(0, "", "Not inited");
        return true;
    }
    switch (kind_) {
    case kRvx210:
    case kRvx470:
        return SwitchBoard(true);
    case kRelayServer:
        if (SendRelayCommand(1, nullptr)) {
            ReportError(0, "", "Error turning Relay On");
            return true;
        }
        ReportDebug(4, "", "Relay On");
        return false;
    case kJumper:
        ReportDebug(4, "", "Relay On");
        return false;
    // Only manual relays get here: kNoRelay became kManual in the constructor, and an unknown kind
    // gets no channel and so is never created.
    default:
        return SwitchManual(true);
    }
}

bool CRelay::RelayOff()
{
    if (!created_) {
        // A relay that was never configured has nothing to release.
        if (index_ == -1)
            return false;
        ReportError(0, "", "Not inited");
        return true;
    }
    switch (kind_) {
    case kRvx210:
    case kRvx470:
        return SwitchBoard(false);
    case kRelayServer:
        if (SendRelayCommand(0, nullptr)) {
            ReportError(0, "", "Error turning Relay Off");
            return true;
        }
        ReportDebug(4, "", "Relay Off");
        return false;
    case kJumper:
        ReportDebug(4, "", "Relay Off");
        return false;
    default:
        return SwitchManual(false);
    }
}

bool CRelay::SwitchBoard(bool on)
{
    const char* const failure = on ? "Error turning on relay" : "Error turning off relay";
    // A board has four relays; any other index has no command, and a guessed byte could switch another.
    if (!channel_ || index_ < 0 || index_ >= kBoardRelays) {
        ReportError(0, "", failure);
        return true;
    }
    // For index 2, switching on sends entry 0 + 2, 'a', and expects entry 4 + 2, 'O'; switching
    // off sends entry 8 + 2, 'b', and expects entry 12 + 2, 'P'.
    const char command = kBoardCommands[(on ? 0 : 2 * kBoardRelays) + index_];
    const char expected = kBoardCommands[(on ? kBoardRelays : 3 * kBoardRelays) + index_];
    channel_->Tx(&command, 1, false);
    char answer[2] = {};
    int received = 0;
    // On a timeout received stays 0, which the check below treats as failure. Only the first byte
    // of the answer is compared.
    if (channel_->WaitForData(kBoardAnswerMs) > 0)
        received = channel_->Rx(answer, sizeof answer, false);
    // Only a byte that actually came back can confirm the switch.
    if (received < 1 || answer[0] != expected) {
        ReportError(0, "", failure);
        return true;
    }
    ReportDebug(4, "", on ? "Relay On" : "Relay Off");
    return false;
}

bool CRelay::SwitchManual(bool on)
{
    const char* prompt = nullptr;
    // The bank text must match exactly. With any other bank the call succeeds at once, without a
    // prompt or a wait.
    if (bank_ == "LocalPowerRelay")
        prompt = on ? "Turn On the Power Supply of " : "Turn Off the Power Supply of ";
    else if (bank_ == "LocalOnOffRelay")
        prompt = on ? "Press OnOff Button of " : "Release OnOff Button of ";
    else if (bank_ == "LocalResetRelay")
        prompt = on ? "Press Reset Button of " : "Release Reset Button of ";
    if (prompt) {
        ReportInfo(0, "", prompt, deviceName_);
        // Blocks so that the operator has acted before the caller's next step. Nothing confirms
        // the action, so the result is success regardless.
        platform::DefaultClock().SleepMs(kManualActionMs);
    }
    ReportDebug(4, "", on ? "Manual Relay On" : "Manual Relay Off");
    return false;
}

bool CRelay::SendRelayCommand(int command, int* value)
{
    char text[kCommandMax + 1];
    // With name "R1" and index 3, switching on sends "R1 3 1\r" and a status query sends "R1 3
    // -1\r".
    std::snprintf(text, sizeof text, "%s %d %d\r", boardName_.c_str(), index_, command);
    const int length = static_cast<int>(std::strlen(text));

    // Leftover input is dropped before sending, so that a late answer to an earlier command is not
    // taken for this one's.
    if (!channel_ || channel_->RxClear()) {
        ReportError(0, "", "Can not RxClear");
        return true;
    }
    if (channel_->Tx(text, length, false) < length) {
        ReportError(0, "", "Can not TxString");
        return true;
    }
    // Only a negative result ends here. After a zero the read below is still tried, and if it
    // brings nothing the empty answer is reported.
    if (channel_->WaitForData(kServerAnswerMs) < 0) {
        ReportError(0, "", "Wait timeout");
        return true;
    }
    // An answer may come in pieces: keep taking bytes until its line ends, it fills the buffer, or no
    // more come for a moment.
    std::string answer;
    for (;;) {
        char piece[kAnswerMax];
        // Asks only for the room left: after 10 bytes, at most 54 more. The loop ends at 64, so
        // the size requested is never zero.
        const int n = channel_->Rx(piece, kAnswerMax - static_cast<int>(answer.size()), false);
        if (n > 0)
            answer.append(piece, static_cast<std::size_t>(n));
        if (static_cast<int>(answer.size()) >= kAnswerMax ||
            answer.find_first_of("\r\n") != std::string::npos)
            break;
        // An empty first read ends the loop at once, since the long wait for an answer has already
        // passed.
        if (answer.empty() || channel_->WaitForData(kServerAnswerGapMs) <= 0)
            break;
    }
    if (answer.empty()) {
        ReportError(0, "", "Can not rx");
        return true;
    }
    if (answer.compare(0, 2, "Ok") != 0) {
        ReportError(0, "", "Can not switch on");
        return true;
    }
    if (value) {
        // The number is read from the bytes that came and nothing beyond; an answer without one carries
        // no status.
        int number = 0;
        // "Ok 1\r" has five characters, and the text from position 3 gives 1. The length test
        // comes first because substr would throw on a bare "Ok". On failure *value is left
        // unchanged.
        if (answer.size() <= 3 || !ParseNumber(answer.substr(3), number)) {
            ReportError(0, "", "Can not switch on");
            return true;
        }
        *value = number;
    }
    return false;
}

bool CRelay::GetStatus(int& status)
{
    if (!created_) {
        ReportError(0, "", "Not inited");
        return true;
    }
    if (kind_ == kRelayServer)
        return SendRelayCommand(-1, &status);
    if (IsBoard()) {
        ReportError(0, "", "Function GetStatus not implemented for RVX210 or RVX470");
        status = 2;
        // A board cannot tell its state: the 2 is no status, so the caller must not take it for one.
        return true;
    }
    // Manual relays and jumpers have nothing to query, so status keeps the caller's value.
    return true;
}

// ---- CRelaySet ----

CRelaySet::CRelaySet(const Config& device, const Config* powerRelayChnlCfg, const Config* onOffRelayChnlCfg,
                     const Config* resetRelayChnlCfg)
    : CReportObject(device)
{
    // One row per relay, so the loop handles all three alike. The bank and slot members are
    // references: slot lets the loop fill power_, onOff_ and reset_ directly.
    struct Setting {
        const char* name;
        const Config* record;
        int type;
        int index;
        const std::string& bank;
        bool normallyOpen;
        std::unique_ptr<CRelay>& slot;
    };
    const Setting settings[] = {
        {kRelayNames[kPower], powerRelayChnlCfg, device.PowerRelayType, device.PowerRelayIndex,
         device.PowerRelayBank, device.PowerRelayNormalStatus, power_},
        {kRelayNames[kOnOff], onOffRelayChnlCfg, device.OnOffRelayType, device.OnOffRelayIndex,
         device.OnOffRelayBank, device.OnOffRelayNormalStatus, onOff_},
        {kRelayNames[kReset], resetRelayChnlCfg, device.ResetRelayType, device.ResetRelayIndex,
         device.ResetRelayBank, device.ResetRelayNormalStatus, reset_},
    };
    for (const Setting& s : settings) {
        ReportDebug(5, "", s.name, "Type: ", std::to_string(s.type));
        ReportDebug(5, "", s.name, "Index: ", std::to_string(s.index));
        ReportDebug(5, "", s.name, "Bank: ", s.bank);
        ReportDebug(5, "", s.name, "NormalStatus: ", s.normallyOpen ? "Opened" : "Closed");
        if (s.record) {
            ReportDebug(5, "", s.name, "ChnlPort: ", s.record->ChnlPort);
            ReportDebug(5, "", s.name, "ChnlHost: ", s.record->ChnlHost);
        }
        s.slot =
            std::make_unique<CRelay>(s.record, device.DeviceName, s.bank, s.type, s.index, s.normallyOpen);
        // Stops at the first failure. The failed relay stays in its slot, not created, while the
        // later slots remain null; Switch and GetStatus have to cope with both cases.
        if (!s.slot->IsCreated()) {
            ReportError(0, "", "Can not create ", s.name);
            return;
        }
    }
    created_ = true;
}

// Members go in reverse order: reset, on-off, power. If these three alone share a port, the count
// falls from 3 to 0 and the power relay's destructor frees the channel.
CRelaySet::~CRelaySet() = default;

CRelay* CRelaySet::Relay(int which) const
{
    switch (which) {
    case kPower:
        return power_.get();
    case kOnOff:
        return onOff_.get();
    case kReset:
        return reset_.get();
    default:
        return nullptr;
    }
}

// The value of which must be a valid Which, because it also indexes kRelayNames in the error text;
// the callers here pass the enumerators.
bool CRelaySet::Switch(int which, bool on)
{
    CRelay* relay = Relay(which);
    bool failed;
    if (!relay) {
        // Construction stopped before this relay was built.
        ReportError(0, "", "Not inited");
        failed = true;
    } else {
        failed = on ? relay->TurnOn() : relay->TurnOff();
    }
    if (failed)
        ReportError(0, "", on ? "Error turning on " : "Error turning off ", kRelayNames[which]);
    return failed;
}

bool CRelaySet::Pulse(int which, int ms)
{
    // If switching on fails, there is no wait and no attempt to switch off.
    if (Switch(which, true))
        return true;
    // A negative time becomes 0; converted directly, -1 would be a wait of 4294967295 ms.
    platform::DefaultClock().SleepMs(static_cast<std::uint32_t>(ms > 0 ? ms : 0));
    return Switch(which, false);
}

bool CRelaySet::TurnAllOff()
{
    // Power goes first, and the first failure ends the loop with the later relays left as they
    // were.
    for (int which : {kPower, kOnOff, kReset}) {
        if (Switch(which, false))
            return true;
    }
    return false;
}

bool CRelaySet::TurnPowerOn()
{
    return Switch(kPower, true);
}

bool CRelaySet::PulseOnOff(int ms)
{
    return Pulse(kOnOff, ms);
}

bool CRelaySet::PulseReset(int ms)
{
    return Pulse(kReset, ms);
}

// The relay stays in the chosen state until the next call, whereas PulseOnOff releases it after
// the given time.
bool CRelaySet::SetOnOff(bool on)
{
    return Switch(kOnOff, on);
}

bool CRelaySet::SetReset(bool on)
{
    return Switch(kReset, on);
}

bool CRelaySet::GetStatus(int which, int& status)
{
    // Unlike the private Switch, this takes its index from outside, so the range is checked before
    // use.
    if (which < kPower || which > kReset)
        return true;
    CRelay* relay = Relay(which);
    if (!relay) {
        ReportError(0, "", "Not inited");
        return true;
    }
    // A failed query leaves nothing to invert.
    if (relay->GetStatus(status))
        return true;
    // The server reports the relay itself, while callers want the logical state: for a normally
    // closed relay 1 becomes 0 and 0 becomes 1. Other numbers pass through unchanged.
    if (!relay->IsNormallyOpen() && (status == 0 || status == 1))
        status = 1 - status;
    return false;
}
