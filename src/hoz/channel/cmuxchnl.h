#pragma once

#include <string>
#include <string_view>

#include "hoz/channel/device.h"

namespace hoz {

// The controller's CMUX channel device: no port and no worker. It opens and closes, reports its state,
// keeps a speed text and the RTS and DTR bits, and moves no data: what the channel writes stays in the
// transmit ring and nothing ever arrives.
class CCmuxChnl : public CDevice {
public:
    CCmuxChnl();
    ~CCmuxChnl() override = default;

    int Open() override;
    int Close() override;
    // The inited byte, which only SetEnabled changes; the channel opens on the base flag regardless.
    bool IsInited() override;
    // The third byte: cleared by Open, set by Abort.
    bool IsReady() override;
    int SetSpeed(std::string_view speed) override;
    // The speed text, as the serial devices give theirs.
    int GetPortName(std::string& out) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    // Only RTS and DTR of the mask are changed.
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;
    int SetEnabled(unsigned char enabled) override;
    // The open byte.
    bool IsActive() override;
    // Sets the third byte; reports false as the base does.
    bool Abort() override;
    // The line-status word, as GetSignals.
    int GetStatusBits(int& word) override;

private:
    unsigned char inited_ = 0;
    unsigned char open_ = 0;
    unsigned char third_ = 0;
};

} // namespace hoz
