#pragma once

#include <memory>
#include <string>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/support/report.h"
#include "hoz/support/utils.h"

// One port shared by every relay of the process that switches through it.
struct RelayChannelEntry {
    std::unique_ptr<CChannel> Channel;
    std::string Name;
    int ConnectedDevices = 0;
};

// The process-wide list of RelayChannelEntry items; nullptr until the first relay is built, then kept for
// the rest of the process.
CItemList* RelayChannelList();

// One relay: a relay server's output, one output of a relay board, a jumper or a relay the operator works
// by hand. Flags: false is success, true failure.
class CRelay : public CReportObject {
public:
    enum Kind { kRelayServer = 0, kManual = 1, kRvx210 = 2, kJumper = 3, kRvx470 = 4, kNoRelay = 5 };
    // Board answers come at once; a relay server gets longer.
    static constexpr std::uint32_t kBoardAnswerMs = 2000;
    static constexpr std::uint32_t kServerAnswerMs = 5000;
    // After the first bytes of a server answer, the rest of a split answer is awaited this long.
    static constexpr std::uint32_t kServerAnswerGapMs = 100;
    // How long the operator gets to act on a manual relay.
    static constexpr std::uint32_t kManualActionMs = 2000;

    // relayChnlCfg: the record of the relay's channel; without one the relay is not created.
    CRelay(const Config* relayChnlCfg, const std::string& deviceName, const std::string& bank, int kind,
           int index, bool normallyOpen);
    ~CRelay() override;
    CRelay(const CRelay&) = delete;
    CRelay& operator=(const CRelay&) = delete;

    // Logical switching: a normally-closed relay is released to turn on and energised to turn off.
    bool TurnOn();
    bool TurnOff();
    // Energise or release the relay itself.
    bool RelayOn();
    bool RelayOff();
    bool GetStatus(int& status);

    // Asks the relay server: command 1 on, 0 off, -1 status. value (may be null) gets the number of the
    // answer.
    bool SendRelayCommand(int command, int* value);
    // The shared channel of that name, connected once more, or a new one built from record.
    CChannel* GetRelayChannel(const Config& record, const std::string& name);
    // 0 when the relay's use of the named channel was dropped (or there is nothing to drop), -1 without
    // the list, -69 when no channel has that name.
    int DisconnectDevice(const std::string& name);
    // Frees at most one shared channel that no relay uses any more.
    void PruneRelayChannels();

    bool IsCreated() const { return created_; }
    int Kind() const { return kind_; }
    int Index() const { return index_; }
    bool IsNormallyOpen() const { return normallyOpen_; }
    const std::string& BoardName() const { return boardName_; }
    const std::string& Bank() const { return bank_; }
    const std::string& RelayDeviceName() const { return deviceName_; }
    const std::string& ChannelName() const { return channelName_; }
    CChannel* Channel() const { return channel_; }

private:
    bool IsBoard() const { return kind_ == kRvx210 || kind_ == kRvx470; }
    bool SwitchBoard(bool on);
    bool SwitchManual(bool on);
    void ReportEntry(const RelayChannelEntry& entry);

    int kind_ = kManual;
    bool created_ = false;
    std::string boardName_;
    CChannel* channel_ = nullptr;
    std::string bank_;
    std::string deviceName_;
    int index_ = -1;
    bool normallyOpen_ = true;
    std::string channelName_;
};

// The power, on-off and reset relays of one device.
class CRelaySet : public CReportObject {
public:
    enum Which { kPower = 0, kOnOff = 1, kReset = 2 };

    // The three channel records may be null; a relay without one is not created.
    CRelaySet(const Config& device, const Config* powerRelayChnlCfg, const Config* onOffRelayChnlCfg,
              const Config* resetRelayChnlCfg);
    ~CRelaySet() override;
    CRelaySet(const CRelaySet&) = delete;
    CRelaySet& operator=(const CRelaySet&) = delete;

    bool TurnAllOff();
    bool TurnPowerOn();
    bool PulseOnOff(int ms);
    bool PulseReset(int ms);
    bool SetOnOff(bool on);
    bool SetReset(bool on);
    // which: 0 power, 1 on-off, 2 reset. A normally-closed relay's 0 or 1 is given inverted.
    bool GetStatus(int which, int& status);
    bool IsInited() const { return created_; }

    // Null for a relay that was never built.
    CRelay* Relay(int which) const;

private:
    bool Switch(int which, bool on);
    bool Pulse(int which, int ms);

    bool created_ = false;
    std::unique_ptr<CRelay> power_;
    std::unique_ptr<CRelay> onOff_;
    std::unique_ptr<CRelay> reset_;
};
