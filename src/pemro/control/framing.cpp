#include "pemro/control/framing.h"

namespace pemro::control {

std::string LengthPrefix(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

std::optional<std::uint32_t> ReadLengthPrefix(std::string_view bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

bool IsAcknowledgement(std::string_view /*received*/)
{
    return false;
}

bool IsPlainFileName(std::string_view /*name*/)
{
    return false;
}

SendFileRequest ParseSendFile(std::string_view /*firstReceive*/, std::uint64_t /*maxSize*/)
{
    return {SendFileRefusal::Malformed, {}};
}

std::string GetFileName(std::string_view request)
{
    return request.size() > 9 ? std::string(request.substr(9)) : std::string();
}

std::string FoundReply(std::uint64_t size)
{
    std::string reply = "FOUND:" + std::to_string(size);
    reply.push_back('\0');
    return reply;
}

} // namespace pemro::control
