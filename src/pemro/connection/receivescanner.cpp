#include "pemro/connection/receivescanner.h"

#include "pemro/connection/linebytes.h"
#include "pemro/connection/replyreader.h"

#include <utility>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace pemro {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view PatternOf(FinalCode code)
{
    for (const FinalPattern& final : kFinalPatterns) {
        if (final.code == code)
            return final.text;
    }
    return {};
}
// What ends a download: its data may hold any other final result code.
constexpr std::string_view kCaptureFinals[] = {PatternOf(FinalCode::Ok), PatternOf(FinalCode::Error),
                                               PatternOf(FinalCode::CmeError)};
constexpr std::string_view kCmeError = kCaptureFinals[2];
constexpr std::string_view kUsername = "Username:\r\n"sv;
constexpr std::string_view kPassword = "Password:\r\n"sv;
constexpr std::string_view kMarker = "<<<"sv;

constexpr std::size_t LongestFinal()
{
    std::size_t longest = kMarker.size();
    for (const FinalPattern& pattern : kFinalPatterns)
        longest = std::max(longest, pattern.text.size());
    return longest;
}
constexpr std::size_t kLongestFixed = LongestFinal();

constexpr bool AllBeginWithLineEnd()
{
    for (const FinalPattern& final : kFinalPatterns) {
        if (!final.text.starts_with("\r\n"))
            return false;
    }
    return true;
}
static_assert(AllBeginWithLineEnd(), "the finals are looked for at each line end");

// The final result codes of the reply reader's table as a line start is compared with them: the verbose
// texts after their CR LF, and the digits of the numeric forms (ATV0: a digit between a line end and a CR,
// only read as such while the module is known to answer that way, as a line of digits is ordinary text
// otherwise). One table for a command that takes a call's results, one without them.
struct LineFinals {
    std::array<std::string_view, std::size(kFinalPatterns)> texts{};
    std::size_t count = 0;
    // By a line's first byte, the texts that begin with it (bit i: texts[i]).
    std::array<std::uint16_t, 256> byFirst{};
    std::array<bool, 256> digit{};
};
static_assert(std::size(kFinalPatterns) <= 16);

constexpr LineFinals MakeLineFinals(bool callResults)
{
    LineFinals finals;
    for (const FinalPattern& final : kFinalPatterns) {
        if (!callResults && IsCallResult(final.code))
            continue;
        finals.byFirst[static_cast<unsigned char>(final.text[2])] |=
            static_cast<std::uint16_t>(1u << finals.count);
        finals.texts[finals.count++] = final.text.substr(2);
        if (final.digit != '\0')
            finals.digit[static_cast<unsigned char>(final.digit)] = true;
    }
    return finals;
}
constexpr LineFinals kLineFinals[] = {MakeLineFinals(false), MakeLineFinals(true)};

// How long the final result code beginning at `at` is when `bytes` hold the whole of it; 0 for none.
inline std::size_t FinalAt(std::string_view bytes, std::size_t at, const LineFinals& finals, bool numeric)
{
    const std::size_t left = bytes.size() - at;
    if (left < 3)
        return 0;
    const char* const p = bytes.data() + at;
    if (numeric && (p[0] == '\r' || p[0] == '\n') && p[2] == '\r' &&
        finals.digit[static_cast<unsigned char>(p[1])])
        return 3;
    if (p[0] != '\r' || p[1] != '\n')
        return 0;
    const char* const line = p + 2;
    // Most lines begin with a byte no code begins with; the others are compared byte by byte, as they
    // mostly differ within their first few.
    for (unsigned candidates = finals.byFirst[static_cast<unsigned char>(line[0])]; candidates != 0;
         candidates &= candidates - 1) {
        const std::string_view text = finals.texts[static_cast<std::size_t>(__builtin_ctz(candidates))];
        if (text.size() > left - 2)
            continue;
        std::size_t same = 1;
        while (same < text.size() && line[same] == text[same])
            ++same;
        if (same == text.size())
            return text.size() + 2;
    }
    return 0;
}

