#include "pemro/phone/atexchange.h"

#include "hoz/channel/channel.h"
#include "platform/clock.h"

namespace pemro::phone {

AtReply RunAtCommand(CChannel& channel, platform::Clock& clock, std::string_view command, std::uint32_t ms)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
    const int size = static_cast<int>(command.size());
    if (channel.Tx(command.data(), size, false) != size)
        return {};
    ReplyReader reader(ReplyOptions{.echo = std::string(command)});
    AwaitReply(channel, clock, reader, ms);
    AtReply reply;
    reply.sent = true;
    reply.final = reader.Final();
    reply.ok = reader.Complete() && Succeeded(reply.final);
    reply.error = reply.final != FinalCode::None && !Succeeded(reply.final);
    reply.text = reader.Raw();
    reply.body = reader.Body();
    return reply;
}

} // namespace pemro::phone
