#pragma once

// The script interpreter on a bench: a host that records what the commands did to the windows around
// them, a real command tree (files in a temporary data folder) with a real sequencer on virtual time, and
// a run loop that plays Send/Execute's part: it hands a text to the keyword stage and then runs the
// continuations the commands posted, in order, as the terminal's message queue would.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/sequencer.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/connection/settings.h"
#include "pemro/script/interpreter.h"
#include "pemro/script/scripthost.h"
#include "pemro/terminal/console.h"
#include "pemro/terminal/scriptvars.h"
#include "pemro/terminal/sendexecute.h"
#include "support/tempdir.h"
#include "support/treehost.h"
#include "support/virtualtimer.h"

namespace testsupport {

class FakeScriptHost final : public pemro::script::IScriptHost {
public:
    using ViewBox = pemro::script::ViewBox;
    using ModemLine = pemro::script::ModemLine;

    struct Posted {
        std::string text;
        pemro::SendOrigin origin = pemro::SendOrigin::Script;
        bool click = false; // a click: runs what the command edit holds then
    };

    void AppendOutput(const std::string& text) override { output += text; }
    void ClearOutputViews() override { ++viewClears; }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void SetWaitCursor(bool on) override { cursorCalls.push_back(on); }

    void SetCommandEditText(const std::string& text) override { commandEdit = text; }
    void FocusCommandEdit() override { ++focusCalls; }
    void SetHexEditText(const std::string& text) override { hexEdit = text; }
    void TypeHexCharacter(char character) override { hexEdit += character; }
    void PostSendExecute(const std::string& text, pemro::SendOrigin origin) override
    {
        commandEdit = text;
        queue.push_back({text, origin, false});
    }
    void PostSendExecuteClick(pemro::SendOrigin origin) override { queue.push_back({{}, origin, true}); }
    void DisableSendExecute() override { ++sendExecuteDisabled; }
    void RaiseCommentFlag() override { commentFlag = true; }
    void HoldRuns(int milliseconds) override { holds.push_back(milliseconds); }

    void PostScriptCommand(pemro::ScriptCommand command) override
    {
        terminalCommands.push_back(pemro::CommandNumber(command));
    }
    // A waiting command is posted through the terminal too; what it carries is kept beside it.
    void PostWaitCommand(pemro::ScriptCommand command, const std::string& text,
                         pemro::SendOrigin origin) override
    {
        terminalCommands.push_back(pemro::CommandNumber(command));
        waitTexts.push_back({text, origin});
    }
    void PostMainWindowCommand(int id) override { mainCommands.push_back(id); }
    void PostTreeCommand(int id, pemro::SendOrigin origin) override
    {
        treeCommands.push_back(id);
        treeCommandOrigins.push_back(origin);
    }
    void SetTerminalTimer(int id, int milliseconds) override { timers[id] = milliseconds; }

    bool Connected() const override { return connected; }
    pemro::SettingsRecord& Settings() override { return settings; }
    void ShowPortPane(const std::string& port) override { portPane = port; }
    void ShowSpeedPane(const std::string& speed) override { speedPane = speed; }
    void SetShowAllAtCommands(bool on) override { showAllAtCommands = on; }
    void SetKeepTerminal(bool on) override { keepTerminal = on; }
    void CloseTerminal() override { ++terminalCloses; }
    void Disconnect() override { ++disconnects; }
    void ExitProgram() override { ++exits; }
    bool CloseAfterAutorun() const override { return closeAfterAutorun; }
    void ClearCloseAfterAutorun() override { closeAfterAutorun = false; }
    void ShowComPorts() override { ++comPortLists; }

    bool ViewBoxChecked(ViewBox box) const override { return boxes.at(static_cast<std::size_t>(box)); }
    void SetViewBox(ViewBox box, bool checked) override
    {
        boxes.at(static_cast<std::size_t>(box)) = checked;
        boxHandlers.emplace_back(box, checked);
    }
    void StartLogging() override
    {
        logging = true;
        loggingButtonChecked = true;
    }
    std::string CharDelayText() const override { return charDelayText; }
    void SetCharDelayText(const std::string& text, bool applyNow) override
    {
        charDelayText = text;
        if (applyNow)
            charDelayInForce = text;
    }
    void StopLoopButton() override { ++stopLoopPresses; }
    void EnableStopLoop(bool on) override { stopLoopEnabled = on; }

    void DriveLine(ModemLine line, bool high) override { lineDrives.emplace_back(line, high); }

    std::filesystem::path DataFolder() const override { return dataFolder; }
    std::filesystem::path TransferFolder() const override { return transferFolder; }
    std::string MainViewText() const override { return mainViewText; }
    std::string HexViewText() const override { return hexViewText; }
    std::string SpawnProgram(const std::vector<std::string>& argv) override
    {
        spawned.push_back(argv);
        return spawnError;
    }
    void RestartAfterExit() override { ++restarts; }
    void FileError(const std::filesystem::path& path, const std::string& why) override
    {
        fileErrors.push_back(path.string() + ": " + why);
    }
    bool ControlInterfaceMayRunProgramCommands() const override { return interfaceMayRunPrograms; }

