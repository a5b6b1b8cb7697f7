#pragma once

#include <optional>
#include <string>
#include <string_view>

// The help texts of the script commands, as data: one printer per command or group of commands, each a
// fixed text. The keyword table names a printer by the keyword that owns it.
namespace pemro::script {

// The text the help printer of `keyword` (its literal, e.g. "VH##WAIT_FOR_OK") writes: with the separator
// line first and the examples block last when withSeparator is set (a single help request), without both
// for the complete help. Nothing for a keyword without a printer.
[[nodiscard]] std::optional<std::string> HelpText(std::string_view keyword, bool withSeparator);

} // namespace pemro::script
