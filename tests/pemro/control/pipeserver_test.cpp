// The pipe server on a real Unix domain socket: where its socket lives, whole messages each way, the
// connected rule, a path that is taken, and other users kept out.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/controlfixture.h"

namespace {

using namespace servertest;
using pemro::control::PipeSocketPath;
using testsupport::ClientSocket;
using testsupport::ConnectPipe;
using testsupport::Eventually;
using testsupport::PipeRequest;

using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(PipeSocketPath, FollowsTheRuntimeFolder)
{
    testsupport::FreshHome home;
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string uid = std::to_string(::getuid());
    const struct {
        std::string name;
        std::string path;
    } cases[] = {
        {"CordwainAPI", runtime + "/CordwainAPI"},
        {"\\\\.\\pipe\\CordwainAPI", runtime + "/CordwainAPI"},
        {"", ""},
        {"\\\\.\\pipe\\", ""},
        {"a/b", ""},
        {"..", ""},
        {".hidden", ""},
        {"\\\\.\\pipe\\..\\x", ""},
        {std::string("a\0b", 3), ""},
        {std::string(300, 'n'), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PipeSocketPath(c.name).string(), c.path) << testing::PrintToString(c.name);

    // Without a runtime folder (or with a relative one) the user's private folder in /tmp.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(PipeSocketPath("CordwainAPI").string(), "/tmp/pemro-" + uid + "/CordwainAPI");
        EXPECT_EQ(PipeSocketPath("CordwainAPI", "/var/tmp").string(),
                  "/var/tmp/pemro-" + uid + "/CordwainAPI");
    }
}

using PipeServer = ServerTest;

TEST_F(PipeServer, ServesOnlyTheConnectionRequestsWithoutAModule)
{
    StartAll();
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(pipe, fs::path(std::getenv("XDG_RUNTIME_DIR")) / "ctl");

    const struct {
        bool connected;
        std::string request;
        std::optional<std::string> reply;
        Calls runs;
    } cases[] = {
        {true, "PING\r\n", "OK", {}},
        {false, "PING\r\n", "", {}},
        {false, "AT+CSQ", "", {}},
        {false,
         "VH##CONNECT=COM3",
         "VH##CONNECT=COM3\r\nVH##CONNECT=COM3 done\r\nOK\r\n",
         {"VH##CONNECT=COM3"}},
        {true, "  AT+CSQ\r\n", "AT+CSQ\r\nAT+CSQ done\r\nOK\r\n", {"AT+CSQ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        host.SetConnected(c.connected);
        host.SetView("");
        host.ForgetCalls();
        EXPECT_EQ(PipeRequest(pipe, c.request), c.reply);
        EXPECT_EQ(host.CallsOf("Run:"), c.runs);
        // PING touches nothing, not even the command edit.
        if (c.runs.empty()) {
            EXPECT_EQ(host.Calls(), Calls{"Connected"});
        }
    }
}

// A message that does not fit is refused with a message that says so, and the log says it too.
TEST_F(PipeServer, AMessageLongerThan511BytesIsRefused)
{
    StartAll();
    const std::string fits = "AT+" + std::string(508, 'X');
    host.SetMode(testsupport::FakeControlHost::Mode::Answer);
    EXPECT_EQ(PipeRequest(pipe, fits), fits + "\r\n" + fits + " done\r\nOK\r\n");
    host.ForgetCalls();
    EXPECT_EQ(PipeRequest(pipe, fits + "Y"), "ERROR: Request longer than 511 bytes; nothing was run");
    EXPECT_EQ(host.Calls(), Calls{"Log:The local socket " + pipe.string() +
                                  " refused a message of 512 bytes (at most 511); nothing was run"});
    host.ForgetCalls();
    // An empty message is no request either.
    EXPECT_EQ(PipeRequest(pipe, ""), "");
    EXPECT_EQ(host.Calls(), Calls{});
}

// A reply is one message while the socket takes it as one; a larger one comes as several messages and the
// end of the connection tells the client it has all of it. Nothing is lost either way.
TEST_F(PipeServer, AReplyComesWhole)
{
    StartAll();
    std::string small(100000, 's');
    host.SetView(small);
    EXPECT_EQ(PipeRequest(pipe, "VH##GET_MAIN_W"), small);

    std::string large(8 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 23);
    host.SetView(large);
    const ClientSocket client = ConnectPipe(pipe);
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(client.Send("VH##GET_MAIN_W"));
    std::string got;
    while (const std::optional<std::string> message = client.ReadMessage()) {
        if (message->empty())
            break;
        got += *message;
    }
    EXPECT_EQ(got.size(), large.size());
    EXPECT_TRUE(got == large);
}

// A path left by a server that is gone is taken over; a live socket, or anything else, is not touched
// and the pipe is not made, with the reason, while the TCP servers go on.
TEST_F(PipeServer, APathThatIsTaken)
{
    const fs::path path = PipeSocketPath(options.pipeName);
    const auto bindAt = [&](int type) {
        ClientSocket socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return socket;
    };

    // Bound, never listened on, closed: a dead socket.
    bindAt(SOCK_SEQPACKET).Close();
    StartAll();
    EXPECT_EQ(PipeRequest(pipe, "PING"), "OK");
    servers.Stop();
    // Removed once its server ended.
    ASSERT_TRUE(Eventually([&] { return !fs::exists(path); }));

    const std::string inUse = path.string() + " is a socket another server listens on";
    const std::string notSocket = path.string() + " is there already and is not a socket";
    const struct {
        const char* name;
        std::function<ClientSocket()> take;
        std::string reason;
    } cases[] = {
        {"a live socket",
         [&] {
             ClientSocket live = bindAt(SOCK_SEQPACKET);
             ::listen(live.Fd(), 1);
             return live;
         },
         inUse},
        {"a live stream socket",
         [&] {
             ClientSocket live = bindAt(SOCK_STREAM);
             ::listen(live.Fd(), 1);
             return live;
         },
         inUse},
        {"a file",
         [&] {
             testsupport::WriteFile(path, "keep");
             return ClientSocket();
         },
         notSocket},
        {"a link",
         [&] {
             fs::create_symlink(outside.path() / "target", path);
             return ClientSocket();
         },
         notSocket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.ForgetCalls();
        const ClientSocket holder = c.take();
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        host.SetView("");
        servers.Start(options);
        ASSERT_TRUE(
            Eventually([&] { return host.CallsOf("PipeFailed").size() == 1 && servers.FramedPort() != 0; }));
        EXPECT_EQ(host.CallsOf("PipeFailed:"), Calls{c.reason});
        EXPECT_EQ(servers.PipePath(), fs::path());
        EXPECT_EQ(testsupport::FramedRequest(servers.FramedPort(), "AT"), "AT\r\nAT done\r\nOK\r\n");
        servers.Stop();
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_FALSE(fs::exists(outside.path() / "target"));
        fs::remove(path);
    }

    // A name that makes no socket.
    host.ForgetCalls();
    options.pipeName = "a/b";
    servers.Start(options);
    ASSERT_TRUE(Eventually([&] { return host.CallsOf("PipeFailed").size() == 1; }));
    EXPECT_EQ(host.CallsOf("PipeFailed:"), Calls{"\"a/b\" is not a plain file name"});
}

// Without a runtime folder the socket lives in a folder that is this user's alone. The folder is made
// when it is missing; anything else of that name that is not a private folder of this user is refused
// with the reason, and left as it was.
TEST_F(PipeServer, TheFallbackFolderIsPrivate)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    options.pipeFallbackRoot = outside.path();
    const fs::path folder = outside.path() / ("pemro-" + std::to_string(::geteuid()));
    StartAll();
    EXPECT_EQ(pipe, folder / "ctl");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(PipeRequest(pipe, "PING"), "OK");
    servers.Stop();
    ASSERT_TRUE(Eventually([&] { return !fs::exists(pipe); }));
    // The folder made earlier is taken again as it is.
    StartAll();
    EXPECT_EQ(PipeRequest(pipe, "PING"), "OK");
    servers.Stop();
    ASSERT_TRUE(Eventually([&] { return !fs::exists(pipe); }));
    fs::remove(folder);

    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string reason;
    } cases[] = {
        {"a file", [&] { testsupport::WriteFile(folder, "x"); }, folder.string() + " is not a folder"},
        {"a socket",
         [&] {
             ClientSocket socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, folder.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         },
         folder.string() + " is not a folder"},
        {"a link to a private folder",
         [&] {
             fs::create_directory(outside.path() / "elsewhere");
             fs::permissions(outside.path() / "elsewhere", fs::perms::owner_all);
             fs::create_symlink(outside.path() / "elsewhere", folder);
         },
         folder.string() + " is not a folder"},
        {"a folder others may write",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 01777);
         },
         folder.string() + " has mode 1777, not 0700"},
        {"a folder others may read",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0750);
         },
         folder.string() + " has mode 0750, not 0700"},
        {"another user's folder",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             if (root) {
                 EXPECT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
             }
         },
         root ? folder.string() + " belongs to uid 65534, not to uid 0" : std::string()},
    };
    for (const auto& c : cases) {
        if (c.reason.empty())
            continue; // only root can give a folder away
        SCOPED_TRACE(c.name);
        host.ForgetCalls();
        c.plant();
        struct stat before {};
        ASSERT_EQ(::lstat(folder.c_str(), &before), 0);
        servers.Start(options);
        ASSERT_TRUE(
            Eventually([&] { return host.CallsOf("PipeFailed").size() == 1 && servers.FramedPort() != 0; }));
        EXPECT_EQ(host.CallsOf("PipeFailed:"), Calls{c.reason});
        EXPECT_EQ(servers.PipePath(), fs::path());
        servers.Stop();
        struct stat after {};
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_FALSE(fs::exists(folder / "ctl"));
        fs::remove(folder);
    }
}

