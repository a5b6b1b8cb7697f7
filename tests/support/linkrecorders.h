/*
 * Implements the interfaces through which the connection code shows state, messages and received
 * text, and keeps what it is told for a test to inspect. The view, notice and terminal recorders
 * write plain fields without a lock, so calls and reads must not overlap across threads. The
 * receive sink is called from another thread: its lists and text sit behind one mutex, its counter
 * and room are atomics, and its getters return copies.
 */
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakeftdi.h"
#include "hoz/channel/channel.h"
#include "pemro/connection/connectview.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/links.h"
#include "pemro/connection/receivethread.h"
#include "platform/clock.h"

// Stand-ins for what the module link shows and uses around it: they record, and answer as a test sets.
namespace testsupport {

struct RecordingView : pemro::IConnectionView {
    platform::Clock* clock = nullptr; // where cursorTimes are read; null for the process-wide clock
    bool cursor = false;
    int cursorShown = 0;
    // Empty until a call has set the button, which tells "never touched" from "disabled".
    std::optional<bool> connectButton;
    std::optional<bool> disconnectButton;
    std::vector<std::pair<pemro::LabelTexts, bool>> labels;
    int labelsCleared = 0;
    struct State {
        bool connected;
    };
    std::vector<State> states;
    std::function<void()> onConnected;
    // Mutable because the const StoragesToGiveBack counts its own calls.
    mutable int restores = 0; // how often Disconnect asked for the storages to give back
    int urcTimersKilled = 0;
    bool autorunSetting = false;
    int autorunEnabled = 0;
    std::vector<bool> autorunPosts;
    std::vector<platform::Clock::TimePoint> cursorTimes;

    void SetWaitCursor(bool shown) override
    {
        // Hiding the cursor changes the flag alone; the count and the times follow the calls that
        // show it, so showing, hiding and showing again gives a count of 2 and two times.
        cursor = shown;
        if (shown) {
            ++cursorShown;
            cursorTimes.push_back(clock ? clock->Now() : platform::DefaultClock().Now());
        }
    }
    void SetConnectionButtons(const pemro::ConnectionButtons& buttons) override
    {
        // A button the update leaves out keeps its last recorded value.
        if (buttons.connectEnabled)
            connectButton = buttons.connectEnabled;
        if (buttons.disconnectEnabled)
            disconnectButton = buttons.disconnectEnabled;
    }
    void WriteIdentityLabels(const pemro::LabelTexts& texts, bool imeiCaption) override
    {
        labels.emplace_back(texts, imeiCaption);
    }
    // Counts the clearing but leaves `labels` as it is, so texts written earlier can still be
    // checked.
    void ClearIdentityLabels() override { ++labelsCleared; }
    void SetConnectedState(const pemro::ConnectedState& state) override
    {
        // Recorded before the callback runs, so onConnected already finds the new state in
        // `states`. The callback runs inside this call, before the caller goes on.
        states.push_back({state.connected});
        if (state.connected && onConnected)
            onConnected();
    }
    pemro::PreferredStorages StoragesToGiveBack() const override
    {
        ++restores;
        // An empty answer: this view names no storages to give back.
        return {};
    }
    void DisconnectAsked() override { ++urcTimersKilled; }
    bool AutorunSequenceEnabled() const override { return autorunSetting; }
    void EnableAutorunSequence() override
    {
        // From here on AutorunSequenceEnabled answers true, as it would once the setting is
        // stored.
        autorunSetting = true;
        ++autorunEnabled;
    }
    void PostAutorunSequence(bool enableSendExecute) override { autorunPosts.push_back(enableSendExecute); }
};

// Message boxes, recorded in order instead of shown.
class RecordingNotice final : public pemro::INotice {
public:
    struct Box {
        std::string text;
        pemro::NoticeIcon icon;
        // Lets a test compare text and icon together, or a whole list of boxes at once.
        bool operator==(const Box&) const = default;
    };
    std::vector<Box> boxes;

    void Show(const std::string& text, pemro::NoticeIcon icon) override { boxes.push_back({text, icon}); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Box& box : boxes)
            texts.push_back(box.text);
        return texts;
    }
};

struct RecordingTerminal : pemro::ITerminalOutput {
    std::vector<std::string> writes;
    void AppendOutput(const std::string& text) override { writes.push_back(text); }
    std::string All() const
    {
        std::string all;
        for (const auto& w : writes)
            all += w;
        return all;
    }
};

// What the receive thread hands on; called on the receive thread, read by the test.
class RecordingSink final : public pemro::IReceiveSink {
public:
    void Received(std::string text) override
    {
        // The text goes to two records: text_ runs all pieces together, handovers_ keeps where
        // each call began and ended.
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += text;
        handovers_.push_back(text);
    }
    void FinalResult() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Left out of text_, which holds received characters alone. Received("A"), FinalResult()
        // and ReceivedWithFinalResult("OK") give the text "AOK" and the handovers "A", "+final",
        // "OK+final".
        handovers_.emplace_back("+final");
    }
    void ReceivedWithFinalResult(std::string text) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += text;
        handovers_.push_back(text + "+final");
    }
    void UrcSlotSeen(int slot, const std::string& /*text*/) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Slots are kept in order of arrival, repeats included; the text that came with them is
        // dropped.
        slots_.push_back(slot);
    }
    void CaptureDone(bool timedOut) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        captures_.push_back(timedOut);
    }
    void PortLost() override { portLost_.fetch_add(1); }
    int PortLostCount() const { return portLost_.load(); }
    // What the sink takes per pass: no bound unless the test sets one (0: none, the loop waits for RoomMade).
    std::size_t Room() override { return room_.load(); }
    // Changes only the value that the next Room call returns; it wakes no one, so a loop already
    // waiting has to be told separately.
    void SetRoom(std::size_t room) { room_.store(room); }
    std::string Text() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    std::size_t Size() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_.size();
    }
    std::vector<int> Slots() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return slots_;
    }
    // Each call as it came: the text, "+final" for a final result, both joined when handed over as one.
    std::vector<std::string> Handovers() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return handovers_;
    }
    std::vector<bool> Captures() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return captures_;
    }
    // Empties the text alone; handovers, slots, captures and the lost-port count carry on from
    // before.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        text_.clear();
    }

private:
    std::atomic<int> portLost_{0};
    // Starts at the largest size, which stands for no bound.
    std::atomic<std::size_t> room_{SIZE_MAX};
    // Mutable so that the const getters can lock it while the receive thread may be appending.
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<int> slots_;
    std::vector<bool> captures_;
    std::vector<std::string> handovers_;
};

} // namespace testsupport
