// The controller run as a service and driven from outside, as another program drives it: started without a
// screen with a CONNECT action and a server port against the module simulator, then reached through its
// length-prefixed TCP server, its line-based TCP server and its pipe; each run ends with SIGTERM and must
// end with status 0.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "support/comlink.h"
#include "support/controlclient.h"
#include "support/controlfixture.h"
#include "support/headless.h"
#include "support/pemroservice.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPemro = fs::path(PROJECT_BINARY_DIR) / "src" / "pemro" / "pemro";
constexpr int kComNumber = 45;
constexpr std::string_view kRefusal = "Not allowed through the control interface: ";

fs::path Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

fs::path PipePath()
{
    return Env("XDG_RUNTIME_DIR") / "CordwainAPI";
}

fs::path TransferFolder()
{
    return Env("XDG_DATA_HOME") / "Vorel" / "RUVO" / "temp";
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// Bytes a text view or a NUL-terminated read would cut short: NULs, high bytes, line ends.
std::string Binary(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 37 + i / 251) % 256);
    return bytes;
}

std::string SendFileRequest(const std::string& name, const std::string& bytes)
{
    std::string request = "SEND_FILE:" + name + ":" + std::to_string(bytes.size());
    request.push_back('\0');
    return request + bytes;
}

std::string FoundReply(const std::string& bytes)
{
    std::string reply = "FOUND:" + std::to_string(bytes.size());
    reply.push_back('\0');
    return reply + bytes;
}

const std::string kNotFound{"NOT_FOUND\0", 10};

// A reply, or what failed on the way to it.
struct ControlReply {
    std::string text;
    std::string error; // empty: the reply came as the protocol says

    bool Ok() const { return error.empty(); }
};

ControlReply FromOptional(const std::optional<std::string>& reply)
{
    return reply ? ControlReply{*reply, {}} : ControlReply{{}, "no reply"};
}

// Bytes sent as they are to the length-prefixed server (SEND_FILE, GET_FILE), the sending side then shut;
// everything that came until the server closed.
ControlReply FramedRaw(int port, std::string_view bytes)
{
    const testsupport::ClientSocket client = testsupport::ConnectTcp(port);
    if (!client.IsOpen())
        return {{}, "cannot connect"};
    if (!client.Send(bytes))
        return {{}, "send failed"};
    client.EndSending();
    ControlReply reply{client.ReadToEnd(), {}};
    if (!client.Ended(0ms))
        reply.error = "the server did not close";
    return reply;
}

// The module, with answers no other command of the run gives.
modemsim::AtOptions ModuleOptions()
{
    modemsim::AtOptions options;
    options.identity.rssi = 17;
    options.identity.operatorName = "Hollin Mobile";
    options.identity.registration = 5;
    // A command the module never answers: its request waits out its bound.
    options.silentFor = {"AT+CCLK?"};
    return options;
}

enum class Server { Framed, Line, Pipe };

// pemro COMn 115200 CONNECT/SERVERPORT:<port> against the simulator, served and connected once SetUp is
// through; TearDown ends it with SIGTERM.
class PemroControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = servertest::FreePortPair();
        ASSERT_NE(port_, 0) << "no free port pair";
        const std::string path = sim_.Start();
        ASSERT_FALSE(path.empty());
        link_ = std::make_unique<testsupport::ComLink>(kComNumber, path);
        pemro_ = std::make_unique<testsupport::HeadlessProgram>(
            kPemro, dir_.path(),
            std::vector<std::string>{"COM" + std::to_string(kComNumber), "115200",
                                     "CONNECT/SERVERPORT:" + std::to_string(port_)});
        // The pipe answers PING only once the module is connected; the TCP servers listen from threads of
        // their own, as the pipe does, so each is waited for.
        ASSERT_TRUE(testsupport::Eventually(
            [&] {
                return (Sim("AT#SWPKGV") && Pipe("PING").text == "OK" && testsupport::TcpListening(port_) &&
                        testsupport::TcpListening(port_ + 100)) ||
                       pemro_->Ended();
            },
            60s))
            << "servers not up; the module got " << ::testing::PrintToString(sim_.Record().commands)
            << "\nstderr: " << pemro_->StandardError();
        ASSERT_FALSE(pemro_->Ended()) << pemro_->StandardError();
    }

    void TearDown() override
    {
        if (pemro_ && !pemro_->Ended()) {
            pemro_->Signal(SIGTERM);
            EXPECT_EQ(pemro_->ExitStatus(), 0) << pemro_->StandardError();
        }
        pemro_.reset();
        sim_.Stop();
    }

    bool Sim(const std::string& command) const
    {
        const auto commands = sim_.Record().commands;
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    ControlReply Framed(std::string_view request)
    {
        return FromOptional(testsupport::FramedRequest(port_, request));
    }
    ControlReply Raw(std::string_view bytes) { return FramedRaw(port_, bytes); }
    ControlReply Line(std::string_view request)
    {
        return FromOptional(testsupport::LineRequest(port_ + 100, request));
    }
    ControlReply Pipe(std::string_view request)
    {
        return FromOptional(testsupport::PipeRequest(PipePath(), request));
    }
    ControlReply Send(Server server, std::string_view request)
    {
        switch (server) {
        case Server::Framed:
            return Framed(request);
        case Server::Line:
            return Line(request);
        case Server::Pipe:
            break;
        }
        return Pipe(request);
    }

    // Each run its own settings, transfer folder, pipe and port links, also when the cases share a process.
    testsupport::FreshHome home_;
    testsupport::TempDir dir_{"pemro-control"};
    modemsim::AtSimulator sim_{ModuleOptions()};
    std::unique_ptr<testsupport::ComLink> link_;
    std::unique_ptr<testsupport::HeadlessProgram> pemro_;
    int port_ = 0;
};