// The bytes around the join of the carried bytes and the fresh ones, where a split pattern would lie: up
// to `reach` bytes either side, on the stack unless the pattern is long.
class Seam {
public:
    Seam(std::string_view carry, std::string_view fresh, std::size_t reach)
        : head_(std::min(carry.size(), reach))
    {
        const std::size_t tail = std::min(fresh.size(), reach);
        char* out = head_ + tail <= sizeof local_ ? local_ : (heap_.resize(head_ + tail), heap_.data());
        std::memcpy(out, carry.data() + carry.size() - head_, head_);
        std::memcpy(out + head_, fresh.data(), tail);
        bytes_ = std::string_view(out, head_ + tail);
    }
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    std::string_view Bytes() const { return bytes_; }
    // How many of the bytes came from the carry.
    std::size_t Head() const { return head_; }

private:
    char local_[64];
    std::string heap_;
    std::size_t head_;
    std::string_view bytes_;
};

// Where the first occurrence of `pattern` in carry + fresh that ends among the fresh bytes ends, counted
// in fresh bytes; npos when there is none. One lying wholly in the carry was counted by the pass before.
std::size_t FirstEnd(std::string_view carry, std::string_view fresh, std::string_view pattern)
{
    if (pattern.empty())
        return std::string_view::npos;
    if (!carry.empty() && pattern.size() > 1) {
        const Seam seam(carry, fresh, pattern.size() - 1);
        const std::size_t at = seam.Bytes().find(pattern);
        if (at != std::string_view::npos && at < seam.Head())
            return at + pattern.size() - seam.Head();
    }
    const std::size_t at = fresh.find(pattern);
    return at == std::string_view::npos ? at : at + pattern.size();
}

bool Occurs(std::string_view carry, std::string_view fresh, std::string_view pattern)
{
    return FirstEnd(carry, fresh, pattern) != std::string_view::npos;
}

enum class Prompt { None, Username, Password };

// The login prompt that lies in the fresh bytes (or across the seam), the username's first. Both end with
// CR LF: only the CRs are looked at.
Prompt PromptIn(std::string_view carry, std::string_view fresh)
{
    static_assert(kUsername.ends_with(":\r\n") && kPassword.ends_with(":\r\n") &&
                  kUsername.size() == kPassword.size());
    const std::size_t before = kUsername.size() - 2;
    bool username = false;
    bool password = false;
    if (!carry.empty()) {
        const Seam seam(carry, fresh, kUsername.size() - 1);
        const auto across = [&](std::string_view prompt) {
            const std::size_t at = seam.Bytes().find(prompt);
            return at != std::string_view::npos && at < seam.Head();
        };
        username = across(kUsername);
        password = across(kPassword);
    }
    ForEachOf(fresh, '\r', '\r', [&](std::size_t at) {
        // Both end their text with a colon: other lines are passed by one byte.
        if (at >= before && fresh[at - 1] == ':' && at + 1 < fresh.size() && fresh[at + 1] == '\n') {
            const std::string_view line = fresh.substr(at - before, kUsername.size());
            username = username || line == kUsername;
            password = password || line == kPassword;
        }
        return !username;
    });
    return username ? Prompt::Username : password ? Prompt::Password : Prompt::None;
}

// Whether a final result code that ends the running command lies in the fresh bytes (or across the seam).
// Every one begins at a line end: only the CRs are looked at, and in numeric mode the LFs too.
bool AnyFinal(std::string_view carry, std::string_view fresh, bool numeric, bool callResults)
{
    const LineFinals& finals = kLineFinals[callResults ? 1 : 0];
    if (!carry.empty()) {
        const Seam seam(carry, fresh, kLongestFixed - 1);
        for (std::size_t at = 0; at < seam.Head(); ++at) {
            if (FinalAt(seam.Bytes(), at, finals, numeric) > seam.Head() - at)
                return true;
        }
    }
    bool found = false;
    ForEachOf(fresh, '\r', numeric ? '\n' : '\r', [&](std::size_t at) {
        found = FinalAt(fresh, at, finals, numeric) != 0;
        return !found;
    });
    return found;
}

