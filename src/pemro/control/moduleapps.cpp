#include "pemro/control/moduleapps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "hoz/channel/channel.h"
#include "pemro/connection/atlock.h"
#include "platform/clock.h"

namespace pemro::control {

namespace {

constexpr std::string_view kFinalOk = "\r\nOK\r\n";
constexpr std::string_view kError = "ERROR";
constexpr std::string_view kPrompt = ">>";
constexpr int kAnswerLimit = 1024;
constexpr std::uint32_t kReplyMs = 3000;
constexpr std::uint32_t kStartReplyMs = 4000;
constexpr std::uint32_t kGapMs = 50;
constexpr std::uint32_t kSettleMs = 1000;

constexpr std::array<std::string_view, 7> kAppModels = {"ZYOX",      "TROX",      "PJOX",   "SYOX",
                                                        "QIOX452J6", "QIOX452W6", "QIOX752"};
constexpr std::array<std::string_view, 6> kAppReleases = {"12.", "13.", "20.", "25.", "30.", "37."};

constexpr std::string_view kModFolder = "\\MOD";

int DigitAt(std::string_view text, std::size_t at)
{
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0)
        return 0;
    return text[at] - '0';
}

// One command-and-answer exchange with the module under g_AtLock; the lock is taken by the caller's scope.
class Line {
public:
    Line(CChannel& channel, platform::Clock& clock) : channel_(channel), clock_(clock) {}

    void ClearBoth()
    {
        channel_.RxClear();
        channel_.TxClear();
    }
    void Send(const std::string& command)
    {
        (void)channel_.Tx(command.data(), static_cast<int>(command.size()), true);
    }
    // 0: the first text came, 1: the second, -1: neither in time.
    int WaitEither(std::string_view first, std::string_view second, std::uint32_t ms)
    {
        int found = 0;
        if (channel_.WaitFor_2(std::string(first), std::string(second), ms, &found) < 0)
            return -1;
        return found == 1 ? 1 : 0;
    }
    bool WaitOne(std::string_view text, std::uint32_t ms)
    {
        return channel_.WaitFor(std::string(text), ms) >= 0;
    }
    bool AnswerWaiting() { return channel_.RxAvailable() > 0; }
    std::string ReadAnswer()
    {
        std::string bytes(kAnswerLimit, '\0');
        const int got = channel_.Rx(bytes.data(), kAnswerLimit, false);
        bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
        return bytes;
    }
    void Sleep(std::uint32_t ms) { clock_.SleepMs(ms); }

private:
    CChannel& channel_;
    platform::Clock& clock_;
};

std::string ChangeDirCommand(std::string_view folder)
{
    return "AT#M2MCHDIR=\"" + std::string(folder) + "\"\r";
}

Exchange Failed(std::string answer, std::string box)
{
    return Exchange{false, std::move(answer), std::move(box)};
}

// The announcement and its prompt of an application upload (",1" and the settle wait as the caller says).
Exchange AnnounceApp(Line& line, const std::string& command, bool settle, std::string answer)
{
    line.Sleep(kGapMs);
    std::unique_lock<std::recursive_mutex> lock(g_AtLock);
    line.ClearBoth();
    if (settle)
        line.Sleep(kSettleMs);
    line.Send(command);
    if (!line.WaitOne(kPrompt, kReplyMs)) {
        line.ClearBoth();
        return Failed(std::move(answer), "Error AT#M2MWRITE");
    }
    if (!line.AnswerWaiting())
        return Failed(std::move(answer), "Error writing m2m file");
    answer += line.ReadAnswer();
    return Exchange{true, std::move(answer), {}};
}

} // namespace

AppCheck CheckModuleApplication(std::string_view model, std::string_view release, bool& flag252)
{
    if (model.empty())
        return AppCheck::Accepted;
    const bool known = std::any_of(kAppModels.begin(), kAppModels.end(), [&](std::string_view name) {
        return model.find(name) != std::string_view::npos;
    });
    if (!known)
        return AppCheck::WrongModule;

    const auto first = release.find_first_not_of(" \t\r\n\v\f");
    release = first == std::string_view::npos ? std::string_view{} : release.substr(first);
    if (release.size() <= 4)
        return AppCheck::Accepted;
    const std::string_view family = release.substr(0, 3);
    if (std::find(kAppReleases.begin(), kAppReleases.end(), family) == kAppReleases.end())
        return AppCheck::WrongModule;
    if (family == "25.")
        flag252 = release.starts_with("25.2");
    if (family == "30." && DigitAt(release, 8) < 6)
        return AppCheck::WrongRelease;
    if (family == "37." && DigitAt(release, 8) < 1)
        return AppCheck::WrongRelease;
    return AppCheck::Accepted;
}

std::vector<std::string> AppFolderTries(bool firmwarePackage, bool flag252)
{
    const std::string packaged = flag252 ? "/data/kvc/mod" : "/mod";
    if (firmwarePackage)
        return {packaged, std::string(kModFolder)};
    return {std::string(kModFolder), packaged};
}

