#include "hoz/support/portblock.h"

namespace hoz {

bool ContainsString(const std::vector<std::string>& list, const std::string& text)
{
    for (const std::string& entry : list) {
        if (entry == text)
            return true;
    }
    return false;
}

std::vector<PortEntry> AddDosComPorts(std::vector<PortEntry> ports,
                                      const std::vector<unsigned>& dosComNumbers)
{
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const PortEntry& port : ports)
        names.push_back(port.name);
    for (unsigned n : dosComNumbers) {
        if (n == 0)
            continue;
        std::string name = "COM" + std::to_string(n);
        if (!ContainsString(names, name)) {
            names.push_back(name);
            ports.push_back({std::move(name), {}});
        }
    }
    return ports;
}

std::string PortBlock(const std::vector<PortEntry>& entries, std::string_view hiddenDescription)
{
    std::string block;
    for (const PortEntry& entry : entries) {
        if (!hiddenDescription.empty() && entry.description == hiddenDescription)
            continue;
        block += "\t" + entry.name + "  (" + entry.description + ")\n";
    }
    block += "\tFTDI(SPI)\n\n";
    return block;
}

std::vector<std::string> RangesMessages(std::size_t entryCount, const std::string& portBlock,
                                        const std::string& tail)
{
    const std::string heading = "Ranges of allowed values:\n\n";
    std::vector<std::string> texts;
    std::string message = heading + "COMPORT\n" + portBlock;
    if (entryCount > 10) {
        texts.push_back(std::move(message));
        message = heading;
    }
    message += tail;
    texts.push_back(std::move(message));
    return texts;
}

} // namespace hoz
