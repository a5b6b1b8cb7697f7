#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pemro/terminal/inputquiet.h"
#include "pemro/terminal/receivebacklog.h"
#include "pemro/terminal/terminalsession.h"

// Only terminalsession.cpp includes this: the session's receive sink, kept apart from the session's runs.
namespace pemro {

// What the receive thread hands over: kept in order in a bounded backlog that the GUI thread drains, never
// waiting for it.
class TerminalSession::Sink final : public IReceiveSink {
public:
    explicit Sink(TerminalSession& session)
        : session_(session), quiet_(session.clock_),
          backlog_({
              .postDrain = [this] { session_.receive_.post([this] { backlog_.Drain(); }); },
              .roomMade = [this] { session_.receive_.roomMade(); },
          })
    {
    }

    void Received(std::string text) override
    {
        quiet_.Arrived();
        const std::size_t size = text.size();
        Hand(size, [this, text = std::move(text)] { Show(text); });
    }
    void UrcSlotSeen(int slot, const std::string& text) override
    {
        quiet_.Arrived();
        Hand(0, [this, slot, text] { session_.receive_.urcSlotSeen(slot, text); });
    }
    void CaptureDone(bool timedOut) override { Capture(timedOut, false); }
    void CaptureWriteFailed() override { Capture(true, true); }
    void FinalResult() override
    {
        Hand(0, [this] { session_.receive_.finalResult(); });
    }
    void ReceivedWithFinalResult(std::string text) override
    {
        quiet_.Arrived();
        const std::size_t size = text.size();
        Hand(size, [this, text = std::move(text)] {
            Show(text);
            session_.receive_.finalResult();
        });
    }
    void PortLost() override
    {
        backlog_.Add(0, [this] { session_.LostPortShown(); });
    }
    std::size_t Room() override { return backlog_.Room(); }
    [[nodiscard]] bool QuietFor(platform::Clock::Duration span) const { return quiet_.QuietFor(span); }

private:
    // Anything handed over after a lost port's notice belongs to a later link. One closure per hand-over,
    // the text moved into it.
    template <typename Delivery> void Hand(std::size_t text, Delivery delivery)
    {
        backlog_.Add(text, [this, delivery = std::move(delivery)]() mutable {
            session_.lostPortShown_ = false;
            delivery();
        });
    }
    // GUI thread.
    void Show(const std::string& text) { session_.AppendOutput(text, session_.receive_.settings()); }
    void Capture(bool timedOut, bool writeFailed)
    {
        Hand(0, [this, timedOut, writeFailed] { session_.receive_.captureDone(timedOut, writeFailed); });
    }

    TerminalSession& session_;
    InputQuiet quiet_;
    ReceiveBacklog backlog_;
};

} // namespace pemro
