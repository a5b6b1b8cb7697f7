/*
 * Builds and reads the bytes of the control protocols as plain text, without touching a socket.
 * LengthPrefix and ReadLengthPrefix mirror each other, and ParseSendFile relies on IsPlainFileName
 * for its name check. A bad request comes back as a refusal value, with the header filled as far
 * as parsing got.
 */
#include "pemro/control/framing.h"

#include <algorithm>
#include <limits>
#include <vector>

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
    // The unsigned cast keeps a byte of 0x80 or more from spreading sign bits over the value: 00
    // 00 01 02 gives 258.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

bool IsAcknowledgement(std::string_view received)
{
    // "OK" passes with or without a NUL after it; "OKAY" does not.
    const std::string_view read = received.substr(0, kAckLimit);
    return read.substr(0, read.find('\0')) == "OK";
}

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

SendFileRequest ParseSendFile(std::string_view firstReceive, std::uint64_t maxSize)
{
    SendFileRequest request;
    const std::string_view header = firstReceive.substr(0, firstReceive.find('\0'));
    // The minimum matters when there is no NUL: one past the header would then lie beyond the
    // received bytes.
    request.header.dataOffset = std::min(header.size() + 1, firstReceive.size());

    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= header.size();) {
        std::size_t end = header.find(':', at);
        if (end == std::string_view::npos)
            end = header.size();
        // Empty parts are dropped, so "SEND_FILE::a:5" still has three.
        if (end > at)
            parts.push_back(header.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() != 3) {
        request.refusal = SendFileRefusal::Malformed;
        return request;
    }

    request.header.name = std::string(parts[1]);
    std::uint64_t size = 0;
    for (const char c : parts[2]) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        // The test comes before the multiplication, which could wrap; once at the largest value,
        // size stays there.
        size = size > (most - digit) / 10 ? most : size * 10 + digit;
    }
    request.header.size = size;

    // The name is judged first, so a request with both faults reports BadName.
    if (!IsPlainFileName(request.header.name))
        request.refusal = SendFileRefusal::BadName;
    else if (size > maxSize)
        request.refusal = SendFileRefusal::TooLarge;
    return request;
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
