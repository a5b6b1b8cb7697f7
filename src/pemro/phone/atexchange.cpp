#include "pemro/phone/atexchange.h"

#include "hoz/channel/channel.h"
#include "platform/clock.h"

namespace pemro::phone {

FinalResult FinalResultOfLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    if (line == "OK")
        return FinalResult::Ok;
    if (line == "ERROR" || line.substr(0, 11) == "+CME ERROR:" || line.substr(0, 11) == "+CMS ERROR:")
        return FinalResult::Error;
    return FinalResult::None;
}

AtReply AwaitFinalResult(CChannel& channel, platform::Clock& clock, std::uint32_t ms)
{
    AtReply reply;
    reply.sent = true;
    const std::uint32_t start = clock.TickCount();
    std::size_t lineStart = 0;
    for (;;) {
        // Byte by byte up to each line end, so that nothing after the final result is taken.
        char byte = 0;
        while (channel.Rx(&byte, 1, false) == 1) {
            reply.text.push_back(byte);
            if (byte != '\n')
                continue;
            const std::string_view line(reply.text.data() + lineStart, reply.text.size() - lineStart - 1);
            lineStart = reply.text.size();
            switch (FinalResultOfLine(line)) {
            case FinalResult::Ok:
                reply.ok = true;
                return reply;
            case FinalResult::Error:
                reply.error = true;
                return reply;
            case FinalResult::None:
                break;
            }
        }
        const std::uint32_t elapsed = clock.TickCount() - start;
        if (elapsed >= ms || !channel.IsOpen())
            return reply;
        (void)channel.WaitForData(ms - elapsed);
    }
}

AtReply RunAtCommand(CChannel& channel, platform::Clock& clock, std::string_view command, std::uint32_t ms)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
    const int size = static_cast<int>(command.size());
    if (channel.Tx(command.data(), size, false) != size)
        return {};
    return AwaitFinalResult(channel, clock, ms);
}

} // namespace pemro::phone
