#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hoz/ports/comports.h"

// The port list of the programs' "Ranges of allowed values" boxes, shared by both command lines.
namespace hoz {

// "\t<name>  (<description>)\n" for each entry in order, then "\tFTDI(SPI)\n\n". Entries whose
// description equals hiddenDescription (when it is not empty) get no line. Built whole, however long the
// list: a fixed buffer would cut it.
[[nodiscard]] std::string PortBlock(const std::vector<PortEntry>& entries,
                                    std::string_view hiddenDescription = {});

// The ranges message: "Ranges of allowed values:\n\nCOMPORT\n", the port block, then tail. A list of more
// than 10 entries gets a box of its own; the tail then follows in a second one that starts again with
// "Ranges of allowed values:\n\n".
[[nodiscard]] std::vector<std::string> RangesMessages(std::size_t entryCount, const std::string& portBlock,
                                                      const std::string& tail);

} // namespace hoz
