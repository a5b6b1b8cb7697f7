/*
 * Formats a port list as one text and joins it with a caller's tail into one or two message texts.
 * RangesMessages goes by the count passed to it and does not look inside the block.
 */
#include "hoz/support/portblock.h"

namespace hoz {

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
    // Ten entries still share one text with the tail; eleven give two, the second starting again
    // from the heading.
    if (entryCount > 10) {
        texts.push_back(std::move(message));
        message = heading;
    }
    message += tail;
    texts.push_back(std::move(message));
    return texts;
}

} // namespace hoz
