// The simulated module's file system, driven over its pseudo-terminal as a host drives it: folders, files
// written and read back byte for byte, applications started, and the ways a module lets a transfer down.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "support/atrig.h"
#include "support/peer.h"
#include "support/simprogram.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

using modemsim::AtOptions;
using modemsim::AtSimulator;
using modemsim::Bytes;
using modemsim::M2mFile;
using modemsim::M2mStart;
using testsupport::Peer;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

const auto kLong = 5s;

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

AtOptions Quiet()
{
    AtOptions opt;
    opt.pace = false;
    opt.echo = false;
    return opt;
}

// Every byte value, the line ends and Ctrl-Z among them, and a text that looks like the module's answers.
Bytes AwkwardData()
{
    Bytes data;
    for (int i = 0; i < 256; ++i)
        data.push_back(static_cast<std::uint8_t>(i));
    const std::string answers = "\r\nOK\r\n\r\nERROR\r\n>>> <<<\x1a\r\n";
    data.insert(data.end(), answers.begin(), answers.end());
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 7));
    return data;
}

struct Rig : testsupport::AtRig {
    using AtRig::AtRig;
    // What the module says without being asked again, once it has had a moment.
    bool SaysNothingMore()
    {
        const auto commands = sim.Record().commands.size();
        peer->Send("AT+CGMI\r");
        return !sim.WaitCommands(commands + 1, 300ms) && peer->NothingWaiting();
    }
    // Sends data in pieces of the given sizes, cycling through them.
    void SendInPieces(const Bytes& data, const std::vector<std::size_t>& pieces)
    {
        std::size_t at = 0;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
            peer->Send(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
    }
};

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kPrompt = "\r\n>>> ";

// The host's end of the line reports the hang-up of a module that went away (bounded wait).
bool HungUp(const Peer& peer)
{
    return testsupport::Eventually([&] {
        pollfd p{peer.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
    });
}

// The program's exit status once it ended by itself; -1 when it did not end within the bound (it is then
// killed).
int ExitedByItself(pid_t pid)
{
    int status = 0;
    const bool ended = testsupport::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Which folders exist depends on the module's release; ".." leads back to the root.
TEST(M2mFiles, FoldersAsTheReleaseNamesThem)
{
    struct Step {
        std::string line;
        std::string answer;
        std::string folder; // where the module is afterwards
    };
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"default",
         {"/mod", "\\MOD"},
         {{"AT#M2MCHDIR=\"/mod\"\r", kOk, "/mod"},
          {"AT#M2MCHDIR=..\r", kOk, "/"},
          {"AT#M2MCHDIR=\"\\MOD\"\r", kOk, "\\MOD"},
          {"AT#M2MCHDIR=\"/data/kvc/mod\"\r", kError, "\\MOD"},
          {"AT#M2MCHDIR=\"..\"\r", kOk, "/"},
          {"AT#M2MCHDIR=..\r", kOk, "/"},
          {"AT#M2MCHDIR=\"mod\"\r", kOk, "/mod"},
          {"AT#M2MCHDIR\r", kError, "/mod"}}},
        {"deep folder only",
         {"/data/kvc/mod"},
         {{"AT#M2MCHDIR=\"/mod\"\r", kError, "/"},
          {"AT#M2MCHDIR=\"\\MOD\"\r", kError, "/"},
          {"AT#M2MCHDIR=\"/data/kvc/mod\"\r", kOk, "/data/kvc/mod"},
          {"AT#M2MCHDIR=..\r", kOk, "/data/kvc"},
          {"AT#M2MCHDIR=\"mod\"\r", kOk, "/data/kvc/mod"}}},
        {"none", {}, {{"AT#M2MCHDIR=\"/mod\"\r", kError, "/"}, {"AT#M2MCHDIR=\"/\"\r", kOk, "/"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtOptions opt = Quiet();
        opt.m2m.appFolders = c.folders;
        Rig rig(opt);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.line);
            EXPECT_EQ(rig.Exchange(step.line, step.answer), step.answer);
            ASSERT_TRUE(rig.sim.WaitCommands(rig.sim.Record().commands.size(), kLong));
            EXPECT_EQ(rig.sim.Record().folder, step.folder);
        }
    }
}

// Whatever the bytes and however they arrive, the file holds exactly them, is listed with its size and
// reads back after the line that gives its length.
TEST(M2mFiles, WrittenFilesReadBackByteForByte)
{
    const Bytes data = AwkwardData();
    const std::string size = std::to_string(data.size());
    const std::vector<std::vector<std::size_t>> piecings = {{data.size()}, {1}, {7, 1, 300}};
    for (const auto& pieces : piecings) {
        SCOPED_TRACE("first piece " + std::to_string(pieces.front()));
        AtOptions opt = Quiet();
        opt.echo = true; // the command is echoed, the data is not
        Rig rig(opt);
        const std::string chdir = "AT#M2MCHDIR=\"/mod\"\r";
        EXPECT_EQ(rig.Exchange(chdir, chdir + kOk), chdir + kOk);
        const std::string write = "AT#M2MWRITE=\"app.bin\"," + size + "\r";
        EXPECT_EQ(rig.Exchange(write, write + kPrompt), write + kPrompt);
        rig.SendInPieces(data, pieces);
        EXPECT_EQ(Text(rig.peer->Read(kOk.size(), kLong)), kOk);

        const auto record = rig.sim.Record();
        ASSERT_EQ(record.files.count("/mod"), 1u);
        ASSERT_EQ(record.files.at("/mod").count("app.bin"), 1u);
        EXPECT_EQ(record.files.at("/mod").at("app.bin").data, data);
        EXPECT_FALSE(record.files.at("/mod").at("app.bin").flagged);
        EXPECT_TRUE(record.files.at("/").empty());
        EXPECT_EQ(record.writeBytesTaken, data.size());

        const std::string second = "AT#M2MWRITE=\"a.txt\",3\r";
        EXPECT_EQ(rig.Exchange(second, second + kPrompt), second + kPrompt);
        EXPECT_EQ(rig.Exchange("x\r\n", kOk), kOk);
        const std::string list =
            "AT#M2MLIST\r\r\n#M2MLIST: \"a.txt\",3\r\n#M2MLIST: \"app.bin\"," + size + "\r\n" + kOk;
        EXPECT_EQ(rig.Exchange("AT#M2MLIST\r", list), list);

        const std::string read = "AT#M2MREAD=\"app.bin\"\r";
        const std::string answer = read + "\r\n#M2MREAD: \"app.bin\"," + size + "\r\n<<<" + Text(data) + kOk;
        EXPECT_EQ(rig.Exchange(read, answer), answer);
        EXPECT_EQ(rig.Exchange("AT\r", "AT\r" + kOk), "AT\r" + kOk);
    }
}

TEST(M2mFiles, FilesOutsideTheCurrentFolderAreNotThere)
{
    AtOptions opt = Quiet();
    opt.m2m.files = {{"/mod", "app.bin", AsBytes("UDOMx"), true}, {"/", "notes", AsBytes("n"), false}};
    Rig rig(opt);
    EXPECT_EQ(rig.Exchange("AT#M2MREAD=\"app.bin\"\r", kError), kError);
    EXPECT_EQ(rig.Exchange("AT#M2MLIST\r", "\r\n#M2MLIST: \"notes\",1\r\n" + kOk),
              "\r\n#M2MLIST: \"notes\",1\r\n" + kOk);
    EXPECT_EQ(rig.Exchange("AT#M2MCHDIR=\"\\MOD\"\r", kOk), kOk);
    EXPECT_EQ(rig.Exchange("AT#M2MLIST\r", kOk), kOk);
    EXPECT_EQ(rig.Exchange("AT#M2MCHDIR=..\r", kOk), kOk);
    EXPECT_EQ(rig.Exchange("AT#M2MCHDIR=\"/mod\"\r", kOk), kOk);
    const std::string read = "\r\n#M2MREAD: \"app.bin\",5\r\n<<<UDOMx" + kOk;
    EXPECT_EQ(rig.Exchange("AT#M2MREAD=\"app.bin\"\r", read), read);
    EXPECT_EQ(rig.Exchange("AT#M2MREAD=\"APP.BIN\"\r", kError), kError);
    EXPECT_TRUE(rig.sim.Record().files.at("/mod").at("app.bin").flagged);
}

// An application image must say so in its first bytes; a file larger than the module takes is refused
// before any data; malformed announcements are errors.
TEST(M2mFiles, WritesTheModuleRefuses)
{
    struct Case {
        const char* name;
        std::string line;
        std::string data; // sent after the prompt
        std::string answer;
        bool stored;
        bool flagged;
    };
    const Case cases[] = {
        {"image", "AT#M2MWRITE=\"a\",6,1\r", "UDOM\0\x1a"s, kPrompt + kOk, true, true},
        {"not an image", "AT#M2MWRITE=\"a\",6,1\r", "UDOX\0\x1a"s, kPrompt + kError, false, false},
        {"shorter than the mark", "AT#M2MWRITE=\"a\",2,1\r", "UD", kPrompt + kError, false, false},
        {"plain with a zero flag", "AT#M2MWRITE=\"a\",4,0\r", "UDOX", kPrompt + kOk, true, false},
        {"empty", "AT#M2MWRITE=\"a\",0\r", "", kPrompt + kOk, true, false},
        {"at the limit", "AT#M2MWRITE=\"a\",100\r", std::string(100, '\r'), kPrompt + kOk, true, false},
        {"over the limit", "AT#M2MWRITE=\"a\",101\r", "", kError, false, false},
        {"no size", "AT#M2MWRITE=\"a\"\r", "", kError, false, false},
        {"size not a number", "AT#M2MWRITE=\"a\",1k\r", "", kError, false, false},
        {"bad flag", "AT#M2MWRITE=\"a\",1,2\r", "", kError, false, false},
        {"no name", "AT#M2MWRITE=\"\",1\r", "", kError, false, false},
        {"open quote", "AT#M2MWRITE=\"a,1\r", "", kError, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtOptions opt = Quiet();
        opt.m2m.maxWrite = 100;
        Rig rig(opt);
        rig.peer->Send(c.line);
        rig.peer->Send(c.data);
        EXPECT_EQ(Text(rig.peer->Read(c.answer.size(), kLong)), c.answer);
        // The module takes commands again.
        EXPECT_EQ(rig.Exchange("AT\r", kOk), kOk);
        const auto files = rig.sim.Record().files.at("/");
        ASSERT_EQ(files.count("a"), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(Text(files.at("a").data), c.data);
            EXPECT_EQ(files.at("a").flagged, c.flagged);
        }
    }
}

TEST(M2mFiles, ReadWithoutTheLengthLine)
{
    AtOptions opt = Quiet();
    opt.m2m.readAnnounces = false;
    opt.m2m.files = {{"/", "f", AsBytes("a\r\nOK\r\n"), false}};
    Rig rig(opt);
    const std::string answer = "\r\n<<<a\r\nOK\r\n" + kOk;
    EXPECT_EQ(rig.Exchange("AT#M2MREAD=\"f\"\r", answer), answer);
}

// The prompt and a file's contents can come in two reads; the module can refuse the data after taking it,
// or take it and never answer again.
TEST(M2mFiles, TransfersTheModuleLetsDown)
{
    {
        AtOptions opt = Quiet();
        opt.splitFor = {{"AT#M2MWRITE", 3}, {"AT#M2MREAD", 12}};
        opt.splitPauseMs = 20;
        Rig rig(opt);
        int reads = 0;
        EXPECT_EQ(rig.Exchange("AT#M2MWRITE=\"f\",2\r", kPrompt, &reads), kPrompt);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(rig.Exchange("ab", kOk), kOk);
        reads = 0;
        const std::string read = "\r\n#M2MREAD: \"f\",2\r\n<<<ab" + kOk;
        EXPECT_EQ(rig.Exchange("AT#M2MREAD=\"f\"\r", read, &reads), read);
        EXPECT_EQ(reads, 2);
    }
    {
        AtOptions opt = Quiet();
        opt.m2m.errorAfterWrite = true;
        Rig rig(opt);
        EXPECT_EQ(rig.Exchange("AT#M2MWRITE=\"f\",4\r", kPrompt), kPrompt);
        EXPECT_EQ(rig.Exchange("\r\nOK", kError), kError);
        EXPECT_EQ(rig.Exchange("AT#M2MLIST\r", kOk), kOk);
        EXPECT_EQ(rig.sim.Record().writeBytesTaken, 4u);
    }
    {
        AtOptions opt = Quiet();
        opt.m2m.writeHangs = true;
        Rig rig(opt);
        EXPECT_EQ(rig.Exchange("AT#M2MWRITE=\"f\",4\r", kPrompt), kPrompt);
        rig.peer->Send("data");
        EXPECT_TRUE(testsupport::Eventually([&] { return rig.sim.Record().writeBytesTaken == 4; }));
        EXPECT_TRUE(rig.SaysNothingMore());
        EXPECT_TRUE(rig.sim.Record().files.at("/").empty());
    }
    {
        AtOptions opt = Quiet();
        opt.silentFor = {"AT#M2MREAD"};
        opt.m2m.files = {{"/", "f", AsBytes("x"), false}};
        Rig rig(opt);
        rig.peer->Send("AT#M2MREAD=\"f\"\r");
        ASSERT_TRUE(rig.sim.WaitCommands(1, kLong));
        EXPECT_TRUE(rig.peer->NothingWaiting());
        EXPECT_EQ(rig.Exchange("AT\r", kOk), kOk);
    }
}

// A module that goes away in the middle of a write takes exactly the bytes it was told, stores nothing,
// and its terminal closes under the host.
TEST(M2mFiles, ModuleGoesAwayMidWrite)
{
    const std::string chdir = "AT#M2MCHDIR=\"/mod\"\r";
    const std::string write = "AT#M2MWRITE=\"f.bin\",1000\r";
    AtOptions opt = Quiet();
    opt.dieAfterBytes = chdir.size() + write.size() + 300;
    Rig rig(opt);
    EXPECT_EQ(rig.Exchange(chdir, kOk), kOk);
    EXPECT_EQ(rig.Exchange(write, kPrompt), kPrompt);
    EXPECT_FALSE(rig.sim.Gone());
    // Within what the terminal buffers, so the write completes whatever the module does.
    rig.peer->Send(std::string(1000, 'd'));
    EXPECT_TRUE(testsupport::Eventually([&] { return rig.sim.Gone(); }));
    EXPECT_TRUE(HungUp(*rig.peer));
    const auto record = rig.sim.Record();
    EXPECT_EQ(record.writeBytesTaken, 300u);
    EXPECT_EQ(record.files.at("/mod").count("f.bin"), 0u);
    EXPECT_EQ(rig.sim.BytesReceived(), *opt.dieAfterBytes);
}

// An application starts only from an application folder that holds it.
TEST(M2mFiles, StartsApplications)
{
    AtOptions opt = Quiet();
    opt.m2m.files = {{"/mod", "app.bin", AsBytes("UDOM"), true}, {"/", "app.bin", AsBytes("UDOM"), true}};
    Rig rig(opt);
    const std::pair<std::string, std::string> steps[] = {
        {"AT#M2MRUN=2,\"app.bin\"\r", kError}, // the root is no application folder
        {"AT#M2MCHDIR=\"/mod\"\r", kOk},
        {"AT#M2MRUN=2,\"other.bin\"\r", kError},
        {"AT#M2MRUN=2\r", kError},
        {"AT#M2MRUN=2,\"app.bin\"\r", kOk},
        {"AT#M2MCHDIR=..\r", kOk},
        {"AT+M2M=4,10\r", kOk},
        {"AT+M2M=x\r", kError},
    };
    for (const auto& [line, answer] : steps) {
        SCOPED_TRACE(line);
        EXPECT_EQ(rig.Exchange(line, answer), answer);
    }
    const auto record = rig.sim.Record();
    EXPECT_EQ(record.started, (std::vector<M2mStart>{{"/mod", "app.bin"}}));
    EXPECT_EQ(record.m2mSettings, std::vector<std::string>{"4,10"});
}

// The program presets files from the command line, misbehaves as told and saves the files at the end.
TEST(M2mFiles, ProgramPresetsAndSavesFiles)
{
    testsupport::TempDir dir;
    const auto preset = dir.path() / "preset.bin";
    std::ofstream(preset, std::ios::binary) << "UDOM\r\nOK\r\n";
    const auto saved = dir.path() / "saved";
    const testsupport::StartedSimulator started = testsupport::StartSimulatorForPath(
        {"--personality", "at", "--no-pace", "--no-echo", "--m2m-folders", "/data/kvc/mod", "--m2m-app",
         "/data/kvc/mod/app.bin=" + preset.string(), "--m2m-read-bare", "--m2m-save", saved.string()});
    const pid_t pid = started.pid;
    const std::string& path = started.path;
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(path.empty());
    {
        Peer peer(path);
        ASSERT_TRUE(peer.IsOpen());
        auto exchange = [&](const std::string& line, const std::string& answer) {
            peer.Send(line);
            EXPECT_EQ(Text(peer.Read(answer.size(), kLong)), answer);
        };
        exchange("AT#M2MCHDIR=\"/data/kvc/mod\"\r", kOk);
        exchange("AT#M2MREAD=\"app.bin\"\r", "\r\n<<<UDOM\r\nOK\r\n" + kOk);
        exchange("AT#M2MWRITE=\"new.txt\",3\r", kPrompt);
        exchange("\0\r\n"s, kOk);
        exchange("AT#M2MRUN=2,\"app.bin\"\r", kOk);
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(testsupport::ProgramExitStatus(pid), 0);
    EXPECT_EQ(testsupport::ReadFile(saved / "_data_kvc_mod" / "app.bin"), "UDOM\r\nOK\r\n");
    EXPECT_EQ(testsupport::ReadFile(saved / "_data_kvc_mod" / "new.txt"), "\0\r\n"s);
    EXPECT_TRUE(std::filesystem::is_directory(saved / "_"));
}

// The program goes away as told: the host's line hangs up and the program ends by itself.
TEST(M2mFiles, ProgramEndsWhenTheModuleGoesAway)
{
    const testsupport::StartedSimulator started = testsupport::StartSimulatorForPath(
        {"--personality", "at", "--no-pace", "--no-echo", "--die-after-bytes", "10"});
    ASSERT_GT(started.pid, 0);
    ASSERT_FALSE(started.path.empty());
    Peer peer(started.path);
    ASSERT_TRUE(peer.IsOpen());
    peer.Send("AT\r");
    EXPECT_EQ(Text(peer.Read(kOk.size(), kLong)), kOk);
    peer.Send("AT+CGMI\r");
    EXPECT_EQ(ExitedByItself(started.pid), 0);
    EXPECT_TRUE(HungUp(peer));
}

TEST(M2mFiles, ProgramRefusesBadFileOptions)
{
    const std::vector<std::vector<std::string>> lines = {
        {"--personality", "at", "--m2m-file", "/mod/a"},                   // no path
        {"--personality", "at", "--m2m-file", "a=/dev/null"},              // no folder
        {"--personality", "at", "--m2m-file", "/nothere/a=/dev/null"},     // no such folder
        {"--personality", "at", "--m2m-file", "/mod/a=/nonexistent/file"}, // unreadable
        {"--personality", "at", "--m2m-max-write", "lots"},
        {"--personality", "at", "--die-after-bytes", "lots"},
        {"--m2m-read-bare"}, // without the AT personality
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.back());
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = testsupport::StartSimulatorProgram(line, devNull);
        ::close(devNull);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testsupport::ProgramExitStatus(pid), 2);
    }
}
