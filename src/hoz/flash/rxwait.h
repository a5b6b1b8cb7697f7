#pragma once

#include <cstdint>

#include "platform/event.h"

struct FlashProgrammerStruct;

// How a job's waits for the module's answers pass the time between looks at the receive ring: asleep until
// the channel's device tells of new bytes, the armed wait (SetTimeout) runs out or a slice has passed,
// whichever comes first. Break is a flag nobody signals, so the slice bounds how late a wait sees it. A
// device that does not tell of every arrival is looked at on the caller's own poll instead.
// Holds the channel's receive listener while it exists; one at a time per channel, on the job's thread.
class CRxWait {
public:
    static constexpr std::uint32_t kSliceMs = 50;

    explicit CRxWait(FlashProgrammerStruct* job);
    ~CRxWait();
    CRxWait(const CRxWait&) = delete;
    CRxWait& operator=(const CRxWait&) = delete;

    // Sleeps as above; pollMs is the look's interval on a device that does not tell.
    void Sleep(std::uint32_t pollMs = 1);

private:
    FlashProgrammerStruct* job_;
    bool told_ = false;
    platform::Event arrived_{platform::Event::Mode::AutoReset};
};
