#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/flash/fplib.h"
#include "yub/flashertest.h"

using namespace yub;
using yubtest::FlasherFixture;

namespace {

// A Unix socket file: it exists, yet nobody (not even root) can open it as a file.
int BindSocketFile(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
}

} // namespace

// Each way the command can fail before a job runs, under each AUTOTERMINATION, with a screen and without:
// what is shown, what goes to standard error, the result the run ends with, and whether the window closes.
TEST(ProgramCommand, FailuresSetTheResultAndFollowAutoTermination)
{
    struct Case {
        const char* what;
        std::function<void(FlasherFixture&)> setUp;
        std::string shown; // the box, as the view records it ("" for none)
        bool alwaysShown;  // shown even with AUTOTERMINATION 1
        int result;        // -1: left as it was
        bool closesOnAuto;
        bool keptBackWithoutScreen = false; // a preparation's own box: without a screen only said
    };
    const Case cases[] = {
        {"F1 missing file",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.fileEdit = (f.dir / "missing.bin").string();
         },
         "appbox:Stream File not found", false, kResultFileNotFound, true},
        {"F2 header not valid",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.state.headerValid = false;
         },
         "appbox:Not valid Stream File", false, kResultBadStream, true},
        {"F3 cannot be opened",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.fileEdit = (f.dir / "socket.bin").string();
             BindSocketFile(f.view.fileEdit);
         },
         "result:Cannot open <file>", false, kResultBadStream, true},
        // A folder opens but has no length to read: it used to bring the program down.
        {"F4 a folder",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.fileEdit = f.dir.path().string();
         },
         "result:Error reading file", false, kResultBadStream, true},
        {"F5 no port",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.port = "";
         },
         "result:Cannot Read the combo Port", true, -1, false},
        // The channels the settings name, as the program opens them: COM9 leads nowhere.
        {"F6 port does not open",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.state.channels = {};
             f.MapPort(9, (f.dir / "gone").string());
             f.view.port = "COM9";
         },
         "result:Can not open COM9", false, kResultPortNotOpened, true},
        {"no colon",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.port = "FTDI(SPI)";
         },
         "result:Missing moxa port", true, kResultPreparationFailed, true},
        {"lower-case usb is a host",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.port = "usb";
         },
         "result:Missing moxa port", true, kResultPreparationFailed, true},
        {"colon at the end",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(0));
             f.view.port = "10.0.0.1:";
         },
         "result:Missing moxa port", true, kResultPreparationFailed, true},
        {"USB preparation finds no module",
         [](FlasherFixture& f) {
             f.UseStream(streamfile::ForBootType(9));
             f.view.port = "USB";
         },
         "result:Cannot find the Vorel Diagnostic Port - Ret[-5]", true, kResultPreparationFailed, true,
         true},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 6; ++run) {
            const int autoTermination = run % 3;
            const bool headless = run >= 3;
            SCOPED_TRACE(std::string(c.what) + ", AUTOTERMINATION " + std::to_string(autoTermination) +
                         (headless ? ", headless" : ""));
            FlasherFixture f;
            c.setUp(f);
            f.state.AUTOTERMINATION = autoTermination;
            f.state.headless = headless;
            f.state.result = -1;
            OnBnClickedButtonProg(f.state, f.view);

            std::string shown = c.shown;
            if (const auto at = shown.find("<file>"); at != std::string::npos)
                shown.replace(at, 6, f.view.fileEdit);
            const bool boxExpected =
                (c.alwaysShown || autoTermination != 1) && !(headless && c.keptBackWithoutScreen);
            EXPECT_EQ(f.view.Saw(shown), boxExpected);
            // The box nobody sees still says why, once, in the form the box prints itself.
            std::vector<std::string> printed;
            if (headless && !boxExpected) {
                const auto colon = shown.find(':');
                printed.push_back((shown.compare(0, colon, "appbox") == 0 ? "yub: " : "YUB: ") +
                                  shown.substr(colon + 1));
            }
            EXPECT_EQ(f.view.With("stderr:"), printed);
            EXPECT_EQ(f.state.result, c.result);
            EXPECT_EQ(f.state.resultDecided, c.result != -1);
            EXPECT_TRUE(f.view.Saw("enable"));
            // After a failed preparation the window stays for the person who saw why; without a screen
            // nobody is there to try again.
            const bool preparation = c.result == kResultPreparationFailed;
            EXPECT_EQ(f.view.Saw("postClose"),
                      c.closesOnAuto && autoTermination > 0 && (headless || !preparation));
            EXPECT_FALSE(f.view.Saw("closeNow"));
            EXPECT_FALSE(f.view.Saw("awake"));
            EXPECT_EQ(f.state.streamPath, f.view.fileEdit);
            EXPECT_TRUE(NothingLeftToDo(f.state));
        }
    }
}

