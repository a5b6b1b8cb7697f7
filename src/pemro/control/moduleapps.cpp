/*
 * Decides whether a module may take an application, builds the AT commands for it, and runs the
 * exchanges that precede an upload or start an uploaded application. Each exchange goes through a
 * Line: Begin takes the module and its channel, Send writes the command, Await collects the
 * answer, and End gives the module back. Folder and file names are checked before the first
 * command goes out, since they are placed between quotes. Multi-step work lets its hold go between
 * commands, so each later step can still find the module busy.
 */
#include "pemro/control/moduleapps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/control/transfer.h"
#include "platform/clock.h"

namespace pemro::control {

namespace {

constexpr std::string_view kPrompt = ">>";
constexpr std::size_t kAnswerLimit = 1024;
constexpr std::uint32_t kReplyMs = 3000;
constexpr std::uint32_t kStartReplyMs = 4000;
constexpr std::uint32_t kGapMs = 50;
constexpr std::uint32_t kSettleMs = 1000;
// How long a wait runs before it looks at the port again.
constexpr std::uint32_t kSliceMs = 100;
constexpr const char* kStartHolder = "the start of the module application";

constexpr std::array<std::string_view, 7> kAppModels = {"ZYOX",      "TROX",      "PJOX",   "SYOX",
                                                        "QIOX452J6", "QIOX452W6", "QIOX752"};
constexpr std::array<std::string_view, 6> kAppReleases = {"12.", "13.", "20.", "25.", "30.", "37."};

constexpr std::string_view kModFolder = "\\MOD";

// A missing or non-digit character counts as 0, so a release too short to hold the digit fails any
// minimum above 0.
int DigitAt(std::string_view text, std::size_t at)
{
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0)
        return 0;
    return text[at] - '0';
}

// What came back for one command.
struct Heard {
    FinalCode final = FinalCode::None;
    // The Part's own text (">>") came before any final result.
    bool prompted = false;
    // Every byte read, at most kAnswerLimit of them.
    std::string answer;
};

// One command-and-answer exchange at a time, with the module held for it (nested in the caller's own hold
// when it has one): the channel comes with the hold and goes with it.
class Line {
public:
    Line(ModulePort& port, const char* who) : port_(port), clock_(port.Clock()), who_(who) {}

