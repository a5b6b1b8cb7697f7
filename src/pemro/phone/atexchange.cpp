/*
 * Sends one command through SendAndAwait and sorts the reader's result into an AtReply; without a
 * reader, every flag stays false.
 */
#include "pemro/phone/atexchange.h"

namespace pemro::phone {

AtReply RunAtCommand(CChannel& channel, platform::Clock& clock, std::string_view command, std::uint32_t ms)
{
    const std::optional<ReplyReader> reader = SendAndAwait(channel, clock, command, {}, ms);
    if (!reader)
        return {};
    AtReply reply;
    reply.sent = true;
    reply.final = reader->Final();
    reply.ok = reader->Complete() && Succeeded(reply.final);
    // Needs a final result: with None, error stays false.
    reply.error = reply.final != FinalCode::None && !Succeeded(reply.final);
    reply.text = reader->Raw();
    reply.body = reader->Body();
    return reply;
}

} // namespace pemro::phone
