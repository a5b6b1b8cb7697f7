#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hoz/fastboot/fbclient.h"
#include "hoz/flash/bootprep.h"
#include "hoz/flash/channelfactory.h"
#include "hoz/flash/fplib.h"
#include "hoz/flash/stream.h"
#include "hoz/ports/portdetect.h"
#include "platform/clock.h"
#include "yub/settings.h"

// The decisions of the flasher's main window, kept apart from the widgets: the Program command, the
// timer that follows a job, the fastboot thread's reports and the end of the run. The window renders
// and forwards; FlasherView is all these need of it.
namespace yub {

// The window's result, handed to the process as its exit status (see ExitStatusForResult).
inline constexpr int kResultSuccess = 0;
inline constexpr int kResultFastbootFailed = 1;
inline constexpr int kResultNobodyThere = 2; // no job was started and nobody can press Program
inline constexpr int kResultBadStream = 3;   // not a valid stream file, or it cannot be read
inline constexpr int kResultFileNotFound = 4;
inline constexpr int kResultPortNotOpened = 5;
inline constexpr int kResultPreparationFailed = hoz::kPreparationFailedResult; // 6
inline constexpr int kResultNotStarted = 7;
// A failed job's result is its error code (negative codes of the flash programmer, or the module's).

// The exit status of a result: 0 only for 0; a negative code n gives 256 + n, like a shell shows it; a
// failure that would come out as 0 gives 1.
int ExitStatusForResult(int result);

// Texts of the window.
inline constexpr const char* kPressProgramText = "Press Program to start";
inline constexpr const char* kBootModeText = "> > > >  Boot Mode  > > > >  Stream Mode";

// The speed list, in list order; "115200" (index 3) is the default.
inline constexpr std::array<const char*, 8> kSpeeds = {"921600", "460800", "230400", "115200",
                                                       "57600",  "38400",  "19200",  "9600"};
inline constexpr int kDefaultSpeedIndex = 3;
// The entry whose text equals speed exactly, else kDefaultSpeedIndex.
int SpeedIndexFor(const std::string& speed);

// The first entry equal to text (case-sensitive), or -1.
int FindStringIndex(const std::vector<std::string>& list, const std::string& text);

// The port list: "COM%d" of every non-zero number without duplicates, in order, then "USB" and
// "USB 1.1".
std::vector<std::string> BuildPortNames(const std::vector<unsigned>& numbers);

// "%02d:%02d" of whole minutes (not limited to 59) and seconds.
std::string ElapsedText(std::uint32_t milliseconds);

// The windows a text of the run is meant for; without a screen each prints as "caption: text", the result
// window with "YUB", a message box with the program's name.
enum class TextWindow { Result, AppMessage };

// What the logic needs of the main window. Called on the GUI thread unless stated.
// From BootPrepWindow / CustomizationWindow: SetStatusText (pane 0), ShowResultBox (the modal result
// window), ShowWarningBox, ShowMessageBox, SetPortText (the port list's edit text), EnableControls,
// EnableProgramButton, SetWindowEnabled, ToggleProgressBlink.
class FlasherView : public hoz::BootPrepWindow, public hoz::CustomizationWindow {
public:
    ~FlasherView() override = default;

    // Both bases name these; one override in the window serves both, and calls through the view go to it.
    using hoz::BootPrepWindow::EnableControls;
    using hoz::BootPrepWindow::SetPortText;
    using hoz::BootPrepWindow::SetStatusText;

    virtual std::string FileEditText() const = 0;
    // The selected entry of the port list, or the list's edit text when nothing is selected.
    virtual std::string PortText() const = 0;
    virtual std::string SpeedText() const = 0;
    // The eight controls EnableControls turns on, off; repaints at once.
    virtual void DisableControls() = 0;
    virtual int ProgressPos() const = 0;
    virtual void SetProgress(int position) = 0;
    // A plain message box with the application's title and OK.
    virtual void ShowAppMessageBox(const std::string& text) = 0;
    // Pane 0 of the status bar as it reads now.
    virtual std::string StatusText() const = 0;
    // A text no window shows, on standard error in the form the window would have printed it.
    virtual void PrintUnseen(TextWindow window, const std::string& text) = 0;
    // The last box a command-line preparation kept back, handed over once.
    void BoxNotShown(const std::string& text) override { unshownBox_ = text; }
    std::string TakeUnshownBox() { return std::exchange(unshownBox_, {}); }
    // Closes the window once the running handler has returned (saving settings, handing over the result).
    virtual void PostClose() = 0;
    // Closes the window now; the caller does nothing more with the window afterwards.
    virtual void CloseNow() = 0;
    // Brings the window to the top, restored, as the foreground window.
    virtual void BringToFront() = 0;
    // Keeps the system from sleeping while a job runs.
    virtual void KeepAwake(bool awake) = 0;
    // From another thread: runs fn on the GUI thread and waits for it.
    virtual void SendToWindow(std::function<void()> fn) = 0;
    // Who shows a job's warnings; null: they are only logged.
    virtual FlashUserInterface* JobUserInterface() { return nullptr; }

private:
    std::string unshownBox_;
};

class FastbootThread;

// The window's data that the logic reads and writes.
struct FlasherState {
    FlasherState();
    ~FlasherState();
    FlasherState(const FlasherState&) = delete;
    FlasherState& operator=(const FlasherState&) = delete;

