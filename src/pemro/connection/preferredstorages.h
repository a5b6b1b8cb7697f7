#pragma once

#include <cstdint>
#include <string>

class CChannel;

// The SIM's phonebook and message storages as the phonebook window found them, given back to the module
// before Disconnect deletes the channel.
namespace pemro {

struct PreferredStorages {
    std::string phonebook; // the parameters of the phonebook storage answer, as kept; empty: none
    std::string messages;  // the same for the message storages
};

inline constexpr std::uint32_t kStorageAnswerMs = 4000;

// -1 no channel, -2 channel not open, 1 nothing (more) to send, -3 / -4 no "OK" to AT+CPBS= / AT+CPMS=,
// 0 both sent back.
[[nodiscard]] int RestorePreferredStorages(CChannel* channel, const PreferredStorages& saved);

} // namespace pemro
