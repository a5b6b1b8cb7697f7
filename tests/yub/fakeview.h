/*
 * Gives tests a yub::FlasherView without widgets: what the logic tells the view becomes strings in
 * one log, and what it asks is answered from fields a test can set. Log, status text, progress and
 * closing flag share one mutex, so calls from several threads end up in a single order. A test
 * reads the log back through Calls, With or Saw.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "yub/flasher.h"

namespace yubtest {

// The main window as the logic sees it: every call is recorded in order as "what:detail". SendToWindow
// runs the function at once on the calling thread, one at a time, unless the window is closing.
class FakeView final : public yub::FlasherView {
public:
    // These three are read without the lock, so set them before another thread uses the view.
    // SetPortText only logs; it leaves port as it was.
    std::string fileEdit;
    std::string port = "COM7";
    std::string speed = "115200";
    int progress = 100;

    void SetStatusText(const std::string& t) override
    {
        std::lock_guard lock(mutex_);
        statusText_ = t;
        calls_.push_back("status:" + t);
    }
    void ShowResultBox(const std::string& t) override { Note("result:" + t); }
    void ShowWarningBox(const std::string& t) override { Note("warning:" + t); }
    void ShowMessageBox(const std::string& t) override { Note("message:" + t); }
    void SetPortText(const std::string& p) override { Note("port:" + p); }
    void EnableControls() override { Note("enable"); }
    void EnableProgramButton() override { Note("enableProgram"); }
    void SetWindowEnabled(bool on) override { Note(on ? "windowOn" : "windowOff"); }
    // Blinks are counted, not logged, so they don't show up in Calls.
    void ToggleProgressBlink() override
    {
        std::lock_guard lock(mutex_);
        ++blinks_;
    }

    std::string FileEditText() const override { return fileEdit; }
    std::string PortText() const override { return port; }
    std::string SpeedText() const override { return speed; }
    void DisableControls() override { Note("disable"); }
    int ProgressPos() const override
    {
        std::lock_guard lock(mutex_);
        return progress;
    }
    void SetProgress(int position) override
    {
        std::lock_guard lock(mutex_);
        progress = position;
        calls_.push_back("progress:" + std::to_string(position));
    }
    void ShowAppMessageBox(const std::string& t) override { Note("appbox:" + t); }
    std::string StatusText() const override
    {
        std::lock_guard lock(mutex_);
        return statusText_;
    }
    // As the window prints it, for a program named "yub".
    void PrintUnseen(yub::TextWindow window, const std::string& t) override
    {
        Note(std::string("stderr:") + (window == yub::TextWindow::Result ? "YUB: " : "yub: ") + t);
    }
    // Only logged: unlike CloseNow, it leaves closing_ alone, so SendToWindow keeps running
    // functions.
    void PostClose() override { Note("postClose"); }
    void CloseNow() override
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        calls_.push_back("closeNow");
    }
    void BringToFront() override { Note("front"); }
    void KeepAwake(bool awake) override { Note(awake ? "awake" : "sleepOk"); }
    void SendToWindow(std::function<void()> fn) override
    {
        // The lock is held while fn runs, so calls from other threads wait until it returns.
        std::lock_guard lock(mutex_);
        if (!closing_)
            fn();
    }

    // Waits for a function another thread is running in SendToWindow; after it returns, no further
    // one starts.
    void StartClosing()
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls that start with prefix, in order, without it.
    std::vector<std::string> With(const std::string& prefix) const
    {
        // With("status:") turns "status:Done" into "Done". A bare "enable" also matches
        // "enableProgram", giving "Program".
        std::vector<std::string> out;
        for (const std::string& c : Calls())
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c.substr(prefix.size()));
        return out;
    }
    // Compares the whole entry, detail included: "status" does not match "status:Done".
    bool Saw(const std::string& call) const
    {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    int Blinks() const
    {
        std::lock_guard lock(mutex_);
        return blinks_;
    }
    // Empties the log only; status text, progress, blink count and closing flag stay.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void Note(const std::string& call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    // Recursive because a function run by SendToWindow may call back into the view on the same
    // thread, which would deadlock a plain mutex.
    mutable std::recursive_mutex mutex_;
    std::vector<std::string> calls_;
    std::string statusText_;
    // Never reset, so a view that has closed can't be reused for SendToWindow.
    bool closing_ = false;
    int blinks_ = 0;
};

} // namespace yubtest
