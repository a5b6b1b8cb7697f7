/*
 * Hands the open module over to the flasher program, from the dialog's port choice to the started
 * process. LaunchReflash drives it: it lists the ports, lets the user choose, has ShutdownModule
 * switch the module off unless its boot type links by itself, drops the link and starts the
 * program through SpawnProgram. The order matters, since the shutdown needs the open channel and
 * the flasher may need the very port this program holds. SpawnSetup settles what the started
 * program inherits, and a detached thread collects its end.
 */
#include "pemro/connection/reflashlaunch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include "hoz/channel/channel.h"
#include "hoz/flash/stream.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/propertypages.h"
#include "pemro/connection/reflashcheck.h"
#include "pemro/connection/settings.h"
#include "platform/folders.h"

extern char** environ;

namespace pemro {

namespace {

std::string Lowered(std::string_view text)
{
    // The copy serves comparing only, so the entries keep their own spelling. The cast to unsigned
    // char is needed because tolower is undefined for the negative values a signed char gives for
    // bytes above 127.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

// The file actions and attributes of one start, released however the start ends.
class SpawnSetup {
public:
    SpawnSetup()
    {
        // Each init is remembered on its own, so the destructor releases just what was set up and
        // Prepare can refuse a setup that is half made.
        okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
        okAttr_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup()
    {
        if (okActions_)
            posix_spawn_file_actions_destroy(&actions_);
        if (okAttr_)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or the errno of the step that failed.
    int Prepare(const std::filesystem::path& workingFolder)
    {
        if (!okActions_ || !okAttr_)
            return ENOMEM;
        // An empty folder adds no step, and the program then starts in this process's current
        // folder.
        if (!workingFolder.empty()) {
            if (const int rc = posix_spawn_file_actions_addchdir_np(&actions_, workingFolder.c_str());
                rc != 0)
                return rc;
        }
        // The flasher must be able to open the port: no descriptor of ours may follow it.
        if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); rc != 0)
            return rc;
        // A signal this process blocks or ignores (for its own shutdown handling) must still reach the
        // flasher.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // A signal ignored here would stay ignored across the exec, so these are put back to their
        // default action, while the empty mask unblocks every signal.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
            sigaddset(&defaults, sig);
        if (const int rc = posix_spawnattr_setsigmask(&attr_, &none); rc != 0)
            return rc;
        if (const int rc = posix_spawnattr_setsigdefault(&attr_, &defaults); rc != 0)
            return rc;
        // Without these two flags posix_spawn would ignore the mask and the default set stored
        // above.
        return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool okActions_ = false;
    bool okAttr_ = false;
};

// Nobody waits for the started program, yet its end must be collected, or it stays a zombie for as long
// as we run: a thread of its own waits for it.
void CollectWhenEnded(pid_t pid)
{
    try {
        // The pid is captured by value, since this function returns without waiting. waitpid is
        // repeated when a signal interrupts it; any other result ends the thread.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread it is collected once this program has ended.
    }
}

} // namespace

std::vector<std::string> ReflashPortEntries(const hoz::PortList& ports, bool usbOrSerialPresent)
{
    std::vector<std::string> entries;
    if (usbOrSerialPresent)
        entries.emplace_back("USB");
    for (const hoz::PortEntry& port : ports)
        entries.push_back(port.name);
    // Names are compared character by character, so ttyUSB10 sorts ahead of ttyUSB2. Names that
    // differ in case alone keep the order they were added in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::string& a, const std::string& b) { return Lowered(a) < Lowered(b); });
    return entries;
}

std::optional<std::size_t> PreselectReflashPort(const std::vector<std::string>& entries,
                                                const std::string& currentPort)
{
    if (entries.empty())
        return std::nullopt;
    const std::string wanted = Lowered(currentPort);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Lowered(entries[i]) == wanted)
            return i;
    }
    // No entry matches, so the first is offered; the list isn't empty here, which makes index 0
    // valid.
    return 0;
}

std::optional<std::size_t> PreselectReflashBaud(const std::string& currentSpeed)
{
    const std::vector<std::string> rates(kReflashBaudRates.begin(), kReflashBaudRates.end());
    // The search starts at index 1, so 19200 is tried last: a speed of "1" would pick 115200 at
    // index 3, although 19200 begins with it too.
    return SelectByPrefix(rates, currentSpeed, 1);
}

bool ModuleLinksByItself(const ImageHeader& header)
{
    // The boot type the flasher itself reads: type 8 reaches boot mode through the module's running
    // diagnostic port, so the module must stay on.
    const std::span<const std::uint8_t> bytes(header.Bytes.data(), header.Bytes.size());
    return hoz::ReadU16(bytes, hoz::streamfield::BootType) == kLinksByItselfBootType;
}

std::filesystem::path YubPath(const std::filesystem::path& programFolder)
{
    return programFolder / kYubProgramName;
}

std::vector<std::string> YubArguments(const std::filesystem::path& yub, const std::string& imagePath,
                                      const ReflashChoice& choice)
{
    return {yub.string(), imagePath, choice.port, choice.baud};
}

SpawnResult SpawnProgram(const SpawnRequest& request)
{
    SpawnResult result;
    if (request.argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    SpawnSetup setup;
    if (const int rc = setup.Prepare(request.workingFolder); rc != 0) {
        result.error = rc;
        return result;
    }
    // posix_spawn wants pointers to writable characters, while the request is const. The copies
    // own the text behind those pointers, so they must not be changed or resized until the call
    // has returned.
    std::vector<std::string> copies = request.argv;
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, and takes argv[0] as a
    // path without searching PATH.
    result.error = posix_spawn(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ);
    if (result.error == 0) {
        result.pid = pid;
        CollectWhenEnded(pid);
    }
    return result;
}

ShutdownResult ShutdownModule(ModulePort& port, std::string* heldBy)
{
    // The hold lasts until this function returns, so clearing, sending and waiting for OK form one
    // exchange. heldBy may be null and is written only for Busy.
    ModulePort::HoldAttempt hold = port.TryHold("the reflash");
    if (!hold) {
        if (heldBy)
            *heldBy = std::move(hold.heldBy);
        return ShutdownResult::Busy;
    }
    // The shared pointer keeps the channel alive through the wait below. A hold without a channel
    // counts as no answer, since no command can be sent.
    const std::shared_ptr<CChannel> open = hold.hold.Channel();
    if (!open)
        return ShutdownResult::NoAnswer;
    CChannel& channel = *open;
    (void)channel.RxClear();
    (void)channel.TxClear();
    const std::string_view command = kShutdownCommand;
    (void)channel.Tx(command.data(), static_cast<int>(command.size()), false);
    return channel.WaitFor("OK", kShutdownOkMs) < 0 ? ShutdownResult::NoAnswer : ShutdownResult::ShutDown;
}

std::string StartFailureText(int error)
{
    return "Error in starting YUB,\r\r error nbr:" + std::to_string(error) +
           " \r check if YUB is present in the same directory of RUVO\r";
}

LaunchOutcome LaunchReflash(ReflashLaunchParts& parts, const ImageHeader& header,
                            const std::string& imagePath, ReflashChoice& remembered)
{
    LaunchOutcome outcome;
    bool usbOrSerialPresent = false;
    // The listing also sets usbOrSerialPresent, so it must run before the entries are built from
    // both.
    const hoz::PortList ports = parts.listPorts ? parts.listPorts(usbOrSerialPresent) : [&] {
        hoz::PortList listed;
        (void)hoz::ListComPortsWithNmea(listed, usbOrSerialPresent);
        return listed;
    }();

    if (!parts.port.ChannelOpen()) {
        outcome.result = LaunchResult::NotConnected;
        return outcome;
    }

    // The channel has no speed of its own to tell: it was opened with the record's speed.
    const ReflashDialogInput input{ReflashPortEntries(ports, usbOrSerialPresent), parts.settings.ComPort,
                                   parts.settings.ComSpeed};
    // chooseLink must be set by the caller: unlike listPorts, disconnect and spawn, it is called
    // without a test for an empty function.
    const std::optional<ReflashChoice> choice = parts.chooseLink(input);
    if (!choice) {
        outcome.result = LaunchResult::Cancelled;
        return outcome;
    }
    // Kept as soon as it is confirmed, so the choice survives a hand-over that fails further on.
    remembered = *choice;
    // The dialog ran its own loop: the link may have been dropped meanwhile.
    if (!parts.port.ChannelOpen()) {
        outcome.result = LaunchResult::NotConnected;
        return outcome;
    }

    bool shutDown = false;
    if (ModuleLinksByItself(header)) {
        parts.terminal.AppendOutput(kLinksByItselfText);
    } else {
        std::string heldBy;
        const ShutdownResult shutdown = ShutdownModule(parts.port, &heldBy);
        // This way out comes before the disconnect, so the link stays and no flasher is started
        // for a module that didn't confirm its shutdown.
        if (shutdown != ShutdownResult::ShutDown) {
            parts.notice.Show(shutdown == ShutdownResult::Busy ? ModuleBusyText(heldBy)
                                                               : std::string(kShutdownErrorText),
                              NoticeIcon::Warning);
            outcome.result = LaunchResult::ShutdownFailed;
            return outcome;
        }
        parts.terminal.AppendOutput(kSwitchOnText);
        shutDown = true;
    }
    const std::filesystem::path programFolder =
        parts.programFolder.empty() ? platform::ProgramFolder() : parts.programFolder;
    parts.clock.SleepMs(kBeforeDisconnectMs);
    if (parts.disconnect)
        parts.disconnect(shutDown);

    // Filled in before the start, so the outcome shows the attempted command even when it fails,
    // such as the yub path, the image, "ttyUSB0" and "115200".
    outcome.request.argv = YubArguments(YubPath(programFolder), imagePath, remembered);
    outcome.request.workingFolder = programFolder;
    parts.clock.SleepMs(kBeforeStartMs);

    const SpawnResult started = parts.spawn ? parts.spawn(outcome.request) : SpawnProgram(outcome.request);
    // The link is already dropped here and isn't opened again; the outcome's pid keeps its -1.
    if (started.error != 0) {
        parts.terminal.AppendOutput(StartFailureText(started.error));
        outcome.result = LaunchResult::StartFailed;
        return outcome;
    }
    outcome.pid = started.pid;
    outcome.result = LaunchResult::Started;
    return outcome;
}

} // namespace pemro
