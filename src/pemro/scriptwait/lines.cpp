#include <optional>

#include "pemro/connection/dtrlowhigh.h"
#include "pemro/connection/moduleport.h"
#include "pemro/scriptwait/waits.h"

// The DTR low-high procedure.
namespace pemro::scriptwait {

void ScriptWaits::DtrLowDtrHigh(bool force)
{
    // The lines of whatever link there is at each poll: after a Disconnect there is none to read.
    const DtrLines lines{.cts = [this] { return host_.ReadLine(ModemLine::Cts); },
                         .setDtr = [this](bool on) { (void)host_.SetLine(ModemLine::Dtr, on); }};
    (void)pemro::DtrLowDtrHigh(lines, force, host_.Flags(), host_.Clock());
}

} // namespace pemro::scriptwait