TEST_F(PemroControl, EachServerRunsAnAtCommandAndRepliesWithTheView)
{
    struct Case {
        const char* name;
        Server server;
        const char* command;
        const char* sent; // as the module got it
        const char* answer;
    };
    const Case cases[] = {
        {"length-prefixed", Server::Framed, "AT+CSQ\r\n", "AT+CSQ", "+CSQ: 17,99"},
        {"line-based", Server::Line, "AT+COPS?", "AT+COPS?", "+COPS: 0,0,\"Hollin Mobile\",7"},
        {"pipe", Server::Pipe, "  AT+CREG?\r\n", "AT+CREG?", "+CREG: 0,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlReply reply = Send(c.server, c.command);
        ASSERT_TRUE(reply.Ok()) << reply.error << "; so far: " << reply.text;
        EXPECT_NE(reply.text.find(c.answer), std::string::npos) << reply.text;
        EXPECT_TRUE(Sim(c.sent)) << ::testing::PrintToString(sim_.Record().commands);
    }

    // PING is the pipe's own: answered at once, nothing goes to the module.
    const std::size_t commands = sim_.Record().commands.size();
    const ControlReply ping = Pipe("PING\r\n");
    ASSERT_TRUE(ping.Ok()) << ping.error;
    EXPECT_EQ(ping.text, "OK");
    EXPECT_EQ(sim_.Record().commands.size(), commands);
}

TEST_F(PemroControl, FilesGoIntoTheTransferFolderAndComeBackByteForByte)
{
    const std::string bytes = Binary(10000);
    const ControlReply stored = Raw(SendFileRequest("blob.bin", bytes));
    ASSERT_TRUE(stored.Ok()) << stored.error;
    EXPECT_EQ(stored.text, "") << "SEND_FILE has no reply";
    EXPECT_EQ(testsupport::ReadFile(TransferFolder() / "blob.bin"), bytes);
    // Nobody else may read or plant files there.
    EXPECT_EQ(fs::status(TransferFolder()).permissions() & fs::perms::all, fs::perms::owner_all);

    const ControlReply found = Raw("GET_FILE:blob.bin");
    ASSERT_TRUE(found.Ok()) << found.error;
    EXPECT_EQ(found.text, FoundReply(bytes));

    // A file beside the folder is not reachable by a name that climbs out of it.
    const fs::path outside = TransferFolder().parent_path() / "outside.txt";
    testsupport::WriteFile(outside, "not for the client");
    struct Get {
        const char* request;
    };
    for (const Get& g :
         {Get{"GET_FILE:absent.bin"}, Get{"GET_FILE:../outside.txt"}, Get{"GET_FILE:blob.bin\r\n"}}) {
        SCOPED_TRACE(g.request);
        const ControlReply missing = Raw(g.request);
        ASSERT_TRUE(missing.Ok()) << missing.error;
        EXPECT_EQ(missing.text, kNotFound);
    }
}

TEST_F(PemroControl, AFileGoesIntoTheModuleAndComesBackThroughTheTransferFolder)
{
    // Text the module's own answers are made of, inside the data, must not end either transfer early.
    const std::string bytes = Binary(3000) + "\r\nOK\r\n\r\nERROR\r\n<<<>>>\x1a" + Binary(2000);
    const ControlReply stored = Raw(SendFileRequest("up.bin", bytes));
    ASSERT_TRUE(stored.Ok()) << stored.error;

    // A script names the transfer folder "C:\temp"; a plain name is a file in it as well.
    const ControlReply up = Framed("VH##UPLOAD_FILE C:\\temp\\up.bin,/mod");
    ASSERT_TRUE(up.Ok()) << up.error << "; so far: " << up.text;
    const auto inModule = [&] {
        const modemsim::AtRecord record = sim_.Record();
        const auto folder = record.files.find("/mod");
        if (folder == record.files.end())
            return false;
        const auto file = folder->second.find("up.bin");
        return file != folder->second.end() &&
               std::string(file->second.data.begin(), file->second.data.end()) == bytes;
    };
    ASSERT_TRUE(testsupport::Eventually(inModule, 20s))
        << up.text << "\nthe module got " << ::testing::PrintToString(sim_.Record().commands);

    const ControlReply down = Framed("VH##DOWNLOAD_FILE up.bin,back.bin");
    ASSERT_TRUE(down.Ok()) << down.error << "; so far: " << down.text;
    ControlReply back;
    EXPECT_TRUE(testsupport::Eventually(
        [&] {
            back = Raw("GET_FILE:back.bin");
            return back.text == FoundReply(bytes);
        },
        20s))
        << down.text << "\nGET_FILE: " << back.text.substr(0, 40) << " (" << back.text.size() << " bytes)";
}

TEST_F(PemroControl, SendFileStoresNothingUnderANameThatIsNotPlain)
{
    // The folder exists and holds one file before the refused names come.
    const ControlReply kept = Raw(SendFileRequest("kept.bin", "kept"));
    ASSERT_TRUE(kept.Ok()) << kept.error;
    ASSERT_EQ(Names(TransferFolder()), std::set<std::string>{"kept.bin"});
    const fs::path parent = TransferFolder().parent_path();
    const std::set<std::string> besides = Names(parent);

    for (const char* name : {"../x", ".hidden", "sub/y", "..", "C:\\temp\\z"}) {
        SCOPED_TRACE(name);
        const ControlReply reply = Raw(SendFileRequest(name, "hello"));
        ASSERT_TRUE(reply.Ok()) << reply.error;
        EXPECT_EQ(reply.text, "");
        EXPECT_EQ(Names(TransferFolder()), std::set<std::string>{"kept.bin"});
        EXPECT_EQ(Names(parent), besides);
    }
    EXPECT_EQ(testsupport::ReadFile(TransferFolder() / "kept.bin"), "kept");
}

TEST_F(PemroControl, AProgramCommandIsRefusedAndTheProgramKeepsRunning)
{
    const std::size_t commands = sim_.Record().commands.size();
    const ControlReply reply = Framed("VH##RESTART_PEMRO");
    ASSERT_TRUE(reply.Ok()) << reply.error << "; so far: " << reply.text;
    EXPECT_NE(reply.text.find(std::string(kRefusal) + "VH##RESTART_PEMRO"), std::string::npos) << reply.text;

    // Still the same run: it answers, and it did not connect anew (a restart identifies the module again).
    const ControlReply ping = Pipe("PING");
    EXPECT_EQ(ping.text, "OK") << ping.error;
    EXPECT_FALSE(pemro_->Ended());
    EXPECT_EQ(sim_.Record().commands.size(), commands) << ::testing::PrintToString(sim_.Record().commands);
}

// A run that lets its control interface run program commands.
class PemroControlWithProgramCommands : public PemroControl {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::AllowProgramCommands());
        PemroControl::SetUp();
    }

    std::string CommandLine() const
    {
        return testsupport::ReadFile("/proc/" + std::to_string(pemro_->Pid()) + "/cmdline");
    }
    std::size_t Identifications() const
    {
        const auto commands = sim_.Record().commands;
        return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), "AT#SWPKGV"));
    }
};

