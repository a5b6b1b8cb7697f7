#pragma once

#include <string>
#include <vector>

// The two reference texts of the script language: the command list and the complete help.
namespace pemro::script {

// What "VH##CLAC" writes, in its one call of the output writer.
[[nodiscard]] std::string CommandList();

// What "VH##CLAC_HELP" writes: one text per call of the output writer, in order. Each is the short help of a
// printer, so one separator line stands between two blocks.
[[nodiscard]] std::vector<std::string> CompleteHelp();

} // namespace pemro::script
