#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "hoz/fastboot/fbclient.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace yub {

struct FlasherState;
class FlasherView;

// The fastboot upload of one stream file on its own thread. It reaches the window only through
// FlasherView::SendToWindow. Stop ends the start pause and the upload's waits; the destructor stops and
// joins, so the thread never outlives the window's data.
class FastbootThread {
public:
    // What the thread works on: the stream file, the upload's result and the window it reports to.
    struct Record {
        std::string path;
        std::atomic<int> result{0};
        FlasherView* window = nullptr;
    };

    // Starts the thread at once. Reads what it needs of state now; later it touches state only inside
    // SendToWindow, on the GUI thread.
    FastbootThread(FlasherState& state, FlasherView& view, const std::string& path);
    ~FastbootThread();
    FastbootThread(const FastbootThread&) = delete;
    FastbootThread& operator=(const FastbootThread&) = delete;

    // Safe from any thread.
    void Stop();
    // The thread has done its work (it may still be returning).
    bool Finished() const { return finished_.load(); }
    // 1 when the upload succeeded; valid once Finished.
    int Result() const { return record_.result.load(); }

private:
    void MyADBThreadProc();

    FlasherState& state_;
    FlasherView& view_;
    Record record_;
    platform::Clock& clock_;
    hoz::FastbootEngineOptions options_;
    std::uint32_t startDelayMs_;
    int autoTermination_;
    std::atomic<bool> break_{false};
    platform::Event stopEvent_{platform::Event::Mode::ManualReset};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace yub
