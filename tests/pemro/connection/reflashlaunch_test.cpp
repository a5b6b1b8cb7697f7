// The hand-over to the flasher: the reflash dialog's choices, the module shut down on a scripted device in
// virtual time, and the flasher started through the real spawn path with a stand-in that records its
// argument vector.
#include "pemro/connection/reflashlaunch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/reflashcheck.h"
#include "pemro/connection/settings.h"
#include "platform/clock.h"
#include "streamfile/streambuilder.h"
#include "support/argvrecord.h"
#include "support/delivering_clock.h"
#include "support/linkrecorders.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using namespace pemro;
using testsupport::RecordingNotice;
using testsupport::RecordingTerminal;
using testsupport::ScriptedDevice;
using Box = RecordingNotice::Box;

namespace {

// Copies the header bytes straight from a built stream, without ReadImageHeader and its limits.
// The stream must hold at least kImageHeaderSize bytes, as copy_n does not check.
ImageHeader HeaderWithBootType(std::uint16_t bootType)
{
    streamfile::StreamRecipe recipe;
    recipe.BootType = bootType;
    const std::vector<std::uint8_t> bytes = streamfile::BuildStream(recipe).Bytes;
    ImageHeader header;
    std::copy_n(bytes.begin(), kImageHeaderSize, header.Bytes.begin());
    return header;
}

// Ports are sorted as text, not by number, so COM12 comes before COM3 ('1' before '3'). USB is
// added only when the flag is true; a port whose description mentions USB does not bring it in.
TEST(ReflashDialogChoices, PortsAreSortedWithUsbAndTheCurrentOnesArePreselected)
{
    const hoz::PortList ports = {{"COM7", "a"}, {"COM12", "b"}, {"COM3", "USB Serial Port"}};
    const std::vector<std::string> entries = ReflashPortEntries(ports, true);
    EXPECT_EQ(entries, (std::vector<std::string>{"COM12", "COM3", "COM7", "USB"}));
    EXPECT_EQ(ReflashPortEntries(ports, false), (std::vector<std::string>{"COM12", "COM3", "COM7"}));

    // Matched without regard to case: "com7" finds COM7 at index 2. A port that is not in the list
    // falls back to the first entry, and only an empty list gives no selection.
    EXPECT_EQ(PreselectReflashPort(entries, "com7"), 2u);
    EXPECT_EQ(PreselectReflashPort(entries, "COM9"), 0u);
    EXPECT_EQ(PreselectReflashPort({}, "COM9"), std::nullopt);

    struct Case {
        const char* speed;
        std::optional<std::size_t> index;
    };
    // The index is a position in the dialog's list of speeds. Unlike an unknown port, an unlisted
    // speed such as 9600 selects nothing instead of the first entry.
    const Case cases[] = {{"115200", 3u},         {"19200", 0u}, {"921600", 6u},
                          {"9600", std::nullopt}, {"", 1u},      {"3000000", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(PreselectReflashBaud(c.speed), c.index);
    }
}

// Of the boot types tried, only 8 gives true, its neighbour 7 included. A header that was never
// filled gives false, which leads to the path with the shutdown command.
TEST(ModuleLinksByItself, OnlyTheBootTypeThatEntersBootModeThroughTheRunningModule)
{
    EXPECT_TRUE(ModuleLinksByItself(HeaderWithBootType(8)));
    for (std::uint16_t other : {0, 7, 13, 18})
        EXPECT_FALSE(ModuleLinksByItself(HeaderWithBootType(other))) << other;
    EXPECT_FALSE(ModuleLinksByItself(ImageHeader{}));
}

// Runs LaunchReflash against a scripted module, with the dialog, the disconnect and the spawn
// replaced by lambdas that write to one shared list of events. That list is how the tests check
// the order of the steps across these parts.
class ReflashLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousVariant_ = hoz::GetLibraryVariant();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        channel = testsupport::OpenScriptedChannel(manual_, device, clock);
        ASSERT_TRUE(channel->IsOpen());
        // Created here and not as a plain member, because it takes the clock that
        // OpenScriptedChannel has only just set.
        port = std::make_unique<pemro::ModulePort>(clock.get());
        port->Attach(channel);
        settings.ComPort = "com7";
        settings.ComSpeed = "115200";
        // Boot type 0 does not link by itself, so a test that leaves the header alone takes the
        // path with AT#SHDN.
        header = HeaderWithBootType(0);
    }
    void TearDown() override
    {
        // The port goes before the channel and the clock it was given. Both resets also work when
        // a test has already dropped the channel.
        port.reset();
        channel.reset();
        hoz::SetLibraryVariant(previousVariant_);
    }

