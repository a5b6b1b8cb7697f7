#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pemro/connection/moduleholds.h"
#include "pemro/phone/phonebook.h"

class CChannel;
namespace platform {
class Clock;
}
namespace pemro {
class ModulePort;
}

// A voice call watched on a thread of its own, for the Calls and the SIM phonebook windows.
//
// The worker has the module to itself for the whole call (g_AtLock, the receive pause): it adopts the hold
// the window took for the call's set-up, whose channel it is handed (or takes a hold itself), so the
// receive thread leaves the channel alone and every other exchange is refused at once, told that
// kVoiceCallHolder has the module. The hold is let go before onEnded. The worker
// keeps its own reference to the channel until then, so a disconnect cannot free the channel under it;
// an ended call keeps none, so the port closes when the link lets go of it.
namespace pemro::phone {

// Who has the module during a call, as others are told.
inline constexpr const char* kVoiceCallHolder = "a voice call";
inline constexpr const char* kOtherCallText = "A call is in progress in another window: hang it up first";

// What a window that is not the call's says when somebody else has the module: a call is to be hung up
// first; any other holder is named (ModuleBusyText).
[[nodiscard]] std::string OtherHolderText(const std::string& heldBy);

// Why a call ended (onEnded).
inline constexpr int kCallNoCarrier = 0;        // "NO CARRIER" arrived
inline constexpr int kCallDisconnected = 1;     // RequestDisconnect: ATH answered OK
inline constexpr int kCallListRequested = 2;    // RequestList: ATH answered OK; the window reads the list
inline constexpr int kCallDisconnectFailed = 3; // RequestDisconnect: no OK to ATH within the bound
inline constexpr int kCallListHangUpFailed = 4; // RequestList: no OK to ATH within the bound
inline constexpr int kCallWatchLimit = 5;       // the watch limit passed: no longer watched, still up
inline constexpr int kCallSimUnusable = 6;      // the SIM state before a further number; simCode says which
inline constexpr int kCallChannelLost = 7;      // the channel closed or could not be written
inline constexpr int kCallRefused = 8;          // the module ended the dial: BUSY, NO ANSWER, ERROR...
inline constexpr int kCallChannelBusy = 9;      // somebody else kept the module: nothing was dialled

struct CallEnd {
    int reason = kCallNoCarrier;
    int simCode = 0;    // kCallSimUnusable: the SIM state code (SimStateMessage tells the text)
    std::string result; // kCallRefused: the module's final result line ("BUSY", "+CME ERROR: 30"...)
};

// The call report line for an end ("NO CARRIER", "Disconnected", "" for kCallListRequested...).
[[nodiscard]] std::string CallEndReport(const CallEnd& end);
// What the window echoes into the terminal for an end; empty for none.
[[nodiscard]] std::string CallEndEcho(const CallEnd& end);

// "AT#DIALMODE=0" before the first number, as the call's set-up (the window holds the module): 0 done, -1 no
// link, -2 its channel not open, -3 no OK within 3000 ms (an ERROR, or somebody else has the module). Both
// directions are emptied afterwards.
[[nodiscard]] int SetVoiceDialMode(ModulePort& port, const EchoFn& echo = {});

struct CallOptions {
    // Both are called on the worker thread; the window posts them to the GUI thread. onOk may make
    // requests; onEnded must not call the worker (a Start on the GUI thread waits for it to return).
    std::function<void()> onOk;                  // an "OK" was seen (the call is set up)
    std::function<void(const CallEnd&)> onEnded; // always exactly once per started call, last
    // Who has the module. Null: nothing is held (the worker alone, in tests).
    ModuleHolds* holds = nullptr;
    // The hold the window took for the call's set-up: the worker adopts it before Start returns. Empty:
    // the worker takes its own, waiting up to holdWait (kCallChannelBusy when it cannot).
    ModuleHolds::Hold hold;
    std::chrono::milliseconds holdWait{5000};
    // The module answers with numeric result codes (ATV0).
    bool numericResults = false;
    // Where the worker sleeps and waits; null: the process clock. The channel waits on its own clock.
    platform::Clock* clock = nullptr;
    // The worker watches at most this long (100 cycles of 4.3 s), then lets the module go and
    // ends without hanging up: kCallWatchLimit. Requests are seen within 100 ms.
    std::chrono::milliseconds watchLimit{430000};
    std::uint32_t hangUpMs = 5000; // wait for OK to ATH
};

enum class CallStartResult {
    Started,
    NoChannel,
    NotOpen,
    AlreadyRunning, // hand further numbers with DialFurther
    InvalidNumber,  // empty, fails IsValidPhoneNumber, or would end the command
};

class CallWorker {
public:
    CallWorker();
    // Stop.
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Dials "ATD<number>;" on its own thread, on the channel of the hold handed in `options`. Every request
    // flag starts clear for each call. Not from onEnded.
    [[nodiscard]] CallStartResult Start(std::shared_ptr<CChannel> channel, const std::string& number,
                                        CallOptions options);
    // Hang up with ATH and end (kCallDisconnected / kCallDisconnectFailed). No effect when idle.
    void RequestDisconnect();
    // Hang up for a new list read (kCallListRequested / kCallListHangUpFailed).
    void RequestList();
    // Dial a further number in the running call after checking the SIM state; false (nothing handed) when
    // no call runs or the number is refused as Start would refuse it.
    [[nodiscard]] bool DialFurther(const std::string& number);

    // From Start until the worker has let go of the module and the channel (set false just before
    // onEnded).
    [[nodiscard]] bool Running() const { return running_.load(); }
    // Waits for the worker thread to end (onEnded included); true when it has (or none ran). From onEnded
    // itself it returns false at once.
    [[nodiscard]] bool Join(std::chrono::milliseconds bound);
    // RequestDisconnect, then the worker's end waited for without a bound of its own: the worker's waits
    // are bounded, and nothing may outlast it that it still reaches (the module's holds, the channel).
    void Stop();

private:
    struct Call;
    void Run(std::shared_ptr<Call> call);

    std::atomic<bool> running_{false};
    std::mutex mutex_;           // guards call_ and thread_ handling
    std::shared_ptr<Call> call_; // the running call's requests
    std::thread thread_;
};

} // namespace pemro::phone