bool IsNameChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The length that the information line ending `before` gives as its last field: "#M2MREAD: "f",12".
// `whole`: before begins at a line start (nothing was cut off its front).
std::optional<std::uint64_t> AnnouncedLength(std::string_view before, bool whole)
{
    if (before.size() < 2 || before.substr(before.size() - 2) != "\r\n")
        return std::nullopt;
    before.remove_suffix(2);
    const std::size_t brk = before.find_last_of("\r\n");
    if (brk == std::string_view::npos && !whole)
        return std::nullopt;
    const std::string_view line = brk == std::string_view::npos ? before : before.substr(brk + 1);
    const std::size_t colon = line.find(':');
    if (line.size() < 3 || (line[0] != '#' && line[0] != '+') || colon == std::string_view::npos ||
        colon < 2 ||
        !std::all_of(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(colon), IsNameChar))
        return std::nullopt;
    std::string_view field = line.substr(colon + 1);
    if (const std::size_t comma = field.rfind(','); comma != std::string_view::npos)
        field.remove_prefix(comma + 1);
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    // Up to 18 digits cannot overflow.
    if (field.empty() || field.size() > 18 ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : field)
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    return length;
}

} // namespace

ReceiveScanner::ReceiveScanner(platform::Clock* clock) : clock_(clock ? clock : &platform::DefaultClock()) {}

ReceiveScanner::~ReceiveScanner()
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    if (target_)
        target_->Close();
}

ScanResult ReceiveScanner::Scan(std::string_view bytes)
{
    if (bytes.empty())
        return Quiet();
    RefreshSlots();
    ScanResult result;
    result.dataRead = true;
    std::lock_guard<std::mutex> guard(captureMutex_);

    // A capture keeps every byte, NULs included: they are the file's.
    if (capture_ != CaptureState::Idle) {
        result.kept.assign(bytes);
    } else {
        // NULs are rare: the runs between them go over whole.
        result.kept.reserve(bytes.size());
        for (std::size_t at = 0; at < bytes.size();) {
            const void* nul = std::memchr(bytes.data() + at, '\0', bytes.size() - at);
            const std::size_t end =
                nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) : bytes.size();
            result.kept.append(bytes.substr(at, end - at));
            at = end + 1;
        }
    }
    const std::string_view fresh = result.kept;

    const Prompt prompt = PromptIn(carry_, fresh);
    result.usernamePrompt = prompt == Prompt::Username ? 1 : 0;
    result.passwordPrompt = prompt == Prompt::Password ? 1 : 0;

    if (capture_ == CaptureState::Idle)
        result.finalResult = AnyFinal(carry_, fresh, numeric_.load(), callResults_.load());
    else
        ScanCapture(fresh, result);

    for (std::size_t slot = 0; slot < kUrcSlots; ++slot) {
        const std::string_view since =
            std::string_view(carry_).substr(carry_.size() - std::min(carry_.size(), slotSeen_[slot]));
        if (!slotCopy_[slot].empty() && Occurs(since, fresh, slotCopy_[slot])) {
            result.urcSlots.push_back(static_cast<int>(slot));
            result.urcTexts.push_back(slotCopy_[slot]);
        }
        slotSeen_[slot] = std::min(slotSeen_[slot], carry_.size()) + fresh.size();
    }

    const std::size_t keep = CarryLength();
    if (fresh.size() >= keep) {
        carry_.assign(fresh.substr(fresh.size() - keep));
    } else {
        carry_.append(fresh);
        if (carry_.size() > keep)
            carry_.erase(0, carry_.size() - keep);
    }

    CheckCapture(result);
    return result;
}

ScanResult ReceiveScanner::Quiet()
{
    ScanResult result;
    std::lock_guard<std::mutex> guard(captureMutex_);
    CheckCapture(result);
    return result;
}

ScanResult ReceiveScanner::PortLost()
{
    ScanResult result;
    std::lock_guard<std::mutex> guard(captureMutex_);
    if (capture_ == CaptureState::Idle)
        return result;
    // The quiet after a final result line that a lost port brings is as good as any other.
    EndCapture(capture_ == CaptureState::Collecting && candidate_ ? CaptureEnd::Final : CaptureEnd::PortLost,
               result);
    return result;
}

void ReceiveScanner::Break()
{
    carry_.clear();
    std::lock_guard<std::mutex> guard(captureMutex_);
    beforeMarker_.clear();
    beforeMarkerCut_ = true;
}

void ReceiveScanner::SetRunningCommand(std::string_view command)
{
    callResults_.store(TakesCallResults(command));
}