    ReflashLaunchParts Parts()
    {
        // The lambdas capture the fixture and read answer, spawnError and dropLinkInDialog when
        // they are called, so a test may change these up to the launch and between launches.
        return ReflashLaunchParts{
            .port = *port,
            .disconnect =
                [this](bool moduleShutDown) {
                    events.push_back(moduleShutDown ? "disconnect, module shut down" : "disconnect");
                    // What the module saw, before it goes with the channel.
                    receivedAtDisconnect = device->Received();
                    scriptDoneAtDisconnect = device->ScriptDone();
                    // Cleared so that no test reads the device after this point; the copies taken
                    // above are what remains of it.
                    device = nullptr;
                    // The main window's Disconnect deletes its channel: nobody else may keep it open.
                    std::weak_ptr<CChannel> watch = channel;
                    port->Attach(nullptr);
                    channel.reset();
                    channelClosedAtDisconnect = watch.expired();
                },
            .settings = settings,
            .notice = notice,
            .terminal = terminal,
            .clock = manual_,
            .chooseLink = [this](const ReflashDialogInput& input) -> std::optional<ReflashChoice> {
                events.push_back("dialog");
                offered = input;
                // Plays a link lost while the user is still choosing: the dialog returns a valid
                // choice, but the connection it was opened with is gone.
                if (dropLinkInDialog) {
                    port->Attach(nullptr);
                    channel.reset();
                }
                return answer;
            },
            .listPorts =
                [](bool& usb) {
                    // Reports USB as present and lists the ports out of order, so the sorting
                    // shows in what the dialog is offered.
                    usb = true;
                    return hoz::PortList{{"COM7", "x"}, {"COM3", "y"}};
                },
            .spawn =
                [this](const SpawnRequest& request) {
                    events.push_back("spawn");
                    requests.push_back(request);
                    // A nonzero error goes with pid -1, the same pairing the real SpawnProgram
                    // gives for a missing program.
                    return SpawnResult{spawnError, spawnError == 0 ? 4242 : -1};
                },
            .programFolder = "/opt/vorel/bin",
        };
    }
    // The default path contains a blank, so an argument split at blanks would show up in the
    // recorded request.
    LaunchOutcome Launch(const std::string& image = "/data/fw/new image.bin")
    {
        ReflashLaunchParts parts = Parts();
        return LaunchReflash(parts, header, image, remembered);
    }

    platform::ManualClock manual_;
    hoz::LibraryVariant previousVariant_{};
    ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    std::unique_ptr<pemro::ModulePort> port;
    SettingsRecord settings;
    RecordingNotice notice;
    RecordingTerminal terminal;
    ImageHeader header;
    std::optional<ReflashChoice> answer = ReflashChoice{"COM7", "921600"};
    ReflashChoice remembered;
    ReflashDialogInput offered;
    std::vector<std::string> events;
    std::vector<SpawnRequest> requests;
    int spawnError = 0;
    bool dropLinkInDialog = false;
    bool channelClosedAtDisconnect = false;
    std::string receivedAtDisconnect;
    bool scriptDoneAtDisconnect = false;
};

// The whole way for a module that needs shutting down: the choice comes first, then AT#SHDN and
// its OK, then the disconnect, and the spawn last.
TEST_F(ReflashLaunchTest, ShutdownThenDisconnectThenTheFlasherWithOneArgumentEach)
{
    device->Expect("AT#SHDN\r").Answer("AT#SHDN\r\r\nOK\r\n");
    const auto start = manual_.Now();
    const LaunchOutcome outcome = Launch();

    EXPECT_EQ(outcome.result, LaunchResult::Started);
    EXPECT_EQ(outcome.pid, 4242);
    // Taken inside the disconnect, so it also shows that the shutdown exchange was complete before
    // the channel went.
    EXPECT_TRUE(scriptDoneAtDisconnect);
    EXPECT_EQ(events, (std::vector<std::string>{"dialog", "disconnect, module shut down", "spawn"}));
    EXPECT_TRUE(channelClosedAtDisconnect);
    EXPECT_EQ(terminal.writes, std::vector<std::string>{"\r\r Switch on the module to link it to YUB\r\r"});
    EXPECT_TRUE(notice.boxes.empty());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].argv,
              (std::vector<std::string>{"/opt/vorel/bin/yub", "/data/fw/new image.bin", "COM7", "921600"}));
    EXPECT_EQ(requests[0].workingFolder, "/opt/vorel/bin");
    EXPECT_EQ(remembered, (ReflashChoice{"COM7", "921600"}));
    // The dialog saw the sorted ports with USB, the record's port and the link's speed.
    EXPECT_EQ(offered.ports, (std::vector<std::string>{"COM3", "COM7", "USB"}));
    EXPECT_EQ(offered.currentPort, "com7");
    EXPECT_EQ(offered.currentSpeed, "115200");
    // 100 ms before Disconnect and 50 ms before the start, beside the wait for OK.
    EXPECT_GE(manual_.Now() - start, 150ms);
    EXPECT_LT(manual_.Now() - start, 1000ms);
}

