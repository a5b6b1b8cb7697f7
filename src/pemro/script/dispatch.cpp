/*
 * Carries a command line from keyword matching to the work of its sections. RunKeywords copies the
 * line into command_, queues the matched requests in pending_ and feeds them one at a time to
 * RunSection, which answers help, checks the origin, or goes on through RunExecute to the method
 * that does the work. Sections share command_ and may rewrite it or queue another section with
 * HandOn, so the order of the queue matters. The run's Handled flag and the rewritten line are
 * what the caller gets back. The readers at the end cut up arguments, for other script sources
 * too.
 */
#include "pemro/script/interpreter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "pemro/commandtree/rowforms.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/settings.h"
#include "pemro/control/framing.h"
#include "pemro/script/clac.h"
#include "pemro/script/helptexts.h"
#include "platform/decimal.h"

namespace pemro::script {
namespace {

using treetext::Trim;

// Sections whose work the control interface may not ask for unless the setting allows it: they start
// processes, restart or end the program, or replace command files.
bool ProgramSection(Section section)
{
    // A section not named here falls to the default and is not held back by the setting, so a new
    // one that starts a process or replaces a command file has to be added to this list.
    switch (section) {
    case Section::RestartGirl:
    case Section::RestartBoy:
    case Section::RestartPemro:
    case Section::RunPemro:
    case Section::KillPemro:
    case Section::SilentRollbackFile0:
    case Section::SilentChangeFile0:
    case Section::ChangeFile0:
    case Section::ChangeFile1:
    case Section::ChangeFile2:
    case Section::ChangeAllFiles:
    case Section::ChangeF0HiddenTree:
    case Section::ChangeF1HiddenTree:
    case Section::ChangeF2HiddenTree:
    case Section::KolvaneUploadClose:
    case Section::KolvaneUploadRun:
    case Section::KolvaneUpload:
        return true;
    default:
        return false;
    }
}

// Orders requests by section value and, within one section, help before execution. Equal requests
// compare false both ways, as upper_bound needs. Moving an enumerator of Section therefore changes
// where HandOn inserts it.
bool Before(const KeywordRequest& a, const KeywordRequest& b)
{
    if (a.section != b.section)
        return a.section < b.section;
    return a.kind == RequestKind::Help && b.kind == RequestKind::Execute;
}

} // namespace

ScriptInterpreter::ScriptInterpreter(Parts parts)
    : host_(parts.host), tree_(parts.tree), sequencer_(parts.sequencer), variables_(parts.variables),
      console_(parts.console)
{
}

std::vector<std::string> ScriptInterpreter::ResultValues() const
{
    // The stored count becomes an iterator offset, so it is first forced into 0 to kSlots: -1
    // gives an empty list, and a count above kSlots gives just the kSlots values.
    const int count = std::clamp(results_.ResultValueCount, 0, ResultValueTable::kSlots);
    return {results_.ResultValues.begin(), results_.ResultValues.begin() + count};
}

// Sections work on the member command_, not on run.command; what they leave there is copied back
// at the end, so the caller goes on with the rewritten line. NotMine tells the caller that no
// section kept the line for itself.
KeywordOutcome ScriptInterpreter::RunKeywords(SendRun& run)
{
    command_ = run.command;
    origin_ = run.origin;
    KeywordMatch match = MatchKeywords(command_, console_);
    if (match.DisableSendExecute())
        host_.DisableSendExecute();
    if (match.speed)
        host_.Settings().ComSpeed = *match.speed;

    pending_ = std::move(match.requests);
    endRun_ = false;
    // Sections may raise later ones as they run, so the list is read from its front each time.
    while (!pending_.empty() && !endRun_) {
        // Copied because the erase would leave a reference dangling. Erasing before the section
        // runs also means that HandOn does not take the running request for a waiting one.
        const KeywordRequest request = pending_.front();
        pending_.erase(pending_.begin());
        RunSection(request, run);
    }
    pending_.clear();
    run.command = command_;
    if (endRun_) {
        // The run ends here: nothing is echoed, logged or sent.
        run.Handled = true;
        run.EndRun = true;
    }
    return run.Handled ? KeywordOutcome::Handled : KeywordOutcome::NotMine;
}

// Queues a section for execution later in the same run. A request already waiting is not queued
// twice, so a line that matched both the handing and the receiving section runs the latter once.
// The insertion needs pending_ sorted by Before and keeps it so; a section with a lower value than
// those waiting goes to the front and runs next.
void ScriptInterpreter::HandOn(Section section)
{
    const KeywordRequest request{section, RequestKind::Execute};
    if (std::ranges::find(pending_, request) != pending_.end())
        return;
    pending_.insert(std::ranges::upper_bound(pending_, request, Before), request);
}

void ScriptInterpreter::RunSection(const KeywordRequest& request, SendRun& run)
{
    // Help is answered before the origin is checked, so the control interface can read the help of
    // a program section that it may not run.
    if (request.kind == RequestKind::Help) {
        RunHelp(request.section, run);
        return;
    }
    // A refused section still marks the run handled, so the refusal by itself does not return the
    // line as NotMine. AllowedFromOrigin has already written the message.
    if (!AllowedFromOrigin(request.section, run)) {
        run.Handled = true;
        return;
    }
    RunExecute(request.section, run);
}

void ScriptInterpreter::RunHelp(Section section, SendRun& run)
{
    const KeywordEntry& entry = SectionEntry(section);
    // A section without a printer, or whose printer yields no text, writes nothing, yet its help
    // request still counts as handled.
    if (!entry.printer.empty()) {
        if (const std::optional<std::string> text = HelpText(entry.printer, true))
            host_.AppendOutput(*text);
    }
    run.Handled = true;
}

bool ScriptInterpreter::AllowedFromOrigin(Section section, const SendRun& run)
{
    if (run.origin != SendOrigin::ControlInterface || !ProgramSection(section) ||
        host_.ControlInterfaceMayRunProgramCommands())
        return true;
    const KeywordEntry& entry = SectionEntry(section);
    host_.AppendOutput(std::string(kRefusedFromInterfaceText) + std::string(entry.literal) + "\r\n");
    return false;
}

void ScriptInterpreter::Echo()
{
    host_.AppendOutput(command_ + "\r\n");
}

// The skip is counted from the start of the line and is normally the keyword's length plus one
// blank: with 12, "VH##CONNECT COM3" gives "COM3". A line of skip characters or fewer gives an
// empty string; without that test substr would throw for a skip past the end.
std::string ScriptInterpreter::ArgumentAfter(std::size_t skip) const
{
    if (command_.size() <= skip)
        return {};
    return std::string(Trim(std::string_view(command_).substr(skip)));
}

void ScriptInterpreter::Continue(const std::string& text, SendOrigin origin)
{
    host_.SetCommandEditText(text);
    // The edit's change handler copies the text into the command text while hex input is off, so the
    // rest of this run sees the continuation.
    if (!host_.ViewBoxChecked(ViewBox::TextVsHex))
        command_ = text;
    // The continuation of a user's line counts as a script's from here on. Any other origin is
    // kept, so a line from the control interface stays under that interface's limits when it
    // continues.
    host_.PostSendExecute(text, origin == SendOrigin::User ? SendOrigin::Script : origin);
}

std::optional<std::filesystem::path> ScriptInterpreter::PcPath(const std::string& text, const SendRun& run)
{
    if (run.origin != SendOrigin::ControlInterface || host_.ControlInterfaceMayRunProgramCommands())
        return std::filesystem::path(text);
    // From outside only a plain name inside the transfer folder; scripts may spell that folder "C:\temp\".
    std::string_view name(text);
    constexpr std::string_view kTransferFolderSpelling = "c:\\temp\\";
    // The prefix is compared without regard to case: "C:\Temp\log.txt" becomes "log.txt". The size
    // test must come first, since std::equal reads that many characters of the name, and it leaves
    // the bare folder uncut instead of making an empty name. The cast is needed because tolower is
    // undefined for negative char values.
    if (name.size() > kTransferFolderSpelling.size() &&
        std::equal(kTransferFolderSpelling.begin(), kTransferFolderSpelling.end(), name.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        name.remove_prefix(kTransferFolderSpelling.size());
    const std::filesystem::path folder = host_.TransferFolder();
    // The name is tested after the prefix is gone, so what follows the prefix must itself be a
    // plain name. An empty folder is refused as well, because joining a name to it would give a
    // path relative to the current directory.
    if (!control::IsPlainFileName(name) || folder.empty()) {
        host_.AppendOutput(std::string(kRefusedFromInterfaceText) + "a PC path other than a plain name (" +
                           text + ")\r\n");
        return std::nullopt;
    }
    return folder / std::string(name);
}

void ScriptInterpreter::StoreLineEvents(ModemLine line, SendOrigin origin)
{
    LineEventRecord& record = LineEvents(line);
    // This has to be a copy: record refers to the stored entry itself, and comparing it after the
    // command needs the earlier values.
    const LineEventRecord before = record;
    LineEventCommand(line);
    // An action the control interface stored keeps that interface's limits until both are replaced.
    const bool keptInterfaceAction =
        before.origin == SendOrigin::ControlInterface &&
        (record.RaiseAction == before.RaiseAction || record.DropAction == before.DropAction);
    // With raise action A and drop action B stored by the interface, a user's command that changes
    // only A leaves B in force, and the record stays the interface's. The comparison is with the
    // values held just before this command, so both must differ after it for the new origin to be
    // stored.
    record.origin = keptInterfaceAction ? SendOrigin::ControlInterface : origin;
}

// Uses the line and origin of the latest RunKeywords call, including what its sections made of the
// line. The longer overload takes its own text and origin instead.
void ScriptInterpreter::OnPostedCommand(ScriptCommand command)
{
    OnPostedCommand(command, command_, origin_);
}

void ScriptInterpreter::OnPostedCommand(ScriptCommand command, const std::string& text, SendOrigin origin)
{
    if (waits_ != nullptr)
        (void)waits_->OnPostedCommand(command, text, origin);
}

void ScriptInterpreter::RunExecute(Section section, SendRun& run)
{
    using S = Section;
    // Most sections mark the run handled; the few that do not say so below.
    bool handled = true;
    // A case leaves handled true to mark the run, copies run.Handled into it to add no mark of its
    // own, or clears both to give the line back. There is no default, so a section without a case
    // would do nothing and still be marked handled.
    switch (section) {
    case S::Clac:
        host_.AppendOutput(CommandList());
        break;
    case S::ClacHelp:
        for (const std::string& block : CompleteHelp())
            host_.AppendOutput(block);
        break;

    case S::DtrRaiseActive:
        host_.DriveLine(ModemLine::Dtr, true);
        break;
    case S::DtrDropInactive:
        host_.DriveLine(ModemLine::Dtr, false);
        break;
    case S::RtsRaiseActive:
        host_.DriveLine(ModemLine::Rts, true);
        break;
    case S::RtsDropInactive:
        host_.DriveLine(ModemLine::Rts, false);
        break;
    case S::DtrEvents:
        StoreLineEvents(ModemLine::Dtr, run.origin);
        break;
    case S::RtsEvents:
        StoreLineEvents(ModemLine::Rts, run.origin);
        break;
    case S::CtsEvents:
        StoreLineEvents(ModemLine::Cts, run.origin);
        break;
    case S::RiEvents:
        StoreLineEvents(ModemLine::Ri, run.origin);
        break;
    case S::ShowDtrEvents:
        ShowLineEvents(ModemLine::Dtr, "VH##SHOW_DTR_EVENTS");
        break;
    case S::ShowRtsEvents:
        ShowLineEvents(ModemLine::Rts, "VH##SHOW_RTS_EVENTS");
        break;
    case S::ShowCtsEvents:
        ShowLineEvents(ModemLine::Cts, "VH##SHOW_CTS_EVENTS");
        break;
    case S::ShowRiEvents:
        ShowLineEvents(ModemLine::Ri, "VH##SHOW_RI_EVENTS");
        break;
    case S::DtrLowDtrHigh:
        // Without a waits_ object the command does nothing but still counts as handled; the two
        // band commands below behave the same way.
        if (waits_ != nullptr)
            waits_->DtrLowDtrHigh(true);
        break;

    case S::UploadFile:
        UploadFile(run);
        break;
    case S::DownloadFile:
        DownloadFile(run);
        break;
    case S::KolvaneUploadClose:
    case S::KolvaneUploadRun:
    case S::KolvaneUpload:
    case S::KolvaneDownload:
        KolvaneUpload(section, run);
        break;

    case S::Sleep:
    case S::Sleep1000:
    case S::Sleep3000:
    case S::Sleep30Min:
    case S::Sleep3Min:
        Sleep(section, run);
        break;
    case S::SleepAndRunSeq:
        SleepAndRunSeq(run);
        break;
    case S::ListRoots:
        ListRoots();
        break;
    case S::ListItems:
        ListItems();
        break;
    case S::Connect:
        Connect(run);
        break;
    case S::Disconnect:
        Disconnect();
        break;
    case S::QConnection:
        QConnection();
        break;
    case S::ModuleNotConnected:
        handled = run.Handled;
        ModuleNotConnected(run);
        // Read back after the call because the method decides: it marks the run handled only while
        // no module is connected.
        handled = run.Handled;
        break;

    case S::ShowComPorts:
        host_.ShowComPorts();
        break;
    case S::ChangeComNoOver:
    case S::ChangeCom:
    case S::DelayedChangeComNoOver:
    case S::DelayedChangeCom:
        NewPort(section, run);
        break;
    case S::RefreshCom:
        host_.PostMainWindowCommand(ID_RECONNECT);
        break;
    case S::ReconnectAt:
        ReconnectAt();
        break;
    case S::StartLogging:
        host_.StartLogging();
        break;
    case S::StopLogging:
        run.StopLoggingPending = true;
        break;
    case S::TextVsHexOn:
        TextVsHex(true);
        break;
    case S::TextVsHexOff:
        TextVsHex(false);
        break;
    case S::InputHex:
        InputHex(run);
        break;
    case S::ShowAllAtCmd:
    case S::HideAllAtCmd:
        host_.SetShowAllAtCommands(section == S::ShowAllAtCmd);
        host_.SetCommandEditText("");
        break;
    case S::ShowAlwaysMainDlg:
        host_.SetKeepTerminal(true);
        host_.SetCommandEditText("");
        break;
    case S::DontShowAlwaysMainDlg:
        host_.SetKeepTerminal(false);
        host_.SetCommandEditText("");
        host_.CloseTerminal();
        break;
    case S::HexViewOn:
    case S::HexViewOff:
        SetViewBox(ViewBox::HexView, section == S::HexViewOn);
        break;
    case S::TimeStampOn:
    case S::TimeStampOff:
        SetViewBox(ViewBox::TimeStamp, section == S::TimeStampOn);
        break;
    case S::LocalEchoOn:
    case S::LocalEchoOff:
        SetViewBox(ViewBox::LocalEcho, section == S::LocalEchoOn);
        break;
    case S::LocalEchoTimeStampOn:
    case S::LocalEchoTimeStampOff:
        SetViewBox(ViewBox::LocEchoTs, section == S::LocalEchoTimeStampOn);
        break;
    case S::UncheckAll:
        UncheckAll();
        break;

    case S::BndGetLteBands:
        if (waits_ != nullptr)
            waits_->VhBndGetLteBands(command_);
        break;
    case S::BndSetLteBands:
        if (waits_ != nullptr)
            waits_->VhBndSetLteBands(command_);
        break;
    case S::Iif:
    case S::If:
    case S::WaitForConnect:
    case S::Wait4Connect:
    case S::WaitOkError:
    case S::WaitForOk:
    case S::Wait4Ok:
    case S::Wok:
    case S::GetResultValues:
    case S::Wconnect:
    case S::Wprompt:
    case S::WechoString:
    case S::StopwatchWaitForOk:
    case S::StopwatchWaitForString:
    case S::WaitForUrc:
    case S::Wait4Urc:
    case S::WaitAndCountForUrc:
    case S::WaitAndCount4Urc:
    case S::WaitForString:
    case S::Wait4String:
    case S::StopWaitingForUrc:
    case S::ZeroCounterForUrc:
    case S::ListWaitedUrc:
        PostWait(section);
        break;
    case S::GetWokTimeout:
        GetTimeout(wokTimeout_, "Current WOK Timeout: ");
        break;
    case S::SetWokTimeout:
        // 20 is the length of "VH##SET_WOK_TIMEOUT" plus one blank, and the 25 below is the same
        // count for "VH##SET_WCONNECT_TIMEOUT". Renaming a keyword means changing its number.
        SetTimeout(wokTimeout_, 20);
        break;
    case S::GetWconnectTimeout:
        GetTimeout(wconnectTimeout_, "Current WCONNECT Timeout: ");
        break;
    case S::SetWconnectTimeout:
        SetTimeout(wconnectTimeout_, 25);
        break;
    case S::ClearSeqErrors:
        ClearSeqErrors();
        break;
    case S::AddSeqError:
        AddSeqError();
        break;
    case S::GetSeqErrors:
        GetSeqErrors();
        break;
    case S::LastResultValues:
    case S::Lrv:
        LastResultValues();
        break;

    case S::RestartGirl:
    case S::RestartBoy:
    case S::RestartPemro:
        handled = run.Handled;
        Restart(section, run);
        break;
    case S::RunPemro:
        RunPemro();
        break;
    case S::KillPemro:
        KillPemro();
        break;

    case S::EndLoop:
    case S::Iterate:
        // ENDLOOP's hand-on to ITERATE and ITERATE's to RUN_SEQ, as one step: the step needs to know
        // whether the loop ended.
        LoopStep(run);
        break;
    case S::StopLoop:
        StopLoop(run.origin);
        break;
    case S::DoLoop:
        handled = run.Handled;
        // "VH##DO_LOOP <root>" is "VH##DO_ITER 0,<root>".
        command_ = "VH##DO_ITER 0," + (command_.size() > 12 ? command_.substr(12) : std::string());
        // By now "VH##DO_LOOP "Init"" has become "VH##DO_ITER 0,"Init"", the 12 skipped characters
        // being the keyword and its blank. HandOn only queues: DoIter runs from the loop in
        // RunKeywords after this section returns, works on the rewritten line and marks the run
        // handled.
        HandOn(S::DoIter);
        break;
    case S::DoIter:
        DoIter(run);
        break;
    case S::RunSeq:
        RunSequenceStep(command_, false, run);
        break;
    case S::StopSeq:
        sequencer_.StopSequencing();
        break;
    case S::JumpOnConnection:
        if (host_.Connected())
            Next(22, run.origin);
        break;
    case S::Next:
        // 8 is the length of "VH##NEXT" with no blank counted, because the optional +<index>
        // follows the keyword directly.
        Next(8, run.origin);
        break;
    case S::CheckWokRunSeq:
    case S::UncheckWokRunSeq:
        CheckWokRunSeq(section == S::CheckWokRunSeq);
        // This also clears a mark set by an earlier section of the same line, so the line goes
        // back as NotMine unless a later section marks it or ends the run. Comment does the same.
        handled = false;
        run.Handled = false;
        break;

    case S::SetMyT:
        SetMyT();
        break;
    case S::ShowMyT:
        ShowMyT();
        break;
    case S::SetCharDelay:
        SetCharDelay();
        break;
    case S::GetCharDelay:
        GetCharDelay();
        break;
    case S::Comment:
        Comment(run);
        handled = false;
        run.Handled = false;
        break;
    case S::ActiveStopwatch:
        host_.PostScriptCommand(ScriptCommand::ActiveStopwatch);
        break;
    case S::DeactiveStopwatch:
        host_.PostScriptCommand(ScriptCommand::DeactiveStopwatch);
        break;
    case S::ClearOutputScreen:
        host_.ClearOutputViews();
        break;
    case S::InitForKvclient:
        InitForKvclient();
        break;

    case S::ListIterationVariables:
        ListIterationVariables();
        break;
    case S::ClearParametersSet:
        ClearParameters();
        break;
    case S::ListParameters:
        ListParameters();
        break;
    case S::SetParameter:
        SetParameter();
        break;
    case S::SetIterationVariable:
        SetIterationVariable();
        break;
    case S::ClearIterationVariables:
        ClearIterationVariables();
        break;

    case S::RefreshTree:
    case S::RefreshHideTree:
    case S::SilentRollbackFile0:
    case S::SilentChangeFile0:
    case S::ChangeFile0:
    case S::ChangeFile1:
    case S::ChangeFile2:
    case S::ChangeAllFiles:
    case S::ChangeF0HiddenTree:
    case S::ChangeF1HiddenTree:
    case S::ChangeF2HiddenTree:
        TreeFileCommand(section, run);
        break;
    }
    if (handled)
        run.Handled = true;
}

// ---- shared readers ----

std::int32_t AtoiText(std::string_view text)
{
    return platform::AtoiSaturating(text);
}

// A run of commas counts as one separator, so "a,,b" gives "a" and "b", and an omitted field does
// not hold its position. A field that is empty after trimming ends the reading: "a, ,b" gives only
// "a". A trailing comma ends it the same way and adds no field.
std::vector<std::string> ReadCommaFields(std::string_view text)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ',')
            ++at;
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string_view field = Trim(text.substr(at, end - at));
        if (field.empty())
            break;
        fields.emplace_back(field);
        at = end;
    }
    return fields;
}

// Removes one pair only, and only when both ends have a quote, so ""a"" becomes "a" with its inner
// quotes kept. The size test keeps a lone quote from being taken as both ends.
std::string StripOneQuotePair(std::string text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// Removes the quotes at either end, however many and whether or not they pair up, and keeps those
// inside. Text made of quotes alone gives an empty string. Once a first other character is found,
// a last one must exist, so the second search needs no check.
std::string StripQuotes(std::string_view text)
{
    const std::size_t first = text.find_first_not_of('"');
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of('"');
    return std::string(text.substr(first, last - first + 1));
}

// Words are parted by blanks alone, and several blanks in a row make no empty word: "COM3  9600"
// gives "COM3" and "9600". A word that trims to nothing is skipped and reading goes on, whereas
// ReadCommaFields stops at such a field.
std::vector<std::string> SplitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = Trim(text.substr(at, end - at));
        if (!word.empty())
            words.emplace_back(word);
        at = end;
    }
    return words;
}

} // namespace pemro::script
