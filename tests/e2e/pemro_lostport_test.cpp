// A module that goes away while pemro, run as a service, waits for it: the request that waits is answered
// at once with what a later request is told, the requests behind it are not kept waiting, and a download
// from the module ends as a failed download.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "support/controlclient.h"
#include "support/pemroservice.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// What a request that runs something is told when no port to the module is open.
constexpr std::string_view kNoPort = "No answer can come: no port to the module is open.";
// Far below the 300 s a request waits for its final result, far above what answering takes on a loaded
// machine.
constexpr std::chrono::milliseconds kAnswerBound = 60s;

enum class Server { Framed, Line };

// A reply, waited for up to kAnswerBound; nullopt when none came.
std::optional<std::string> Request(Server server, int port, std::string_view request)
{
    const testsupport::ClientSocket client =
        testsupport::ConnectTcp(server == Server::Framed ? port : port + 100);
    if (!client.IsOpen() || !client.Send(request))
        return std::nullopt;
    pollfd ready{client.Fd(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kAnswerBound.count())) <= 0)
        return std::nullopt;
    if (server == Server::Framed)
        return testsupport::ReadFramedReply(client);
    return client.ReadToEnd();
}

modemsim::AtOptions ModuleOptions()
{
    modemsim::AtOptions options;
    // The request that waits when the module goes.
    options.silentFor = {"AT+CSQ"};
    // At the line's 115200 baud this file takes about half a minute: the module goes while it is sent.
    modemsim::M2mPreset file{"/", "big.bin", {}, false};
    file.data.resize(400 * 1024);
    for (std::size_t i = 0; i < file.data.size(); ++i)
        file.data[i] = static_cast<std::uint8_t>('a' + i % 26);
    options.m2m.files.push_back(std::move(file));
    return options;
}

class PemroLostPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string error = service_.Start();
        ASSERT_EQ(error, "");
    }
    void TearDown() override
    {
        testsupport::HeadlessProgram& program = service_.Program();
        if (!program.Ended()) {
            program.Signal(SIGTERM);
            EXPECT_EQ(program.ExitStatus(), 0) << program.StandardError();
        }
    }

    std::optional<std::string> Send(Server server, std::string_view request)
    {
        return Request(server, service_.Port(), request);
    }
    // The main view shows `text` (a receive pass after the module sent it).
    bool ViewShows(std::string_view text)
    {
        return testsupport::Eventually([&] {
            const std::optional<std::string> view = service_.Framed("VH##GET_MAIN_W");
            return view && view->find(text) != std::string::npos;
        });
    }
    // The module goes away as a killed or unplugged one does: its end of the line is closed.
    void KillModule() { service_.Module().Stop(); }

    testsupport::FreshHome home_;
    testsupport::PemroService service_{ModuleOptions(), 46};
};

class PemroLostPortWhileWaiting : public PemroLostPort, public ::testing::WithParamInterface<Server> {};

TEST_P(PemroLostPortWhileWaiting, TheWaitingRequestAndThoseBehindItAreAnsweredAtOnce)
{
    const Server server = GetParam();
    const Server other = server == Server::Framed ? Server::Line : Server::Framed;
    auto waiting = std::async(std::launch::async, [&] { return Send(server, "AT+CSQ"); });
    // The module echoed the command it will never answer.
    ASSERT_TRUE(ViewShows("AT+CSQ"));
    auto behind = std::async(std::launch::async, [&] { return Send(other, "AT+COPS?"); });

    KillModule();
    const std::optional<std::string> answered = waiting.get();
    ASSERT_TRUE(answered) << "no reply within " << kAnswerBound.count() << " ms";
    EXPECT_NE(answered->find("AT+CSQ"), std::string::npos) << *answered;
    EXPECT_NE(answered->find(kNoPort), std::string::npos) << *answered;
    const std::optional<std::string> next = behind.get();
    ASSERT_TRUE(next) << "the request behind it was not answered";
    EXPECT_NE(next->find(kNoPort), std::string::npos) << *next;

    // Any later request that runs something is told the same, at once.
    const std::optional<std::string> later = Send(server, "AT+CREG?");
    ASSERT_TRUE(later);
    EXPECT_NE(later->find(kNoPort), std::string::npos) << *later;
}

INSTANTIATE_TEST_SUITE_P(EachTcpServer, PemroLostPortWhileWaiting,
                         ::testing::Values(Server::Framed, Server::Line),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             return info.param == Server::Framed ? std::string("LengthPrefixed")
                                                                 : std::string("LineBased");
                         });

TEST_F(PemroLostPort, ADownloadWhoseModuleGoesEndsAsAFailedDownload)
{
    auto download = std::async(std::launch::async,
                               [&] { return Send(Server::Framed, "VH##DOWNLOAD_FILE big.bin,back.bin"); });
    // The file's bytes are arriving in the scratch file.
    ASSERT_TRUE(testsupport::Eventually([] {
        for (const std::string& name : testsupport::PemroService::ScratchFiles()) {
            std::error_code ec;
            if (std::filesystem::file_size(testsupport::PemroService::TransferFolder() / name, ec) > 0)
                return true;
        }
        return false;
    }));

    KillModule();
    const std::optional<std::string> reply = download.get();
    ASSERT_TRUE(reply) << "no reply within " << kAnswerBound.count() << " ms";
    EXPECT_NE(reply->find("File name:big.bin, error in download\r\n"), std::string::npos) << *reply;
    EXPECT_EQ(testsupport::PemroService::ScratchFiles(), std::set<std::string>{});
    EXPECT_EQ(testsupport::PemroService::TransferFiles().count("back.bin"), 0u);

    // No transfer runs any more: a later request is not refused as busy.
    const std::optional<std::string> later = Send(Server::Line, "AT+CSQ");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->find("busy"), std::string::npos) << *later;
    EXPECT_NE(later->find(kNoPort), std::string::npos) << *later;
}

// The stream into the module ends by its own wait, while the receive thread tells the link of the loss at
// once: the transfer still answers its request.
TEST_F(PemroLostPort, AnUploadWhoseModuleGoesIsAnsweredByItsOwnEnd)
{
    ASSERT_TRUE(service_.StoreFile("up.bin", std::string(400 * 1024, 'u')));
    auto upload = std::async(std::launch::async,
                             [&] { return Send(Server::Line, "VH##UPLOAD_FILE C:\\temp\\up.bin,/mod"); });
    // The file's bytes are going into the module.
    ASSERT_TRUE(testsupport::Eventually([&] { return service_.Module().BytesReceived() > 10000; }));

    KillModule();
    const std::optional<std::string> reply = upload.get();
    ASSERT_TRUE(reply) << "no reply within " << kAnswerBound.count() << " ms";
    EXPECT_NE(reply->find("File name:up.bin, error in download\r\n"), std::string::npos) << *reply;

    const std::optional<std::string> later = Send(Server::Framed, "AT+CSQ");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->find("busy"), std::string::npos) << *later;
    EXPECT_NE(later->find(kNoPort), std::string::npos) << *later;
}

} // namespace
