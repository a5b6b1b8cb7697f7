#pragma once

#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pemro/commandtree/sequencer.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/commandtree/windows/sequencetimer.h"
#include "pemro/commandtree/windows/treectrlx.h"
#include "pemro/commandtree/windows/treedialogs.h"
#include "pemro/terminal/windows/treepanel.h"

namespace pemro {

class CommandTreePanel;

// The interpreter that works on a panel's tree and sequencer (script/ and scriptwait/ make it).
using PanelScriptFactory =
    std::function<std::unique_ptr<ITerminalScript>(ITerminalHost&, ITerminalWidgets&, CommandTreePanel&)>;

// Makes the command tree for the terminal window; main.cpp installs it as the terminal's tree factory.
// Without a script factory the panel makes no interpreter.
std::unique_ptr<ITreePanel> MakeCommandTreePanel(ITreePanelHost& host);
TreePanelFactory CommandTreePanelFactory(PanelScriptFactory script);

// The command tree as the terminal holds it: the editor with its files, the sequencer with its timer, the
// tree control and the boxes, wired to the terminal.
class CommandTreePanel final : public ITreePanel, public ITreeEditorHost, public ISequencerHost {
public:
    explicit CommandTreePanel(ITreePanelHost& host, PanelScriptFactory script = {});
    ~CommandTreePanel() override;
    CommandTreePanel(const CommandTreePanel&) = delete;
    CommandTreePanel& operator=(const CommandTreePanel&) = delete;

    CommandTreeEditor& Editor() { return editor_; }
    Sequencer& Sequence() { return sequencer_; }
    // Null once the terminal window has destroyed it.
    CTreeCtrlX* Control() const { return control_; }

    // ITreePanel
    QWidget* Widget() override;
    void LoadCommandFiles() override;
    void Rebuild() override;
    void SetTreeFont(const QFont& font) override;
    [[nodiscard]] bool SequenceTimerRunning() const override;
    void OnAddNewCommand(const std::string& commandText) override;
    void OnDeleteItem() override;
    void OnCustomOnlyChanged() override;
    void StopLoop() override;
    std::unique_ptr<ITerminalScript> MakeScript(ITerminalHost& terminal, ITerminalWidgets& widgets) override;

    // ITreeEditorHost
    ITreeDialogs& Dialogs() override { return dialogs_; }
    [[nodiscard]] std::filesystem::path DataFolder() const override;
    [[nodiscard]] bool FileHidden(int file) const override;
    void SetFileHidden(int file, bool hidden) override;
    [[nodiscard]] bool CustomOnly() const override;
    [[nodiscard]] bool Connected() const override;
    void SetCommandEditText(const std::string& text) override;
    void PostSendExecute(const std::string& text) override;
    [[nodiscard]] bool WokSequencing() const override;
    void SetWokSequencing(bool on) override;

    // ISequencerHost
    CommandTree& Tree() override { return editor_.Tree(); }
    [[nodiscard]] int TimerSeq() const override;
    void SendItem(const std::string& text, SendOrigin origin) override;
    void SequenceStopped() override;
    [[nodiscard]] int HeldForMs() const override { return host_.HeldForMs(); }

private:
    ITreePanelHost& host_;
    PanelScriptFactory script_;
    QtTreeDialogs dialogs_;
    QtSequenceTimer timer_;
    Sequencer sequencer_;
    CommandTreeEditor editor_;
    QPointer<CTreeCtrlX> control_;
};

} // namespace pemro
