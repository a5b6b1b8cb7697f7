#pragma once

#include <functional>
#include <memory>

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "platform/clock.h"

// How the flash programmer and the boot preparation get each channel they open: by default a channel on the
// device the configuration names; tests hand in channels on scripted devices.
using ChannelFactory = std::function<std::unique_ptr<CChannel>(const Config&, platform::Clock*)>;

// The factory itself when it is set, else one that builds the configured channel.
inline std::unique_ptr<CChannel> MakeChannel(const ChannelFactory& factory, const Config& config,
                                             platform::Clock* clock)
{
    return factory ? factory(config, clock) : std::make_unique<CChannel>(config, clock);
}
