#pragma once

#include "pemro/connection/identity.h"
#include "pemro/connection/links.h"
#include "platform/clock.h"

class CChannel;

// The second stage of Connect: the initial AT commands, their answers shown in the terminal, the module's
// answer mode and identity.
namespace pemro {

struct IdentificationContext {
    CChannel& channel;
    ITerminalOutput& terminal;
    platform::Clock& clock;
    ModeFlags& mode;
    IdentityFields& identity;
    // The terminal's firmware-package flag: 0 before "AT#SWPKGV", 1 when the module answered it with OK.
    int& firmwarePackageFlag;
};

enum class IdentifyResult {
    Identified, // every later command ran (each may have left its value out)
    NoResponse, // neither "ATE1" was answered: Connect fails
};

// Runs the whole dialogue on the GUI thread; no lock is held (the receive thread does not read this channel
// yet). Fills labels with what the module gave.
[[nodiscard]] IdentifyResult IdentifyModule(IdentificationContext& context, LabelTexts& labels);

} // namespace pemro