void ReceiveScanner::SetUrcSlot(int slot, std::string text)
{
    if (slot < 0 || slot >= kUrcSlots)
        return;
    std::lock_guard<std::mutex> guard(slotMutex_);
    const auto at = static_cast<std::size_t>(slot);
    if (slots_[at] == text)
        return;
    slots_[at] = std::move(text);
    ++slotStamps_[at];
    ++slotVersion_;
}

std::string ReceiveScanner::UrcSlot(int slot) const
{
    if (slot < 0 || slot >= kUrcSlots)
        return {};
    std::lock_guard<std::mutex> guard(slotMutex_);
    return slots_[static_cast<std::size_t>(slot)];
}

void ReceiveScanner::ClearUrcSlots()
{
    std::lock_guard<std::mutex> guard(slotMutex_);
    for (std::size_t slot = 0; slot < kUrcSlots; ++slot) {
        if (!slots_[slot].empty()) {
            slots_[slot].clear();
            ++slotStamps_[slot];
        }
    }
    ++slotVersion_;
}

void ReceiveScanner::ArmCapture(std::unique_ptr<CaptureTarget> target, platform::Clock::Duration timeout)
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    if (target_)
        target_->Close();
    target_ = std::move(target);
    capture_ = target_ ? CaptureState::AwaitMarker : CaptureState::Idle;
    captureTimeout_ = timeout;
    captureDeadline_ = clock_->Now() + timeout;
    ResetCapture();
}

void ReceiveScanner::ResetCapture()
{
    held_.clear();
    candidate_ = false;
    beforeMarker_.clear();
    beforeMarkerCut_ = false;
    announced_.reset();
    dataLeft_ = 0;
    trailer_.clear();
}

void ReceiveScanner::DisarmCapture()
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    // Held bytes that are not a final result line are file data already received: keep them.
    if (capture_ == CaptureState::Collecting && !candidate_ && !held_.empty() && target_)
        (void)target_->Write(held_);
    if (target_)
        target_->Close();
    target_.reset();
    capture_ = CaptureState::Idle;
    ResetCapture();
}

bool ReceiveScanner::CaptureArmed() const
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    return capture_ != CaptureState::Idle;
}

void ReceiveScanner::RefreshSlots()
{
    if (slotVersion_.load() == slotCopyVersion_)
        return;
    std::lock_guard<std::mutex> guard(slotMutex_);
    slotCopy_ = slots_;
    for (std::size_t slot = 0; slot < kUrcSlots; ++slot) {
        if (slotCopyStamps_[slot] != slotStamps_[slot])
            slotSeen_[slot] = 0;
    }
    slotCopyStamps_ = slotStamps_;
    slotCopyVersion_ = slotVersion_.load();
}

std::size_t ReceiveScanner::CarryLength() const
{
    std::size_t longest = kLongestFixed;
    for (const std::string& text : slotCopy_)
        longest = std::max(longest, text.size());
    return longest - 1;
}

void ReceiveScanner::ScanCapture(std::string_view fresh, ScanResult& result)
{
    std::string_view data = fresh;
    if (capture_ == CaptureState::AwaitMarker) {
        const std::size_t end = FirstEnd(carry_, fresh, kMarker);
        if (end == std::string_view::npos) {
            // A final result code before the marker answers some other command: the capture waits on.
            result.finalResult = AnyFinal(carry_, fresh, numeric_.load(), callResults_.load());
            beforeMarker_.append(fresh);
            if (beforeMarker_.size() > kMaxAnnouncement) {
                beforeMarker_.erase(0, beforeMarker_.size() - kMaxAnnouncement);
                beforeMarkerCut_ = true;
            }
            return;
        }
        const std::size_t markerStart = end >= kMarker.size() ? end - kMarker.size() : 0;
        result.finalResult =
            AnyFinal(carry_, fresh.substr(0, markerStart), numeric_.load(), callResults_.load());
        std::string before = std::move(beforeMarker_);
        const bool whole = !beforeMarkerCut_;
        before.append(fresh.substr(0, end));
        // A marker begun before the capture was armed has no line of this capture before it.
        const bool marked = before.size() >= kMarker.size() &&
                            std::string_view(before).substr(before.size() - kMarker.size()) == kMarker;
        const std::optional<std::uint64_t> announced =
            marked
                ? AnnouncedLength(std::string_view(before).substr(0, before.size() - kMarker.size()), whole)
                : std::nullopt;
        ResetCapture();
        announced_ = announced;
        dataLeft_ = announced.value_or(0);
        capture_ = CaptureState::Collecting;
        lastData_ = clock_->Now();
        captureDeadline_ = lastData_ + captureTimeout_;
        data = fresh.substr(end);
    }
    Collect(data, result);
}

