#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/sequencer.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/script/keywords.h"
#include "pemro/script/scripthost.h"
#include "pemro/terminal/console.h"
#include "pemro/terminal/placeholders.h"
#include "pemro/terminal/scriptvars.h"
#include "pemro/terminal/sendexecute.h"

// The keyword stage of Send/Execute: matches the prepared text against the keyword table and runs the
// sections it asks for, in the language's section order. Each group of commands lives in its own file
// (the comments below name it); they share the run and the interpreter's state. GUI thread only.
namespace pemro::script {

// Per modem line: whether its changes run the actions, and the actions. The origin is that of the text
// that stored them, so an action set through the control interface keeps that interface's limits.
struct LineEventRecord {
    bool Enabled = false;
    std::string RaiseAction;
    std::string DropAction;
    SendOrigin origin = SendOrigin::User;
};

// The module's stored answers (VH##GET_RESULT_VALUES); the script waits fill them, at most 50.
struct ResultValueTable {
    static constexpr int kSlots = 50;
    std::array<std::string, kSlots> ResultValues{};
    int ResultValueCount = 0;
};

inline constexpr int kDefaultWaitTimeoutMs = 240000;
inline constexpr std::string_view kScriptMarker = "\xA7\xA7\xA7\xA7\xA7\xA7  ";
// Said instead of running a command the control interface may not run.
inline constexpr std::string_view kRefusedFromInterfaceText = "Not allowed through the control interface: ";
// A port name a control client may give: COMn, or a serial device (/dev/ttyS<n>, ttyUSB<n>, ttyACM<n>).
[[nodiscard]] bool IsSerialPortName(std::string_view name);
inline constexpr std::string_view kTransferUnavailableText = "File transfer is not available.\r\n";
// The Char Delay messages.
inline constexpr std::string_view kCharDelayNotIntegerText = "Enter a valid integer between 0 and 1000.";
inline constexpr std::string_view kCharDelayRangeText = "Enter an integer between 0 and 1000.";
// The shortest MyT period VH##SET_MYT stores: the sequencer takes a pause below 1 ms as the end of the
// sequence, so 0, negative numbers and texts that read as 0 come out as this.
inline constexpr std::int32_t kMinMyTMs = 1;
inline constexpr std::string_view kTooManyVariablesText = "Too much counter variables\r\nmax#: 10\r\n";

class ScriptInterpreter final : public IKeywordStage, public IResultValueSource {
public:
    struct Parts {
        IScriptHost& host;
        CommandTreeEditor& tree;
        Sequencer& sequencer;
        ScriptVariables& variables;
        ConsoleFlags& console;
    };

    explicit ScriptInterpreter(Parts parts);

    // IKeywordStage
    [[nodiscard]] KeywordOutcome RunKeywords(SendRun& run) override;
    // IResultValueSource
    [[nodiscard]] std::vector<std::string> ResultValues() const override;

    void SetTransfers(ITransferOperations* transfers) { transfers_ = transfers; }
    void SetWaits(IScriptWaits* waits) { waits_ = waits; }

    // The command text of the last run (m_strCommand): what posted handlers read again.
    [[nodiscard]] const std::string& CommandText() const { return command_; }
    // A posted ID_VH_* command reached the terminal window: the waits handle it with the text and origin
    // of the run that posted it.
    // A posted waiting command: with the text and origin of the run that posted it, or (the first form)
    // with the interpreter's current ones.
    void OnPostedCommand(ScriptCommand command);
    void OnPostedCommand(ScriptCommand command, const std::string& text, SendOrigin origin);

    // The line monitor saw a change (1 active; 0 or -1 inactive). Group: lineevents.cpp.
    void FireLineEvent(ModemLine line, int state);

    // ---- state the groups keep, read by tests and the script waits ----
    [[nodiscard]] LineEventRecord& LineEvents(ModemLine line)
    {
        return lineEvents_.at(static_cast<std::size_t>(line));
    }
    [[nodiscard]] ResultValueTable& Results() { return results_; }
    [[nodiscard]] std::uint32_t SeqErrorCount() const { return seqErrorCount_; }
    void SetSeqErrorCount(std::uint32_t count) { seqErrorCount_ = count; }
    [[nodiscard]] std::int32_t WokTimeout() const { return wokTimeout_; }
    [[nodiscard]] std::int32_t WconnectTimeout() const { return wconnectTimeout_; }
    [[nodiscard]] bool SuppressRunSequenceLine() const { return suppressRunSequenceLine_; }

private:
    // dispatch.cpp
    void RunSection(const KeywordRequest& request, SendRun& run);
    void RunHelp(Section section, SendRun& run);
    void RunExecute(Section section, SendRun& run);
    // False (and the refusal said) when the control interface may not run this section.
    [[nodiscard]] bool AllowedFromOrigin(Section section, const SendRun& run);
    void Echo();
    // The text after `skip` characters, trimmed of white space (empty when shorter).
    [[nodiscard]] std::string ArgumentAfter(std::size_t skip) const;
    // A PC path a command names: its own for the user's texts; a plain name inside the transfer folder
    // for the control interface's. Nullopt (and the refusal said) when it may not be used.
    [[nodiscard]] std::optional<std::filesystem::path> PcPath(const std::string& text, const SendRun& run);
    // Raises the request of a later section (the hand-on of the loop commands).
    void HandOn(Section section);
    void Continue(const std::string& text, SendOrigin origin);

