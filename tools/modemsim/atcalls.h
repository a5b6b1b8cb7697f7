#pragma once

#include "atcommand.h"
#include "atphone.h"

#include <mutex>
#include <string>
#include <vector>

// Voice calls: AT#DIALMODE, ATD<number>; and ATH, NO CARRIER when the far end hangs up. Each dialled number goes to the phonebook's last dialled list.
namespace modemsim {

struct CallOptions {
};

// What a test may read back.
struct CallRecord {
};

class AtCalls final : public AtFeature {
public:
    AtCalls(const CallOptions& options, AtFeatureContext& module, AtPhone& phone);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    CallRecord Record() const;

private:
    const CallOptions& opt_;
    AtFeatureContext& module_;
    AtPhone& phone_;

    mutable std::mutex mutex_;
    CallRecord record_;
};

} // namespace modemsim
