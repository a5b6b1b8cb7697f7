#include "pemro/script/interpreter.h"

#include <climits>
#include <cstdint>

#include "pemro/connection/modulelink.h"
#include "pemro/connection/settings.h"
#include "pemro/terminal/timers.h"

// Sleep, listing and connection commands.
namespace pemro::script {
namespace {

// The first root whose text is exactly the name; kNoItem when none is.
TreeItem RootNamed(const CommandTree& tree, const std::string& name)
{
    for (const TreeItem root : tree.Children(kNoItem)) {
        if (tree.Text(root) == name)
            return root;
    }
    return kNoItem;
}

// The sleep's milliseconds as atoi reads them; 0 (no sleep) when the digits name more than an int holds,
// as for any other text that is no number.
int SleepMilliseconds(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace

void ScriptInterpreter::Sleep(Section section, SendRun&)
{
    host_.SetWaitCursor(true);
    int milliseconds = 0;
    switch (section) {
    case Section::Sleep:
        // "VH##SLEEP_1000" and the other longer forms match here too: only "VH##SLEEP <n>" is this one.
        if (command_.size() > 9 && command_[9] == ' ')
            milliseconds = SleepMilliseconds(std::string_view(command_).substr(10));
        break;
    case Section::Sleep1000:
        milliseconds = 1000;
        break;
    case Section::Sleep3000:
        milliseconds = 3000;
        break;
    case Section::Sleep30Min:
        milliseconds = 1800000;
        break;
    case Section::Sleep3Min:
        milliseconds = 180000;
        break;
    default:
        break;
    }
    // The terminal holds the following runs instead of blocking the GUI thread; no time is no sleep.
    if (milliseconds > 0)
        host_.HoldRuns(milliseconds);
    host_.SetWaitCursor(false);
}

void ScriptInterpreter::SleepAndRunSeq(SendRun&)
{
    host_.SetWaitCursor(true);
    // The blank and the quoted root name stay as they were: the line becomes that root's RUN_SEQ.
    command_ = "VH##RUN_SEQ" + (command_.size() > 21 ? command_.substr(21) : std::string());
    host_.SetCommandEditText(command_);
    host_.SetTerminalTimer(IDT_SLEEP_AND_RUN_SEQ, kSleepAndRunSeqMs);
    host_.SetWaitCursor(false);
}

void ScriptInterpreter::ListRoots()
{
    const CommandTree& tree = tree_.Tree();
    std::string text = "Root List\r\n";
    for (const TreeItem root : tree.Children(kNoItem))
        text += tree.Text(root) + "\r\n";
    host_.AppendOutput(text);
}

void ScriptInterpreter::ListItems()
{
    const CommandTree& tree = tree_.Tree();
    const std::string name = StripQuotes(ArgumentAfter(15));
    const TreeItem root = RootNamed(tree, name);
    if (root == kNoItem)
        return;
    std::string text = "Root \"" + name + "\" Items List\r\n";
    for (const TreeItem item : tree.Children(root))
        text += tree.Text(item) + "\r\n";
    host_.AppendOutput(text);
}

void ScriptInterpreter::Connect(const SendRun& run)
{
    if (host_.Connected())
        return;
    const std::vector<std::string> words = SplitWords(ArgumentAfter(12));
    const std::string port = words.empty() ? std::string() : words[0];
    const std::string speed = words.size() > 1 ? words[1] : std::string();
    if (!port.empty() && !PortAllowed(port, run))
        return;
    SettingsRecord& settings = host_.Settings();
    if (!port.empty())
        settings.ComPort = port;
    if (!speed.empty())
        settings.ComSpeed = speed;
    host_.PostMainWindowCommand(ID_SCRIPT_CONNECT);
    if (!port.empty())
        host_.ShowPortPane(settings.ComPort);
    if (!speed.empty())
        host_.ShowSpeedPane(settings.ComSpeed);
}

void ScriptInterpreter::Disconnect()
{
    if (host_.Connected())
        host_.PostMainWindowCommand(ID_SCRIPT_DISCONNECT);
}

void ScriptInterpreter::QConnection()
{
    host_.AppendOutput(host_.Connected() ? "Module Connected? YES\r\n" : "Module Connected? NO\r\n");
}

void ScriptInterpreter::ModuleNotConnected(SendRun& run)
{
    // Logged as a comment and never transmitted, connected or not.
    run.NotConnectedRunFlag = true;
    if (host_.Connected())
        return;
    run.Handled = true;
    CommandTree& tree = tree_.Tree();
    const std::string name = StripQuotes(ArgumentAfter(25));
    const TreeItem root = RootNamed(tree, name);
    if (root == kNoItem)
        return;
    if (!tree_.SelectForScript(root))
        return;
    sequencer_.StopSequencing();
    sequencer_.StopLooping();
    sequencer_.SetSequencing(false);
    sequencer_.SetLooping(false);
    host_.AppendOutput(std::string(kScriptMarker) + "Run Sequence  \"" + tree.Text(root) + "\"\r\n");
    host_.PostTreeCommand(ID_TREE_SEND_SEQUENCE, run.origin);
}

} // namespace pemro::script
