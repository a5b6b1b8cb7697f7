#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// What the receive loop looks for in each chunk it reads: final result codes, login prompts, the texts of
// the URC slots and a download capture. No thread and no channel here: the loop hands in what it read.
namespace pemro {

// Where a download capture's bytes go (the capture file).
class CaptureTarget {
public:
    virtual ~CaptureTarget() = default;
    [[nodiscard]] virtual bool Write(std::string_view bytes) = 0;
    virtual void Close() = 0;
};

enum class CaptureEnd {
    None,
    Final,       // the final result code came and nothing after it: the file is complete
    TimedOut,    // no marker, or no more data, within the capture's time-out
    WriteFailed, // the file refused bytes
    PortLost,    // the port went away before the file was complete
};

struct ScanResult {
    // The chunk as the views get it: NUL bytes dropped unless a capture is armed.
    std::string kept;
    // The chunk held data, so the prompt flags below describe it; a quiet pass leaves the flags alone.
    bool dataRead = false;
    int usernamePrompt = 0;
    int passwordPrompt = 0;
    // Set the final-result event.
    bool finalResult = false;
    // URC slots whose text came (0..11 for #1..#C), each once, in slot order.
    std::vector<int> urcSlots;
    std::vector<std::string> urcTexts; // the slot text each detection matched, in step with urcSlots
    // The capture ended in this pass: its target is closed and it is disarmed.
    CaptureEnd captureEnd = CaptureEnd::None;
};

class ReceiveScanner {
public:
    static constexpr int kUrcSlots = 12;
    // A final result code ends a capture only once this long has passed with nothing after it: file data
    // may hold the same bytes, and a read that happened to stop right after them proves nothing.
    static constexpr std::chrono::milliseconds kFinalQuiet{100};
    // How much of a "+CME ERROR:" line may follow the code and still count as its own line.
    static constexpr std::size_t kMaxErrorLine = 256;
    // How much of the reads before the marker's own is kept to find the line that announces the length.
    static constexpr std::size_t kMaxAnnouncement = 512;

    // clock: where the capture's time-out and the quiet time are measured; null for the process-wide clock.
    explicit ReceiveScanner(platform::Clock* clock = nullptr);
    ~ReceiveScanner();
    ReceiveScanner(const ReceiveScanner&) = delete;
    ReceiveScanner& operator=(const ReceiveScanner&) = delete;

    // One pass that read `bytes` from the channel.
    [[nodiscard]] ScanResult Scan(std::string_view bytes);
    // One pass that found nothing to read: ends a capture whose final result code has stood alone long
    // enough, or whose time-out has passed.
    [[nodiscard]] ScanResult Quiet();
    // The bytes of the next Scan do not follow those of the last one (another reader took some between,
    // or a new link begins): no pattern is joined across the gap.
    void Break();
    // The port went away, after every byte it had was scanned: nothing more can come. A capture whose
    // final result line came ends as complete, any other as PortLost.
    [[nodiscard]] ScanResult PortLost();

    // The module answers with numeric result codes (ATV0): their digits end a command too.
    void SetNumericResults(bool on) { numeric_.store(on); }
    [[nodiscard]] bool NumericResults() const { return numeric_.load(); }
    // The command the terminal sent last, whose final result code is waited for: a call's result (NO
    // CARRIER, BUSY, NO ANSWER, NO DIALTONE) ends it only when it dials, answers or goes back on line; for
    // any other it is an unsolicited line, shown and given to the URC slots like every other.
    void SetRunningCommand(std::string_view command);

    // Slot texts are set and cleared by the GUI thread while the loop scans. Empty text: a free slot.
    void SetUrcSlot(int slot, std::string text);
    std::string UrcSlot(int slot) const;
    void ClearUrcSlots();

    // A download: bytes after the next "<<<" go to `target` until a final result code ends it. When the
    // line right before the marker is an information line ("#NAME: ..." or "+NAME: ...") whose last
    // field is a decimal number, that many bytes are the file whatever they hold, and the first final
    // result code after them ends the capture at once; without it a final result code ends the capture
    // once the line has stayed quiet after it (kFinalQuiet). The time-out runs from arming and starts
    // again whenever bytes come; when it passes the target is closed and the capture ends as TimedOut. A
    // capture armed before replaces (and closes) the old one.
    void ArmCapture(std::unique_ptr<CaptureTarget> target, platform::Clock::Duration timeout);
    // The user gave up: what was received is written, the target closed, nothing more is captured.
    void DisarmCapture();
    bool CaptureArmed() const;

private:
    enum class CaptureState { Idle, AwaitMarker, Collecting };
    struct Candidate {
        bool found = false;
        std::size_t at = 0; // position in the held bytes
    };

