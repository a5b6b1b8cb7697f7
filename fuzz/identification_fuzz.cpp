// What a module answers while it is identified is outside input. The input's first byte picks the use:
// even, every answer parser on the rest; odd, the whole dialogue with a scripted module that answers each
// command with the next piece of the rest (pieces split at 0xFF bytes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/identification.h"
#include "pemro/connection/mccmnc.h"
#include "platform/clock.h"
#include "scratch.h"
#include "scripteddialogue.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::ScriptedDialogue;

void Parsers(const std::string& answer)
{
    using namespace pemro;
    // The offsets are fixed whatever the length of the answer, so with a short one several lie
    // past its end, as the last always does. The parsers must cope with a start beyond the text.
    const std::size_t starts[] = {0, 1, 8, 10, 11, answer.size(), answer.size() + 5};
    const ModeFlags modes[] = {ModeFlags{}, ModeFlags{false, true}};
    for (const std::size_t start : starts) {
        Check(TextAfterPrefix(answer, start, "+CGSN:").size() <= answer.size());
        Check(TextAfterPrefix(answer, start, "#BND:", LineCut::Keep).size() <= answer.size());
        const std::string model = ModelText(answer, start);
        // The model text may be up to four characters longer than the answer; the other parsers
        // here may only shorten it.
        Check(model.size() <= answer.size() + 4);
        Check(CgmrText(answer, start).size() <= answer.size());
        Check(SwpkgvText(answer, start).size() <= answer.size());
        for (const ModeFlags& mode : modes) {
            // No band text is accepted; one that is given must fit the answer's length.
            const auto band = BandTestText(answer, start, mode);
            Check(!band || band->size() <= answer.size());
        }
    }
    Check(DigitRuleText(answer, IdentityFields::kImeiMax).size() <= IdentityFields::kImeiMax);
    const std::string ok = OkRuleText(answer);
    Check(ok.size() <= answer.size() && ok.find_first_of("\r\n") == std::string::npos);
    const std::string home = HomeNetwork(answer);
    // The home network is cut from the very start of the answer and is at most six characters
    // long.
    Check(home.size() <= 6 && answer.starts_with(home));
}

// Stores nothing: it checks each piece as it arrives, so an empty piece or one over 1023
// characters fails at the call that sent it.
class Recording : public pemro::ITerminalOutput {
public:
    void AppendOutput(const std::string& text) override { Check(!text.empty() && text.size() <= 1023); }
};

// Runs the whole identification against the scripted module, then checks what it left in the
// identity fields.
void Dialogue(const std::string& input)
{
    ScriptedDialogue dialogue(input);
    platform::ManualClock& clock = dialogue.clock;
    CChannel& channel = dialogue.Channel();
    Recording terminal;
    pemro::ModeFlags mode;
    pemro::IdentityFields identity;
    int flag = -1;
    pemro::LabelTexts labels;
    pemro::IdentificationContext context{channel, terminal, clock, mode, identity, flag};
    // Taken after the setup, so the limit below covers the identification alone. The time is that
    // of the manual clock, not real time.
    const auto start = clock.Now();
    (void)pemro::IdentifyModule(context, labels);
    Check(clock.Now() - start <= std::chrono::seconds(46));
    // The result of IdentifyModule is ignored, so these limits must hold however the dialogue
    // ended, also when it stopped with only some fields filled.
    Check(identity.Imei.size() <= pemro::IdentityFields::kImeiMax);
    Check(identity.Imsi.size() <= pemro::IdentityFields::kImsiMax);
    Check(identity.HomeNetwork.size() <= pemro::IdentityFields::kHomeNetworkMax);
    Check(identity.Iccid.size() <= pemro::IdentityFields::kIccidMax);
    Check(identity.BandTestReply.size() <= pemro::IdentityFields::kBandReplyMax);
    Check(identity.CurrentBandReply.size() <= pemro::IdentityFields::kBandReplyMax);
    Check(identity.FirmwareRelease.size() <= pemro::IdentityFields::kFirmwareMax);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzsupport::ParserOrDialogue(data, size, Parsers, Dialogue);
}