void ReceiveScanner::Collect(std::string_view data, ScanResult& result)
{
    if (data.empty())
        return;
    lastData_ = clock_->Now();
    captureDeadline_ = lastData_ + captureTimeout_;
    if (announced_) {
        CollectAnnounced(data, result);
        return;
    }

    // Only the end of held + data can hold a final result line or the start of one.
    const std::size_t reach = kLongestFixed + kMaxErrorLine + 2;
    const std::size_t total = held_.size() + data.size();
    std::string tail;
    if (data.size() >= reach) {
        tail.assign(data.substr(data.size() - reach));
    } else {
        const std::size_t fromHeld = std::min(held_.size(), reach - data.size());
        tail.assign(held_, held_.size() - fromHeld, fromHeld);
        tail.append(data);
    }
    const Candidate candidate = FindFinalLine(tail);
    const std::size_t keep = candidate.found ? tail.size() - candidate.at : PartialFinalLength(tail);
    const std::size_t writeUpTo = total - keep;

    std::string newHeld;
    bool written;
    if (writeUpTo <= held_.size()) {
        written = WriteOut(std::string_view(held_).substr(0, writeUpTo), result);
        newHeld.assign(held_, writeUpTo);
        newHeld.append(data);
    } else {
        const std::size_t fromData = writeUpTo - held_.size();
        written = WriteOut(held_, result) && WriteOut(data.substr(0, fromData), result);
        newHeld.assign(data.substr(fromData));
    }
    if (!written)
        return;
    held_ = std::move(newHeld);
    candidate_ = candidate.found;
}

void ReceiveScanner::CollectAnnounced(std::string_view data, ScanResult& result)
{
    if (dataLeft_ > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, data.size()));
        if (!WriteOut(data.substr(0, take), result))
            return;
        dataLeft_ -= take;
        data.remove_prefix(take);
        if (data.empty())
            return;
    }
    // The data ends where a line may begin: "OK\r\n" right after it is a final line too.
    if (trailer_.empty())
        trailer_ = "\r\n";
    trailer_.append(data);
    for (std::string_view final : {kCaptureFinals[0], kCaptureFinals[1]}) {
        if (trailer_.find(final) != std::string::npos) {
            EndCapture(CaptureEnd::Final, result);
            return;
        }
    }
    // The latest "+CME ERROR:" start; an earlier one with its line complete ended the capture before.
    const std::size_t error = trailer_.rfind(kCmeError);
    candidate_ = false;
    if (error != std::string::npos) {
        const std::size_t text = error + kCmeError.size();
        if (trailer_.find_first_of("\r\n", text) != std::string::npos) {
            EndCapture(CaptureEnd::Final, result);
            return;
        }
        // Its line may end with the next read, or the quiet after it ends the capture.
        candidate_ = trailer_.size() - text <= kMaxErrorLine;
    }
    // What lies between the data and the final is dropped; enough stays to find a final split across reads.
    constexpr std::size_t kReach = kLongestFixed + kMaxErrorLine;
    if (trailer_.size() > 2 * kReach)
        trailer_.erase(0, trailer_.size() - kReach);
}

bool ReceiveScanner::WriteOut(std::string_view bytes, ScanResult& result)
{
    if (bytes.empty())
        return true;
    if (target_ && target_->Write(bytes))
        return true;
    EndCapture(CaptureEnd::WriteFailed, result);
    return false;
}

void ReceiveScanner::EndCapture(CaptureEnd end, ScanResult& result)
{
    if (target_)
        target_->Close();
    target_.reset();
    capture_ = CaptureState::Idle;
    ResetCapture();
    result.captureEnd = end;
    if (end == CaptureEnd::Final)
        result.finalResult = true;
}

void ReceiveScanner::CheckCapture(ScanResult& result)
{
    if (capture_ == CaptureState::Idle)
        return;
    const auto now = clock_->Now();
    if (capture_ == CaptureState::Collecting && candidate_ &&
        (now - lastData_ >= kFinalQuiet || now >= captureDeadline_)) {
        EndCapture(CaptureEnd::Final, result);
        return;
    }
    if (now < captureDeadline_)
        return;
    if (capture_ == CaptureState::Collecting && !WriteOut(held_, result))
        return;
    EndCapture(CaptureEnd::TimedOut, result);
}

