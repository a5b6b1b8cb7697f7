#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/event.h"

class CChannel;

// The receive thread: the one reader of the module's channel while connected and no exchange holds
// g_AtLock (atlock.h).
namespace pemro {

// What the receive loop hands on. Called on the receive thread while it holds g_AtLock: an implementation
// posts to the GUI thread and never waits for it.
class IReceiveSink {
public:
    virtual ~IReceiveSink() = default;
    // The kept text of one pass (NULs dropped outside a capture): AppendOutput on the GUI thread.
    virtual void Received(std::string text) = 0;
    // A URC slot's text was seen (slot 0..11 for #1..#C): StopLooping, StopSequencing, then the slot's
    // command to the terminal.
    virtual void UrcSlotSeen(int slot) = 0;
    // A download capture ended: its file is closed. timedOut: no final result code came in time.
    virtual void CaptureDone(bool timedOut) = 0;
};

// Flags shared by the main window, the terminal and the loop; each is read without a lock.
struct ReceiveFlags {
    std::atomic<int> stop{1};  // nonzero ends the loop at the start of its next pass
    std::atomic<int> pause{0}; // nonzero: passes only sleep (set while holding g_AtLock)
    std::atomic<int> dtrLowHighAfterReboot{0};
    std::atomic<bool> ctsDropped{false}; // the terminal's CTS-drop flag
    std::atomic<bool> abort{false};      // the terminal's abort flag of the DTR low/high step
};

} // namespace pemro
