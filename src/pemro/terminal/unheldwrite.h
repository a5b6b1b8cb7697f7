#pragma once

#include <optional>
#include <string_view>

namespace pemro {

class ModulePort;

// The bytes to the module's channel without holding the module: what the terminal sends goes out while a
// call or a transfer holds it, as the user typed it. What the channel took (0: its transmit queue is full,
// -1: no open device); none without a channel. Belongs to the port, beside its other ways in.
[[nodiscard]] std::optional<int> WriteWithoutHold(ModulePort& port, std::string_view bytes);

} // namespace pemro