    // lineevents.cpp: modem-line event commands
    void LineEventCommand(ModemLine line);
    // The command, and the origin the stored actions will run with.
    void StoreLineEvents(ModemLine line, SendOrigin origin);
    void ShowLineEvents(ModemLine line, std::string_view keyword);

    // transfer.cpp: file transfer commands
    void UploadFile(SendRun& run);
    void DownloadFile(SendRun& run);
    void KolvaneUpload(Section section, SendRun& run);
    // The PC file a transfer names: PcPath's rules, then "C:\temp\..." inside the transfer folder.
    // Nullopt (and said why) when it may not be used.
    [[nodiscard]] std::optional<std::filesystem::path> TransferFile(const std::string& text,
                                                                    const SendRun& run);

    // connection.cpp: sleep, listing and connection commands
    void Sleep(Section section, SendRun& run);
    void SleepAndRunSeq(SendRun& run);
    void ListRoots();
    void ListItems();
    void Connect(const SendRun& run);
    void Disconnect();
    void QConnection();
    void ModuleNotConnected(SendRun& run);

    // port.cpp: port, logging and view commands
    // The one rule for every request that names a port: from the control interface only a port name (else
    // false, and the refusal said).
    [[nodiscard]] bool PortAllowed(const std::string& port, const SendRun& run);
    void NewPort(Section section, const SendRun& run);
    void ReconnectAt();
    void TextVsHex(bool on);
    void InputHex(const SendRun& run);
    void SetViewBox(ViewBox box, bool on);
    void UncheckAll();

    // waits.cpp: the posted waits, their stops, the time-outs and the band commands
    void PostWait(Section section);
    void SetTimeout(std::int32_t& timeout, std::size_t skip);
    void GetTimeout(std::int32_t timeout, std::string_view format);

    // results.cpp: sequence errors and result values
    void ClearSeqErrors();
    void AddSeqError();
    void GetSeqErrors();
    void LastResultValues();

    // program.cpp: restart, run and kill
    void Restart(Section section, SendRun& run);
    void RunPemro();
    void KillPemro();

    // loops.cpp: sequences and loops
    // The run-sequence step; on the wrap-up path of a loop's end it ends the whole run (endRun_).
    void RunSequenceStep(const std::string& text, bool loopEnded, SendRun& run);
    void LoopStart(std::int32_t count, SendRun& run);
    void LoopStep(SendRun& run);
    // Continuations carry the run's origin on, so a text from outside keeps its limits.
    void Next(std::size_t keywordLength, SendOrigin origin);
    void StopLoop(SendOrigin origin);
    void CheckWokRunSeq(bool on);
    [[nodiscard]] std::string RunSeqText(std::int32_t extra) const;

    // variables.cpp: parameters and iteration variables
    void SetParameter();
    void ListParameters();
    void ClearParameters();
    void SetIterationVariable();
    void ListIterationVariables();
    void ClearIterationVariables();
    void DoIter(SendRun& run);

    // timing.cpp: timing, comment, stopwatch and screen commands
    void SetMyT();
    void ShowMyT();
    void SetCharDelay();
    void GetCharDelay();
    void Comment(SendRun& run);
    void InitForKvclient();

    // files.cpp: tree and command-file commands
    void TreeFileCommand(Section section, SendRun& run);

    IScriptHost& host_;
    CommandTreeEditor& tree_;
    Sequencer& sequencer_;
    ScriptVariables& variables_;
    ConsoleFlags& console_;
    ITransferOperations* transfers_ = nullptr;
    IScriptWaits* waits_ = nullptr;

    // The run in progress: its command text and the requests still to run.
    std::string command_;
    SendOrigin origin_ = SendOrigin::User;
    std::vector<KeywordRequest> pending_;
    bool endRun_ = false; // a section ended the whole run at once

    std::array<LineEventRecord, 4> lineEvents_{};
    ResultValueTable results_;
    std::uint32_t seqErrorCount_ = 0;
    std::int32_t wokTimeout_ = kDefaultWaitTimeoutMs;
    std::int32_t wconnectTimeout_ = kDefaultWaitTimeoutMs;
    bool suppressRunSequenceLine_ = false;
};

// ---- decisions the groups share, for their tests ----

// The C library's atoi over a byte text, saturating instead of overflowing.
[[nodiscard]] std::int32_t AtoiText(std::string_view text);
// Comma fields as the event and transfer commands read them: empty fields skipped, each trimmed, reading
// stops at the first field empty after trimming.
[[nodiscard]] std::vector<std::string> ReadCommaFields(std::string_view text);
// One pair of double quotes removed when the text both begins and ends with one.
[[nodiscard]] std::string StripOneQuotePair(std::string text);
// Every double quote at the start and at the end removed.
[[nodiscard]] std::string StripQuotes(std::string_view text);
// Blank-separated words (runs of blanks count as one), each trimmed.
[[nodiscard]] std::vector<std::string> SplitWords(std::string_view text);
// The hex digits VH##INPUT_HEX types and whether it sends them.
struct HexInput {
    std::string typed;
    bool send = false;
};
[[nodiscard]] HexInput ScanHexInput(std::string_view upperText);

} // namespace pemro::script
