// The framed server's file requests and what clients that misbehave do to the servers: whatever comes
// in, nothing outside the transfer folder is touched, no descriptor is lost and the next client is served.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/controlfixture.h"

namespace {

using namespace servertest;
using testsupport::ClientSocket;
using testsupport::ConnectTcp;
using testsupport::Eventually;
using testsupport::FramedRequest;
using testsupport::ReadFile;
using testsupport::WriteFile;

using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

std::string SendFileRequest(const std::string& name, std::uint64_t size)
{
    return "SEND_FILE:" + name + ":" + std::to_string(size) + std::string(1, '\0');
}

std::string Bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Every file under `root` with its bytes (links by their target).
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[name] = ReadFile(entry.path());
        else
            tree[name] = "<dir>";
    }
    return tree;
}

using FileRequests = ServerTest;

TEST_F(FileRequests, AnUploadIsStoredWhole)
{
    StartAll();
    const fs::path folder = options.transferFolder;
    ASSERT_FALSE(fs::exists(folder));

    const std::string data = Bytes(10000);
    {
        const ClientSocket client = ConnectTcp(framed);
        // The header and the first bytes in one piece, the rest in pieces of the client's choosing.
        ASSERT_TRUE(client.Send(SendFileRequest("up.bin", data.size()) + data.substr(0, 100)));
        for (std::size_t at = 100; at < data.size(); at += 3000)
            ASSERT_TRUE(client.Send(data.substr(at, 3000)));
        // No reply: the server just closes.
        EXPECT_EQ(client.ReadToEnd(), "");
    }
    EXPECT_EQ(ReadFile(folder / "up.bin"), data);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(host.CallsOf("Note:"), Calls{});

    // Empty, and stored over an older file of the name.
    {
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send(SendFileRequest("up.bin", 0)));
        EXPECT_EQ(client.ReadToEnd(), "");
    }
    EXPECT_EQ(ReadFile(folder / "up.bin"), "");
    // Bytes past the announced size are not part of the file.
    {
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send(SendFileRequest("three", 3) + "abcdef"));
        EXPECT_EQ(client.ReadToEnd(), "");
    }
    EXPECT_EQ(ReadFile(folder / "three"), "abc");
    EXPECT_EQ(Tree(folder).size(), 2u);
}

TEST_F(FileRequests, ADownloadSendsTheSizeAndTheBytes)
{
    StartAll();
    const fs::path folder = options.transferFolder;
    fs::create_directories(folder);
    const std::string data = Bytes(9000);
    WriteFile(folder / "down.bin", data);
    WriteFile(outside.path() / "secret", "secret");
    fs::create_symlink(outside.path() / "secret", folder / "link");

    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"GET_FILE:down.bin", "FOUND:9000" + std::string(1, '\0') + data},
        {"GET_FILE:missing", std::string("NOT_FOUND\0", 10)},
        // The line end becomes part of the name.
        {"GET_FILE:down.bin\r\n", std::string("NOT_FOUND\0", 10)},
        {"GET_FILE:../secret", std::string("NOT_FOUND\0", 10)},
        {"GET_FILE:" + (outside.path() / "secret").string(), std::string("NOT_FOUND\0", 10)},
        {"GET_FILE:link", std::string("NOT_FOUND\0", 10)},
        {"GET_FILE:.", std::string("NOT_FOUND\0", 10)},
        {"GET_FILE:", std::string("NOT_FOUND\0", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send(c.request));
        // No acknowledgements are asked for.
        EXPECT_EQ(client.ReadToEnd(), c.reply);
    }
    EXPECT_EQ(host.CallsOf("Run:"), Calls{});
}

