// modemsim: a module in its boot loader on a pseudo-terminal, for flashing without hardware.

#include "modemsim.h"
#include "plan.h"

#include "platform/portnames.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <time.h>

namespace {

const char* const kUsage =
    "usage: modemsim [options]\n"
    "Serves a pseudo-terminal that answers as a module in its boot loader and prints its path.\n"
    "  --boot-type N          boot type of the module (default 0)\n"
    "  --stream FILE          the stream file the flasher will send: the module then knows its blocks\n"
    "  --baud N               line rate of the boot phase (default 115200)\n"
    "  --no-pace              read and write as fast as the terminal allows\n"
    "  --link COMn            make the port name COMn lead to the terminal\n"
    "  --save FILE            write the received blocks' payloads to FILE at the end\n"
    "  --once                 end when every block of the stream has been accepted\n"
    "  --in-boot-mode         already in boot mode: no answer to AT commands\n"
    "  --numeric              answer AT commands with \"0\" instead of \"OK\"\n"
    "  --no-diagpt-answer     leave AT#DIAGPT unanswered\n"
    "  --idle-gap MS          without --stream, a block ends after this much quiet (default 50)\n"
    "misbehaviour (blocks count from 0):\n"
    "  --nack LIST            answer these blocks negatively once (LIST: 3,7,...)\n"
    "  --nack-always          ...every time they come\n"
    "  --nack-code N          the error code sent after a negative answer (default 7)\n"
    "  --silent               never answer\n"
    "  --delay MS             answer this late\n"
    "  --stop-after K         go silent after accepting K blocks\n"
    "  --split                send answers one byte at a time\n"
    "  --split-gap MS         gap between those bytes (default 2)\n"
    "  --restart-after K      answer block K with 0xA1: the module restarts\n"
    "  --log TEXT             module log text sent before each acknowledgement\n"
    "memory dump:\n"
    "  --dump-after K         answer block K with a memory dump\n"
    "  --dump-file FILE       the memory to send (default: a generated pattern)\n"
    "  --dump-words N         size of the generated pattern in 16-bit words (default 4096)\n"
    "  --dump-block-words N   words per dump block (default 512)\n"
    "  --dump-corrupt J       send dump block J once with a wrong check word\n";

bool ReadWhole(const std::string& path, modemsim::Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool Number(const char* text, unsigned long long max, unsigned long long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && *end == '\0' && value <= max && text[0] != '-';
}

int Fail(const std::string& message)
{
    std::cerr << "modemsim: " << message << "\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    modemsim::Options opt;
    std::string streamPath, linkName, savePath, dumpPath;
    bool once = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long n = 0;
        auto number = [&](unsigned long long max) {
            if (!Number(value, max, n))
                return false;
            ++i;
            return true;
        };
        auto text = [&](std::string& into) {
            if (value == nullptr)
                return false;
            into = value;
            ++i;
            return true;
        };
        bool ok = true;
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--boot-type") {
            ok = number(255) && ((opt.bootType = static_cast<int>(n)), true);
        } else if (arg == "--stream") {
            ok = text(streamPath);
        } else if (arg == "--baud") {
            ok = number(100000000) && ((opt.baud = static_cast<unsigned>(n)), true);
        } else if (arg == "--no-pace") {
            opt.pace = false;
        } else if (arg == "--link") {
            ok = text(linkName) && platform::ComNumber(linkName) > 0;
        } else if (arg == "--save") {
            ok = text(savePath);
        } else if (arg == "--once") {
            once = true;
        } else if (arg == "--in-boot-mode") {
            opt.startInBootMode = true;
        } else if (arg == "--numeric") {
            opt.numericAnswers = true;
        } else if (arg == "--no-diagpt-answer") {
            opt.answerDiagpt = false;
        } else if (arg == "--idle-gap") {
            ok = number(600000) && ((opt.idleGapMs = static_cast<unsigned>(n)), true);
        } else if (arg == "--nack") {
            std::string list;
            ok = text(list);
            std::stringstream items(list);
            std::string item;
            while (ok && std::getline(items, item, ',')) {
                ok = Number(item.c_str(), SIZE_MAX, n);
                opt.nackBlocks.insert(static_cast<std::size_t>(n));
            }
        } else if (arg == "--nack-always") {
            opt.nackAlways = true;
        } else if (arg == "--nack-code") {
            ok = number(255) && ((opt.nackCode = static_cast<std::uint8_t>(n)), true);
        } else if (arg == "--silent") {
            opt.silent = true;
        } else if (arg == "--delay") {
            ok = number(3600000) && ((opt.answerDelayMs = static_cast<unsigned>(n)), true);
        } else if (arg == "--stop-after") {
            ok = number(SIZE_MAX) && ((opt.stopAfterBlocks = static_cast<std::size_t>(n)), true);
        } else if (arg == "--split") {
            opt.splitAnswers = true;
        } else if (arg == "--split-gap") {
            ok = number(60000) && ((opt.splitGapMs = static_cast<unsigned>(n)), true);
        } else if (arg == "--restart-after") {
            ok = number(SIZE_MAX) && ((opt.restartAfterBlock = static_cast<std::size_t>(n)), true);
        } else if (arg == "--log") {
            ok = text(opt.moduleLog);
        } else if (arg == "--dump-after") {
            ok = number(SIZE_MAX) && ((opt.dumpAfterBlock = static_cast<std::size_t>(n)), true);
        } else if (arg == "--dump-file") {
            ok = text(dumpPath);
        } else if (arg == "--dump-words") {
            ok = number(UINT32_MAX / 4) && ((opt.dumpWords = static_cast<std::uint32_t>(n)), true);
        } else if (arg == "--dump-block-words") {
            ok = number(UINT16_MAX) && ((opt.dumpBlockWords = static_cast<std::uint16_t>(n)), true);
        } else if (arg == "--dump-corrupt") {
            ok = number(SIZE_MAX) && ((opt.dumpCorruptBlock = static_cast<std::size_t>(n)), true);
        } else {
            std::cerr << kUsage;
            return Fail("unknown option " + arg);
        }
        if (!ok)
            return Fail("bad or missing value for " + arg);
    }

