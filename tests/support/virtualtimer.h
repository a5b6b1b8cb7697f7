#pragma once

// The sequencer's timer on a virtual clock, and a terminal stand-in that records what the sequencer shows
// and sends at which virtual time. Time moves only when a test advances it, so pauses of seconds cost
// nothing and every firing lands on its exact millisecond.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pemro/commandtree/commandtree.h"
#include "pemro/commandtree/sequencer.h"

namespace testsupport {

class VirtualSequenceTimer final : public pemro::ISequenceTimer {
public:
    struct Arming {
        std::int64_t at = 0; // virtual ms when Arm was called
        int milliseconds = 0;
        std::uint64_t generation = 0;
    };

    // What runs when the armed time comes (normally the sequencer's OnTimer).
    void SetTarget(std::function<void(std::uint64_t)> target) { target_ = std::move(target); }

    void Arm(int milliseconds, std::uint64_t generation) override
    {
        arms.push_back({now_, milliseconds, generation});
        armed_ = Armed{now_ + milliseconds, generation};
    }
    void Cancel() override
    {
        ++cancels;
        armed_.reset();
    }

    [[nodiscard]] std::int64_t Now() const { return now_; }
    [[nodiscard]] bool IsArmed() const { return armed_.has_value(); }
    // Virtual ms at which the armed timer fires.
    [[nodiscard]] std::optional<std::int64_t> Due() const
    {
        return armed_ ? std::optional<std::int64_t>(armed_->due) : std::nullopt;
    }

    // Moves the clock on to `until`, firing every expiry on the way at its own time.
    void AdvanceTo(std::int64_t until)
    {
        FireUntil(until);
        if (until > now_)
            now_ = until;
    }
    void AdvanceBy(std::int64_t milliseconds) { AdvanceTo(now_ + milliseconds); }
    // Fires expiries until nothing is armed, the clock stopping at the last one; false when the next one
    // lies more than `bound` virtual ms ahead (a loop, or a pause that long).
    bool RunUntilIdle(std::int64_t bound = 24 * 3600 * 1000)
    {
        FireUntil(now_ + bound);
        return !armed_;
    }

    std::vector<Arming> arms;
    int cancels = 0;

private:
    struct Armed {
        std::int64_t due = 0;
        std::uint64_t generation = 0;
    };

    void FireUntil(std::int64_t until)
    {
        while (armed_ && armed_->due <= until) {
            const Armed fired = *armed_;
            armed_.reset();
            now_ = fired.due;
            if (target_)
                target_(fired.generation);
        }
    }

    std::function<void(std::uint64_t)> target_;
    std::optional<Armed> armed_;
    std::int64_t now_ = 0;
};

// The terminal as the sequencer sees it: its tree, connection state and TimerSeq, with every text shown in
// the command edit and every item sent stamped with the virtual time.
class FakeSequencerHost final : public pemro::ISequencerHost {
public:
    struct Stamped {
        std::int64_t at = 0;
        std::string text;
        bool operator==(const Stamped&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Stamped& s)
        {
            return out << s.at << " ms \"" << s.text << '"';
        }
    };

    explicit FakeSequencerHost(const VirtualSequenceTimer& clock) : clock_(clock) {}

    pemro::CommandTree& Tree() override { return tree; }
    bool Connected() const override { return connected; }
    int TimerSeq() const override { return timerSeq; }
    void SetCommandEditText(const std::string& text) override { shown.push_back({clock_.Now(), text}); }
    void SendItem(const std::string& text, pemro::SendOrigin origin) override
    {
        sent.push_back({clock_.Now(), text});
        origins.push_back(origin);
        if (onSend)
            onSend(text);
    }
    void SequenceStopped() override { ++stopped; }
    // A hold that ends at virtual ms heldUntil.
    int HeldForMs() const override
    {
        return heldUntil > clock_.Now() ? static_cast<int>(heldUntil - clock_.Now()) : 0;
    }

    [[nodiscard]] std::vector<std::string> SentTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& s : sent)
            texts.push_back(s.text);
        return texts;
    }
    [[nodiscard]] std::vector<std::int64_t> SentTimes() const
    {
        std::vector<std::int64_t> times;
        for (const auto& s : sent)
            times.push_back(s.at);
        return times;
    }

    pemro::CommandTree tree;
    bool connected = true;
    int timerSeq = 1;
    std::vector<Stamped> shown;
    std::vector<Stamped> sent;
    std::vector<pemro::SendOrigin> origins; // of the items sent, in step with `sent`
    int stopped = 0;
    std::int64_t heldUntil = 0;
    // Runs inside SendItem, for a terminal that acts on the text at once.
    std::function<void(const std::string&)> onSend;

private:
    const VirtualSequenceTimer& clock_;
};

} // namespace testsupport
