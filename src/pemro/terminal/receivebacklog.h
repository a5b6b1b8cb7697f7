#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// What the receive thread handed the terminal and the GUI thread has not yet written, in the order it came.
// It is bounded: past the bound the receive thread is given no room and leaves the module's bytes in the
// channel and the port (whose buffers and flow control hold them) until the GUI thread has caught up, so a
// module that streams faster than the views take text costs no memory, and the GUI thread's queue stays
// short enough for a close to be heard at once. Nothing is dropped and nothing overtakes.
namespace pemro {

class ReceiveBacklog {
public:
    // The most that waits for the GUI thread: hand-overs' text plus kItemCost for each.
    static constexpr std::size_t kBound = 4 * 1024 * 1024;
    // Reading starts again once the backlog is down to this: a read then takes what the channel holds in
    // one piece instead of many small ones as room trickles in.
    static constexpr std::size_t kResume = kBound / 2;
    // What keeping one hand-over costs beside its text, so that many small ones are bounded as well.
    static constexpr std::size_t kItemCost = 128;
    // The hand-overs one read can become: its text, a capture's end, a final result and the twelve slots.
    static constexpr std::size_t kItemsPerRead = 15;
    // A drain writes hand-overs until this much text is out, then lets the GUI thread's other work in
    // (a close among it) before it goes on.
    static constexpr std::size_t kDrainSlice = 256 * 1024;

    struct Wiring {
        // Has the GUI thread run Drain once, later; called on the receive thread and the GUI thread.
        std::function<void()> postDrain;
        // Tells the receive thread there is room again after it was given none; called on the GUI thread.
        std::function<void()> roomMade;
    };

    explicit ReceiveBacklog(Wiring wiring);
    ReceiveBacklog(const ReceiveBacklog&) = delete;
    ReceiveBacklog& operator=(const ReceiveBacklog&) = delete;

    // Receive thread: a hand-over that carries `text` bytes (0 for a notice), run by a later Drain.
    void Add(std::size_t text, std::function<void()> delivery);
    // Receive thread: how many bytes it may read now; 0 while more than kResume waits.
    [[nodiscard]] std::size_t Room();

    // GUI thread: runs the waiting hand-overs in order, about kDrainSlice of text per call (at least one
    // hand-over, and the notices that follow the last text), and asks for the next call when more waits.
    void Drain();

    // What waits now, and the most that waited at once.
    [[nodiscard]] std::size_t Waiting() const;
    [[nodiscard]] std::size_t Peak() const;

private:
    struct Item {
        std::size_t cost = 0;
        std::size_t text = 0;
        std::function<void()> delivery;
    };

    Wiring wiring_;
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::size_t waiting_ = 0;
    std::size_t peak_ = 0;
    bool drainPosted_ = false;
    bool refused_ = false; // the receive thread was given no room and waits to hear of some
};

} // namespace pemro
