// The flasher as a production line runs it: the program on a machine without a screen, started with its
// command line against the module simulator, judged by its exit status, its standard error and the bytes
// the module received.
#include "modemsim.h"
#include "plan.h"

#include <gtest/gtest.h>

#include "platform/portnames.h"
#include "streamfile/streambuilder.h"
#include "support/comlink.h"
#include "support/headless.h"
#include "support/tempdir.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kYub = fs::path(PROJECT_BINARY_DIR) / "src" / "yub" / "yub";

struct RunResult {
    int exitStatus = -1; // -1: killed because it did not end
    std::string stderrText;
    std::string stdoutText;
};

// Runs yub in folder with args, without a screen, and waits for it at most `bound`.
RunResult RunYub(const fs::path& folder, const std::vector<std::string>& args,
                 std::chrono::seconds bound = 120s)
{
    testsupport::HeadlessProgram yub(kYub, folder, args);
    RunResult result;
    if (!yub.Started())
        return result;
    result.exitStatus = yub.ExitStatus(bound);
    result.stderrText = yub.StandardError();
    result.stdoutText = yub.StandardOutput();
    return result;
}

// A module on a pseudo-terminal reachable as COMn.
class LinkedModule {
public:
    LinkedModule(modemsim::Options options, int comNumber) : sim_(std::move(options))
    {
        const std::string path = sim_.Start();
        EXPECT_FALSE(path.empty());
        link_ = std::make_unique<testsupport::ComLink>(comNumber, path);
    }
    ~LinkedModule() { sim_.Stop(); }
    modemsim::Simulator& Sim() { return sim_; }

private:
    modemsim::Simulator sim_;
    std::unique_ptr<testsupport::ComLink> link_;
};

// How many lines of text start with start.
int LinesStartingWith(const std::string& text, const std::string& start)
{
    int count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
        if (at == 0 || text[at - 1] == '\n')
            ++count;
    return count;
}

struct Image {
    streamfile::BuiltStream built;
    fs::path path;
};

Image WriteImage(const fs::path& folder, streamfile::Breakage breakage, int bootType = 0)
{
    streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(bootType));
    recipe.SoftwareVersion = "E2E_1.0";
    recipe.ProductName = "Headless module";
    recipe.ImageSize = 16384;
    recipe.Break = breakage;
    Image image{streamfile::BuildStream(recipe), folder / "image.bin"};
    streamfile::WriteStreamFile(image.path.string(), image.built.Bytes);
    return image;
}

struct SuccessCase {
    const char* name;
    int bootType;
    std::vector<std::string> args; // after the image's name
};

class YubHeadlessSuccess : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(YubHeadlessSuccess, FlashesTheModuleAndExitsWithZero)
{
    const SuccessCase& c = GetParam();
    testsupport::TempDir dir("yub-ok");
    const Image image = WriteImage(dir.path(), streamfile::Breakage::None, c.bootType);
    modemsim::Options options;
    options.bootType = c.bootType;
    options.plan = modemsim::PlanForStream(image.built.Bytes, c.bootType);
    LinkedModule module(options, 41);

