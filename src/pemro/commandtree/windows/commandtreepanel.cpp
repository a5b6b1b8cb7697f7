/*
 * Ties the command tree's editor, sequencer, timer, dialogs and control into one object that
 * stands between them and the terminal window. Calls from the terminal go down to the editor or
 * the sequencer. What those two need from outside comes back through the host overrides and is
 * answered by the terminal's host. Flags and timing are read from its settings at each call, so no
 * copy is kept here that could go stale.
 */
#include "pemro/commandtree/windows/commandtreepanel.h"

#include <QFont>

#include "pemro/commandtree/windows/treectrlx.h"
#include "pemro/connection/settings.h"
#include "pemro/terminal/terminallog.h"

namespace pemro {

namespace {

// Returns a reference into the record, so one lookup serves both reading and writing. 0 and 1 have
// their own flags; any other number lands on the third.
int& HideFlag(SettingsRecord& settings, int file)
{
    switch (file) {
    case 0:
        return settings.Hide_Unhide_0;
    case 1:
        return settings.Hide_Unhide_1;
    default:
        return settings.Hide_Unhide_2;
    }
}

} // namespace

std::unique_ptr<ITreePanel> MakeCommandTreePanel(ITreePanelHost& host)
{
    return std::make_unique<CommandTreePanel>(host);
}

TreePanelFactory CommandTreePanelFactory(PanelScriptFactory script)
{
    return [script = std::move(script)](ITreePanelHost& host) {
        return std::make_unique<CommandTreePanel>(host, script);
    };
}

// The timer is built before the sequencer its lambda names, which works because the lambda runs
// only at an expiry, after the sequencer has armed it. The control comes last since it takes the
// finished editor and sequencer.
CommandTreePanel::CommandTreePanel(ITreePanelHost& host, PanelScriptFactory script)
    : host_(host), script_(std::move(script)), dialogs_(host.Window()),
      timer_([this](std::uint64_t generation) { sequencer_.OnTimer(generation); }), sequencer_(*this, timer_),
      editor_(*this, sequencer_), control_(new CTreeCtrlX(editor_, sequencer_))
{
}

CommandTreePanel::~CommandTreePanel()
{
    // The timer member outlives the sequencer during destruction, so no expiry may stay pending.
    timer_.Cancel();
    // The control refers to the editor: it goes first unless the terminal window took it down already.
    delete control_.data();
}

QWidget* CommandTreePanel::Widget()
{
    return control_;
}

void CommandTreePanel::LoadCommandFiles()
{
    (void)editor_.LoadCommandFiles(false);
}

void CommandTreePanel::Rebuild()
{
    (void)editor_.Rebuild(false);
}

void CommandTreePanel::SetTreeFont(const QFont& font)
{
    // Items copy the control's font when they are filled, so it is set before the rebuild.
    if (control_ != nullptr)
        control_->setFont(font);
    (void)editor_.Rebuild(false);
}

std::unique_ptr<ITerminalScript> CommandTreePanel::MakeScript(ITerminalHost& terminal,
                                                              ITerminalWidgets& widgets)
{
    return script_ ? script_(terminal, widgets, *this) : nullptr;
}

bool CommandTreePanel::SequenceTimerRunning() const
{
    return sequencer_.SequenceTimerRunning();
}

void CommandTreePanel::OnAddNewCommand(const std::string& commandText)
{
    editor_.OnAddNewCommand(commandText);
}

void CommandTreePanel::OnDeleteItem()
{
    // The terminal's button tells the user why; nothing goes from under a running sequence.
    if (!sequencer_.SequenceTimerRunning())
        editor_.DeleteTreeItem(false);
}

void CommandTreePanel::OnCustomOnlyChanged()
{
    editor_.OnCustomOnlyChanged();
}

void CommandTreePanel::StopLoop()
{
    sequencer_.StopSequencing();
    sequencer_.StopLooping();
    sequencer_.SetSequencing(false);
    sequencer_.SetLooping(false);
}

std::filesystem::path CommandTreePanel::DataFolder() const
{
    // Unqualified, the name would find this very method and recurse without end.
    return pemro::DataFolder();
}

bool CommandTreePanel::FileHidden(int file) const
{
    return HideFlag(host_.Settings(), file) != 0;
}

void CommandTreePanel::SetFileHidden(int file, bool hidden)
{
    HideFlag(host_.Settings(), file) = hidden ? 1 : 0;
}

bool CommandTreePanel::CustomOnly() const
{
    return host_.CustomOnly();
}

bool CommandTreePanel::Connected() const
{
    return host_.Connected();
}

void CommandTreePanel::SetCommandEditText(const std::string& text)
{
    host_.SetCommandEditText(text);
}

void CommandTreePanel::PostSendExecute(const std::string& text)
{
    host_.PostSendExecute(text);
}

bool CommandTreePanel::WokSequencing() const
{
    return host_.WokSequencing();
}

void CommandTreePanel::SetWokSequencing(bool on)
{
    host_.SetWokSequencing(on);
}

int CommandTreePanel::TimerSeq() const
{
    return host_.Settings().TimerSeq;
}

void CommandTreePanel::SendItem(const std::string& text, SendOrigin origin)
{
    host_.SendSequenceItem(text, origin);
}

void CommandTreePanel::SequenceStopped()
{
    host_.SequenceStopped();
}

} // namespace pemro
