#include "pemro/control/refusallog.h"

#include <utility>

namespace pemro::control {

RefusalLog::RefusalLog(std::string server, std::function<void(const std::string&)> log,
                       platform::Clock* clock)
    : server_(std::move(server)), log_(std::move(log)), clock_(clock ? *clock : platform::DefaultClock())
{
}

void RefusalLog::Refused(const std::string& refusal)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const platform::Clock::TimePoint now = clock_.Now();
    if (burstStart_ && now - *burstStart_ < kBurst) {
        ++counted_;
        return;
    }
    WriteCount();
    burstStart_ = now;
    log_(server_ + " refused " + refusal);
}

void RefusalLog::Flush()
{
    std::lock_guard<std::mutex> lock(mutex_);
    WriteCount();
}

void RefusalLog::WriteCount()
{
    if (counted_ == 0)
        return;
    log_(server_ + " refused " + std::to_string(counted_) +
         (counted_ == 1 ? " more connection" : " more connections") + " in the " +
         std::to_string(kBurst.count()) + " s after that one");
    counted_ = 0;
}

Admission AdmitWithLog(RefusalLog& log, Admission admit)
{
    return [&log, admit = std::move(admit)](int client, const sockaddr_storage& peer, std::string*) {
        std::string refusal;
        const bool served = admit(client, peer, &refusal);
        if (!refusal.empty())
            log.Refused(refusal);
        return served;
    };
}

} // namespace pemro::control
