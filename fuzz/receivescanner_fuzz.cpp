// The bytes a module sends are anything at all, cut into reads anywhere. Outside a capture every final,
// prompt and slot text is reported exactly in the read that completes it; inside one the file holds exactly
// the bytes after the marker, each once, and a final ends it only when it is the last thing received.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"

#include "pemro/connection/receivescanner.h"
#include "pemro/connection/replyreader.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;

using fuzzsupport::Check;

struct File {
    std::string bytes;
    int closes = 0;
};

class Target : public pemro::CaptureTarget {
public:
    explicit Target(File& file) : file_(file) {}
    bool Write(std::string_view bytes) override
    {
        Check(file_.closes == 0);
        file_.bytes.append(bytes);
        return true;
    }
    void Close() override { ++file_.closes; }

private:
    File& file_;
};

using fuzzsupport::Input;

// An occurrence of `pattern` in `stream` that ends within [from, to).
bool EndsWithin(const std::string& stream, std::string_view pattern, std::size_t from, std::size_t to)
{
    if (pattern.empty())
        return false;
    for (std::size_t at = stream.find(pattern); at != std::string::npos; at = stream.find(pattern, at + 1)) {
        const std::size_t end = at + pattern.size();
        if (end > from && end <= to)
            return true;
        if (end > to)
            return false;
    }
    return false;
}

// Outside a capture every final result code of the product's table is reported; a capture ends only on
// these.
const std::string_view kCaptureFinals[] = {"\r\nOK\r\n", "\r\nERROR\r\n", "\r\n+CME ERROR:"};

// The length the line right before the marker gives, when it is "#NAME: ...,<digits>" or "+NAME: ...".
std::optional<std::size_t> Announced(const std::string& before)
{
    if (before.size() < 2 || before.compare(before.size() - 2, 2, "\r\n") != 0)
        return std::nullopt;
    const std::string body = before.substr(0, before.size() - 2);
    const std::size_t brk = body.find_last_of("\r\n");
    const std::string line = brk == std::string::npos ? body : body.substr(brk + 1);
    const std::size_t colon = line.find(':');
    if (line.size() < 3 || (line[0] != '#' && line[0] != '+') || colon == std::string::npos || colon < 2)
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(line[i])) && line[i] != '_')
            return std::nullopt;
    }
    std::string field = line.substr(colon + 1);
    if (const std::size_t comma = field.rfind(','); comma != std::string::npos)
        field = field.substr(comma + 1);
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    field = field.substr(first, field.find_last_not_of(' ') - first + 1);
    if (field.size() > 18 || field.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoull(field));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    platform::ManualClock clock;
    clock.SetYield(false);
    pemro::ReceiveScanner scanner(&clock);

    const std::uint8_t setup = in.Byte();
    const bool capture = setup & 0x80;
    const int slots = setup % pemro::ReceiveScanner::kUrcSlots;
    std::vector<std::string> slotTexts(pemro::ReceiveScanner::kUrcSlots);
    for (int slot = 0; slot < slots; ++slot) {
        slotTexts[static_cast<std::size_t>(slot)] = in.Bytes(in.Byte() % 24);
        scanner.SetUrcSlot(slot, slotTexts[static_cast<std::size_t>(slot)]);
    }
    File file;
    if (capture)
        scanner.ArmCapture(std::make_unique<Target>(file), std::chrono::milliseconds(10 * (1 + in.Byte())));

    std::string stream; // every kept byte, in order
    bool ended = false;
    bool endedFinal = false;
    while (!in.Done()) {
        const std::uint8_t control = in.Byte();
        pemro::ScanResult result;
        const std::size_t from = stream.size();
        if (control == 0) {
            clock.Advance(100ms);
            result = scanner.Quiet();
        } else {
            const std::string chunk = in.Bytes(control);
            result = scanner.Scan(chunk);
            if (!scanner.CaptureArmed() && result.captureEnd == pemro::CaptureEnd::None && !capture)
                Check(result.kept.find('\0') == std::string::npos);
            Check(result.kept.size() <= chunk.size());
            stream += result.kept;
            clock.Advance(std::chrono::milliseconds(control % 7 * 10));
        }
        const std::size_t to = stream.size();

        if (!capture) {
            // No capture: the reports are exactly what the whole stream holds, read by read.
            const bool final =
                std::any_of(std::begin(pemro::kFinalPatterns), std::end(pemro::kFinalPatterns),
                            // No command was sent: a call's result ends none.
                            [&](const pemro::FinalPattern& f) {
                                return !pemro::IsCallResult(f.code) && EndsWithin(stream, f.text, from, to);
                            });
            Check(result.finalResult == final);
            const bool username = EndsWithin(stream, "Username:\r\n", from, to);
            const bool password = !username && EndsWithin(stream, "Password:\r\n", from, to);
            Check(result.usernamePrompt == (username ? 1 : 0));
            Check(result.passwordPrompt == (password ? 1 : 0));
            std::vector<int> fired;
            for (int slot = 0; slot < pemro::ReceiveScanner::kUrcSlots; ++slot) {
                if (EndsWithin(stream, slotTexts[static_cast<std::size_t>(slot)], from, to))
                    fired.push_back(slot);
            }
            Check(result.urcSlots == fired);
            Check(result.captureEnd == pemro::CaptureEnd::None);
            continue;
        }
        if (result.captureEnd != pemro::CaptureEnd::None) {
            Check(!ended);
            Check(result.captureEnd != pemro::CaptureEnd::WriteFailed);
            ended = true;
            endedFinal = result.captureEnd == pemro::CaptureEnd::Final;
            Check(!endedFinal || result.finalResult);
            Check(file.closes == 1);
            Check(!scanner.CaptureArmed());
        }
    }

    if (capture) {
        const std::size_t marker = stream.find("<<<");
        if (marker == std::string::npos) {
            Check(file.bytes.empty());
        } else {
            // The file is the stream right after the marker, each byte once.
            Check(stream.compare(marker + 3, file.bytes.size(), file.bytes) == 0);
            // With no more than the scanner keeps before the marker, it sees the same announcement.
            const bool known = marker < pemro::ReceiveScanner::kMaxAnnouncement;
            const std::optional<std::size_t> announced =
                known ? Announced(stream.substr(0, marker)) : std::nullopt;
            if (announced)
                Check(file.bytes.size() <= *announced);
            if (endedFinal) {
                const std::string_view rest = std::string_view(stream).substr(marker + 3 + file.bytes.size());
                const std::string after = "\r\n" + std::string(rest);
                const bool finalAfter =
                    std::any_of(std::begin(kCaptureFinals), std::end(kCaptureFinals),
                                [&](std::string_view f) { return after.find(f) != std::string::npos; });
                if (announced) {
                    // The whole file; what came between it and the final is dropped.
                    Check(file.bytes.size() == *announced);
                    Check(finalAfter);
                } else if (!known) {
                    Check(finalAfter);
                } else {
                    Check(std::any_of(std::begin(kCaptureFinals), std::end(kCaptureFinals),
                                      [&](std::string_view f) { return rest.substr(0, f.size()) == f; }));
                }
            }
        }
        scanner.DisarmCapture();
        Check(file.closes == 1);
        if (marker != std::string::npos)
            Check(stream.compare(marker + 3, file.bytes.size(), file.bytes) == 0);
    }
    return 0;
}