std::string ModuleFileName(std::string_view path)
{
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool IsFlaggedImage(std::string_view firstBytes)
{
    return firstBytes.substr(0, 4) == "UDOM";
}

std::string WriteAnnouncement(const std::string& moduleName, std::uint64_t size, bool flagged)
{
    return "AT#M2MWRITE=\"" + moduleName + "\"," + std::to_string(size) + (flagged ? ",1\r" : "\r");
}

Exchange PrepareFileUpload(CChannel& channel, platform::Clock& clock, const std::string& folder,
                           const std::string& moduleName, std::uint64_t size)
{
    Line line(channel, clock);
    std::string answer;
    {
        std::unique_lock<std::recursive_mutex> lock(g_AtLock);
        line.ClearBoth();
        line.Send(ChangeDirCommand(folder));
        const int got = line.WaitEither(kFinalOk, kError, kReplyMs);
        if (got < 0) {
            line.ClearBoth();
            return Failed({}, "Timeout while AT#M2MCHDIR");
        }
        answer = line.ReadAnswer();
        if (got == 1)
            return Failed(std::move(answer), "Error trying to change directory");
    }

    line.Sleep(kGapMs);
    std::unique_lock<std::recursive_mutex> lock(g_AtLock);
    line.ClearBoth();
    line.Sleep(kSettleMs);
    line.Send(WriteAnnouncement(moduleName, size, false));
    const int got = line.WaitEither(kPrompt, kError, kReplyMs);
    if (got < 0) {
        line.ClearBoth();
        return Failed(std::move(answer), "Timeout expiration while waiting for prompt following AT#M2MWRITE");
    }
    answer += line.ReadAnswer();
    if (got == 1)
        return Failed(std::move(answer), "Error writing m2m file");
    return Exchange{true, std::move(answer), {}};
}

Exchange PrepareAppUpload(CChannel& channel, platform::Clock& clock,
                          const std::vector<std::string>& folderTries, const std::string& moduleName,
                          std::uint64_t size, bool flagged, bool fromToolbar)
{
    Line line(channel, clock);
    std::string answer;
    {
        std::unique_lock<std::recursive_mutex> lock(g_AtLock);
        line.ClearBoth();
        bool changed = false;
        for (std::size_t i = 0; i < folderTries.size() && !changed; ++i) {
            if (i > 0)
                line.ClearBoth();
            line.Send(ChangeDirCommand(folderTries[i]));
            changed = line.WaitOne("OK", kReplyMs);
        }
        if (!changed) {
            line.ClearBoth();
            return Failed({}, "Error OnKolvaneDwnl:AT#M2MCHDIR");
        }
        if (!line.AnswerWaiting())
            return Failed({}, "Error changing directory");
        answer = line.ReadAnswer();
    }
    return AnnounceApp(line, WriteAnnouncement(moduleName, size, flagged || fromToolbar), !fromToolbar,
                       std::move(answer));
}

AppStart StartModuleApplication(CChannel& channel, platform::Clock& clock, const std::string& appFolder,
                                const std::string& moduleName)
{
    AppStart start;
    if (!channel.IsOpen()) {
        start.box = "StartM2MAppl Serial 2";
        return start;
    }
    Line line(channel, clock);
    struct Step {
        std::string command;
        std::uint32_t ms;
        const char* withAnswer; // the box when something other than OK came
        const char* silent;     // the box when nothing came
    };
    const Step steps[] = {
        {ChangeDirCommand(appFolder), kReplyMs, "StartM2MAppl M2MCHDIR MOD 1", "StartM2MAppl M2MCHDIR MOD 1"},
        {"AT#M2MRUN=2,\"" + moduleName + "\"\r", kReplyMs, "StartM2MAppl M2MRUN 1", "StartM2MAppl M2MRUN 2"},
        {"AT#M2MCHDIR=..\r", kReplyMs, "StartM2MAppl M2MCHDIR Parent 1", "StartM2MAppl M2MCHDIR Parent 2"},
        {"AT+M2M=4,10\r", kStartReplyMs, "StartM2MAppl +M2M 1", "StartM2MAppl +M2M 2"},
    };
    bool first = true;
    for (const Step& step : steps) {
        if (!first)
            line.Sleep(kGapMs);
        first = false;
        std::unique_lock<std::recursive_mutex> lock(g_AtLock);
        line.ClearBoth();
        line.Send(step.command);
        const bool ok = line.WaitOne("OK", step.ms);
        if (!ok) {
            const bool waiting = line.AnswerWaiting();
            if (waiting)
                start.answers.push_back(line.ReadAnswer());
            start.box = waiting ? step.withAnswer : step.silent;
            return start;
        }
        start.answers.push_back(line.ReadAnswer());
    }
    start.ok = true;
    return start;
}

} // namespace pemro::control
