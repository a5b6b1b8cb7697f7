#pragma once

#include <string>

// Where the SIM PIN is kept between runs: the desktop keyring, never the settings file. Without a keyring
// (no session bus, no secret service, a locked collection) the PIN is simply not kept.
namespace pemro {

enum class PinStoreResult {
    Stored,    // the keyring answered: saved, cleared, or read (an empty PIN when it holds none)
    NotStored, // no usable keyring; nothing was read or changed
    Failed,    // the keyring refused the request
};

class IPinStore {
public:
    virtual ~IPinStore() = default;
    [[nodiscard]] virtual PinStoreResult Load(std::string& pin) = 0;
    [[nodiscard]] virtual PinStoreResult Save(const std::string& pin) = 0;
    [[nodiscard]] virtual PinStoreResult Clear() = 0;
};

// The PIN as one secret of the schema "org.vorel.brimdesk.SimPin" (attribute "key" = "CPIN_pin") in the
// default collection of the Secret Service. Never starts a session bus and never asks the user to unlock
// anything: a keyring that would need a prompt counts as absent. Each outcome other than Stored is logged,
// without the PIN.
class SecretPinStore final : public IPinStore {
public:
    [[nodiscard]] PinStoreResult Load(std::string& pin) override;
    [[nodiscard]] PinStoreResult Save(const std::string& pin) override;
    [[nodiscard]] PinStoreResult Clear() override;
};

} // namespace pemro
