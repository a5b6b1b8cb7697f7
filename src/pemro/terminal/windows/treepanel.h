#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/windows/terminalscript.h"
#include "pemro/terminal/windows/terminalwidgets.h"

class QFont;
class QWidget;

// The command tree as the terminal window holds it. The tree lives in a higher folder (commandtree/), so
// the terminal sees it only through these interfaces and main.cpp installs the factory that makes it.
namespace pemro {

struct SettingsRecord;

// The terminal as the command tree reaches it. GUI thread only.
class ITreePanelHost {
public:
    virtual ~ITreePanelHost() = default;
    // The terminal window: owner of the tree's boxes and dialogs.
    virtual QWidget* Window() = 0;
    virtual SettingsRecord& Settings() = 0;
    [[nodiscard]] virtual bool Connected() = 0;
    [[nodiscard]] virtual bool CustomOnly() const = 0;
    // Writes the text into the command edit (and so the command text).
    virtual void SetCommandEditText(const std::string& text) = 0;
    // A posted click on Send/Execute for the text (origin: the user picked it from the tree).
    virtual void PostSendExecute(const std::string& text) = 0;
    // ID_SEQ_SEND_ITEM: Send/Execute for a step of the sequencer, with the origin the sequencer gives it.
    virtual void SendSequenceItem(const std::string& text, SendOrigin origin) = 0;
    // The sequence timer went away: the running pictures are hidden.
    virtual void SequenceStopped() = 0;
    [[nodiscard]] virtual bool WokSequencing() const = 0;
    virtual void SetWokSequencing(bool on) = 0;
    // How much longer the terminal holds its runs (a script sleep); 0 when it does not.
    [[nodiscard]] virtual int HeldForMs() const { return 0; }
};

// The command tree control with its files and its sequencer, as the terminal uses it.
class ITreePanel {
public:
    virtual ~ITreePanel() = default;
    // The control (identifier 1092), placed by the terminal in the splitter.
    virtual QWidget* Widget() = 0;
    // The first load, right after the control was made.
    virtual void LoadCommandFiles() = 0;
    // Records freed, items deleted, files loaded again (the main window's start-up, font changes).
    virtual void Rebuild() = 0;
    virtual void SetTreeFont(const QFont& font) = 0;
    // The sequence timer exists: the terminal's buttons that must not run beside a sequence refuse.
    [[nodiscard]] virtual bool SequenceTimerRunning() const = 0;
    // Add New (1063) with the command edit's text.
    virtual void OnAddNewCommand(const std::string& commandText) = 0;
    // Delete (1064): the selected item, after the confirmation.
    virtual void OnDeleteItem() = 0;
    // Custom Only (1089) changed: the tree is saved and rebuilt.
    virtual void OnCustomOnlyChanged() = 0;
    // Stop Loop (1367): the sequence stopped and both running flags cleared.
    virtual void StopLoop() = 0;
    // The interpreter that runs on this tree, made once the terminal's control interface exists; it
    // installs its keyword stage in the terminal's Send/Execute. The terminal owns it and ends it before
    // the tree. Null: no interpreter.
    virtual std::unique_ptr<ITerminalScript> MakeScript(ITerminalHost& /*terminal*/,
                                                        ITerminalWidgets& /*widgets*/)
    {
        return nullptr;
    }
};

using TreePanelFactory = std::function<std::unique_ptr<ITreePanel>(ITreePanelHost&)>;

} // namespace pemro