// A final result code with nothing after it but the rest of its own line: "\r\nOK\r\n" and
// "\r\nERROR\r\n" at the very end, "\r\n+CME ERROR:" followed by its number or text.
ReceiveScanner::Candidate ReceiveScanner::FindFinalLine(std::string_view held)
{
    for (std::string_view final : {kCaptureFinals[0], kCaptureFinals[1]}) {
        if (held.size() >= final.size() && held.substr(held.size() - final.size()) == final)
            return {true, held.size() - final.size()};
    }
    const std::size_t at = held.rfind(kCmeError);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = held.substr(at + kCmeError.size());
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "\r\n")
        rest.remove_suffix(2);
    else if (!rest.empty() && rest.back() == '\r')
        rest.remove_suffix(1);
    if (rest.size() > kMaxErrorLine || rest.find_first_of("\r\n") != std::string_view::npos)
        return {};
    return {true, at};
}

// How many bytes at the end could begin a final result code that the next read completes.
std::size_t ReceiveScanner::PartialFinalLength(std::string_view held)
{
    std::size_t longest = 0;
    for (std::string_view final : kCaptureFinals) {
        for (std::size_t n = std::min(final.size() - 1, held.size()); n > longest; --n) {
            if (held.substr(held.size() - n) == final.substr(0, n)) {
                longest = n;
                break;
            }
        }
    }
    return longest;
}

HiddenText::~HiddenText()
{
    // The text is a secret: leave no copy in freed memory.
    std::fill(text_.begin(), text_.end(), '\0');
    std::fill(held_.begin(), held_.end(), '\0');
}

void HiddenText::Forget()
{
    std::fill(text_.begin(), text_.end(), '\0');
    text_.clear();
    released_ = 0;
}

void HiddenText::MaskSecret(std::string& bytes, std::size_t from, std::size_t count) const
{
    for (std::size_t i = 0; i < count; ++i)
        if (from + i >= secretFrom_)
            bytes[i] = '*';
}

std::string HiddenText::Filter(std::string chunk)
{
    if (text_.empty())
        return chunk;
    if (released_ > 0) {
        // A quiet pass let out the text's beginning: what goes on with it is the rest of the text.
        std::size_t goesOn = 0;
        while (goesOn < chunk.size() && released_ + goesOn < text_.size() &&
               chunk[goesOn] == text_[released_ + goesOn])
            ++goesOn;
        const bool whole = released_ + goesOn == text_.size();
        if (whole || goesOn == chunk.size()) {
            MaskSecret(chunk, released_, goesOn);
            released_ += goesOn;
            if (!whole)
                return chunk;
            std::string head = chunk.substr(0, goesOn);
            std::string rest = chunk.substr(goesOn);
            std::fill(chunk.begin(), chunk.end(), '\0');
            released_ = 0;
            if (once_) {
                Forget();
                return head + rest;
            }
            return head + Filter(std::move(rest));
        }
        released_ = 0; // it was not the text after all
    }
    std::string bytes = std::move(held_);
    bytes += chunk;
    std::fill(chunk.begin(), chunk.end(), '\0');
    held_.clear();
    for (std::size_t at = bytes.find(text_); at != std::string::npos; at = bytes.find(text_, at)) {
        bytes.replace(at, text_.size(), text_.size(), '*');
        if (once_) {
            Forget();
            return bytes;
        }
    }
    // The longest tail that is a proper beginning of the text waits for what follows.
    for (std::size_t keep = std::min(text_.size() - 1, bytes.size()); keep > 0; --keep) {
        if (bytes.compare(bytes.size() - keep, keep, text_, 0, keep) == 0) {
            held_ = bytes.substr(bytes.size() - keep);
            std::fill(bytes.end() - static_cast<std::ptrdiff_t>(keep), bytes.end(), '\0');
            bytes.resize(bytes.size() - keep);
            break;
        }
    }
    return bytes;
}

std::string HiddenText::Release()
{
    std::string held = std::exchange(held_, {});
    released_ = held.size();
    MaskSecret(held, 0, held.size());
    return held;
}

} // namespace pemro
