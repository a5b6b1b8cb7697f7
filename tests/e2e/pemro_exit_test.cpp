// The controller closed by a signal or a restart while a file transfer is under way: a stream into a module
// that swallows it, a download whose module answered ERROR, stayed silent or went away. The run must end
// at once with status 0 and leave no scratch file of the cut transfer behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "support/pemroservice.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PemroService;

// Generous: a quiet machine closes in well under two seconds.
constexpr auto kExitBound = 10s;
const std::string kUpload = "VH##UPLOAD_FILE C:\\temp\\up.bin,/mod";
const std::string kDownload = "VH##DOWNLOAD_FILE up.bin,C:\\temp\\back.bin";
const std::string kRead = "AT#M2MREAD=\"up.bin\"";

// Bytes that take the paced module half a minute to read.
std::string Payload()
{
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}

modemsim::AtOptions ModuleWithFile()
{
    modemsim::AtOptions options;
    options.m2m.files.push_back({"/", "up.bin", std::vector<std::uint8_t>(2000, 'd'), false});
    return options;
}

struct CutTransfer {
    const char* name;
    std::function<void(modemsim::AtOptions&)> misbehave;
    const std::string& request;
    int signal;
    // The transfer is under way: what the module shows of it.
    std::function<bool(PemroService&)> underWay;
};

void PrintTo(const CutTransfer& c, std::ostream* os)
{
    *os << c.name;
}

bool Streaming(PemroService& run)
{
    return run.Module().Record().writeBytesTaken > 0;
}

bool ReadAsked(PemroService& run)
{
    return run.Got(kRead);
}

const CutTransfer kCutTransfers[] = {
    {"UploadIntoAModuleThatSwallowsIt", [](modemsim::AtOptions& o) { o.m2m.writeHangs = true; }, kUpload,
     SIGTERM, Streaming},
    {"UploadCutByInterrupt", [](modemsim::AtOptions& o) { o.m2m.writeHangs = true; }, kUpload, SIGINT,
     Streaming},
    {"DownloadRefusedWithError", [](modemsim::AtOptions& o) { o.errorFor.insert("AT#M2MREAD"); }, kDownload,
     SIGTERM, ReadAsked},
    {"DownloadNeverAnswered", [](modemsim::AtOptions& o) { o.silentFor.insert("AT#M2MREAD"); }, kDownload,
     SIGTERM, ReadAsked},
    {"DownloadFromAModuleThatWentAway", [](modemsim::AtOptions&) {}, kDownload, SIGTERM,
     [](PemroService& run) { return run.Module().Gone(); }},
};

class PemroExit : public ::testing::TestWithParam<CutTransfer> {
protected:
    testsupport::FreshHome home_;
};

TEST_P(PemroExit, ASignalDuringATransferEndsTheRunAndLeavesNoScratchFile)
{
    const CutTransfer& c = GetParam();
    modemsim::AtOptions options = ModuleWithFile();
    c.misbehave(options);
    PemroService run(options);
    const std::string started = run.Start();
    ASSERT_EQ(started, "");
    ASSERT_TRUE(run.StoreFile("up.bin", Payload()));
    if (c.request == kDownload && std::strstr(c.name, "WentAway"))
        run.Module().GoAwayAfter(kRead.size() + 1);

    const testsupport::ClientSocket client = run.SendUnanswered(c.request);
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(testsupport::Eventually([&] { return c.underWay(run) || run.Program().Ended(); }, 30s))
        << ::testing::PrintToString(run.Module().Record().commands);
    ASSERT_FALSE(run.Program().Ended()) << run.Program().StandardError();
    if (c.request == kDownload) {
        ASSERT_EQ(PemroService::ScratchFiles().size(), 1u) << "the download is not armed";
    }

    run.Program().Signal(c.signal);
    EXPECT_EQ(run.Program().ExitStatus(kExitBound), 0) << run.Program().StandardError();
    EXPECT_EQ(PemroService::ScratchFiles(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cut, PemroExit, ::testing::ValuesIn(kCutTransfers),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that lets its control interface restart it.
class PemroExitRestart : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::AllowProgramCommands()); }
    testsupport::FreshHome home_;
};

TEST_F(PemroExitRestart, ARestartDuringADownloadLeavesNoScratchFile)
{
    // The module refuses the read: the request has its reply, and the download stays armed for data that
    // never comes.
    modemsim::AtOptions options = ModuleWithFile();
    options.errorFor.insert("AT#M2MREAD");
    PemroService run(options);
    ASSERT_EQ(run.Start(), "");
    ASSERT_TRUE(run.Framed(kDownload).has_value());
    ASSERT_TRUE(ReadAsked(run));
    ASSERT_EQ(PemroService::ScratchFiles().size(), 1u) << "the download is not armed";

    // The run ends while it handles the request: no reply is waited for.
    const testsupport::ClientSocket restart = run.SendUnanswered("VH##RESTART_PEMRO");
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return (run.Identifications() >= 2 && run.Pipe("PING") == "OK") || run.Program().Ended(); },
        60s))
        << "not back; the module got " << ::testing::PrintToString(run.Module().Record().commands)
        << "\nstderr: " << run.Program().StandardError();
    EXPECT_EQ(PemroService::ScratchFiles(), std::set<std::string>{});

    run.Program().Signal(SIGTERM);
    EXPECT_EQ(run.Program().ExitStatus(kExitBound), 0) << run.Program().StandardError();
}

// A NUL inside a transfer request is refused whole: nothing of it reaches the module.
TEST(PemroTransferRequest, ANulInAModuleNameIsRefusedBeforeAnythingIsSent)
{
    testsupport::FreshHome home;
    PemroService run(ModuleWithFile());
    ASSERT_EQ(run.Start(), "");
    ASSERT_TRUE(run.StoreFile("up.bin", "some bytes"));
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"upload folder", std::string("VH##UPLOAD_FILE C:\\temp\\up.bin,\0/mod", 37)},
        {"upload folder tail", std::string("VH##UPLOAD_FILE C:\\temp\\up.bin,/mod\0/x", 39)},
        {"download name", std::string("VH##DOWNLOAD_FILE up\0.bin,back.bin", 34)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> reply = run.Framed(c.request);
        ASSERT_TRUE(reply.has_value());
        EXPECT_NE(reply->find("nothing was sent to the module"), std::string::npos) << *reply;
    }
    EXPECT_EQ(run.CountGot("AT#M2M"), 0u) << ::testing::PrintToString(run.Module().Record().commands);
    EXPECT_EQ(PemroService::ScratchFiles(), std::set<std::string>{});

    run.Program().Signal(SIGTERM);
    EXPECT_EQ(run.Program().ExitStatus(kExitBound), 0) << run.Program().StandardError();
}

} // namespace
