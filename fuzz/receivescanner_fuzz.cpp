// The bytes a module sends are anything at all, cut into reads anywhere. Outside a capture every final,
// prompt and slot text is reported exactly in the read that completes it; inside one the file holds exactly
// the bytes after the marker, each once, and a final ends it only when it is the last thing received.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"

#include "pemro/connection/receivescanner.h"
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

const std::string_view kFinals[] = {"\r\nOK\r\n", "\r\nERROR\r\n", "\r\n+CME ERROR:"};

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
            const bool final = std::any_of(std::begin(kFinals), std::end(kFinals), [&](std::string_view f) {
                return EndsWithin(stream, f, from, to);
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
            if (endedFinal) {
                const std::string_view rest = std::string_view(stream).substr(marker + 3 + file.bytes.size());
                Check(std::any_of(std::begin(kFinals), std::end(kFinals),
                                  [&](std::string_view f) { return rest.substr(0, f.size()) == f; }));
            }
        }
        scanner.DisarmCapture();
        Check(file.closes == 1);
        if (marker != std::string::npos)
            Check(stream.compare(marker + 3, file.bytes.size(), file.bytes) == 0);
    }
    return 0;
}
