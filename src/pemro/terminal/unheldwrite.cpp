/*
 * Passes bytes straight to the port's current channel, whoever holds the module, and returns the
 * channel's result, or nothing without a channel.
 */
#include "pemro/terminal/unheldwrite.h"

#include <memory>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"

namespace pemro {

std::optional<int> WriteWithoutHold(ModulePort& port, std::string_view bytes)
{
    const std::shared_ptr<CChannel> channel = port.Channel();
    if (!channel)
        return std::nullopt;
    return channel->Tx(bytes.data(), static_cast<int>(bytes.size()), false);
}

} // namespace pemro
