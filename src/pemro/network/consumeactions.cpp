#include "pemro/network/consumeactions.h"

namespace pemro::network {

int ParseBlockConsume(std::string_view, ConsumeAction&)
{
    return 0;
}

int ParseCmgsAlert(std::string_view, ConsumeAction&)
{
    return 0;
}

int ParseSsendLineAlert(std::string_view, ConsumeAction&)
{
    return 0;
}

int ParseEvMoniAnswer(std::string_view, ConsumeActions&)
{
    return 0;
}

int ParseIpConsumeCfgAnswer(std::string_view, ConsumeIpSettings&)
{
    return 0;
}

int ReadEvMoni(CChannel&, platform::Clock&, ConsumeActions&, const ConsumeEcho&)
{
    return 0;
}

int ReadIpConsumeCfg(CChannel&, platform::Clock&, ConsumeIpSettings&, const ConsumeEcho&)
{
    return 0;
}

ConsumeActions ActionsForTab(const ConsumeActions& read, const ConsumeIpSettings& ip)
{
    ConsumeActions out = read;
    for (ConsumeAction& a : out) {
        a.ipAddress = ip.ipAddress;
        a.port = ip.port;
    }
    return out;
}

const char* CheckConsumeActionForm(const ConsumeActionForm&)
{
    return "Error evmoni";
}

bool IsValidConsumeIpAddress(std::string_view)
{
    return false;
}

bool IsValidConsumePort(std::string_view)
{
    return false;
}

std::string EvMoniWriteCommand(const ConsumeActionForm&)
{
    return {};
}

std::string IpConsumeCfgWriteCommand(const ConsumeActionForm&)
{
    return {};
}

ConsumeActionWriteResult WriteConsumeAction(CChannel&, platform::Clock&, const ConsumeActionForm&,
                                            const ConsumeEcho&)
{
    return {};
}

ConsumeAction StoredConsumeAction(const ConsumeAction& before, const ConsumeActionForm&)
{
    return before;
}

} // namespace pemro::network