    void RefreshSlots();
    std::size_t CarryLength() const;
    void ScanCapture(std::string_view fresh, ScanResult& result);
    void Collect(std::string_view data, ScanResult& result);
    void CollectAnnounced(std::string_view data, ScanResult& result);
    void ResetCapture();
    bool WriteOut(std::string_view bytes, ScanResult& result);
    void EndCapture(CaptureEnd end, ScanResult& result);
    void CheckCapture(ScanResult& result);
    static Candidate FindFinalLine(std::string_view held);
    static std::size_t PartialFinalLength(std::string_view held);

    platform::Clock* clock_;

    mutable std::mutex slotMutex_;
    std::array<std::string, kUrcSlots> slots_;
    std::atomic<std::uint64_t> slotVersion_{1};
    std::atomic<bool> numeric_{false};
    std::atomic<bool> callResults_{false};
    // Bumped when a slot's text changes: a watch begins there.
    std::array<std::uint64_t, kUrcSlots> slotStamps_{};
    // The loop's own copy, refreshed when the GUI changed a slot.
    std::array<std::string, kUrcSlots> slotCopy_;
    std::array<std::uint64_t, kUrcSlots> slotCopyStamps_{};
    std::uint64_t slotCopyVersion_ = 0;
    // Bytes read since each copied text was set: carried bytes older than the watch never complete it.
    std::array<std::size_t, kUrcSlots> slotSeen_{};

    // The last bytes of the previous chunk, so a pattern split across two reads is found.
    std::string carry_;

    mutable std::mutex captureMutex_;
    CaptureState capture_ = CaptureState::Idle;
    std::unique_ptr<CaptureTarget> target_;
    platform::Clock::Duration captureTimeout_{};
    platform::Clock::TimePoint captureDeadline_{};
    // Collected bytes not written yet: the start of a final result code that may be split across reads,
    // or a final result line that ends the file unless more data follows.
    std::string held_;
    bool candidate_ = false;
    platform::Clock::TimePoint lastData_{};
    // While the marker is awaited: the latest bytes, for the line right before it.
    std::string beforeMarker_;
    bool beforeMarkerCut_ = false;
    // The file's announced length; the data still to come, then what followed it up to the final.
    std::optional<std::uint64_t> announced_;
    std::uint64_t dataLeft_ = 0;
    std::string trailer_;
};

// A text that must never reach a view, such as the SIM PIN command a module may echo late: each
// occurrence in what is delivered becomes asterisks. A tail that could be its beginning is held back until
// the next read shows whether it is; a quiet pass releases it with its secret part masked, and what then
// goes on with the text is masked as it comes, so a module that pauses inside the secret shows none of it.
class HiddenText {
public:
    // once: only the first occurrence is hidden (an echo), then the text is forgotten. secretFrom: where
    // the secret begins in the text (the command before it may be shown when it turns out to stand alone).
    explicit HiddenText(std::string text = {}, bool once = false, std::size_t secretFrom = 0)
        : text_(std::move(text)), once_(once), secretFrom_(secretFrom)
    {
    }
    HiddenText(const HiddenText&) = delete;
    HiddenText& operator=(const HiddenText&) = delete;
    ~HiddenText();

    // What may be delivered of the held bytes and this chunk.
    [[nodiscard]] std::string Filter(std::string chunk);
    // The held bytes, once nothing followed them.
    [[nodiscard]] std::string Release();
    bool Empty() const { return text_.empty(); }

private:
    void Forget();
    // Masks the secret's characters of `bytes`, which stand at `from` in the text.
    void MaskSecret(std::string& bytes, std::size_t from, std::size_t count) const;

    std::string text_;
    std::string held_;
    bool once_ = false;
    std::size_t secretFrom_ = 0;
    // How much of the text a quiet pass let out (masked where secret); what follows it is watched for.
    std::size_t released_ = 0;
};

} // namespace pemro
