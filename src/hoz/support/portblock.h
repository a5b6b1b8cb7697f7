#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The port list of the programs' "Ranges of allowed values" boxes, shared by both command lines.
namespace hoz {

// A port found by the device listings, with its device description (may be empty).
struct PortEntry {
    std::string name;
    std::string description;
};

// True when an entry of the list equals the text (case-sensitive).
[[nodiscard]] bool ContainsString(const std::vector<std::string>& list, const std::string& text);

// The listed ports, then "COMn" with an empty description for each number n of the system's DOS device
// names (0 is none) that no entry names yet.
[[nodiscard]] std::vector<PortEntry> AddDosComPorts(std::vector<PortEntry> ports,
                                                    const std::vector<unsigned>& dosComNumbers);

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
