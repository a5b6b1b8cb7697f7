#pragma once

#include "atcommand.h"
#include "atphone.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Voice calls: AT#DIALMODE, ATD<number>; and ATH; "NO CARRIER" when the far end hangs up. Each dialled number
// goes to the phonebook's last dialled list. ATD without ';' stays the module's data call.
namespace modemsim {

struct CallOptions {
    // The far end hangs up (NO CARRIER) this long after the call was set up; none: never.
    std::optional<unsigned> hangUpAfterMs;
    // The far end hangs up right after the module has answered this command (chosen as AtOptions' commands
    // are) while a call is up: a call that ends while another command runs (a slow AT+COPS=? scan).
    std::string hangUpAfterCommand;
    // The final result of a voice dial instead of OK: "NO CARRIER" (dropped mid-dial), "BUSY", "NO ANSWER",
    // "NO DIALTONE". The number still goes to the last dialled list.
    std::string dialResult;
    // ATH is taken but never answered, and the call goes on.
    bool hangUpSilent = false;
};

// What a test may read back.
struct CallRecord {
    std::vector<std::string> dialled; // voice numbers, as given (without ';')
    std::vector<std::string> dialModes;
    unsigned hangUps = 0;    // ATH commands taken
    unsigned farEndEnds = 0; // NO CARRIER sent unasked
    bool active = false;     // a voice call is up
};

class AtCalls final : public AtFeature {
public:
    AtCalls(const CallOptions& options, AtFeatureContext& module, AtPhone& phone);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;
    std::optional<std::chrono::steady_clock::time_point> Alarm() const override;
    void Wake(std::chrono::steady_clock::time_point now) override;

    CallRecord Record() const;
    // The module has answered a command line (its answer may still be on its way, as a slow scan's is);
    // keys: the texts that choose it.
    void CommandAnswered(const std::vector<std::string>& keys);

private:
    void FarEndHangsUp();
    AtReply Dial(const AtCommand& command);
    AtReply HangUp();
    AtReply FinalText(const std::string& result) const;
    void Publish();

    const CallOptions& opt_;
    AtFeatureContext& module_;
    AtPhone& phone_;

    // Serving thread.
    CallRecord state_;
    std::optional<std::chrono::steady_clock::time_point> endsAt_;

    mutable std::mutex mutex_;
    CallRecord record_;
};

} // namespace modemsim
