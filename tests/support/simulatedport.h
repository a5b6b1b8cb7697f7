#pragma once

#include <string>
#include <utility>

#include "modemsim.h"
#include "support/comlink.h"

namespace testsupport {

// A simulated module that answers at once, on a pseudo-terminal the controller reaches as COMn. pty is
// empty when the simulator could not start.
struct SimulatedModulePort {
    explicit SimulatedModulePort(int comNumber) : sim(Unpaced()), pty(sim.Start()), com(comNumber, pty) {}
    // A module told how to behave (its pacing is the options' own).
    SimulatedModulePort(int comNumber, modemsim::AtOptions options)
        : sim(std::move(options)), pty(sim.Start()), com(comNumber, pty)
    {
    }

    static modemsim::AtOptions Unpaced()
    {
        modemsim::AtOptions options;
        options.pace = false;
        return options;
    }

    modemsim::AtSimulator sim;
    std::string pty;
    ComLink com;
};

} // namespace testsupport