    // Handed over by the application from the command line.
    bool commandLineMode = false;
    std::string FILEPATH;
    std::string COMPORT;
    std::string BAUDRATE;
    std::string DUMPFILE;
    bool autoProgram = false;
    int AUTOTERMINATION = 0;
    int LINKTIMEOUT = 0;
    bool startupHelp = false;

    // The chosen stream file and what UpdateHeaderInfo found in it.
    std::string streamPath;
    bool headerValid = false;
    hoz::StreamHeader header;

    Settings settings; // Debug, Ack_Timeout, SerialBufferSize, ...
    std::string logFileName;
    // serialBufferSize and linkTimeout (seconds) live here: the preparations change them.
    hoz::BootPrepState prep;

    std::unique_ptr<CFPLib> flash; // the job being polled, or the one that failed to open its port
    std::unique_ptr<FastbootThread> fastboot;
    hoz::CBootPrep* runningPrep = nullptr; // set while a preparation runs, so closing can end its wait
    int lastStatus = 11;
    int lastPercentage = -1;
    int swingValue = -1;
    int swingCounter = 0;
    int autoTerminationCopy = 0; // what the fastboot thread reads
    int fastbootResult = 0;      // 0: the last upload succeeded, 1: it failed

    // CloseNow was called: the running handler leaves the window alone from then on.
    bool windowClosed = false;

    int result = kResultSuccess;
    // Set once the last Program command's job, upload or failure has decided the result; cleared when
    // Program is pressed. A run that ends without it has nothing finished to report.
    bool resultDecided = false;

    // No screen: a run's outcome that no window shows goes to standard error instead.
    bool headless = false;

    // Where waits take their time; null: the process clock.
    platform::Clock* clock = nullptr;
    // How the preparation and the job open their channels (tests); empty: the port the settings name.
    ChannelFactory channels;
    // Fastboot USB and waits of the upload (tests); default: the machine's USB.
    hoz::FastbootEngineOptions fastbootOptions;
    // The 2000 ms pause before an upload.
    std::uint32_t fastbootStartDelayMs = 2000;
};

// The Program button (and the first timer tick with AUTOPROGRAM).
void OnBnClickedButtonProg(FlasherState& state, FlasherView& view);

// One tick of the 100 ms timer: AUTOPROGRAM, then the job's status, texts and progress.
void OnTimer(FlasherState& state, FlasherView& view);

// The fastboot upload's messages, on the GUI thread.
void OnProgressMessage(FlasherState& state, FlasherView& view, int percentage);
void OnProgrammedMessage(FlasherState& state, FlasherView& view);

// An outcome no window shows (the result window left out with AUTOTERMINATION 1, a failed preparation's
// reason that is only in the status pane): without a screen it goes to standard error through
// view.PrintUnseen, so an unattended run says why it ended; with a screen the status pane says it.
void ReportUnseen(const FlasherState& state, FlasherView& view, TextWindow window, const std::string& text);

// A job, upload or preparation is running: keys must not end the window under it.
bool JobRunning(const FlasherState& state);

// The process exit status of a run that ends now: ExitStatusForResult of the result when it is decided,
// else kResultNobodyThere (nothing finished: no job ran, or the window closed while one ran).
int ExitStatusOf(const FlasherState& state);

// True when nothing automatic is left to do: no job or upload runs and AUTOPROGRAM is not pending. A run
// without a screen then ends instead of waiting for somebody.
bool NothingLeftToDo(const FlasherState& state);

// The window is closing: ends a running power-on wait and the fastboot upload's waits.
void OnClosing(FlasherState& state);

} // namespace yub