    // What was shown and done.
    std::string output;
    int viewClears = 0;
    std::vector<std::string> warnings;
    std::vector<bool> cursorCalls;
    std::string commandEdit;
    int focusCalls = 0;
    std::string hexEdit;
    std::deque<Posted> queue;
    int sendExecuteDisabled = 0;
    bool commentFlag = false;
    std::vector<int> holds;
    std::vector<int> terminalCommands;
    std::vector<std::pair<std::string, pemro::SendOrigin>> waitTexts;
    std::vector<int> mainCommands;
    std::vector<int> treeCommands;
    std::vector<pemro::SendOrigin> treeCommandOrigins;
    std::map<int, int> timers;
    std::string portPane;
    std::string speedPane;
    bool showAllAtCommands = false;
    bool keepTerminal = false;
    int terminalCloses = 0;
    int disconnects = 0;
    int exits = 0;
    int comPortLists = 0;
    std::vector<std::pair<ViewBox, bool>> boxHandlers;
    bool logging = false;
    bool loggingButtonChecked = false;
    std::string charDelayInForce = "0";
    int stopLoopPresses = 0;
    std::vector<std::pair<ModemLine, bool>> lineDrives;
    std::vector<std::vector<std::string>> spawned;
    int restarts = 0;
    std::vector<std::string> fileErrors;

    // What the windows hold; tests set these.
    bool connected = true;
    pemro::SettingsRecord settings;
    bool closeAfterAutorun = false;
    std::array<bool, 5> boxes{};
    std::string charDelayText = "0";
    bool stopLoopEnabled = false;
    std::filesystem::path dataFolder;
    std::filesystem::path transferFolder;
    std::string mainViewText;
    std::string hexViewText;
    std::string spawnError;
    bool interfaceMayRunPrograms = false;
};

// The sequencer's view of the tree and the terminal, on the fixture's tree.
class BenchSequencerHost final : public pemro::ISequencerHost {
public:
    explicit BenchSequencerHost(pemro::CommandTree& tree) : tree_(tree) {}
    pemro::CommandTree& Tree() override { return tree_; }
    bool Connected() const override { return connected; }
    int TimerSeq() const override { return timerSeq; }
    void SetCommandEditText(const std::string& text) override { commandEdit = text; }
    void SendItem(const std::string& text, pemro::SendOrigin origin) override
    {
        sent.push_back(text);
        if (onSend)
            onSend(text, origin);
    }
    void SequenceStopped() override { ++stops; }

    bool connected = true;
    int timerSeq = 4;
    std::string commandEdit;
    std::vector<std::string> sent; // the items the sequencer handed to Send/Execute
    int stops = 0;
    // Runs inside SendItem (RunWithSequencer posts the item as a Send/Execute run).
    std::function<void(const std::string&, pemro::SendOrigin)> onSend;

private:
    pemro::CommandTree& tree_;
};

// A sequence control that forwards to the fixture's sequencer once it exists (the editor is made first).
class ForwardingSequenceControl final : public pemro::ISequenceControl {
public:
    bool SequenceTimerRunning() const override { return target && target->SequenceTimerRunning(); }
    bool Sequencing() const override { return target && target->Sequencing(); }
    bool Looping() const override { return target && target->Looping(); }
    void StartSequence(int rootCount, bool fromIndex, int startIndex, pemro::SendOrigin origin) override
    {
        if (target)
            target->StartSequence(rootCount, fromIndex, startIndex, origin);
    }
    void StartLooping(int rootCount) override
    {
        if (target)
            target->StartLooping(rootCount);
    }
    void StopSequencing() override
    {
        if (target)
            target->StopSequencing();
    }
    void StopLooping() override
    {
        if (target)
            target->StopLooping();
    }
    pemro::Sequencer* target = nullptr;
};

// Everything the interpreter works on. Custom file 0 holds what `customFile0` says (CP1252, CR LF) when
// Load() is called; without it the tree starts from the default files.
struct ScriptBench {
    ScriptBench()
    {
        host.dataFolder = treeHost.dataFolder;
        host.transferFolder = treeHost.root.path() / "temp";
        std::filesystem::create_directories(host.transferFolder);
        control.target = &sequencer;
        timer.SetTarget([this](std::uint64_t generation) { sequencer.OnTimer(generation); });
    }

    // Writes custom file 0 and loads the tree from the files.
    void Load(const std::string& customFile0)
    {
        treeHost.Write("ATCommands_Custom0.txt", customFile0);
        editor.LoadCommandFiles(false);
    }

    // Selects the first root named `name` and starts the sequencer on it, once or as a loop; false when
    // there is no such root.
    bool StartRoot(const std::string& name, bool loop = false)
    {
        pemro::CommandTree& tree = editor.Tree();
        for (const pemro::TreeItem item : tree.Children(pemro::kNoItem)) {
            if (tree.Text(item) != name)
                continue;
            tree.SelectItem(item);
            if (loop)
                sequencer.StartLooping(1);
            else
                sequencer.StartSequence(1, false, 0);
            return true;
        }
        return false;
    }