// The child tries as user 65534: 0 when it could not connect, 1 when it was closed unanswered, 2 when
// it got an answer, 3 when it could not become that user.
int TryAsAnotherUser(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(0);
        const char request[] = "PING";
        ::send(fd, request, 4, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char reply[16];
        if (::poll(&p, 1, 10000) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0)
            ::_exit(2);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PipeServer, AnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    StartAll();
    host.ForgetCalls();
    // The mode keeps the other user out.
    EXPECT_EQ(TryAsAnotherUser(pipe), 0);

    // Opened to everybody, the server still closes the other user's connection unread.
    for (fs::path folder = pipe.parent_path(); folder != fs::temp_directory_path() && folder != "/";
         folder = folder.parent_path())
        ::chmod(folder.c_str(), 0711);
    ASSERT_EQ(::chmod(pipe.c_str(), 0666), 0);
    EXPECT_EQ(TryAsAnotherUser(pipe), 1);
    // Nothing of it reached the terminal; the log says who it was.
    const Calls calls = host.Calls();
    ASSERT_EQ(calls.size(), 1u) << testing::PrintToString(calls);
    EXPECT_TRUE(calls[0].starts_with("Log:The local socket " + pipe.string() +
                                     " refused the client of uid 65534 (process "))
        << calls[0];
    // The owner is still served.
    EXPECT_EQ(PipeRequest(pipe, "PING"), "OK");
}

} // namespace
