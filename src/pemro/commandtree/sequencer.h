#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pemro/commandtree/commandtree.h"
#include "pemro/commandtree/treeeditor.h"

// The sequencer: sends the items of one to five roots of the command tree one after the other, each after
// the pause that belongs to the item before it, once or in a loop. Its steps run on the GUI thread: the
// timer only says when the next step is due, so a step never reads the tree while the GUI thread changes it.
namespace pemro {

// A one-shot timer on the GUI thread. The window's is a QTimer; tests drive a virtual clock.
class ISequenceTimer {
public:
    virtual ~ISequenceTimer() = default;
    // (Re)arms the timer: the sequencer's OnTimer(generation) runs after `milliseconds` (0: at once, but
    // never inside this call).
    virtual void Arm(int milliseconds, std::uint64_t generation) = 0;
    virtual void Cancel() = 0;
};

class ISequencerHost {
public:
    virtual ~ISequencerHost() = default;
    virtual CommandTree& Tree() = 0;
    [[nodiscard]] virtual bool Connected() const = 0;
    // TimerSeq of the settings: the sequence period in seconds.
    [[nodiscard]] virtual int TimerSeq() const = 0;
    // Puts the item's text into the command edit.
    virtual void SetCommandEditText(const std::string& text) = 0;
    // ID_SEQ_SEND_ITEM: Send/Execute runs the text (posted): origin Sequence, or ControlInterface for a
    // sequence the control interface started.
    virtual void SendItem(const std::string& text, SendOrigin origin) = 0;
    // The sequence timer went away: the two running pictures are hidden.
    virtual void SequenceStopped() = 0;
    // How much longer the terminal holds its runs (a script sleep); a step due meanwhile waits for it.
    [[nodiscard]] virtual int HeldForMs() const { return 0; }
};

// Values the interpreter and the script waits share with the sequencer (GUI thread only).
struct SequenceValues {
    std::string rootLabel;       // g_SeqRootLabel
    std::int32_t itemIndex = 0;  // g_SeqItemIndex
    std::int32_t startIndex = 0; // g_SeqStartIndex
    bool restartPending = false; // g_SeqRestartPending
    std::int32_t myT = 2500;     // g_MyT
    bool scriptStartedSequence = false;
};

// Texts sent while no module is connected.
[[nodiscard]] bool AllowedWhileNotConnected(const std::string& text);
// The pause a root label or an item text carries: "[myT]", a number tag "[..ms]", or none (nullopt).
// A reconnect item or first root ("VH##RECONNECT_AT") is handled by the caller.
struct DelayTag {
    enum class Kind { None, MyT, Number };
    Kind kind = Kind::None;
    std::int32_t milliseconds = 0;
};
[[nodiscard]] DelayTag ReadDelayTag(const std::string& text);
// The text without its delay tag, as the step sends it.
[[nodiscard]] std::string RemoveDelayTag(const std::string& text);

class Sequencer final : public ISequenceControl {
public:
    // The extra pause every step adds after posting its item.
    static constexpr int kStepPauseMs = 100;

    Sequencer(ISequencerHost& host, ISequenceTimer& timer);

    // ISequenceControl
    [[nodiscard]] bool SequenceTimerRunning() const override { return timerRunning_; }
    [[nodiscard]] bool Sequencing() const override { return sequencing_; }
    [[nodiscard]] bool Looping() const override { return looping_; }
    void StartSequence(int rootCount, bool fromIndex, int startIndex,
                       SendOrigin origin = SendOrigin::User) override;
    void StartLooping(int rootCount) override;
    void StopSequencing() override;
    void StopLooping() override;

    // The flags as the interpreter and Stop Loop clear them.
    void SetSequencing(bool on) { sequencing_ = on; }
    void SetLooping(bool on) { looping_ = on; }

    // The timer fired; a stale generation (a stopped or replaced sequence) does nothing.
    void OnTimer(std::uint64_t generation);

    SequenceValues& Values() { return values_; }
    [[nodiscard]] const SequenceValues& Values() const { return values_; }
    // The item the next step sends (kNoItem when none).
    [[nodiscard]] TreeItem CurrentItem() const { return currentItem_; }

private:
    static constexpr int kMaxRoots = 5;

    // The item the walk goes on with and the root (1..5) it belongs to.
    struct NextItem {
        TreeItem item = kNoItem;
        int root = 0;
        bool lastRootEnded = false; // no next item because the sequence has run through
    };

    void Step();
    NextItem FindNextItem();
    [[nodiscard]] std::int32_t TimerSeqDelay() const;
    [[nodiscard]] std::int32_t LabelDelay(const std::string& label, bool firstRoot) const;
    [[nodiscard]] std::int32_t ItemDelay(TreeItem item, std::int32_t rootDelay) const;
    [[nodiscard]] bool ItemToSend(TreeItem item) const;
    [[nodiscard]] TreeItem FirstItemToSend(TreeItem root) const;

    ISequencerHost& host_;
    ISequenceTimer& timer_;
    SequenceValues values_;
    bool timerRunning_ = false;
    bool sequencing_ = false;
    bool looping_ = false;
    bool stopRequest_ = false;
    std::uint64_t generation_ = 0;
    int rootCount_ = 0;
    int currentRoot_ = 0;
    std::array<TreeItem, kMaxRoots> roots_{};
    std::array<TreeItem, kMaxRoots> firstItems_{};
    std::array<std::int32_t, kMaxRoots> rootDelays_{};
    TreeItem currentItem_ = kNoItem;
    SendOrigin itemOrigin_ = SendOrigin::Sequence;
    std::int32_t currentDelay_ = 0;
};

} // namespace pemro