// A boot type 8 module on a serial port is linked before the job: when that fails the reason is only in
// the status pane, and a run without a screen says it on standard error whatever AUTOTERMINATION says.
TEST(ProgramCommand, SerialLinkFailureIsSaidWithoutAScreen)
{
    const struct {
        const char* what;
        bool portOpens;
        const char* pane;
    } cases[] = {
        {"port does not open", false, "Can't enter boot mode Com"},
        {"module stays silent", true, "Can't enter boot mode-timeout Com"},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 6; ++run) {
            const int autoTermination = run % 3;
            const bool headless = run >= 3;
            SCOPED_TRACE(std::string(c.what) + ", AUTOTERMINATION " + std::to_string(autoTermination) +
                         (headless ? ", headless" : ""));
            FlasherFixture f;
            f.UseStream(streamfile::ForBootType(8));
            f.ports.Refuse(!c.portOpens);
            f.view.port = "COM7";
            f.state.commandLineMode = true;
            f.state.AUTOTERMINATION = autoTermination;
            f.state.headless = headless;
            OnBnClickedButtonProg(f.state, f.view);

            EXPECT_EQ(f.view.StatusText(), c.pane);
            EXPECT_EQ(f.view.With("stderr:"), headless
                                                  ? std::vector<std::string>{std::string("YUB: ") + c.pane}
                                                  : std::vector<std::string>{});
            EXPECT_TRUE(f.view.With("result:").empty());
            EXPECT_EQ(f.state.result, kResultPreparationFailed);
            EXPECT_EQ(ExitStatusOf(f.state), 6);
            // A person who saw the failure may try again: only a run without a screen ends.
            EXPECT_EQ(f.view.Saw("postClose"), headless && autoTermination > 0);
            EXPECT_EQ(f.state.flash, nullptr);
            // The boot-mode entry is tried on the chosen port only, before any job.
            ASSERT_EQ(f.ports.Configs().size(), 1u);
            EXPECT_EQ(f.ports.Configs()[0].ChnlPort, "COM7");
        }
    }
}

// A module on a serial port that answers the probe but never the port switch: only Program comes back,
// and the run counts as failed.
TEST(ProgramCommand, PortSwitchTimeoutFailsTheRun)
{
    FlasherFixture f;
    f.UseStream(streamfile::ForBootType(18));
    // The probe and the switch each go over a port of their own.
    f.ports.Queue().Expect("AT\r").Answer("\r\nOK\r\n");
    f.ports.Queue().Expect("AT#DIAGPT=0\r");
    f.view.port = "COM7";
    f.state.AUTOTERMINATION = 2;
    OnBnClickedButtonProg(f.state, f.view);
    EXPECT_TRUE(f.view.Saw("enableProgram"));
    EXPECT_FALSE(f.view.Saw("enable"));
    EXPECT_EQ(f.state.result, kResultPreparationFailed);
    EXPECT_TRUE(f.state.resultDecided);
    // Automatic mode does not close the window after a failed preparation.
    EXPECT_FALSE(f.view.Saw("postClose"));
    EXPECT_EQ(f.state.flash, nullptr);
    EXPECT_EQ(f.ports.Waiting(), 0u);
    EXPECT_EQ(f.ports.Configs().size(), 2u);
}

