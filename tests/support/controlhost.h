#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pemro/control/servers.h"

// The terminal as the control interface's servers reach it, for tests: it records every call and answers
// as a terminal would. A run shows its text in the main view; in Answer mode the "module" answers it at
// once with a line and "OK" and the final result is signalled; in Hold mode the run waits for the test to
// Finish it (or for nobody).
namespace testsupport {

class FakeControlHost : public pemro::control::IControlHost {
public:
    enum class Mode { Answer, Hold };

    // What a run answers in Answer mode, before "OK": "<text> done" by default.
    std::function<std::string(const std::string&)> answer = [](const std::string& text) {
        return text + " done";
    };
    // Replaces the whole run when set (the benchmark forwards runs to a simulated module).
    std::function<void(const std::string&, std::shared_ptr<pemro::control::FinalSignal>)> onRun;
    // Final results come with the view's head when the signal wants one, as the terminal gives them.
    bool giveHeads = false;

    void SetConnected(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = on;
    }
    void SetMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
    }
    // Who the terminal says has the module; empty: nobody.
    void SetHeldBy(const std::string& who)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heldBy_ = who;
    }
    void SetView(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        view_ = text;
    }
    void AppendView(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        view_ += text;
    }
    // Ends the held runs: each with its answer and a final result.
    void Finish()
    {
        std::vector<Held> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
            for (const Held& run : held)
                view_ += answer(run.text) + "\r\nOK\r\n";
        }
        for (const Held& run : held)
            Signal(*run.done);
    }
    // Sets the signal as the terminal does: with the view as it is now and, when wanted, its head.
    void Signal(pemro::control::FinalSignal& done)
    {
        const std::size_t wanted = done.HeadWanted();
        if (!giveHeads || wanted == 0) {
            done.Set();
            return;
        }
        const std::string view = View();
        done.Set([view] { return view; }, pemro::control::ViewHead{view.size(), view.substr(0, wanted)});
    }

    // What was seen, in order: "Connected", "ClearViews", "Edit:<text>", "Run:<text>", "MainView",
    // "SequenceErrors:<n>", "Note:<text>", "Log:<text>", "Message:<text>", "RequestStop", "FramedEnded",
    // "PipeFailed:<reason>".
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The calls whose text begins with `prefix`, the prefix taken off.
    std::vector<std::string> CallsOf(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& call : Calls())
            if (call.compare(0, prefix.size(), prefix) == 0)
                found.push_back(call.substr(prefix.size()));
        return found;
    }
    // For each run, whether the runner asked to wait until it had begun.
    std::vector<bool> RunsUntilBegun() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return untilBegun_;
    }
    std::size_t HeldRuns() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }
    std::string View() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return view_;
    }
    void ForgetCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    // IControlHost
    bool Connected() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back("Connected");
        return connected_;
    }
    void ClearViews() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back("ClearViews");
        view_.clear();
    }
    void SetCommandEdit(const std::string& text) override { Record("Edit:" + text); }
    void Run(const std::string& text, std::shared_ptr<pemro::control::FinalSignal> done,
             bool untilBegun) override
    {
        Record("Run:" + text);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            untilBegun_.push_back(untilBegun);
        }
        if (onRun) {
            onRun(text, std::move(done));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            view_ += text + "\r\n";
            if (mode_ == Mode::Hold) {
                held_.push_back({text, std::move(done)});
                return;
            }
            view_ += answer(text) + "\r\nOK\r\n";
        }
        Signal(*done);
    }
    std::string MainViewText() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back("MainView");
        return view_;
    }
    bool GivesViewHeads() const override { return giveHeads; }
    std::string ModuleHeldBy() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heldBy_;
    }
    void SetSequenceErrors(int count) override { Record("SequenceErrors:" + std::to_string(count)); }
    void Note(const std::string& text) override { Record("Note:" + text); }
    void Log(const std::string& text) override { Record("Log:" + text); }
    void ShowServerMessage(const std::string& text) override { Record("Message:" + text); }
    void RequestStopServers() override { Record("RequestStop"); }
    void FramedServerEnded() override { Record("FramedEnded"); }
    void PipeFailed(const std::string& reason) override { Record("PipeFailed:" + reason); }

private:
    struct Held {
        std::string text;
        std::shared_ptr<pemro::control::FinalSignal> done;
    };

    void Record(std::string call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    bool connected_ = true;
    Mode mode_ = Mode::Answer;
    std::string view_;
    std::string heldBy_;
    std::vector<Held> held_;
    std::vector<std::string> calls_;
    std::vector<bool> untilBegun_;
};

} // namespace testsupport
