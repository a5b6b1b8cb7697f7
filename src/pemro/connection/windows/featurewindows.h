#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pemro/connection/connectionstate.h"
#include "pemro/connection/connectview.h"
#include "pemro/connection/docking.h"
#include "pemro/connection/links.h"
#include "pemro/connection/maincommand.h"
#include "pemro/connection/preferredstorages.h"
#include "pemro/connection/programhost.h"
#include "pemro/connection/sendorigin.h"

class CChannel;
class QWidget;

// How the main window and its feature windows reach each other. The main window lives in connection/;
// the AT terminal and the later feature windows live in higher folders, so each side sees the other only
// through these interfaces, and main.cpp installs the factories that make the windows.
namespace pemro {

class IReceiveSink;
class ModulePort;
struct SettingsRecord;

// The main window as a feature window reaches it: the program as its plug-ins see it, and the rest. GUI
// thread only.
class IMainWindowHost : public IProgramHost {
public:
    // The module's one owner: holds, exchanges, the channel, the receive thread's scanner and prompts, and
    // what Connect left behind (State(), Connected()).
    virtual ModulePort& Port() = 0;

    // A feature window was released after a move (Released) or its caption double-clicked.
    virtual void DockFeatureWindow(QWidget* window, FeatureSlot slot, DockTrigger trigger) = 0;
    // The feature window closed itself (hidden): its open slot is cleared.
    virtual void FeatureWindowClosed(FeatureSlot slot) = 0;

    // Pane 1 (port) and pane 2 (speed) of the terminal's status bar.
    virtual void ShowPortPane(const std::string& port) = 0;
    virtual void ShowSpeedPane(const std::string& speed) = 0;
    // The AT Terminal tile (1006), as a click on it: the properties window's Connect opens the terminal.
    virtual void OnShowTerminal() = 0;
    // Opens the connection properties as their tile does (the terminal's port, speed and server panes).
    virtual void OpenConnectionProperties() = 0;
    // The terminal's Reflash command: image check, reflash dialog, start of the flasher.
    virtual void ReflashModule() = 0;
    // The Help command: the user guide in the desktop's viewer.
    virtual void OpenUserGuide() {}
    // Closes the program as the main window's close command does (settings saved).
    virtual void CloseProgram() = 0;
    // The terminal's Custom Only box changed: the main window keeps the value for the terminal's next
    // opening.
    virtual void SetTerminalCustomOnly(int /*state*/) {}

    // The AT terminal's output, where the feature windows copy their exchanges (ShowAllAtCommands).
    virtual ITerminalOutput& TerminalOutput() = 0;
    // The storages the phonebook window changed; Disconnect gives them back to the module.
    virtual PreferredStorages& SavedStorages() = 0;
};

// A feature window as the main window's tiles handle it: shown, hidden, docked beside the main window.
class IFeatureWindow {
public:
    virtual ~IFeatureWindow() = default;
    virtual QWidget* Widget() = 0;
    // Before it is shown by its tile; justCreated on its first opening.
    virtual void PrepareForOpening(bool justCreated) = 0;
    // Its call worker is stopped (phonebook, calls) before it is hidden; a bounded wait.
    virtual void StopWorker() {}
    // A call of the window is under way (phonebook, calls), shown or hidden.
    [[nodiscard]] virtual bool CallRunning() const { return false; }
    // The program is closing: whatever of the window uses the module (its threads, its servers, a transfer
    // or a call under way) is ended and waited for. Runs before the link and the port go; the window
    // reaches the module no more afterwards, and is freed later.
    virtual void Shutdown() { StopWorker(); }
    // The connected state changed (buttons that work only while connected; the channel it uses).
    virtual void SetConnectedState(const ConnectedState& state) = 0;
    // Connect/Disconnect buttons of the window, when it has them.
    virtual void SetConnectionButtons(const ConnectionButtons& /*buttons*/) {}
};

// The connection properties window, as the module link reaches it through the main window.
class ISettingsWindow : public IFeatureWindow {
public:
    // Its AUTORUN_SEQ setting (check box 1370).
    virtual bool AutorunSequenceEnabled() const = 0;
    // Ticks check box 1370 and sets its AUTORUN_SEQ setting.
    virtual void EnableAutorunSequence() = 0;
    // The "Server" page.
    [[nodiscard]] virtual ServerPageTexts ServerTexts() const { return {}; }
    virtual void ClearPipeName() {}
};

// The AT terminal as the main window, the module link and the receive thread reach it.
class ITerminalWindow : public IFeatureWindow {
public:
    // Asked before the terminal is hidden for another window: false while bytes are arriving.
    virtual bool IsReceiveIdle() = 0;
    virtual void RefreshLineStatus() = 0;
    virtual void SetCustomOnly(int state) = 0;
    // The display check boxes and the live time-stamp flags from the settings record.
    virtual void ApplyDisplaySettings(const SettingsRecord& settings) = 0;
    // Pane 1 (port) and pane 2 (speed) of the status bar.
    virtual void ShowPortPane(const std::string& port) = 0;
    virtual void ShowSpeedPane(const std::string& speed) = 0;

    // The output writer (GUI thread).
    virtual ITerminalOutput& Output() = 0;
    // What the receive thread hands its passes to; the terminal posts them to the GUI thread.
    virtual IReceiveSink& ReceiveSink() = 0;
    // GUI thread: `action` is posted once the terminal has shown everything the receive thread handed it
    // before its notice of a lost port.
    virtual void AfterLostPortShown(std::function<void()> action) = 0;

    // Writes the text into the command edit and queues Send/Execute for it (posted to the GUI thread);
    // enableSendExecute enables that button first. Safe from any thread.
    virtual void PostSendExecute(std::string text, SendOrigin origin, bool enableSendExecute = false) = 0;

    // After a restart: what the output view and the hex view held, appended to them. A lone CR ends a
    // line, as the restart saved them.
    virtual void RestoreViewTexts(const std::string& mainView, const std::string& hexView) = 0;
    // Before a restart: the whole text of each view, its lines separated by a CR alone, so that a view
    // is one line of its restart file.
    virtual std::string MainViewText() const = 0;
    virtual std::string HexViewText() const = 0;

    // Disconnect was asked for: the URC slots' timers stop.
    virtual void KillUrcSlotTimers() {}
    // The main window's start-up, once the hide flags are read: the command tree is loaded again.
    virtual void RebuildCommandTree() {}
    // A command posted to the terminal window (ID_START_SERVER at start-up with a server port).
    virtual void PostTerminalCommand(int /*id*/) {}
};

// Makes a feature window for the main window; null when it cannot be made ("... Object" message).
using FeatureWindowFactory = std::function<std::unique_ptr<IFeatureWindow>(IMainWindowHost&)>;
using SettingsWindowFactory = std::function<std::unique_ptr<ISettingsWindow>(IMainWindowHost&)>;
using TerminalWindowFactory = std::function<std::unique_ptr<ITerminalWindow>(IMainWindowHost&)>;

struct FeatureFactories {
    FeatureWindowFactory sms;
    SettingsWindowFactory settings;
    FeatureWindowFactory phonebook;
    FeatureWindowFactory calls;
    TerminalWindowFactory terminal;
    FeatureWindowFactory consume;
};

} // namespace pemro