// Started from the command line (as the controller starts a reflash), the port switch's time-out box is
// shown on a screen and the window stays; without a screen it is kept back and said once.
TEST(ProgramCommand, KeptBackBoxIsSaidWithoutAScreen)
{
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "with a screen");
        FlasherFixture f;
        f.UseStream(streamfile::ForBootType(18));
        f.ports.Queue().Expect("AT\r").Answer("\r\nOK\r\n");
        f.ports.Queue().Expect("AT#DIAGPT=0\r");
        f.view.port = "COM7";
        f.state.commandLineMode = true;
        f.state.AUTOTERMINATION = 1;
        f.state.headless = headless;
        OnBnClickedButtonProg(f.state, f.view);

        EXPECT_EQ(f.view.With("warning:"),
                  headless ? std::vector<std::string>{} : std::vector<std::string>{hoz::kDiagptTimeoutText});
        EXPECT_EQ(f.view.With("stderr:"),
                  headless ? std::vector<std::string>{std::string("YUB: ") + hoz::kDiagptTimeoutText}
                           : std::vector<std::string>{});
        EXPECT_EQ(ExitStatusOf(f.state), 6);
        EXPECT_EQ(f.view.Saw("postClose"), headless);
        EXPECT_TRUE(f.view.Saw("enableProgram"));
        EXPECT_EQ(f.view.TakeUnshownBox(), "") << "the kept-back text is handed over only once";
    }
}

// A USB port is opened again and again for a window that the link time-out sets (10 s interactively, up
// to 40 s), blinking the bar every third try; "USB 1.1" is the USB port in 1.1 mode.
TEST(ProgramCommand, UsbPortIsRetriedForItsWindow)
{
    const struct {
        bool commandLine;
        int linkTimeout;
        int blinks;
        std::size_t opens;
    } cases[] = {
        {false, 90, 100 / 3, 101},
        {true, 5, 100 / 3, 101},
        {true, 30, 300 / 3, 301},
        {true, 120, 400 / 3, 401},
    };
    for (const auto& c : cases) {
        for (const char* port : {"USB", "USB 1.1"}) {
            SCOPED_TRACE(std::string(port) + " link time-out " + std::to_string(c.linkTimeout));
            FlasherFixture f;
            // Every open fails at once, whatever this machine has attached.
            f.ports.Refuse(true);
            f.UseStream(streamfile::ForBootType(0));
            f.view.port = port;
            f.state.commandLineMode = c.commandLine;
            f.state.prep.linkTimeout = c.linkTimeout;
            OnBnClickedButtonProg(f.state, f.view);
            EXPECT_EQ(f.view.Blinks(), c.blinks);
            // One try every 100 ms of the window, and the last one after it.
            EXPECT_EQ(f.ports.Configs().size(), c.opens);
            EXPECT_EQ(f.ports.Configs().back().ChnlType, 7);
            EXPECT_EQ(f.ports.Configs().back().Usb1_1Mode, std::string(port) == "USB 1.1");
            EXPECT_TRUE(f.view.Saw("result:Can not open USB"));
            EXPECT_EQ(f.state.result, kResultPortNotOpened);
            // The USB preparation puts the link time-out back to 90 for the rest of the run.
            EXPECT_EQ(f.state.prep.linkTimeout, 90);
        }
    }
}

// "host:port" is a TCP port: the job's channel connects there.
TEST(ProgramCommand, HostAndPortConnectsToTheHost)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    FlasherFixture f;
    f.UseStream(streamfile::ForBootType(0));
    f.state.channels = {}; // a real socket
    f.view.port = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    OnBnClickedButtonProg(f.state, f.view);
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_NE(f.state.flash, nullptr);
    EXPECT_TRUE(f.state.flash->IsInited());
    EXPECT_TRUE(f.view.Saw("awake"));
    EXPECT_FALSE(NothingLeftToDo(f.state));
    f.state.flash.reset();
    ::close(listener);
}
