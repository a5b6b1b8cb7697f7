#include <memory>

#include "pemro/connection/dtrlowhigh.h"
#include "pemro/scriptwait/waits.h"

// The DTR low-high procedure.
namespace pemro::scriptwait {

void ScriptWaits::DtrLowDtrHigh(bool force)
{
    // Held for the whole procedure: a Disconnect meanwhile drops the link's own reference, not this one.
    const std::shared_ptr<CChannel> channel = host_.Channel();
    if (!channel)
        return;
    (void)pemro::DtrLowDtrHigh(*channel, force, host_.Flags(), host_.Clock());
}

} // namespace pemro::scriptwait
