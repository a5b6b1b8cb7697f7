// The controller closed by a signal while its GUI thread is busy with the module or waits for the user: it
// ends at once with status 0, its settings saved, and tells nobody of a failure that a close only caused.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/comlink.h"
#include "support/headless.h"
#include "support/linkedmodule.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPemro = fs::path(PROJECT_BINARY_DIR) / "src" / "pemro" / "pemro";
// Far above what a close takes, so that a loaded machine never fails it; far below the waits a close
// must cut short.
constexpr auto kExitBound = 10s;

// pemro believing in a screen that nobody looks at: its message boxes wait for an answer that never comes.
const std::vector<std::string> kUnwatchedScreen{"DISPLAY=:97", "QT_QPA_PLATFORM=offscreen"};

using LinkedModule = testsupport::LinkedAtModule;

// A module that does not answer one of Connect's identification commands: the signal comes while Connect
// waits for that answer, and the waits that would follow end at once too.
TEST(PemroSignal, EndsConnectsIdentificationAtOnce)
{
    const char* const silentTo[] = {"ATE1", "AT+CGSN", "AT#CIMI=?", "AT+CGMI"};
    for (const char* command : silentTo) {
        SCOPED_TRACE(command);
        testsupport::FreshHome home;
        testsupport::TempDir dir("pemro-signal");
        modemsim::AtOptions options;
        options.silentFor = {command};
        LinkedModule module(options, 45);
        testsupport::HeadlessProgram pemro(kPemro, dir.path(), {"COM45", "CONNECT"});

        ASSERT_TRUE(testsupport::Eventually([&] { return module.Got(command) || pemro.Ended(); }, 60s))
            << ::testing::PrintToString(module.Commands());
        ASSERT_FALSE(pemro.Ended()) << pemro.StandardError();
        pemro.Signal(SIGTERM);

        EXPECT_EQ(pemro.ExitStatus(kExitBound), 0) << pemro.StandardError();
        // Neither the time-out nor the brand refusal: the module did not fail.
        EXPECT_EQ(pemro.StandardError(), "");
        EXPECT_NE(testsupport::StoredSettings().find("\"ComPort\"=\"COM45\""), std::string::npos)
            << testsupport::StoredSettings();
    }
}

// The box that refuses the module's brand waits for the user on a screen nobody watches; the signal
// closes it and the program.
TEST(PemroSignal, ClosesWhileConnectsBoxWaits)
{
    testsupport::FreshHome home;
    testsupport::TempDir dir("pemro-signal-box");
    modemsim::AtOptions options;
    options.identity.manufacturer = "Somebody Else";
    LinkedModule module(options, 46);
    testsupport::HeadlessProgram pemro(kPemro, dir.path(), {"COM46", "CONNECT"}, kUnwatchedScreen);

    // The identification's last command: the box follows its answer.
    ASSERT_TRUE(testsupport::Eventually([&] { return module.Got("AT#SWPKGV") || pemro.Ended(); }, 60s))
        << ::testing::PrintToString(module.Commands());
    ASSERT_FALSE(pemro.Ended()) << pemro.StandardError();
    pemro.Signal(SIGTERM);

    EXPECT_EQ(pemro.ExitStatus(kExitBound), 0) << pemro.StandardError();
    EXPECT_NE(testsupport::StoredSettings().find("\"ComPort\"=\"COM46\""), std::string::npos)
        << testsupport::StoredSettings();
}

} // namespace