// A name that is there but is no regular file, or no plain name, is refused as missing, and the terminal
// says why; a name that is simply not there is just not found.
TEST_F(FileRequests, ADownloadRefusedSaysWhy)
{
    StartAll();
    const fs::path folder = options.transferFolder;
    fs::create_directories(folder);
    WriteFile(outside.path() / "secret", "secret");
    fs::create_symlink(outside.path() / "secret", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "sub");
    const struct {
        std::string name;
        std::string note; // empty: none
    } cases[] = {
        {"link", "GET_FILE refused: \"link\" is a link"},
        {"fifo", "GET_FILE refused: \"fifo\" is not a regular file"},
        {"sub", "GET_FILE refused: \"sub\" is not a regular file"},
        {"../secret", "GET_FILE refused: the name is not a plain file name"},
        {"missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.ForgetCalls();
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send("GET_FILE:" + c.name));
        EXPECT_EQ(client.ReadToEnd(), std::string("NOT_FOUND\0", 10));
        EXPECT_EQ(host.CallsOf("Note:"), c.note.empty() ? Calls{} : Calls{c.note});
    }
}

// Uploads that are refused, cut short or aimed outside the folder store nothing, say so in a note, and
// leave every file where it was.
TEST_F(FileRequests, UploadsThatStoreNothing)
{
    StartAll();
    const fs::path folder = options.transferFolder;
    fs::create_directories(folder);
    WriteFile(outside.path() / "victim", "untouched");
    WriteFile(folder / "kept", "old");
    fs::create_symlink(outside.path() / "victim", folder / "link");
    const auto before = Tree(outside.path());

    const struct {
        const char* name;
        std::string sent;
        bool endSending; // else the client stalls until the server drops it
        std::string note;
    } cases[] = {
        {"4 GiB", SendFileRequest("big", 4ull << 30) + "abc", true,
         "SEND_FILE refused: 4294967296 bytes is more than the limit of 67108864 bytes"},
        {"a slash", SendFileRequest("a/b", 3) + "abc", true,
         "SEND_FILE refused: the name is not a plain file name"},
        {"up the tree", SendFileRequest("..", 3) + "abc", true,
         "SEND_FILE refused: the name is not a plain file name"},
        {"dot name", SendFileRequest(".profile", 3) + "abc", true,
         "SEND_FILE refused: the name is not a plain file name"},
        {"backslash", SendFileRequest("..\\victim", 3) + "abc", true,
         "SEND_FILE refused: the name is not a plain file name"},
        {"no size", "SEND_FILE:kept" + std::string(1, '\0') + "abc", true,
         "SEND_FILE refused: the header is not SEND_FILE:name:size"},
        {"ends early", SendFileRequest("kept", 100) + "0123456789", true,
         "SEND_FILE of kept ended after 10 of 100 bytes; nothing stored"},
        {"stalls", SendFileRequest("kept", 100) + "0123456789", false,
         "SEND_FILE of kept ended after 10 of 100 bytes; nothing stored"},
        {"stalls in the header", "SEND_FILE:kept:1", false,
         "SEND_FILE of kept ended after 0 of 1 bytes; nothing stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.ForgetCalls();
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send(c.sent));
        if (c.endSending)
            client.EndSending();
        EXPECT_EQ(client.ReadToEnd(), "");
        EXPECT_EQ(host.CallsOf("Note:"), Calls{c.note});
        EXPECT_EQ(Tree(outside.path()), before);
    }

    // Through a link of the name: the link is replaced, its target left alone.
    {
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send(SendFileRequest("link", 3) + "new"));
        EXPECT_EQ(client.ReadToEnd(), "");
    }
    EXPECT_EQ(ReadFile(outside.path() / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(ReadFile(folder / "link"), "new");
}

using Misbehaviour = ServerTest;

TEST_F(Misbehaviour, TheServersKeepServing)
{
    StartAll();
    const int descriptors = DescriptorsBesidesDiagnostics();
    host.SetView("");

    // Silent clients and clients that go away, on each server.
    for (const int port : {framed, line}) {
        ClientSocket silent = ConnectTcp(port);
        ASSERT_TRUE(silent.IsOpen());
        EXPECT_TRUE(silent.Ended());
        ConnectTcp(port).Close();
    }
    {
        const ClientSocket silent = testsupport::ConnectPipe(pipe);
        EXPECT_EQ(silent.ReadMessage(), "");
    }
    // A client gone before it was accepted may have been refused (its user could no longer be found); the
    // log may say so, nothing else happened.
    for (const std::string& call : host.Calls())
        EXPECT_TRUE(call.starts_with("Log:") && call.ends_with("no process holds its socket any more)"))
            << call;

    // A request over the limit is refused as a whole, whatever else the client sends.
    const std::string huge = "AT+" + std::string(10000, 'Z');
    {
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send(huge));
        (void)client.ReadToEnd();
    }
    EXPECT_EQ(host.CallsOf("Run:"), Calls{});

    // Bytes that are no text: up to the NUL, as they came.
    host.ForgetCalls();
    const std::string raw = std::string("AT\xff\xfe+\x80", 6);
    EXPECT_TRUE(FramedRequest(framed, raw + std::string("\0junk", 5)).has_value());
    EXPECT_TRUE(testsupport::LineRequest(line, raw + std::string("\0junk", 5)).has_value());
    EXPECT_TRUE(testsupport::PipeRequest(pipe, raw + std::string("\0junk", 5)).has_value());
    EXPECT_EQ(host.CallsOf("Run:"), (Calls{raw, raw, raw}));

    // A client that leaves in the middle of a long reply, and one that stops acknowledging.
    host.SetView(std::string(20000, 'r'));
    for (const bool leave : {true, false}) {
        ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send("VH##GET_MAIN_W"));
        EXPECT_EQ(client.Read(4 + 4096).size(), 4u + 4096u);
        if (leave) {
            client.Close();
        } else {
            EXPECT_TRUE(client.Ended());
        }
    }
    // A line client that never reads a reply larger than the socket buffers keeps nobody waiting, and is
    // dropped once it stalled past the time limit.
    host.SetView(std::string(16 << 20, 'r'));
    host.ForgetCalls();
    {
        const int before = DescriptorsBesidesDiagnostics();
        const ClientSocket stalled = ConnectTcp(line);
        ASSERT_TRUE(stalled.Send("VH##GET_MAIN_W"));
        ASSERT_TRUE(Eventually([&] { return host.CallsOf("MainView").size() == 1; }));
        host.SetView("");
        EXPECT_EQ(testsupport::LineRequest(line, "AT+NEXT"), "AT+NEXT\r\nAT+NEXT done\r\nOK\r\n");
        // Only the client's own end is left open.
        ASSERT_TRUE(Eventually([&] { return DescriptorsBesidesDiagnostics() == before + 1; }))
            << DescriptorsBesidesDiagnostics();
        EXPECT_LT(stalled.ReadToEnd().size(), std::size_t{16} << 20);
    }

    // A thousand connections at once, closed before anything was served.
    host.SetView("");
    {
        std::vector<ClientSocket> crowd;
        for (int i = 0; i < 1000; ++i) {
            ClientSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(i % 2 ? framed : line));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(client.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
            crowd.push_back(std::move(client));
        }
    }

    host.ForgetCalls();
    EXPECT_EQ(FramedRequest(framed, "AT+AFTER"), "AT+AFTER\r\nAT+AFTER done\r\nOK\r\n");
    host.SetView("");
    EXPECT_EQ(testsupport::LineRequest(line, "AT+AFTER"), "AT+AFTER\r\nAT+AFTER done\r\nOK\r\n");
    host.SetView("");
    EXPECT_EQ(testsupport::PipeRequest(pipe, "AT+AFTER"), "AT+AFTER\r\nAT+AFTER done\r\nOK\r\n");
    EXPECT_TRUE(Eventually([&] { return DescriptorsBesidesDiagnostics() == descriptors; }))
        << DescriptorsBesidesDiagnostics();
}

} // namespace