    // Takes the module and clears what was unread and unsent; the refusal when somebody else has it.
    std::optional<std::string> Begin()
    {
        ModulePort::HoldAttempt attempt = port_.TryHold(who_);
        if (!attempt)
            return ModuleBusyText(attempt.heldBy);
        hold_ = std::move(attempt.hold);
        // The channel can be empty although the hold was granted. ClearBoth and Send then do
        // nothing and Await returns an empty Heard, which the callers treat as silence.
        channel_ = hold_.Channel();
        ClearBoth();
        return std::nullopt;
    }
    void End()
    {
        // The channel goes first, so this object keeps no reference to it once the module is free
        // for another holder.
        channel_.reset();
        hold_.Release();
    }
    void ClearBoth()
    {
        if (!channel_)
            return;
        (void)channel_->RxClear();
        (void)channel_->TxClear();
    }
    void Send(const std::string& command)
    {
        // The result of the write is not looked at; the callers judge a command by its answer
        // alone.
        if (channel_)
            (void)channel_->Tx(command.data(), static_cast<int>(command.size()), true);
    }
    // Reads the answer to `command` until a final result code, the prompt (when one is given), `ms` or a
    // lost port. What comes after a final result stays for the receive thread.
    Heard Await(const std::string& command, std::string_view prompt, std::uint32_t ms)
    {
        Heard heard;
        if (!channel_)
            return heard;
        CChannel& channel = *channel_;
        ReplyReader reader(ReplyOptions{
            .echo = command, .numeric = port_.NumericResults(), .promptTail = std::string(prompt)});
        (void)AwaitReply(channel, clock_, reader, ms, {.sliceMs = kSliceMs});
        heard.prompted = reader.Prompted();
        heard.final = reader.Final();
        heard.answer = reader.Raw().substr(0, kAnswerLimit);
        if (heard.prompted) {
            // What the module sent with its prompt belongs to the answer, not to the data that follows.
            std::string rest(kAnswerLimit - std::min(kAnswerLimit, heard.answer.size()), '\0');
            // Only the room left is read: with 1000 bytes held, at most 24 more. A full answer
            // skips the read, and a negative result adds nothing.
            const int got = rest.empty() ? 0 : channel.Rx(rest.data(), static_cast<int>(rest.size()), false);
            heard.answer.append(rest.data(), static_cast<std::size_t>(std::max(got, 0)));
        }
        return heard;
    }
    void Sleep(std::uint32_t ms) { clock_.SleepMs(ms); }

private:
    ModulePort& port_;
    platform::Clock& clock_;
    std::string who_;
    ModulePort::Hold hold_;
    std::shared_ptr<CChannel> channel_;
};

std::string ChangeDirCommand(std::string_view folder)
{
    return "AT#M2MCHDIR=\"" + std::string(folder) + "\"\r";
}

Exchange Failed(std::string answer, std::string box)
{
    return Exchange{false, std::move(answer), std::move(box)};
}

// The first fault among the texts that go between quotes; empty when there is none.
std::string FirstFault(const std::vector<std::pair<std::string_view, std::string_view>>& quoted)
{
    for (const auto& [what, text] : quoted)
        if (std::string fault = QuotedTextFault(what, text); !fault.empty())
            return fault;
    return {};
}

// The announcement and its prompt of an application upload (",1" and the settle wait as the caller says).
Exchange AnnounceApp(Line& line, const std::string& command, bool settle, std::string answer)
{
    // The pause runs before this Line takes the module again. If somebody else gets it meanwhile,
    // Begin fails and the folder step's answer is still returned with the busy text.
    line.Sleep(kGapMs);
    if (std::optional<std::string> busy = line.Begin())
        return Failed(std::move(answer), std::move(*busy));
    // This wait runs with the module held and the buffers already cleared, so nobody else can slip
    // a command in before the announcement.
    if (settle)
        line.Sleep(kSettleMs);
    line.Send(command);
    const Heard heard = line.Await(command, kPrompt, kReplyMs);
    answer += heard.answer;
    if (!heard.prompted) {
        // No prompt: a refusal (ERROR or any other final result) or nothing in time.
        if (heard.final == FinalCode::None)
            line.ClearBoth();
        // End has to follow ClearBoth, which needs the channel that End drops.
        line.End();
        return Failed(std::move(answer), "Error AT#M2MWRITE");
    }
    // The hold ends once the prompt is seen; a caller that must keep the module until the data
    // follows needs a hold of its own around this call.
    line.End();
    return Exchange{true, std::move(answer), {}};
}

} // namespace

AppCheck CheckModuleApplication(std::string_view model, std::string_view release, bool& flag252)
{
    // With no model known there is nothing to judge: the release is not looked at and flag252
    // keeps its value.
    if (model.empty())
        return AppCheck::Accepted;
    // The known name may stand anywhere in the model text, so a prefix or suffix around it does no
    // harm.
    const bool known = std::any_of(kAppModels.begin(), kAppModels.end(), [&](std::string_view name) {
        return model.find(name) != std::string_view::npos;
    });
    if (!known)
        return AppCheck::WrongModule;

    // Leading blanks are dropped first because the length test and the digit positions below count
    // from the first visible character.
    const auto first = release.find_first_not_of(" \t\r\n\v\f");
    release = first == std::string_view::npos ? std::string_view{} : release.substr(first);
    // Four characters or fewer are accepted without a family check, even "99.1"; beyond this point
    // the three-character family is sure to exist.
    if (release.size() <= 4)
        return AppCheck::Accepted;
    const std::string_view family = release.substr(0, 3);
    if (std::find(kAppReleases.begin(), kAppReleases.end(), family) == kAppReleases.end())
        return AppCheck::WrongModule;
    // "25.20" sets the flag and "25.30" clears it; a release of another family leaves the earlier
    // value standing.
    if (family == "25.")
        flag252 = release.starts_with("25.2");
    // Index 8 is the ninth character: "30.01.006" has 6 there and passes, "30.01.005" is refused,
    // and "30.01" has none, counts as 0 and is refused too.
    if (family == "30." && DigitAt(release, 8) < 6)
        return AppCheck::WrongRelease;
    // The same position must hold at least 1 here, so "37.00.001" passes and "37.00.000" does not.
    if (family == "37." && DigitAt(release, 8) < 1)
        return AppCheck::WrongRelease;
    return AppCheck::Accepted;
}

