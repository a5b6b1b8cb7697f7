#pragma once

#include <string>
#include <string_view>

#include "hoz/channel/device.h"

namespace hoz {

// PEMRO's placeholder device for the CMUX channel: no port and no worker. It keeps the settings and
// signals the channel gives it; what the channel writes stays in the transmit ring.
class CCmuxChnl : public CDevice {
public:
    CCmuxChnl();
    ~CCmuxChnl() override = default;

    bool IsInited() override;
    int SetSpeed(std::string_view speed) override;
    int GetPortName(std::string& out) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int SetEnabled(unsigned char enabled) override;

private:
    bool enabled_ = false;
};

} // namespace hoz