    std::vector<std::string> args{"image.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunYub(dir.path(), args);

    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(module.Sim().WaitDone(5s));
    EXPECT_EQ(module.Sim().Received(), modemsim::ExpectedReceived(image.built.Bytes, c.bootType, "115200"));
    // Whether or not the result window was shown, the outcome is said once.
    static const std::regex kComplete("(^|\n)YUB: Program Complete - Elapsed: 00:\\d\\d\n");
    EXPECT_TRUE(std::regex_search(run.stderrText, kComplete)) << run.stderrText;
    EXPECT_EQ(LinesStartingWith(run.stderrText, "YUB: "), 1) << run.stderrText;
    // The progress lines a calling script can follow.
    EXPECT_NE(run.stdoutText.find("Percentage = 100"), std::string::npos);
    // The window closed through its close handler, which creates and writes the settings file.
    EXPECT_NE(testsupport::ReadFile(dir.path() / "Yub.ini").find("[System]"), std::string::npos);
}

// A dump without a DUMPFILE lands in the working folder, beside Yub.ini; six arguments program by themselves
// whatever the last one says, after the start-up help.
TEST(YubHeadless, SixArgumentsProgramAndADumpGoesToTheWorkingFolder)
{
    testsupport::TempDir dir("yub-dump");
    const Image image = WriteImage(dir.path(), streamfile::Breakage::None, 0);
    modemsim::Options options;
    options.plan = modemsim::PlanForStream(image.built.Bytes, 0);
    options.dumpAfterBlock = 0;
    options.dumpImage = {0x11, 0x22, 0x33, 0x44};
    LinkedModule module(options, 43);

    const RunResult run = RunYub(dir.path(), {"image.bin", "COM43", "115200", "1", "30", "notes.txt"});

    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    const std::size_t help = run.stderrText.find("Power on the module, select the Vorel Auxiliary Port");
    const std::size_t done = run.stderrText.find("YUB: Program Complete");
    ASSERT_NE(help, std::string::npos) << run.stderrText;
    ASSERT_NE(done, std::string::npos) << run.stderrText;
    EXPECT_LT(help, done);
    EXPECT_EQ(testsupport::ReadFile(dir.path() / "notes.txt"), std::string("\x11\x22\x33\x44"));
    EXPECT_FALSE(fs::exists(dir.path() / "COM43_Read.bin"));
}

TEST(YubHeadless, ADumpWithoutADumpFileGoesBesideTheSettingsFile)
{
    testsupport::TempDir dir("yub-dump");
    const Image image = WriteImage(dir.path(), streamfile::Breakage::None, 0);
    modemsim::Options options;
    options.plan = modemsim::PlanForStream(image.built.Bytes, 0);
    options.dumpAfterBlock = 0;
    options.dumpImage = {0x55, 0x66};
    LinkedModule module(options, 44);

    const RunResult run = RunYub(dir.path(), {"image.bin", "COM44", "115200", "1", "30", "AUTOPROGRAM"});

    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_EQ(testsupport::ReadFile(dir.path() / "COM44_Read.bin"), std::string("\x55\x66"));
    EXPECT_TRUE(fs::exists(dir.path() / "Yub.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YubHeadlessSuccess,
    ::testing::Values(
        // The production-line form: no result window; its text goes to standard error all the same.
        SuccessCase{"CloseWithoutResultWindow", 0, {"COM41", "115200", "1", "30", "AUTOPROGRAM"}},
        // The four-argument form shows the result window, which goes to standard error.
        SuccessCase{"ResultWindowOnStandardError", 17, {"COM41", "115200", "AUTOPROGRAM"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    bool silentModule;
    streamfile::Breakage breakage;
    std::vector<std::string> args; // "IMAGE" stands for the image's path
    int exitStatus;
    const char* stderrHas; // empty: nothing asked of standard error
    const char* stderrLacks = "";
    int bootType = 0;
    // stderrHas is a whole line ending with its newline, said exactly once.
    bool wholeLine = false;
};

class YubHeadlessFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(YubHeadlessFailure, EndsWithItsStatusAndText)
{
    const FailureCase& c = GetParam();
    testsupport::TempDir dir("yub-fail");
    const Image image = WriteImage(dir.path(), c.breakage, c.bootType);
    modemsim::Options options;
    options.bootType = c.bootType;
    options.silent = c.silentModule;
    LinkedModule module(options, 42);

    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(a == "IMAGE" ? image.path.string() : a);
    const RunResult run = RunYub(dir.path(), args);

    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.stderrText;
    EXPECT_NE(run.stderrText.find(c.stderrHas), std::string::npos) << run.stderrText;
    if (c.wholeLine) {
        EXPECT_EQ(LinesStartingWith(run.stderrText, c.stderrHas), 1) << run.stderrText;
        EXPECT_EQ(LinesStartingWith(run.stderrText, "YUB: "), 1) << run.stderrText;
    }
    if (*c.stderrLacks) {
        EXPECT_EQ(run.stderrText.find(c.stderrLacks), std::string::npos) << run.stderrText;
    }
    if (c.silentModule) {
        EXPECT_EQ(module.Sim().GetCounters().blocksAccepted, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YubHeadlessFailure,
    ::testing::Values(
        // Nothing answers within the link time-out: the job fails and says so, once, with the result
        // window or without it.
        FailureCase{"SilentModule",
                    true,
                    streamfile::Breakage::None,
                    {"IMAGE", "COM42", "115200", "2", "5", "AUTOPROGRAM"},
                    243,
                    "YUB: Error:  -  FlashBoot err (code: -13)\n",
                    "",
                    0,
                    true},
        FailureCase{"SilentModuleUnattended",
                    true,
                    streamfile::Breakage::None,
                    {"IMAGE", "COM42", "115200", "1", "5", "AUTOPROGRAM"},
                    243,
                    "YUB: Error:  -  FlashBoot err (code: -13)\n",
                    "",
                    0,
                    true},
        // A boot type 8 module is linked before the job; its silence shows only in the status pane.
        FailureCase{"SilentBootType8Module",
                    true,
                    streamfile::Breakage::None,
                    {"IMAGE", "COM42", "115200", "1", "5", "AUTOPROGRAM"},
                    6,
                    "YUB: Can't enter boot mode-timeout Com\n",
                    "",
                    8,
                    true},
        FailureCase{"BrokenStreamFile",
                    false,
                    streamfile::Breakage::BadChecksum,
                    {"IMAGE", "COM42", "115200", "2", "30", "AUTOPROGRAM"},
                    3,
                    "Not valid Stream File"},
        FailureCase{"MissingStreamFile",
                    false,
                    streamfile::Breakage::None,
                    {"nothing-here.bin", "COM42", "115200", "2", "30", "AUTOPROGRAM"},
                    4,
                    "Stream File not found"},
        // Without its message box the text goes out as the box would have printed it.
        FailureCase{"MissingStreamFileUnattended",
                    false,
                    streamfile::Breakage::None,
                    {"nothing-here.bin", "COM42", "115200", "1", "30", "AUTOPROGRAM"},
                    4,
                    "yub: Stream File not found\n",
                    "YUB: "},
        FailureCase{"PortThatDoesNotExist",
                    false,
                    streamfile::Breakage::None,
                    {"IMAGE", "COM43", "115200", "1", "30", "AUTOPROGRAM"},
                    5,
                    "YUB: Can not open COM43\n",
                    "",
                    0,
                    true},
        // Help asked for on a machine where nobody can press Program: the usage goes to standard error
        // and the program ends instead of waiting.
        FailureCase{"HelpWithoutScreen",
                    false,
                    streamfile::Breakage::None,
                    {"-?"},
                    2,
                    "yub: Command-line usage:\n\nYUB[.EXE]\n\n",
                    "Too many parameters"},
        FailureCase{"RangesWithoutScreen",
                    false,
                    streamfile::Breakage::None,
                    {"-help"},
                    2,
                    "yub: Ranges of allowed values:\n\nCOMPORT\n"},
        // The form another program uses waits for a person to press Program; there is none.
        FailureCase{"NobodyToPressProgram",
                    false,
                    streamfile::Breakage::None,
                    {"IMAGE", "COM42", "115200"},
                    2,
                    "For all other products:"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