// ERROR is not accepted in place of OK, so the launch waits out the 3 seconds and then stops
// before the disconnect, leaving the user with a working link.
TEST_F(ReflashLaunchTest, ShutdownWithoutOkKeepsTheLinkAndStartsNothing)
{
    device->Expect("AT#SHDN\r").Answer("AT#SHDN\r\r\nERROR\r\n");
    const auto start = manual_.Now();
    EXPECT_EQ(Launch().result, LaunchResult::ShutdownFailed);
    EXPECT_GE(manual_.Now() - start, 3000ms);
    EXPECT_EQ(notice.boxes, (std::vector<Box>{{"Error  - shutdown", NoticeIcon::Warning}}));
    EXPECT_EQ(events, std::vector<std::string>{"dialog"});
    EXPECT_TRUE(terminal.writes.empty());
    EXPECT_TRUE(channel && channel->IsOpen());
    // The choice is stored as soon as the dialog is confirmed, so it is kept even though the
    // launch failed afterwards.
    EXPECT_EQ(remembered, (ReflashChoice{"COM7", "921600"}));
}

// Three launches on one fixture: cancelled, link lost during the dialog, and no link from the
// start. The events add up over the first two, hence the two dialogs below.
TEST_F(ReflashLaunchTest, CancelledOrNotConnectedDoesNothing)
{
    answer.reset();
    device->Silence();
    EXPECT_EQ(Launch().result, LaunchResult::Cancelled);
    EXPECT_EQ(events, std::vector<std::string>{"dialog"});
    EXPECT_EQ(device->Received(), "");
    // A cancelled dialog leaves the remembered choice untouched.
    EXPECT_EQ(remembered, ReflashChoice{});

    // The link dropped while the dialog was open: nothing is sent and nothing started.
    answer = ReflashChoice{"COM7", "115200"};
    dropLinkInDialog = true;
    EXPECT_EQ(Launch().result, LaunchResult::NotConnected);
    EXPECT_EQ(events, (std::vector<std::string>{"dialog", "dialog"}));

    // The link is still gone from the launch before. Now the connection is missing at the outset,
    // so not even the dialog opens.
    events.clear();
    EXPECT_EQ(Launch().result, LaunchResult::NotConnected);
    EXPECT_TRUE(events.empty());
}

// The shutdown command is left out, the disconnect is told so through its false argument, and the
// terminal shows a different line; the rest of the order stays the same.
TEST_F(ReflashLaunchTest, ModuleThatLinksByItselfIsNotShutDown)
{
    header = HeaderWithBootType(kLinksByItselfBootType);
    device->Silence();
    EXPECT_EQ(Launch().result, LaunchResult::Started);
    EXPECT_EQ(receivedAtDisconnect, "");
    EXPECT_EQ(terminal.writes, std::vector<std::string>{"\r\r The module will link by itself to YUB\r\r"});
    EXPECT_EQ(events, (std::vector<std::string>{"dialog", "disconnect", "spawn"}));
}

// A module that somebody else has (a call whose window is hidden) is not shut down under it: the reflash
// says who has it, at once, and disconnects nothing.
TEST_F(ReflashLaunchTest, ModuleHeldByAnotherThreadIsRefusedAtOnce)
{
    pemro::ModulePort::Hold held;
    // The hold is taken on another thread and moved into held, which keeps the port occupied
    // during the launch below. The join makes sure it is in place first.
    std::thread call([&] { held = std::move(port->TryHold("a voice call").hold); });
    call.join();
    device->Silence();
    const LaunchOutcome outcome = Launch();
    // The same result as a missing OK; only the text of the box tells the two apart. The dialog
    // has already been shown by then, since the port is tried after the choice.
    EXPECT_EQ(outcome.result, LaunchResult::ShutdownFailed);
    EXPECT_EQ(notice.boxes,
              (std::vector<Box>{{"The module is busy with a voice call: try again when it has finished",
                                 NoticeIcon::Warning}}));
    EXPECT_EQ(device->Received(), "");
    EXPECT_EQ(events, std::vector<std::string>{"dialog"});
}

