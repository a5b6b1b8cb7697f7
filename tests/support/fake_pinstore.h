#pragma once

#include <optional>
#include <string>

#include "pemro/connection/pinstore.h"

namespace testsupport {

// A keyring in memory. `available` false plays a machine without one; `failing` one that refuses.
class FakePinStore final : public pemro::IPinStore {
public:
    std::optional<std::string> stored; // what the keyring holds; nullopt: no PIN item
    bool available = true;
    bool failing = false;
    int loads = 0, saves = 0, clears = 0;

    pemro::PinStoreResult Load(std::string& pin) override
    {
        ++loads;
        pin.clear();
        if (auto r = Refusal())
            return *r;
        pin = stored.value_or("");
        return pemro::PinStoreResult::Stored;
    }
    pemro::PinStoreResult Save(const std::string& pin) override
    {
        ++saves;
        if (auto r = Refusal())
            return *r;
        stored = pin;
        return pemro::PinStoreResult::Stored;
    }
    pemro::PinStoreResult Clear() override
    {
        ++clears;
        if (auto r = Refusal())
            return *r;
        stored.reset();
        return pemro::PinStoreResult::Stored;
    }

private:
    std::optional<pemro::PinStoreResult> Refusal() const
    {
        if (!available)
            return pemro::PinStoreResult::NotStored;
        if (failing)
            return pemro::PinStoreResult::Failed;
        return std::nullopt;
    }
};

} // namespace testsupport
