#include "yub/fastbootthread.h"

#include <chrono>
#include <string>

#include "log/log.h"
#include "yub/flasher.h"

namespace yub {

FastbootThread::FastbootThread(FlasherState& state, FlasherView& view, const std::string& path)
    : state_(state), view_(view), clock_(state.clock ? *state.clock : platform::DefaultClock()),
      options_(state.fastbootOptions), startDelayMs_(state.fastbootStartDelayMs),
      autoTermination_(state.autoTerminationCopy)
{
    record_.path = path;
    record_.window = &view;
    if (!options_.Clock)
        options_.Clock = &clock_;
    options_.Break = &break_;
    thread_ = std::thread([this] { MyADBThreadProc(); });
}

FastbootThread::~FastbootThread()
{
    Stop();
    if (thread_.joinable())
        thread_.join();
}

void FastbootThread::Stop()
{
    break_ = true;
    stopEvent_.Set();
}

void FastbootThread::MyADBThreadProc()
{
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    auto wholeSeconds = [this] { return duration_cast<seconds>(clock_.Now().time_since_epoch()).count(); };

    int ok = 0;
    std::string text;
    if (!stopEvent_.WaitFor(std::chrono::milliseconds(startDelayMs_), clock_)) {
        const auto start = wholeSeconds();
        hoz::FastbootUploadJob job;
        job.StreamFilePath = record_.path;
        job.Options = options_;
        ok = hoz::RunFastbootUpload(job, [this](hoz::FastbootUploadWindow*, int percentage) -> long {
            if (!break_)
                view_.SendToWindow([this, percentage] { OnProgressMessage(state_, view_, percentage); });
            return 0;
        });
        const auto elapsed = wholeSeconds() - start;
        // Hours are kept, as the flash job's time keeps them.
        text = ok == 1
                   ? "Program Complete - Elapsed: " + ElapsedText(static_cast<std::uint32_t>(elapsed) * 1000)
                   : std::string("An error occurred ");
        if (autoTermination_ != 1 && !break_)
            view_.SendToWindow([this, text] { view_.ShowResultBox(text); });
    }
    record_.result = ok;
    if (break_) {
        // The window is closing: it takes no more reports.
        finished_ = true;
        return;
    }
    // One visit to the window: between enabling the controls and the end message nobody may press
    // Program, which would wait for this thread while it waits for the window.
    view_.SendToWindow([this, ok, &text] {
        state_.fastbootResult = ok == 1 ? 0 : 1;
        if (autoTermination_ == 1)
            ReportUnseen(state_, view_, TextWindow::Result, text);
        view_.EnableControls();
        OnProgrammedMessage(state_, view_);
    });
    finished_ = true;
}

} // namespace yub