std::vector<std::string> AppFolderTries(bool firmwarePackage, bool flag252)
{
    const std::string packaged = flag252 ? "/data/kvc/mod" : "/mod";
    // Both orders hold the same two folders; the order matters because PrepareAppUpload stops at
    // the first one the module accepts.
    if (firmwarePackage)
        return {packaged, std::string(kModFolder)};
    return {std::string(kModFolder), packaged};
}

std::string ModuleFileName(std::string_view path)
{
    // Both separators count, whatever system the path came from: "C:\fw\app.bin" gives "app.bin".
    // A path that ends in a separator gives an empty name.
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool IsFlaggedImage(std::string_view firstBytes)
{
    // A file shorter than four bytes compares unequal and so is simply not flagged.
    return firstBytes.substr(0, 4) == "UDOM";
}

std::string WriteAnnouncement(const std::string& moduleName, std::uint64_t size, bool flagged)
{
    return "AT#M2MWRITE=\"" + moduleName + "\"," + std::to_string(size) + (flagged ? ",1\r" : "\r");
}

std::string QuotedTextFault(std::string_view what, std::string_view text)
{
    for (const char c : text) {
        // As an unsigned value, a byte of 0x80 or more is not below 0x20, so UTF-8 names pass.
        const auto byte = static_cast<unsigned char>(c);
        std::string which;
        if (c == '"')
            which = "a double quote";
        else if (c == '\r')
            which = "a carriage return";
        else if (c == '\n')
            which = "a line feed";
        else if (byte == 0x1A)
            which = "a Ctrl-Z";
        else if (byte < 0x20 || byte == 0x7F) {
            // "0x", two hex digits and the NUL take five bytes; a tab gives "0x09".
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            which = std::string("the control character ") + code;
        } else {
            continue;
        }
        // The wording holds only if the check runs before any command, so callers must make it
        // ahead of their first Send.
        return std::string(what) + " holds " + which + ": nothing was sent to the module.";
    }
    return {};
}

Exchange PrepareFileUpload(ModulePort& port, const std::string& folder, const std::string& moduleName,
                           std::uint64_t size)
{
    if (std::string fault = FirstFault({{"The module folder", folder}, {"The module file name", moduleName}});
        !fault.empty())
        return Failed({}, std::move(fault));
    Line line(port, kTransferHolder);
    std::string answer;
    {
        if (std::optional<std::string> busy = line.Begin())
            return Failed({}, std::move(*busy));
        const std::string command = ChangeDirCommand(folder);
        line.Send(command);
        const Heard heard = line.Await(command, {}, kReplyMs);
        // Silence and refusal are told apart: without a final result the partial answer is
        // dropped, while a final result other than OK returns its text with the box.
        if (heard.final == FinalCode::None) {
            line.ClearBoth();
            line.End();
            return Failed({}, "Timeout while AT#M2MCHDIR");
        }
        line.End();
        answer = heard.answer;
        if (heard.final != FinalCode::Ok)
            return Failed(std::move(answer), "Error trying to change directory");
    }

    // The module is let go between the two commands, so the second Begin can fail even though the
    // folder was changed; the answer so far goes back with the refusal.
    line.Sleep(kGapMs);
    if (std::optional<std::string> busy = line.Begin())
        return Failed(std::move(answer), std::move(*busy));
    line.Sleep(kSettleMs);
    // A plain file is never announced with ",1"; that form belongs to application uploads.
    const std::string command = WriteAnnouncement(moduleName, size, false);
    line.Send(command);
    const Heard heard = line.Await(command, kPrompt, kReplyMs);
    // Only when neither the prompt nor a final result came are the buffers cleared. A final result
    // in place of the prompt is a refusal and is reported below with its text.
    if (!heard.prompted && heard.final == FinalCode::None) {
        line.ClearBoth();
        line.End();
        return Failed(std::move(answer), "Timeout expiration while waiting for prompt following AT#M2MWRITE");
    }
    line.End();
    answer += heard.answer;
    if (!heard.prompted)
        return Failed(std::move(answer), "Error writing m2m file");
    return Exchange{true, std::move(answer), {}};
}

Exchange PrepareAppUpload(ModulePort& port, const std::vector<std::string>& folderTries,
                          const std::string& moduleName, std::uint64_t size, bool flagged, bool fromToolbar)
{
    std::vector<std::pair<std::string_view, std::string_view>> quoted = {
        {"The module file name", moduleName}};
    // All the folders are checked up front, so a bad second folder stops the upload even when the
    // first would have been accepted.
    for (const std::string& folder : folderTries)
        quoted.emplace_back("The module folder", folder);
    if (std::string fault = FirstFault(quoted); !fault.empty())
        return Failed({}, std::move(fault));
    Line line(port, kTransferHolder);
    std::string answer;
    {
        if (std::optional<std::string> busy = line.Begin())
            return Failed({}, std::move(*busy));
        bool changed = false;
        // The tries share one hold and end at the first OK. Clearing before a later try keeps
        // leftovers of the earlier answer from being read as the reply to the new command.
        for (std::size_t i = 0; i < folderTries.size() && !changed; ++i) {
            if (i > 0)
                line.ClearBoth();
            const std::string command = ChangeDirCommand(folderTries[i]);
            line.Send(command);
            const Heard heard = line.Await(command, {}, kReplyMs);
            changed = heard.final == FinalCode::Ok;
            if (changed)
                answer = heard.answer;
        }
        // An empty list of folders ends here as well. The answers of refused tries are not
        // returned; only the accepted folder's answer is kept.
        if (!changed) {
            line.ClearBoth();
            line.End();
            return Failed({}, "Error OnKolvaneDwnl:AT#M2MCHDIR");
        }
        // The Part's "Error changing directory" (OK seen, no answer bytes waiting) cannot come: the
        // reader holds the bytes that carried the OK.
        line.End();
    }
    return AnnounceApp(line, WriteAnnouncement(moduleName, size, flagged || fromToolbar), !fromToolbar,
                       std::move(answer));
}

AppStart StartModuleApplication(ModulePort& port, const std::string& appFolder, const std::string& moduleName)
{
    AppStart start;
    if (!port.Connected()) {
        start.box = "StartM2MAppl Serial 1";
        return start;
    }
    // Whether the link's channel is still open only a hold can tell; when somebody else has the module,
    // the first step says so.
    if (ModulePort::HoldAttempt probe = port.TryHold(kStartHolder); probe && !probe.hold.Channel()) {
        // The probe lives only until the end of this if statement, before the Line below takes
        // holds of its own.
        start.box = "StartM2MAppl Serial 2";
        return start;
    }
    if (std::string fault =
            FirstFault({{"The module folder", appFolder}, {"The module file name", moduleName}});
        !fault.empty()) {
        start.box = std::move(fault);
        return start;
    }
    Line line(port, kStartHolder);
    struct Step {
        std::string command;
        std::uint32_t ms;
        const char* withAnswer; // the box when something other than OK came
        const char* silent;     // the box when nothing came
    };
    // The order is part of the work: M2MRUN names the file without its folder, so the folder must
    // be entered first, and the third step leaves it again before the last command.
    const Step steps[] = {
        {ChangeDirCommand(appFolder), kReplyMs, "StartM2MAppl M2MCHDIR MOD 1", "StartM2MAppl M2MCHDIR MOD 1"},
        {"AT#M2MRUN=2,\"" + moduleName + "\"\r", kReplyMs, "StartM2MAppl M2MRUN 1", "StartM2MAppl M2MRUN 2"},
        {"AT#M2MCHDIR=..\r", kReplyMs, "StartM2MAppl M2MCHDIR Parent 1", "StartM2MAppl M2MCHDIR Parent 2"},
        {"AT+M2M=4,10\r", kStartReplyMs, "StartM2MAppl +M2M 1", "StartM2MAppl +M2M 2"},
    };
    bool first = true;
    for (const Step& step : steps) {
        // The pause falls between steps, when this Line does not hold the module; another holder
        // may take it then, and the start ends with the busy text.
        if (!first)
            line.Sleep(kGapMs);
        first = false;
        if (std::optional<std::string> busy = line.Begin()) {
            start.box = std::move(*busy);
            return start;
        }
        line.Send(step.command);
        const Heard heard = line.Await(step.command, {}, step.ms);
        line.End();
        // The answer is stored before the result is judged, so the failing step's text is in the
        // list too.
        if (!heard.answer.empty())
            start.answers.push_back(heard.answer);
        if (heard.final != FinalCode::Ok) {
            // Silence here means that not one byte came. A step that timed out after part of an
            // answer gets the withAnswer box.
            start.box = heard.answer.empty() ? step.silent : step.withAnswer;
            return start;
        }
    }
    start.ok = true;
    return start;
}

} // namespace pemro::control
