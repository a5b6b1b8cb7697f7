#include "yub/portlist.h"

#include "hoz/ports/comports.h"

namespace yub {

std::vector<PortEntry> BuildPortList()
{
    std::vector<PortEntry> ports;
    hoz::DiscoverComPorts(ports);
    return ports;
}

std::vector<unsigned> EnumerateDosComPorts()
{
    std::vector<unsigned> numbers;
    hoz::ListDosComPorts(numbers);
    return numbers;
}

} // namespace yub