    // One Send/Execute run's keyword stage for the text, as the user's own text unless said otherwise.
    pemro::SendRun Run(const std::string& text, pemro::SendOrigin origin = pemro::SendOrigin::User)
    {
        pemro::SendRun run;
        run.origin = origin;
        run.command = text;
        if (text.starts_with("VH##"))
            (void)interpreter.RunKeywords(run);
        host.commentFlag = false;
        return run;
    }

    // Runs posted continuations in order until none is left or `limit` runs were made; the number run.
    int Drain(int limit = 1000)
    {
        int runs = 0;
        while (!host.queue.empty() && runs < limit) {
            FakeScriptHost::Posted next = host.queue.front();
            host.queue.pop_front();
            (void)Run(next.click ? host.commandEdit : next.text, next.origin);
            ++runs;
        }
        return runs;
    }

    // The terminal's message loop with the sequencer in it: what the sequencer sends is posted as a
    // Send/Execute run like any continuation, and when nothing is posted the sequencer's next step comes
    // due. Ends when nothing is posted or armed, or after `limit` runs and steps; the number made.
    int RunWithSequencer(int limit)
    {
        sequencerHost.onSend = [this](const std::string& text, pemro::SendOrigin origin) {
            host.queue.push_back({text, origin, false});
        };
        int made = 0;
        while (made < limit) {
            if (!host.queue.empty()) {
                made += Drain(1);
                continue;
            }
            const std::optional<std::int64_t> due = timer.Due();
            if (!due)
                break;
            timer.AdvanceTo(*due);
            ++made;
        }
        sequencerHost.onSend = nullptr;
        return made;
    }

    FakeTreeEditorHost treeHost;
    ForwardingSequenceControl control;
    pemro::CommandTreeEditor editor{treeHost, control};
    BenchSequencerHost sequencerHost{editor.Tree()};
    VirtualSequenceTimer timer;
    pemro::Sequencer sequencer{sequencerHost, timer};
    FakeScriptHost host;
    pemro::ScriptVariables variables;
    pemro::ConsoleFlags console;
    pemro::script::ScriptInterpreter interpreter{{host, editor, sequencer, variables, console}};
};

// A custom command file from its lines (roots at the left, items as "\t;text"), CR LF ended.
inline std::string CustomFileText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Arguments no command should crash or hang on: missing, extra, over-long, negative, non-numeric, wrongly
// quoted, CP1252 and NUL bytes. Each is tried right after the keyword and after a blank.
inline std::vector<std::string> BadScriptArguments()
{
    return {"",
            " ",
            "\t",
            "+",
            "+-",
            "+ 3",
            ",",
            ",,,,",
            "\"",
            "\"\"\"",
            "\"a,b\",\"",
            "a b c d e f g h i j k l",
            "-1",
            "-2147483649",
            "99999999999999999999",
            "+99999999999999999999",
            std::string(100000, '9'),
            std::string(70000, 'x'),
            std::string(5000, ',') + "x",
            "\xA7\xA7\xA7\xFF\x80\xE4\xF6",
            std::string("a\0b", 3),
            std::string("+\0"
                        "5",
                        3),
            std::string("\0,\0", 3),
            " -H",
            "VH##NEXT",
            ",VH##NEXT"};
}

// The transfer operations as calls recorded, one line each.
class RecordingTransfers final : public pemro::script::ITransferOperations {
public:
    struct Call {
        std::string operation;
        std::filesystem::path pcFile;
        std::string moduleSide; // folder or file on the module; empty for the application uploads
        bool flag = false;
        bool operator==(const Call&) const = default;
        friend void PrintTo(const Call& call, std::ostream* out)
        {
            *out << call.operation << "(" << call.pcFile << ", \"" << call.moduleSide << "\", " << call.flag
                 << ")";
        }
    };
    void UploadFileToModule(const std::filesystem::path& pcFile, const std::string& moduleFolder) override
    {
        calls.push_back({"UploadFile", pcFile, moduleFolder, false});
    }
    void DownloadFileFromModule(const std::string& moduleFile, const std::filesystem::path& pcFile) override
    {
        calls.push_back({"DownloadFile", pcFile, moduleFile, false});
    }
    void UploadAppToModule(const std::filesystem::path& pcFile, bool closeAfter) override
    {
        calls.push_back({"UploadApp", pcFile, {}, closeAfter});
    }
    void UploadAppAndClose(const std::filesystem::path& pcFile, bool flag) override
    {
        calls.push_back({"UploadAppAndClose", pcFile, {}, flag});
    }
    void UploadAppAndRun(const std::filesystem::path& pcFile, bool flag) override
    {
        calls.push_back({"UploadAppAndRun", pcFile, {}, flag});
    }
    std::vector<Call> calls;
};

} // namespace testsupport
