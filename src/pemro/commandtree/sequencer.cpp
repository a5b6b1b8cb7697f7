/*
 * Walks the sendable children of up to five neighbouring roots and hands them to the host, one
 * timer step at a time. StartSequence gathers the roots from the selected one on, works out their
 * delays and arms the timer at 0. OnTimer then runs Step, which picks the next item, hands over
 * the current one and arms the timer again. An item's own delay comes before its root's, and a
 * root's before the TimerSeq setting. A start, and a stop of a running sequence, raise
 * generation_, so a timer event or a step of an older run leaves the newer one alone.
 */
#include "pemro/commandtree/sequencer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <string_view>

namespace pemro {
namespace {

constexpr std::string_view kReconnect = "VH##RECONNECT_AT";
constexpr std::string_view kMyTTag = "[myT]";
constexpr std::int32_t kReconnectDelayMs = 5000;

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first: on a shorter text the subtraction would wrap and substr would
    // throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsSpace(char c)
{
    // The cast is needed because std::isspace is undefined for the negative values a plain char
    // can have.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::int32_t Clamped(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// atoi's reading (blanks, a sign, digits, the rest ignored), saturated instead of overflowing.
std::int32_t ReadInteger(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::int64_t value = 0;
    // Stopping at INT32_MAX + 1 keeps the product within 64 bits and still lets a negative number
    // reach INT32_MIN; Clamped brings a positive one down to INT32_MAX.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at)
        value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::int64_t{INT32_MAX} + 1);
    return Clamped(negative ? -value : value);
}

// Where the "[" of a number tag stands, or npos: 2 to 8 characters between "[" and "ms]".
std::size_t NumberTagStart(std::string_view text)
{
    if (!EndsWith(text, "ms]"))
        return std::string_view::npos;
    // The distance counts the brackets and "ms" too: 6 is "[10ms]", while "[5ms]" is too short to
    // be a tag. The "[" nearest the end wins.
    for (std::size_t fromEnd = 6; fromEnd <= 12 && fromEnd <= text.size(); ++fromEnd)
        if (text[text.size() - fromEnd] == '[')
            return text.size() - fromEnd;
    return std::string_view::npos;
}

} // namespace

// The prefixes are case-sensitive and the text is not trimmed, so arguments may follow but a
// leading blank fails the test.
bool AllowedWhileNotConnected(const std::string& text)
{
    return StartsWith(text, "VH##CONNECT") || StartsWith(text, "VH##DISCONNECT") ||
           StartsWith(text, "VH##SLEEP_3000") || StartsWith(text, "VH##MODULE_NOT_CONNECTED");
}

DelayTag ReadDelayTag(const std::string& text)
{
    if (EndsWith(text, kMyTTag))
        return {DelayTag::Kind::MyT, 0};
    const std::size_t start = NumberTagStart(text);
    if (start == std::string::npos)
        return {};
    // For "AT [250ms]" start is 3 and the length is 10 - 3 - 3 - 1 = 3, which leaves "250".
    const std::int32_t value =
        ReadInteger(std::string_view(text).substr(start + 1, text.size() - 3 - start - 1));
    // Zero, which "[abms]" gives as well, counts as no tag: the root's delay applies and
    // RemoveDelayTag keeps the text whole. A negative number is a tag, and Step ends the sequence
    // after such an item.
    if (value == 0)
        return {};
    return {DelayTag::Kind::Number, value};
}

std::string RemoveDelayTag(const std::string& text)
{
    const DelayTag tag = ReadDelayTag(text);
    if (tag.kind == DelayTag::Kind::MyT)
        return std::string(Trimmed(std::string_view(text).substr(0, text.size() - kMyTTag.size())));
    if (tag.kind == DelayTag::Kind::Number) {
        // The blank that is written before a tag goes with it.
        const std::size_t start = NumberTagStart(text);
        // A text that is nothing but a tag becomes empty; without the test start - 1 would wrap
        // and the whole text would stay.
        return text.substr(0, start == 0 ? 0 : start - 1);
    }
    return text;
}

Sequencer::Sequencer(ISequencerHost& host, ISequenceTimer& timer) : host_(host), timer_(timer) {}

std::int32_t Sequencer::TimerSeqDelay() const
{
    // Seconds become milliseconds in 64 bits, so a large setting saturates instead of overflowing.
    return Clamped(std::int64_t{host_.TimerSeq()} * 1000);
}

std::int32_t Sequencer::LabelDelay(const std::string& label, bool firstRoot) const
{
    std::int32_t delay = TimerSeqDelay();
    if (firstRoot && StartsWith(label, kReconnect)) {
        delay = kReconnectDelayMs;
    } else if (const DelayTag tag = ReadDelayTag(label); tag.kind == DelayTag::Kind::MyT) {
        delay = values_.myT;
    } else if (tag.kind == DelayTag::Kind::Number) {
        delay = tag.milliseconds;
    }
    // A number tag is never 0 here, but myT can be. The first root then falls back to TimerSeq,
    // while a later root keeps the zero.
    if (firstRoot && delay == 0)
        delay = TimerSeqDelay();
    return delay;
}

std::int32_t Sequencer::ItemDelay(TreeItem item, std::int32_t rootDelay) const
{
    const std::string& text = host_.Tree().Text(item);
    // Tested before the tag, so a delay tag on a reconnect item has no effect.
    if (StartsWith(text, kReconnect))
        return kReconnectDelayMs;
    const DelayTag tag = ReadDelayTag(text);
    if (tag.kind == DelayTag::Kind::MyT)
        return values_.myT;
    if (tag.kind == DelayTag::Kind::Number)
        return tag.milliseconds;
    return rootDelay;
}

bool Sequencer::ItemToSend(TreeItem item) const
{
    const CommandTree& tree = host_.Tree();
    if (!tree.Exists(item))
        return false;
    if (const TreeItemRecord* record = tree.Record(item); record != nullptr && record->disabled)
        return false;
    const std::string& text = tree.Text(item);
    const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
    // A blank item passes: it keeps its place and its pause in the walk, although Step sends no
    // empty text.
    return first == text.end() || *first != '#';
}

TreeItem Sequencer::FirstItemToSend(TreeItem root) const
{
    TreeItem item = host_.Tree().FirstChild(root);
    while (item != kNoItem && !ItemToSend(item))
        item = host_.Tree().NextSibling(item);
    return item;
}

void Sequencer::StartSequence(int rootCount, bool fromIndex, int startIndex, SendOrigin origin)
{
    if (timerRunning_) {
        timer_.Cancel();
        timerRunning_ = false;
        sequencing_ = false;
    }
    // Whatever the old sequence had armed is stale from here on.
    ++generation_;

    CommandTree& tree = host_.Tree();
    const TreeItem root1 = tree.Selected();
    currentRoot_ = 0;
    if (root1 == kNoItem || !tree.HasChildren(root1))
        return;

    // The count is held to the size of the arrays. Clearing them drops the roots of an earlier
    // run, and slots without a sibling stay kNoItem.
    rootCount_ = std::clamp(rootCount, 1, kMaxRoots);
    roots_.fill(kNoItem);
    firstItems_.fill(kNoItem);
    roots_[0] = root1;
    for (int k = 1; k < rootCount_ && roots_[k - 1] != kNoItem; ++k)
        roots_[k] = tree.NextSibling(roots_[k - 1]);

    values_.rootLabel = tree.Text(root1);
    rootDelays_[0] = LabelDelay(values_.rootLabel, true);
    sequencing_ = true;
    for (int k = 1; k < kMaxRoots; ++k) {
        if (roots_[k] == kNoItem)
            continue;
        firstItems_[k] = FirstItemToSend(roots_[k]);
        rootDelays_[k] = LabelDelay(tree.Text(roots_[k]), false);
    }

    values_.startIndex = 0;
    TreeItem item = tree.FirstChild(root1);
    // The index counts all children, comments and disabled items included. With startIndex 2 and
    // the children A, #B, #C, D, the walk passes #C at 2 and starts at D, so values_.startIndex
    // ends as 3.
    while (item != kNoItem && (!ItemToSend(item) || (fromIndex && values_.startIndex < startIndex))) {
        item = tree.NextSibling(item);
        if (fromIndex && item != kNoItem)
            ++values_.startIndex;
    }
    values_.itemIndex = values_.startIndex;

    // Nothing to send: the timer stays unarmed, and the loop flag that StartLooping set is taken
    // back.
    if (item == kNoItem) {
        sequencing_ = false;
        looping_ = false;
        return;
    }
    // A loop comes back to this item, so a sequence started from an index repeats from there and
    // not from the first child.
    firstItems_[0] = item;
    currentItem_ = item;
    // What a control request starts runs under the control interface's rules, items and all.
    itemOrigin_ =
        origin == SendOrigin::ControlInterface ? SendOrigin::ControlInterface : SendOrigin::Sequence;
    stopRequest_ = false;
    currentRoot_ = 1;
    currentDelay_ = ItemDelay(item, rootDelays_[0]);
    timerRunning_ = true;
    timer_.Arm(0, generation_);
}

void Sequencer::StartLooping(int rootCount)
{
    const CommandTree& tree = host_.Tree();
    // Tested before StartSequence is called, so a selection without children leaves a running
    // sequence as it is.
    if (tree.Selected() == kNoItem || !tree.HasChildren(tree.Selected()))
        return;
    // Set before the start, because StartSequence clears it again when it finds no item to send.
    looping_ = true;
    StartSequence(rootCount, false, 0, SendOrigin::User);
}

void Sequencer::StopSequencing()
{
    if (!timerRunning_)
        return;
    timer_.Cancel();
    timerRunning_ = false;
    ++generation_;
    sequencing_ = false;
    // Called last, so the host already sees the timer as not running.
    host_.SequenceStopped();
}

void Sequencer::StopLooping()
{
    if (!timerRunning_)
        return;
    looping_ = false;
    StopSequencing();
}

void Sequencer::OnTimer(std::uint64_t generation)
{
    if (generation != generation_ || !timerRunning_ || stopRequest_)
        return;
    // Nothing is sent into a hold: the step comes again when it ends, its own pause already served.
    if (const int held = host_.HeldForMs(); held > 0) {
        timer_.Arm(held, generation_);
        return;
    }
    Step();
}

Sequencer::NextItem Sequencer::FindNextItem()
{
    const CommandTree& tree = host_.Tree();
    const int lastRoot = rootCount_;
    NextItem next{kNoItem, currentRoot_};
    // The first item of the root to go on with; a root that was deleted meanwhile has none.
    const auto firstOf = [&](int root) {
        // Roots are numbered from 1 and the array from 0; root 0 means that no sequence has been
        // set up.
        const TreeItem first = root >= 1 && root <= kMaxRoots ? firstItems_[root - 1] : kNoItem;
        return tree.Exists(first) ? first : kNoItem;
    };

    if (!tree.Exists(currentItem_)) {
        // Deleted under the running sequence: it ends here like a finished one.
        next.lastRootEnded = true;
        return next;
    }

    TreeItem item = tree.NextSibling(currentItem_);
    ++values_.itemIndex;
    if (item != kNoItem) {
        // Passes over items that are not to be sent. With two roots and A, #B under the first, the
        // walk from A skips #B, finds no sibling and goes on with the first item of root 2.
        while (!ItemToSend(item)) {
            item = tree.NextSibling(item);
            ++values_.itemIndex;
            if (item != kNoItem)
                continue;
            if (next.root < lastRoot) {
                ++next.root;
                item = firstOf(next.root);
            } else if (looping_) {
                next.root = 1;
                item = firstOf(1);
                values_.itemIndex = values_.startIndex;
            } else {
                next.lastRootEnded = true;
            }
            break;
        }
    } else if (currentRoot_ >= lastRoot) {
        if (looping_) {
            next.root = 1;
            item = firstOf(1);
        } else {
            next.lastRootEnded = true;
        }
    } else {
        values_.itemIndex = 0;
        next.root = currentRoot_ + 1;
        item = firstOf(next.root);
    }
    next.item = item;
    return next;
}

void Sequencer::Step()
{
    CommandTree& tree = host_.Tree();
    // The generation is noted and the text copied before the calls below, which may change the
    // tree or start another sequence.
    const std::uint64_t generation = generation_;
    const TreeItem current = currentItem_;
    std::string text = tree.Text(current);
    tree.SelectItem(current);

    const NextItem next = FindNextItem();
    const std::int32_t nextDelay =
        next.item != kNoItem ? ItemDelay(next.item, rootDelays_[next.root - 1]) : TimerSeqDelay();

    text = RemoveDelayTag(text);
    // Checked again because the selection above may have removed the item.
    if (!tree.Exists(current)) {
        text.clear();
    } else if (const std::string_view shown = Trimmed(text); shown.empty() || shown.front() != '#') {
        if (tree.GetItemFont(current, nullptr))
            text = TokensToControlBytes(std::move(text));
        host_.SetCommandEditText(text);
        // An item with children is shown in the command edit and takes its pause, but is not sent.
        const bool sendable = !tree.HasChildren(current) && !text.empty() &&
                              (host_.Connected() || AllowedWhileNotConnected(text));
        const TreeItemRecord* record = tree.Record(current);
        // The item was chosen a whole pause ago and may have been disabled since.
        if (sendable && (record == nullptr || !record->disabled))
            host_.SendItem(text, itemOrigin_);
    }
    // A host call that stopped or replaced this sequence leaves the newer one alone.
    if (generation != generation_ || !timerRunning_)
        return;

    if (next.lastRootEnded)
        stopRequest_ = true;
    if (next.item == kNoItem) {
        sequencing_ = false;
        if (values_.restartPending || values_.scriptStartedSequence) {
            values_.restartPending = false;
            values_.scriptStartedSequence = false;
        } else {
            stopRequest_ = true;
        }
    } else {
        currentItem_ = next.item;
    }

    // Whether the item was sent or not, the pause after it is its own delay.
    const std::int32_t due = currentDelay_;
    // The end comes right after the last item, without serving its pause.
    if (stopRequest_) {
        stopRequest_ = false;
        StopLooping();
    } else if (due < 1) {
        StopLooping();
    } else {
        // A delay of 250 arms the timer for 350 ms. The sum is taken in 64 bits, as a saturated
        // delay plus the extra pause would overflow an int.
        timer_.Arm(static_cast<int>(std::min<std::int64_t>(std::int64_t{due} + kStepPauseMs, INT_MAX)),
                   generation_);
        // This is the pause after the next item, worked out before the current one was sent. A myT
        // changed since then first counts for the item after the next.
        currentDelay_ = nextDelay;
        currentRoot_ = next.root;
    }
}

} // namespace pemro
