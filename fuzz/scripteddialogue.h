#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "platform/clock.h"
#include "support/scripted_device.h"

namespace fuzzsupport {

// An open channel to a scripted module that answers each command with the next piece of the input
// (pieces split at 0xFF bytes) and with nothing once they are used up, in virtual time. The module's rule
// reads this object, so it stays where it was made.
class ScriptedDialogue {
public:
    explicit ScriptedDialogue(const std::string& input) : answers_(1)
    {
        for (const char c : input) {
            if (static_cast<unsigned char>(c) == 0xFF)
                answers_.emplace_back();
            else
                answers_.back() += c;
        }
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        Config config;
        config.ChnlType = 0;
        config.ChnlPort = "fuzz";
        auto device = std::make_unique<testsupport::ScriptedDevice>(clock);
        device->SetRule([this](const std::string&) {
            return next_ < answers_.size() ? answers_[next_++] : std::string();
        });
        channel_ = std::make_unique<CChannel>(config, std::move(device), &clock);
    }
    ScriptedDialogue(const ScriptedDialogue&) = delete;
    ScriptedDialogue& operator=(const ScriptedDialogue&) = delete;

    CChannel& Channel() { return *channel_; }

    platform::ManualClock clock;

private:
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    std::unique_ptr<CChannel> channel_;
};

// The entry of a harness whose input's first byte picks the use: even, `parser` on the rest; odd, `dialogue`
// on the rest.
inline int ParserOrDialogue(const std::uint8_t* data, std::size_t size, void (*parser)(const std::string&),
                            void (*dialogue)(const std::string&))
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        parser(rest);
    else
        dialogue(rest);
    return 0;
}

} // namespace fuzzsupport