// A bench that restarts pemro through its control interface finds it again: the new run has the command
// line of the old one, so it connects and serves on the same port.
TEST_F(PemroControlWithProgramCommands, ARestartComesBackWithTheSameCommandLine)
{
    const std::string before = CommandLine();
    ASSERT_NE(before.find("/SERVERPORT:" + std::to_string(port_)), std::string::npos) << before;
    ASSERT_EQ(Identifications(), 1u);
    // The run ends while it handles the request: no reply is waited for.
    (void)Line("VH##RESTART_PEMRO");

    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            return (Identifications() >= 2 && Pipe("PING").text == "OK" && testsupport::TcpListening(port_) &&
                    testsupport::TcpListening(port_ + 100)) ||
                   pemro_->Ended();
        },
        60s))
        << "not back; the module got " << ::testing::PrintToString(sim_.Record().commands)
        << "\nstderr: " << pemro_->StandardError();
    ASSERT_FALSE(pemro_->Ended()) << pemro_->StandardError();
    EXPECT_EQ(CommandLine(), before);
    const ControlReply reply = Line("AT+CSQ");
    EXPECT_NE(reply.text.find("+CSQ: 17,99"), std::string::npos) << reply.error << reply.text;
}

using testsupport::Foreign;

std::string Name(int outcome)
{
    return testsupport::ForeignName(static_cast<Foreign>(outcome));
}

