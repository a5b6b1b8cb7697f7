// The URC watches as the receive loop matches them: any slot texts, set, changed and cleared between any
// reads. A slot is reported in a read exactly when an occurrence of its text ends in that read and begins
// after the text was set and after the last break in the byte stream; once per read, in slot order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"

#include "pemro/connection/receivescanner.h"
#include "platform/clock.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Input;

constexpr int kSlots = pemro::ReceiveScanner::kUrcSlots;

// An occurrence of `pattern` in `stream` that begins at or after `lower` and ends within (from, to].
bool FoundIn(const std::string& stream, const std::string& pattern, std::size_t lower, std::size_t from,
             std::size_t to)
{
    if (pattern.empty())
        return false;
    for (std::size_t at = stream.find(pattern, lower); at != std::string::npos;
         at = stream.find(pattern, at + 1)) {
        const std::size_t end = at + pattern.size();
        if (end > to)
            return false;
        if (end > from)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    platform::ManualClock clock;
    clock.SetYield(false);
    pemro::ReceiveScanner scanner(&clock);

    std::vector<std::string> texts(kSlots);
    std::vector<std::size_t> since(kSlots, 0);
    std::string stream; // every byte kept, in order
    std::size_t brokeAt = 0;

    while (!in.Done()) {
        const std::uint8_t control = in.Byte();
        if (control == 0) {
            Check(scanner.Quiet().urcSlots.empty());
            continue;
        }
        if (control == 255) {
            scanner.Break();
            brokeAt = stream.size();
            continue;
        }
        if (control >= 224) {
            // The GUI fills, changes or frees a slot between two reads.
            const int slot = in.Byte() % kSlots;
            const std::string text = in.Bytes(in.Byte() % 20);
            scanner.SetUrcSlot(slot, text);
            auto& current = texts[static_cast<std::size_t>(slot)];
            if (current != text) {
                current = text;
                since[static_cast<std::size_t>(slot)] = stream.size();
            }
            Check(scanner.UrcSlot(slot) == text);
            continue;
        }
        const std::string chunk = in.Bytes(control);
        const pemro::ScanResult result = scanner.Scan(chunk);
        Check(result.kept.find('\0') == std::string::npos);
        const std::size_t from = stream.size();
        stream += result.kept;
        std::vector<int> expected;
        for (int slot = 0; slot < kSlots; ++slot) {
            const auto s = static_cast<std::size_t>(slot);
            if (FoundIn(stream, texts[s], std::max(since[s], brokeAt), from, stream.size()))
                expected.push_back(slot);
        }
        Check(result.urcSlots == expected);
    }
    return 0;
}
