#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pemro/connection/identity.h"
#include "pemro/connection/links.h"
#include "platform/clock.h"

class CChannel;

// The second stage of Connect: the initial AT commands, their answers shown in the terminal, the module's
// answer mode and identity.
namespace pemro {

struct IdentificationContext {
    CChannel& channel; // its waits must run on `clock`
    ITerminalOutput& terminal;
    platform::Clock& clock;
    ModeFlags& mode;
    IdentityFields& identity;
    // The terminal's firmware-package flag: 0 before "AT#SWPKGV", 1 when the module answered it with OK.
    int& firmwarePackageFlag;
};

enum class IdentifyResult {
    Identified, // every later command ran (each may have left its value out)
    // Neither "ATE1" was answered (about 5 s). Nothing is shown for it here: the caller deletes the
    // channel, shows the time-out box and writes " - - - Timeout - - - \r\n" to the terminal.
    NoResponse,
    // The port went away (unplugged) during the dialogue: the caller fails Connect with the channel's
    // failure text instead of running the remaining steps into their time-outs.
    PortLost,
    // The program is closing: its waits on the channel were cut short, and the dialogue stopped there. The
    // module did not fail; nobody is told anything.
    Interrupted,
};

// Runs the whole dialogue on the GUI thread; no lock is held (the receive thread does not read this channel
// yet). Fills labels with what the module gave; a value the module did not give leaves its field as it
// was and its label absent. Every wait is bounded: about 45 s in all at most.
[[nodiscard]] IdentifyResult IdentifyModule(IdentificationContext& context, LabelTexts& labels);

// ---- How the answers are taken apart ----
// An answer is the bytes read for a command, echo first. The identity fields are zero-terminated texts,
// so the parsers see an answer only up to its first NUL. None of them reads outside the answer, whatever
// its length or the text start.

// The texts that end a command, by answer mode.
struct FinalResultTexts {
    std::string ok;
    std::string error;
};
[[nodiscard]] FinalResultTexts FinalResults(const ModeFlags& mode);

// Where the information begins in the answer to `command` (which ends with its carriage return): after
// the echo, and in verbose mode after the line break that follows it.
[[nodiscard]] std::size_t TextStart(std::string_view command, const ModeFlags& mode);

enum class LineCut {
    FirstLine, // the text ends at the first "\r\n"
    Keep,      // the lines stay (multi-line answers such as the band list)
};

// From `textStart`: the text with `prefix` and the blank after it skipped, and when it then opens with a
// double quote, the part up to the next one.
[[nodiscard]] std::string TextAfterPrefix(std::string_view answer, std::size_t textStart,
                                          std::string_view prefix, LineCut cut = LineCut::FirstLine);

// An answer without echo: the digits that follow the first digit, at most `maxDigits` of them.
[[nodiscard]] std::string DigitRuleText(std::string_view answer, std::size_t maxDigits);

// An answer without echo: the text around the capitals O and K of its final "OK", line breaks removed.
[[nodiscard]] std::string OkRuleText(std::string_view answer);

// The model: like TextAfterPrefix with "+CGMM:", but a list of quoted names shows its first and ",...".
[[nodiscard]] std::string ModelText(std::string_view answer, std::size_t textStart);

// "AT+CGMR": the first line, "+CGMR:" skipped, and the text inside the quotes when it stands in them.
[[nodiscard]] std::string CgmrText(std::string_view answer, std::size_t textStart);

// "AT#SWPKGV": the package's first line up to its "-P" part.
[[nodiscard]] std::string SwpkgvText(std::string_view answer, std::size_t textStart);

// "AT#BND=?": the list after "#BND:" with its lines, once the answer (from the text start on) holds its
// final OK after a line break; nothing while it does not.
[[nodiscard]] std::optional<std::string> BandTestText(std::string_view answer, std::size_t textStart,
                                                      const ModeFlags& mode);

} // namespace pemro
