#include "pemro/control/requests.h"

namespace pemro::control {

std::string_view UpToNul(std::string_view received)
{
    return received.substr(0, received.find('\0'));
}

std::string TrimRequest(std::string_view text)
{
    const std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

RequestPlan PlanPipeRequest(std::string_view /*received*/, bool /*connected*/)
{
    return {};
}

RequestPlan PlanFramedRequest(std::string_view /*received*/, bool /*connected*/)
{
    return {};
}

RequestPlan PlanLineRequest(std::string_view /*received*/)
{
    return {};
}

} // namespace pemro::control