// The link is given up before the spawn is tried, and a failed start does not bring it back: the
// channel stays empty. The boot type that links by itself spares the test a shutdown script.
TEST_F(ReflashLaunchTest, FailedStartIsReportedInTheTerminalAfterDisconnect)
{
    header = HeaderWithBootType(kLinksByItselfBootType);
    spawnError = ENOENT;
    EXPECT_EQ(Launch().result, LaunchResult::StartFailed);
    // The number is the errno from the spawn result; ENOENT is 2 on Linux.
    EXPECT_EQ(terminal.writes.back(),
              "Error in starting YUB,\r\r error nbr:2 \r check if YUB is present in the "
              "same directory of RUVO\r");
    EXPECT_EQ(events.back(), "spawn");
    EXPECT_FALSE(channel);
}

// The real spawn path: whatever a path or a typed text holds reaches the flasher as one element, as it was.
class SpawnProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder);
        // The recorder is placed under the flasher's name, so YubPath finds it as it would the
        // real program. The folder's name has a blank, which puts the program path itself to the
        // test.
        std::filesystem::create_symlink(ARGV_RECORDER, folder / kYubProgramName);
        // The started program inherits the environment and learns from this variable where to
        // write its record.
        ASSERT_EQ(setenv("ARGV_RECORD_FILE", record.c_str(), 1), 0);
    }
    void TearDown() override { unsetenv("ARGV_RECORD_FILE"); }

    // Must stay ahead of folder and record, whose initializers use it.
    testsupport::TempDir dir{"spawn"};
    std::filesystem::path folder = dir / "program folder";
    std::filesystem::path record = dir / "argv.rec";
    std::vector<pid_t> pids;
};

TEST_F(SpawnProgramTest, ArgumentsArriveExactlyAsMeant)
{
    struct Case {
        const char* name;
        std::string image;
        ReflashChoice choice;
    };
    // Texts that a shell or a joined command line would change or split. "115200 AUTOPROGRAM" must
    // stay one argument despite its blank, and the image that begins with a dash must arrive as it
    // is.
    const Case cases[] = {
        {"blanks", "/data/my fw/new image.bin", {"COM7", "115200"}},
        {"quotes", "/data/\"quoted\" 'single' image.bin", {"COM7", "3000000"}},
        {"shell", "/tmp/$(touch pwned); `id` | cat > x & ;.bin", {"USB", "115200 AUTOPROGRAM"}},
        {"backslashes and dash", "-?\\fw\\image.bin", {"com 7", ""}},
        {"empty port", "/x.bin", {"", "921600"}},
    };
    // A descriptor of ours without close-on-exec, as a port or a socket may be: the flasher must not get it.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the wait below could pick up the record of the round before and compare the
        // wrong arguments.
        std::filesystem::remove(record);
        const SpawnRequest request{YubArguments(YubPath(folder), c.image, c.choice), folder};
        const SpawnResult started = SpawnProgram(request);
        ASSERT_EQ(started.error, 0);
        pids.push_back(started.pid);
        const auto recorded = testsupport::WaitForArgvRecord(record);
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->argv, (std::vector<std::string>{(folder / "yub").string(), c.image, c.choice.port,
                                                            c.choice.baud}));
        EXPECT_EQ(recorded->workingFolder, folder.string());
        // front() is evaluated only when the check fails, that is, when the list has an element.
        EXPECT_TRUE(recorded->openDescriptors.empty()) << recorded->openDescriptors.front();
    }
    close(leaked);
    // The "shell" row contains $(touch pwned). Had a shell run it in the program's working folder,
    // the file would be here.
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    // Nobody here waits for them, yet each is collected once it has ended: none stays behind as a zombie.
    for (const pid_t pid : pids) {
        // An ended process keeps its /proc entry until it is waited for, so the entry's
        // disappearance proves that it was collected and not merely that it ended. That happens
        // some time after the end, hence the polling.
        EXPECT_TRUE(testsupport::Eventually([&] {
            return !std::filesystem::exists("/proc/" + std::to_string(pid));
        })) << pid;
    }
}

TEST_F(SpawnProgramTest, MissingFlasherGivesTheErrorNumber)
{
    // Removes only the symlink; the recorder it points to stays for other tests.
    std::filesystem::remove(folder / kYubProgramName);
    const SpawnResult started =
        SpawnProgram({YubArguments(YubPath(folder), "/x.bin", {"COM1", "115200"}), folder});
    EXPECT_EQ(started.error, ENOENT);
    EXPECT_EQ(started.pid, -1);
    // A request without arguments names no program to start and is refused with EINVAL, distinct
    // from a program that cannot be found.
    EXPECT_EQ(SpawnProgram({}).error, EINVAL);
}

} // namespace
