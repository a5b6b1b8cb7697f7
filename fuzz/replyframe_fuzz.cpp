// The bytes of a framed reply's length and of a client's acknowledgement. Every length goes out as four
// bytes and comes back unchanged; an acknowledgement passes exactly when its first (at most four) bytes
// read as the text "OK".
#include <cstdint>
#include <string>

#include "scratch.h"

#include "pemro/control/framing.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::control;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes = fuzzsupport::Text(data, size);

    const auto length = ReadLengthPrefix(bytes);
    Check(length.has_value() == (size >= 4));
    if (length) {
        const std::uint32_t expected = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                       (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
        Check(*length == expected);
        const std::string prefix = LengthPrefix(*length);
        Check(prefix == bytes.substr(0, 4));
        Check(ReadLengthPrefix(prefix) == length);
    }

    const bool ok = size >= 2 && data[0] == 'O' && data[1] == 'K' && (size == 2 || data[2] == 0);
    Check(IsAcknowledgement(bytes) == ok);
    return 0;
}
