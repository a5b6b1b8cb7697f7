// The controller as a service while the module streams faster than its views take the text, with the
// terminal logging every line: a signal still ends it at once, as its close command does.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/comlink.h"
#include "support/controlclient.h"
#include "support/freeports.h"
#include "support/headless.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPemro = fs::path(PROJECT_BINARY_DIR) / "src" / "pemro" / "pemro";
constexpr int kComNumber = 46;

fs::path Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

std::uintmax_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The received text of a terminal log, its line breaks left out: each line's stamp and "<<<:  " are
// dropped, and a line without them is the rest of a received line that held a lone LF.
std::string LoggedText(const std::string& log)
{
    constexpr std::string_view kReceived = "<<<:  ";
    constexpr std::size_t kStamp = 24; // "25/03/2024 14:05:09.123 "
    std::string text;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string_view line(log.data() + at, end - at);
        at = end + 1;
        if (line.size() >= kStamp + kReceived.size() && line.substr(kStamp, kReceived.size()) == kReceived)
            line.remove_prefix(kStamp + kReceived.size());
        for (char c : line) {
            if (c != '\r')
                text.push_back(c);
        }
    }
    return text;
}

TEST(PemroStream, ASignalDuringAFastLoggedStreamEndsTheRunAtOnceWithItsSettings)
{
    testsupport::FreshHome home;
    testsupport::TempDir dir("pemro-stream");
    const int port = testsupport::FreePortPair();
    ASSERT_NE(port, 0) << "no free port pair";

    // Far more than the run can show before the signal: the module is still sending when it comes.
    const std::string line = "+STREAM: 0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
    constexpr std::size_t kStreamBytes = std::size_t{256} << 20;
    modemsim::AtOptions options;
    modemsim::Burst stream;
    stream.when.afterCommand = "AT+CSQ";
    stream.size = kStreamBytes;
    stream.pattern.assign(line.begin(), line.end());
    options.bursts.push_back(stream);
    modemsim::AtSimulator sim(options);
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty());
    testsupport::ComLink link(kComNumber, path);

    testsupport::HeadlessProgram pemro(
        kPemro, dir.path(),
        {"COM" + std::to_string(kComNumber), "115200", "CONNECT/SERVERPORT:" + std::to_string(port)});
    const fs::path pipe = Env("XDG_RUNTIME_DIR") / "CordwainAPI";
    auto request = [&](const char* text) { return testsupport::PipeRequest(pipe, text); };
    ASSERT_TRUE(
        testsupport::Eventually([&] { return (request("PING").value_or("") == "OK") || pemro.Ended(); }, 60s))
        << pemro.StandardError();
    ASSERT_FALSE(pemro.Ended()) << pemro.StandardError();

    ASSERT_TRUE(request("VH##START_LOGGING").has_value());
    const fs::path log = Env("XDG_DATA_HOME") / "Vorel" / "RUVO" / "DATA" / "ATCommands_LogFile.log";
    ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(log); }));
    // The answer comes first, then the stream.
    const std::optional<std::string> answer = request("AT+CSQ");
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("+CSQ: 21,99"), std::string::npos) << *answer;
    // Streaming and logging: several megabytes of it are in the log.
    ASSERT_TRUE(testsupport::Eventually([&] { return SizeOf(log) > (std::uintmax_t{8} << 20); }, 60s))
        << SizeOf(log);

    pemro.Signal(SIGTERM);
    EXPECT_EQ(pemro.ExitStatus(10s), 0) << pemro.StandardError();
    // It did not read the whole stream first.
    EXPECT_LT(SizeOf(log), kStreamBytes);
    // Closed as the close command closes: the run's values are saved.
    const std::string settings =
        testsupport::ReadFile(platform::Registry::HiveFile(platform::RegHive::CurrentUser));
    EXPECT_NE(settings.find("\"ComPort\"=\"COM46\""), std::string::npos) << settings;
    // What it logged is the stream as it came, wherever its reads cut the lines.
    std::string compact = line;
    std::erase(compact, '\r');
    std::erase(compact, '\n');
    const std::string received = LoggedText(testsupport::ReadFile(log));
    const std::size_t first = received.find("+STREAM: ");
    ASSERT_NE(first, std::string::npos);
    ASSERT_GT(received.size() - first, std::size_t{4} << 20);
    for (std::size_t i = first; i < received.size(); ++i)
        ASSERT_EQ(received[i], compact[(i - first) % compact.size()]) << "at " << i - first;
    sim.Stop();
}

} // namespace
