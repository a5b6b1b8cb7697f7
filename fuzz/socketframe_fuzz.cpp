// Bytes from the socket peer go through the frame decoder. However the stream is cut into reads, it gives
// the same data and line state, never writes past the room of one read, and takes back what the encoder
// made.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hoz/channel/socket.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

struct Decoded {
    std::vector<unsigned char> data;
    int lineState = -1;
};

// Feeds the bytes in reads of the given sizes (cycled); each read gets an output of exactly its own size.
Decoded Decode(hoz::SocketFrameParser& parser, const std::uint8_t* in, std::size_t size,
               const std::vector<int>& reads)
{
    Decoded result;
    std::size_t at = 0;
    for (std::size_t r = 0; at < size; ++r) {
        const int count = static_cast<int>(std::min<std::size_t>(reads[r % reads.size()], size - at));
        std::vector<unsigned char> chunk(in + at, in + at + count);
        std::vector<unsigned char> out(static_cast<std::size_t>(count));
        int lines = -1;
        const int produced = parser.Feed(chunk.data(), count, out.data(), lines);
        Check(produced >= 0 && produced <= count);
        result.data.insert(result.data.end(), out.begin(), out.begin() + produced);
        if (lines >= 0) {
            Check(lines <= 0xFF);
            result.lineState = lines;
        }
        at += static_cast<std::size_t>(count);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the rest is cut into reads.
    const int cut = data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    hoz::SocketFrameParser parser;
    const Decoded whole =
        Decode(parser, stream, length, {static_cast<int>(std::max<std::size_t>(length, 1))});
    parser.Reset();
    const Decoded pieces = Decode(parser, stream, length, {1 + cut % 7, 1 + cut / 7, 1, 256});
    Check(pieces.data == whole.data && pieces.lineState == whole.lineState);

    // A fresh decoder takes back what the encoder made, a data frame and then a line-state frame.
    parser.Reset();
    std::vector<unsigned char> frame;
    hoz::EncodeSocketFrame(hoz::kFrameData, stream, static_cast<int>(length), frame);
    const Decoded data1 = Decode(parser, frame.data(), frame.size(), {1 + cut % 13});
    Check(data1.lineState == -1 &&
          data1.data == std::vector<unsigned char>(stream, stream + std::min<std::size_t>(length, 0xFFFF)));
    const unsigned char lines = data[0];
    hoz::EncodeSocketFrame(hoz::kFrameLineState, &lines, 1, frame);
    const Decoded state = Decode(parser, frame.data(), frame.size(), {1});
    Check(state.data.empty() && state.lineState == lines);
    return 0;
}
