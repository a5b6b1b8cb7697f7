#include "pemro/connection/preferredstorages.h"

#include "hoz/channel/channel.h"

namespace pemro {

namespace {

// Whatever the module said before (a late "OK" among it) is dropped first, so only the answer to this
// command counts.
bool SendAndAwaitOk(CChannel& channel, const std::string& command)
{
    channel.RxClear();
    channel.Tx(command.data(), static_cast<int>(command.size()), false);
    return channel.WaitFor("OK", kStorageAnswerMs) >= 0;
}

} // namespace

int RestorePreferredStorages(CChannel* channel, const PreferredStorages& saved)
{
    if (channel == nullptr)
        return -1;
    if (!channel->IsOpen())
        return -2;
    if (saved.phonebook.empty())
        return 1;
    if (!SendAndAwaitOk(*channel, "AT+CPBS=" + saved.phonebook + "\r"))
        return -3;
    if (saved.messages.empty())
        return 1;
    if (!SendAndAwaitOk(*channel, "AT+CPMS=" + saved.messages + "\r"))
        return -4;
    return 0;
}

} // namespace pemro
