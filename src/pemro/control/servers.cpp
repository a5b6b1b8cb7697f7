#include "pemro/control/servers.h"

#include "platform/clock.h"

namespace pemro::control {

void FinalSignal::Set()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
}

bool FinalSignal::Wait(platform::Clock& clock, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    clock.WaitFor(lock, cv_, timeout, [this] { return set_ || cancelled_; });
    return set_;
}

void FinalSignal::Cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cv_.notify_all();
}

std::filesystem::path PipeSocketPath(const std::string& /*pipeName*/)
{
    return {};
}

int PortNumber(const std::string& /*text*/)
{
    return 0;
}

RequestRunner::RequestRunner(IControlHost& host, platform::Clock* clock)
    : host_(host), clock_(clock ? *clock : platform::DefaultClock())
{
}

std::optional<std::string> RequestRunner::Execute(const RequestPlan& /*plan*/)
{
    return std::nullopt;
}

void RequestRunner::Cancel()
{
    cancelled_ = true;
}

struct ControlServers::Impl {
    explicit Impl(IControlHost& h) : host(h) {}
    IControlHost& host;
};

ControlServers::ControlServers(IControlHost& host) : impl_(std::make_unique<Impl>(host)) {}
ControlServers::~ControlServers()
{
    Shutdown();
}
void ControlServers::Start(const ServerOptions& /*options*/) {}
void ControlServers::Stop() {}
void ControlServers::Shutdown() {}
int ControlServers::FramedPort() const
{
    return 0;
}
int ControlServers::LinePort() const
{
    return 0;
}
std::filesystem::path ControlServers::PipePath() const
{
    return {};
}

} // namespace pemro::control
