#include <cstdio>
#include <iostream>
#include <string>

#include "hoz/flash/fplib.h"
#include "hoz/ports/portdetect.h"
#include "log/log.h"
#include "yub/flasher.h"

namespace yub {
namespace {

void CloseNow(FlasherState& state, FlasherView& view)
{
    state.windowClosed = true;
    view.CloseNow();
}

void JobDone(FlasherState& state, FlasherView& view, const std::string& blockText)
{
    const std::uint32_t elapsed = state.flash->GetElapsedTime();
    view.SetStatusText(blockText + "  --> Programmed 100%");
    state.flash.reset();
    view.KeepAwake(false);
    LOG_DBG("OnTimer", " SetThreadExecutionState(ES_CONTINUOUS) a ");
    state.result = kResultSuccess;
    state.resultDecided = true;
    view.SetProgress(0);
    LOG_DBG("OnTimer", "PS_PROGRAMMED m_progress_prog.SetPos(0) ");
    view.EnableControls();
    view.BringToFront();
    const std::string result = "Program Complete - Elapsed: " + ElapsedText(elapsed);
    if (state.AUTOTERMINATION != 1) {
        view.ShowResultBox(result);
        view.SetStatusText(kPressProgramText);
    } else {
        ReportUnseen(state, view, TextWindow::Result, result);
    }
    if (state.AUTOTERMINATION > 0)
        CloseNow(state, view);
}

void JobFailed(FlasherState& state, FlasherView& view, int code)
{
    char text[256] = {};
    state.flash->GetLastErrorText(text, sizeof text);
    char message[400];
    std::snprintf(message, sizeof message, "Error: %s (code: %d)", text, code);
    view.SetStatusText("Error Programming");
    state.flash.reset();
    view.KeepAwake(false);
    LOG_DBG("OnTimer", " SetThreadExecutionState(ES_CONTINUOUS) b ");
    state.result = code;
    state.resultDecided = true;
    if (state.AUTOTERMINATION != 1)
        view.ShowResultBox(message);
    else
        ReportUnseen(state, view, TextWindow::Result, message);
    view.SetProgress(0);
    LOG_DBG("OnTimer", "PS_ERROR m_progress_prog.SetPos(0): ");
    view.EnableControls();
    if (state.AUTOTERMINATION > 0)
        CloseNow(state, view);
}

void Customize(FlasherState& state, FlasherView& view)
{
    view.SetStatusText("Linking...");
    bool started = false;
    hoz::CustomizationProcedure(*state.flash, view, state.prep.module, &started, state.clock);
    if (started)
        return;
    // The procedure has shown why in the status pane; the job cannot go on, so it has failed and the run
    // is over.
    ReportUnseen(state, view, TextWindow::Result, view.StatusText());
    state.flash.reset();
    view.KeepAwake(false);
    state.result = kResultPreparationFailed;
    state.resultDecided = true;
    if (state.AUTOTERMINATION > 0)
        view.PostClose();
}

} // namespace

void OnTimer(FlasherState& state, FlasherView& view)
{
    if (state.windowClosed)
        return;
    if (state.autoProgram) {
        state.autoProgram = false;
        OnBnClickedButtonProg(state, view);
        if (state.windowClosed)
            return;
    }
    if (!state.flash || !state.flash->IsInited())
        return;

    int code = 0, percentage = 0, polls = 0, blockStart = 0, blockEnd = 0;
    const int status = state.flash->GetProgramStatus(&code, &percentage, &polls, &blockStart, &blockEnd);
    std::cout << "Percentage = " << percentage << " \r\n" << std::endl;

    if (status == PS_LINKING || status == PS_BOOTMODE) {
        if (state.swingValue < 0)
            state.swingValue = 100;
        ++state.swingCounter;
        if (state.swingCounter % 4 == 0) {
            state.swingValue = 100 - state.swingValue;
            percentage = state.swingValue;
        } else {
            percentage = state.lastPercentage;
        }
    }

    char block[100];
    std::snprintf(block, sizeof block, "%d - %d", blockStart, blockEnd - 1);
    const std::string blockText = block;
    if (blockEnd != 0)
        view.SetStatusText(blockText);
    else if (status == PS_BOOTMODE)
        view.SetStatusText(kBootModeText);

    if (percentage != state.lastPercentage) {
        state.lastPercentage = percentage;
        view.SetProgress(percentage);
    }
    if (status == state.lastStatus)
        return;
    state.lastStatus = status;
    switch (status) {
    case PS_IDLE:
        view.SetStatusText("Idle");
        view.SetProgress(percentage);
        LOG_DBG("OnTimer", "PS_IDLE m_progress_prog.SetPos(Percentage): ", percentage);
        break;
    case PS_LINKING:
        view.SetStatusText("Linking...");
        break;
    case PS_LINKED:
        view.SetStatusText("Linked");
        break;
    case PS_PROGRAMMING:
        view.SetStatusText("Programming...");
        break;
    case PS_PROGRAMMED:
        JobDone(state, view, blockText);
        break;
    case PS_READING:
        view.SetStatusText("Reading...");
        break;
    case 6:
        view.SetStatusText("Idle");
        break;
    case PS_ERROR:
        JobFailed(state, view, code);
        break;
    case PS_TIMEOUT:
        break;
    case PS_BOOTMODE:
        view.SetStatusText(kBootModeText);
        break;
    case PS_CUSTOMIZE:
        Customize(state, view);
        break;
    default:
        view.SetStatusText("Bad status...");
        break;
    }
}

void OnProgressMessage(FlasherState& state, FlasherView& view, int percentage)
{
    (void)state;
    view.SetProgress(percentage);
    view.SetStatusText("Programming...");
    LOG_DBG("OnProgressMessage", " m_progress_prog.SetPos(lParam): ", percentage);
}

void OnProgrammedMessage(FlasherState& state, FlasherView& view)
{
    if (state.windowClosed)
        return;
    state.result = state.fastbootResult;
    state.resultDecided = true;
    if (state.AUTOTERMINATION > 0) {
        CloseNow(state, view);
        return;
    }
    // A failed upload must not look like a finished one.
    view.SetStatusText(state.fastbootResult == 0 ? "Programmed" : "Error Programming");
}

} // namespace yub