// Runs in a forked child: becomes uid and gid 65534 (keeping the right to pass file modes when asked, so
// only the server's own check stands between it and the pipe) and sends PING.
[[noreturn]] void ForeignClient(const char* path, bool passFileModes)
{
    if (passFileModes && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        ::_exit(static_cast<int>(Foreign::SetupFailed));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(static_cast<int>(Foreign::SetupFailed));
    if (passFileModes) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(static_cast<int>(Foreign::SetupFailed));
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(static_cast<int>(Foreign::ConnectRefused));
    ::send(fd, "PING", 4, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char buffer[64];
    const bool reply = ::poll(&p, 1, 3000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
    ::_exit(static_cast<int>(reply ? Foreign::Reply : Foreign::NoReply));
}

TEST_F(PemroControl, ThePipeServesOnlyItsOwnUser)
{
    struct stat st {};
    ASSERT_EQ(::stat(PipePath().c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());

    struct Case {
        const char* name;
        bool passFileModes;
        Foreign expected;
    };
    const Case cases[] = {
        {"stopped by the file modes", false, Foreign::ConnectRefused},
        {"past the mode, stopped by the server", true, Foreign::NoReply},
    };
    const std::string path = PipePath().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ForeignClient(path.c_str(), c.passFileModes);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(Name(WEXITSTATUS(status)), Name(static_cast<int>(c.expected)));
    }
    // The owner is still served.
    const ControlReply ping = Pipe("PING");
    EXPECT_EQ(ping.text, "OK") << ping.error;
}

// The reproducer of another local user: every request that reached the owner's view, files or transfer
// folder gets nothing from either TCP server, nothing is planted, and the log names the user; the owner's
// automation works as before.
TEST_F(PemroControl, TheTcpServersServeOnlyTheirOwnUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(Framed("AT+CGSN").Ok());
    ASSERT_TRUE(Raw(SendFileRequest("owners.bin", "the owner's")).Ok());
    const std::size_t commands = sim_.Record().commands.size();

    const std::string plant = SendFileRequest("planted.bin", "evil");
    const struct {
        const char* name;
        int port;
        std::string request;
    } cases[] = {
        {"view, length-prefixed", port_, "VH##GET_MAIN_W"},
        {"command, length-prefixed", port_, "AT+CGSN"},
        {"file", port_, "GET_FILE:owners.bin"},
        {"planted file", port_, plant},
        {"view, line-based", port_ + 100, "VH##GET_MAIN_W"},
        {"command, line-based", port_ + 100, "AT+CGSN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = c.port;
        const std::string_view request = c.request;
        EXPECT_EQ(Name(static_cast<int>(testsupport::AsAnotherUser(
                      [port, request] { return testsupport::TryTcp(port, request); }))),
                  Name(static_cast<int>(Foreign::NoReply)));
    }
    EXPECT_EQ(Names(TransferFolder()), std::set<std::string>{"owners.bin"});
    EXPECT_EQ(sim_.Record().commands.size(), commands) << ::testing::PrintToString(sim_.Record().commands);
    EXPECT_TRUE(testsupport::Eventually([&] {
        return pemro_->StandardError().find(" refused the connection of uid 65534 from 127.0.0.1 port ") !=
               std::string::npos;
    })) << pemro_->StandardError();

    // The owner is served as before.
    const ControlReply view = Framed("VH##GET_MAIN_W");
    EXPECT_NE(view.text.find("AT+CGSN"), std::string::npos) << view.error;
    EXPECT_EQ(Raw("GET_FILE:owners.bin").text, FoundReply("the owner's"));
}

// A signal closes the program while a script wait holds the GUI thread for a module that never answers:
// the wait ends at once (its own time-out is 240 s) and the run closes as its close command does.
TEST_F(PemroControl, ASignalEndsAWaitForTheModule)
{
    auto waiting = std::async(std::launch::async, [&] { return Line("VH##WOK AT+CCLK?"); });
    ASSERT_TRUE(testsupport::Eventually([&] { return Sim("AT+CCLK?"); }, 20s));
    pemro_->Signal(SIGTERM);
    EXPECT_EQ(pemro_->ExitStatus(30s), 0) << pemro_->StandardError();
    (void)waiting.get();
}

// A sleep a client names, however long, holds the runs that follow it until the client stops it with
// VH##STOP_SEQ; a number too large to be one sleeps not at all; a signal closes the program during a sleep.
TEST_F(PemroControl, AClientEndsTheSleepItStarted)
{
    ASSERT_TRUE(Line("VH##SLEEP 99999999999999999999").Ok());
    EXPECT_NE(Line("AT+CGMM").text.find("OK"), std::string::npos);

    ASSERT_TRUE(Line("VH##SLEEP 2000000000").Ok());
    ASSERT_TRUE(Line("VH##STOP_SEQ").Ok());
    const ControlReply after = Line("AT+CGMR");
    EXPECT_NE(after.text.find("OK"), std::string::npos) << after.error;

    ASSERT_TRUE(Line("VH##SLEEP 2000000000").Ok());
    pemro_->Signal(SIGTERM);
    EXPECT_EQ(pemro_->ExitStatus(30s), 0) << pemro_->StandardError();
}

// A request that names a port names only a port: a pseudo-terminal or a file is neither opened nor kept.
TEST_F(PemroControl, ConnectThroughTheInterfaceTakesOnlyAPortName)
{
    ASSERT_TRUE(Line("VH##DISCONNECT").Ok());
    ASSERT_TRUE(testsupport::Eventually([&] { return Pipe("PING").text != "OK"; }, 20s));
    const ControlReply refused = Pipe("VH##CONNECT /etc/hostname 9600");
    EXPECT_NE(
        refused.text.find("Not allowed through the control interface: a port other than COMn or a serial "
                          "device (/etc/hostname)"),
        std::string::npos)
        << refused.error;
    // The stored port is still the module's: a plain connect finds it again.
    ASSERT_TRUE(Pipe("VH##CONNECT").Ok());
    EXPECT_TRUE(testsupport::Eventually([&] { return Pipe("PING").text == "OK"; }, 20s));
}

// A request that waits for the module and clients that connect and say nothing keep no other client
// waiting: PING and the view come at once (each client read is bounded far below the request's wait).
TEST_F(PemroControl, NoClientHoldsUpAnother)
{
    auto waiting = std::async(std::launch::async, [&] { return Line("AT+CCLK?"); });
    ASSERT_TRUE(testsupport::Eventually([&] { return Sim("AT+CCLK?"); }, 20s));
    std::vector<testsupport::ClientSocket> idle;
    for (int i = 0; i < 7; ++i) {
        idle.push_back(testsupport::ConnectTcp(port_));
        idle.push_back(testsupport::ConnectTcp(port_ + 100));
        idle.push_back(testsupport::ConnectPipe(PipePath()));
    }
    const ControlReply ping = Pipe("PING");
    EXPECT_EQ(ping.text, "OK") << ping.error;
    // The module's echo of the waiting command reaches the view a receive pass after the module had it.
    ControlReply view;
    EXPECT_TRUE(testsupport::Eventually([&] {
        view = Framed("VH##GET_MAIN_W");
        return !view.Ok() || view.text.find("AT+CCLK?") != std::string::npos;
    })) << view.text;
    EXPECT_TRUE(view.Ok()) << view.error;
    const ControlReply pipeView = Pipe("VH##GET_MAIN_W");
    EXPECT_NE(pipeView.text.find("AT+CCLK?"), std::string::npos) << pipeView.error << pipeView.text;
}

} // namespace