    if (!streamPath.empty()) {
        modemsim::Bytes stream;
        if (!ReadWhole(streamPath, stream))
            return Fail("cannot read " + streamPath);
        opt.plan = modemsim::PlanForStream(stream, opt.bootType);
        if (!opt.plan)
            return Fail("the flasher would refuse this stream for boot type " + std::to_string(opt.bootType));
    }
    if (!dumpPath.empty() && !ReadWhole(dumpPath, opt.dumpImage))
        return Fail("cannot read " + dumpPath);
    if (once && !opt.plan)
        return Fail("--once needs --stream: without it the module cannot tell when the job is over");

    // The signals are taken by sigtimedwait below, not by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    modemsim::Simulator sim(opt);
    std::string path = sim.Start();
    if (path.empty())
        return Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));

    std::filesystem::path link;
    if (!linkName.empty()) {
        std::error_code ec;
        auto folder = platform::DosDevicesFolder();
        std::filesystem::create_directories(folder, ec);
        link = folder / ("com" + std::to_string(platform::ComNumber(linkName)));
        if (std::filesystem::is_symlink(link, ec))
            std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(path, link, ec);
        if (ec) {
            sim.Stop();
            return Fail("cannot create " + link.string() + ": " + ec.message());
        }
    }
    std::cout << path << std::endl;

    timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig > 0)
            break;
        if (once && sim.WaitDone(std::chrono::milliseconds(0))) {
            // Give the flasher time to read the last acknowledgement before the terminal goes.
            timespec linger{0, 500 * 1000 * 1000};
            nanosleep(&linger, nullptr);
            break;
        }
    }
    sim.Stop();

    if (!link.empty()) {
        std::error_code ec;
        // Only our own link: another simulator may have taken the name meanwhile.
        if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == path)
            std::filesystem::remove(link, ec);
    }
    int status = 0;
    if (!savePath.empty()) {
        modemsim::Bytes received = sim.Received();
        std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(received.data()),
                  static_cast<std::streamsize>(received.size()));
        if (!out.flush())
            status = Fail("cannot write " + savePath);
    }
    auto c = sim.GetCounters();
    std::cerr << "modemsim: " << c.blocksAccepted << " blocks accepted, " << c.nacksSent << " refused, "
              << c.bootStrings << " boot strings, " << c.bytesReceived << " bytes received\n";
    return status;
}
