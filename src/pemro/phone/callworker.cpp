#include "pemro/phone/callworker.h"

namespace pemro::phone {

struct CallWorker::Call {};

std::string CallEndReport(const CallEnd&)
{
    return {};
}

std::string CallEndEcho(const CallEnd&)
{
    return {};
}

int SetVoiceDialMode(CChannel*, platform::Clock&, const EchoFn&)
{
    return -1;
}

CallWorker::CallWorker() = default;
CallWorker::~CallWorker() = default;

CallStartResult CallWorker::Start(std::shared_ptr<CChannel>, const std::string&, CallOptions)
{
    return CallStartResult::NoChannel;
}

void CallWorker::RequestDisconnect() {}
void CallWorker::RequestList() {}

bool CallWorker::DialFurther(const std::string&)
{
    return false;
}

bool CallWorker::Join(std::chrono::milliseconds)
{
    return true;
}

void CallWorker::Run(std::shared_ptr<Call>) {}

bool CallOwnsChannel()
{
    return false;
}

} // namespace pemro::phone
