#include "yub/flasher.h"

#include <cstdio>

#include "yub/fastbootthread.h"

namespace yub {

int ExitStatusForResult(int result)
{
    if (result == kResultSuccess)
        return 0;
    // The low byte is what a shell sees; a failure must never read as success there.
    const int status = result & 0xFF;
    return status == 0 ? 1 : status;
}

int SpeedIndexFor(const std::string& speed)
{
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        if (speed == kSpeeds[i])
            return static_cast<int>(i);
    return kDefaultSpeedIndex;
}

int FindStringIndex(const std::vector<std::string>& list, const std::string& text)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == text)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> BuildPortNames(const std::vector<unsigned>& numbers)
{
    std::vector<std::string> names;
    for (unsigned n : numbers) {
        if (n == 0)
            continue;
        std::string name = "COM" + std::to_string(n);
        if (FindStringIndex(names, name) == -1)
            names.push_back(std::move(name));
    }
    names.emplace_back("USB");
    names.emplace_back("USB 1.1");
    return names;
}

std::string ElapsedText(std::uint32_t milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(milliseconds / 60000),
                  static_cast<unsigned>((milliseconds / 1000) % 60));
    return text;
}

FlasherState::FlasherState() = default;

// The upload thread goes first: it may still be reporting into this state.
FlasherState::~FlasherState()
{
    fastboot.reset();
    flash.reset();
}

int ExitStatusOf(const FlasherState& state)
{
    return state.resultDecided ? ExitStatusForResult(state.result) : kResultNobodyThere;
}

void ReportUnseen(const FlasherState& state, FlasherView& view, TextWindow window, const std::string& text)
{
    if (state.headless && !text.empty())
        view.PrintUnseen(window, text);
}

bool JobRunning(const FlasherState& state)
{
    if (state.runningPrep)
        return true;
    // A job is running while the timer still polls it; a programmer that never opened its port is not.
    if (state.flash && state.flash->IsInited() && state.flash->Job())
        return true;
    return state.fastboot && !state.fastboot->Finished();
}

bool NothingLeftToDo(const FlasherState& state)
{
    return !state.autoProgram && !JobRunning(state);
}

void OnClosing(FlasherState& state)
{
    if (state.runningPrep)
        state.runningPrep->CancelPowerOnWait();
    if (state.fastboot)
        state.fastboot->Stop();
}

} // namespace yub
