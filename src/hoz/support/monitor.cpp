#include "hoz/support/monitor.h"

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"

namespace hoz {

namespace {

class ChannelMonitor final : public ReportMonitor {
public:
    explicit ChannelMonitor(const Config& config) : channel_(std::make_unique<CChannel>(config)) {}

    bool IsUsable() const override { return channel_->IsOpen() || channel_->IsDeviceInited(); }
    // Without a dump: the channel's own data reports must not come back here.
    void Write(std::string_view line) override
    {
        channel_->Tx(line.data(), static_cast<int>(line.size()), false);
    }

private:
    std::unique_ptr<CChannel> channel_;
};

} // namespace

std::unique_ptr<ReportMonitor> MakeChannelMonitor(const Config& config)
{
    return std::make_unique<ChannelMonitor>(config);
}

} // namespace hoz
