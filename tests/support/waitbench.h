#pragma once

// The waiting script commands on a bench: a scripted module behind a real channel in virtual time, a
// host that records what the commands wrote and started, a command tree for the multi-line forms, and the
// sequence values and result table the interpreter would share.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/commandtree/commandtree.h"
#include "pemro/commandtree/sequencer.h"
#include "pemro/connection/moduleholds.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/script/interpreter.h"
#include "pemro/scriptwait/waits.h"
#include "support/delivering_clock.h"
#include "support/scripted_device.h"

namespace testsupport {

class FakeWaitHost final : public pemro::scriptwait::IWaitHost {
public:
    struct Action {
        std::string text;
        pemro::SendOrigin origin = pemro::SendOrigin::Script;
        bool operator==(const Action&) const = default;
    };

    FakeWaitHost() { channel = OpenScriptedChannel(manual, device, clock); }

    bool Connected() const override { return connected; }
    pemro::ModuleHolds& Holds() override { return holds; }
    // The two lines the waits use, CTS read and DTR set, on the channel there is at each call.
    std::optional<bool> ReadLine(pemro::ModemLine line) override
    {
        const std::shared_ptr<CChannel> open = OpenChannel();
        int state = 0;
        if (!open || line != pemro::ModemLine::Cts || open->GetCTS(&state))
            return std::nullopt;
        return state != 0;
    }
    bool SetLine(pemro::ModemLine line, bool on) override
    {
        const std::shared_ptr<CChannel> open = OpenChannel();
        return open && line == pemro::ModemLine::Dtr && !open->SetDTR(on);
    }
    pemro::ReceiveFlags& Flags() override { return flags; }
    platform::Clock& Clock() override { return *clock; }
    pemro::LocalTime LocalNow() override { return localNow; }
    pemro::scriptwait::ClockTime UtcNow() override
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(manual.Now().time_since_epoch()).count() +
            utcBaseMs;
        pemro::scriptwait::ClockTime t;
        t.msSinceEpoch = ms;
        t.millisecond = static_cast<int>(ms % 1000);
        t.second = static_cast<int>(ms / 1000 % 60);
        t.minute = static_cast<int>(ms / 60000 % 60);
        t.hour = static_cast<int>(ms / 3600000 % 24);
        return t;
    }
    pemro::SettingsRecord& Settings() override { return settings; }
    std::string Model() const override { return model; }
    bool OtherBrand() const override { return otherBrand; }
    bool NumericResultCodes() const override { return numericResultCodes; }
    void SetUrcSlotText(int slot, const std::string& text) override { urcSlotTexts[slot] = text; }

    void AppendOutput(const std::string& text) override { output += text; }
    void AppendLocalEcho(const std::string& text) override { echoes.push_back(text); }
    pemro::scriptwait::EchoOptions Echo() const override { return echo; }
    void SetWaitCursor(bool on) override { cursor += on ? 1 : -1; }
    void RunActionText(const std::string& text, pemro::SendOrigin origin) override
    {
        actions.push_back({text, origin});
    }
    void ClearCommandAndHexEdits() override { ++editsCleared; }
    void ClearCommandEdit() override { ++commandEditCleared; }
    void PostScriptCommand(pemro::ScriptCommand command) override
    {
        posted.push_back(pemro::CommandNumber(command));
    }
    void SetTerminalTimer(int id, int milliseconds) override { timers[id] = milliseconds; }
    void KillTerminalTimer(int id) override { timers.erase(id); }
    bool Sequencing() const override { return sequencing; }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void OpenBandSelection(bool hexForm, bool secondMask) override
    {
        bandSelections.emplace_back(hexForm, secondMask);
    }

    pemro::CommandTree& Tree() override { return tree; }
    pemro::SequenceValues& Sequence() override { return sequence; }
    std::int32_t WokTimeout() const override { return wokTimeout; }
    std::int32_t WconnectTimeout() const override { return wconnectTimeout; }
    pemro::script::ResultValueTable& Results() override { return results; }

    // What the module received, as the channel wrote it.
    std::string Received() const { return device->Received(); }
    // Virtual milliseconds since the bench began.
    std::int64_t ElapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(manual.Now() - start).count();
    }

    // The link and the module.
    platform::ManualClock manual;
    platform::ManualClock::TimePoint start = manual.Now();
    ScriptedDevice* device = nullptr;
    std::unique_ptr<DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    bool connected = true;
    bool channelPresent = true;
    pemro::ReceiveFlags flags;
    pemro::SettingsRecord settings;
    std::string model = "TROX452J6-RD";
    bool otherBrand = false;
    bool numericResultCodes = false;
    pemro::LocalTime localNow{2024, 3, 1, 25, 14, 5, 9, 123};
    std::int64_t utcBaseMs = 0;
    bool sequencing = false;
    pemro::scriptwait::EchoOptions echo;
    std::int32_t wokTimeout = 240000;
    std::int32_t wconnectTimeout = 240000;
    pemro::CommandTree tree;
    pemro::SequenceValues sequence;
    pemro::script::ResultValueTable results;

    // What the commands did.
    std::string output;
    std::vector<std::string> echoes;
    int cursor = 0; // shown minus hidden
    std::vector<Action> actions;
    int editsCleared = 0;       // the command edit and the hex edit
    int commandEditCleared = 0; // the command edit alone
    std::vector<int> posted;
    std::map<int, int> timers;
    std::vector<std::string> warnings;
    std::vector<std::pair<bool, bool>> bandSelections;
    // Who held the module each time a hold gave the channel.
    std::vector<std::string> holdsSeen;
    pemro::ModuleHolds holds{[this] {
        holdsSeen.push_back(holds.HeldBy());
        return OpenChannel();
    }};
    std::map<int, std::string> urcSlotTexts;

private:
    std::shared_ptr<CChannel> OpenChannel() const
    {
        return channelPresent && channel && channel->IsOpen() ? channel : nullptr;
    }
};

// The host and the commands, with the posted-command entry the interpreter uses.
struct WaitBench {
    // Runs the posted command as the interpreter would hand it over for this text; false for a number
    // that names no posted command.
    bool Post(int id, const std::string& text, pemro::SendOrigin origin = pemro::SendOrigin::User)
    {
        const std::optional<pemro::ScriptCommand> command = pemro::ScriptCommandFromNumber(id);
        return command && waits.OnPostedCommand(*command, text, origin);
    }

    FakeWaitHost host;
    pemro::scriptwait::ScriptWaits waits{host};
};

} // namespace testsupport
