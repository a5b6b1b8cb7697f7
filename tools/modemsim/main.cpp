// modemsim: a module on a pseudo-terminal, for talking to one without hardware, in its boot loader or taking
// AT commands; the line, its pacing and its misbehaviour serve either personality.

#include "atmodule.h"
#include "bootloader.h"
#include "plan.h"
#include "server.h"

#include "platform/portnames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <time.h>
#include <vector>

namespace {

// Goes to standard output with status 0 for --help, and to standard error ahead of the complaint
// about an unknown option; a bad value gets the complaint alone. The defaults named here are plain
// text, not taken from the option structs, so a changed default must be changed here as well.
const char* const kUsage =
    "usage: modemsim [options]\n"
    "Serves a pseudo-terminal that answers as a module and prints its path.\n"
    "  --personality boot|at  in its boot loader (default) or taking AT commands\n"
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
    "  --die-after-bytes N    go away once N bytes came from the host: the terminal is closed and the\n"
    "                         program ends\n"
    "  --restart-after K      answer block K with 0xA1: the module restarts\n"
    "  --log TEXT             module log text sent before each acknowledgement\n"
    "memory dump:\n"
    "  --dump-after K         answer block K with a memory dump\n"
    "  --dump-file FILE       the memory to send (default: a generated pattern)\n"
    "  --dump-words N         size of the generated pattern in 16-bit words (default 4096)\n"
    "  --dump-block-words N   words per dump block (default 512)\n"
    "  --dump-corrupt J       send dump block J once with a wrong check word\n"
    "AT personality (TEXT may hold \\r, \\n, \\t, \\\\ and \\xHH; CMD is a command in any case, such as\n"
    "AT+CCID for all its forms or AT+CCID=? for one; exchanges of --nack and --stop-after are command "
    "lines):\n"
    "  --manufacturer TEXT, --model TEXT, --revision TEXT, --imei TEXT, --imsi TEXT, --iccid TEXT\n"
    "  --package TEXT         the lines of the answer to AT#SWPKGV\n"
    "  --bands TEXT           what follows \"#BND: \" in the answer to AT#BND=?\n"
    "  --band TEXT            what follows \"#BND: \" in the answer to AT#BND?\n"
    "  --band-form FORM       LTE band masks of AT#BND: text (the texts above, any set taken; default),\n"
    "                         hex, decimal or decimal128 (with the group of bands 65-128); sets both\n"
    "                         texts, and AT#BND= must then name offered bands in that form\n"
    "  --rssi N, --ber N      the signal quality AT+CSQ answers (default 21,99)\n"
    "  --operator TEXT        the network AT+COPS? names (default \"Vorel Net\")\n"
    "  --registration N       the state AT+CREG? reports (default 1, home network)\n"
    "                         (ATD without ';' and ATO answer CONNECT; AT+CMGS= prompts \"> \" and takes\n"
    "                         the text up to Ctrl-Z, or ESC to drop it)\n"
    "  --prefixed-identity    \"+CGSN: \", \"+CGMI: \", \"+CGMM: \", \"+CGMR: \" before the identity\n"
    "  --no-echo              start as after ATE0 (--numeric: as after ATV0)\n"
    "  --cmee N               +CME ERROR form: 0 ERROR, 1 numeric (default), 2 verbose\n"
    "  --sim ready|pin|puk    the SIM's state (default ready)\n"
    "  --pin PIN              the SIM's PIN (default 1234)\n"
    "  --pin-attempts N       wrong PINs before the SIM is blocked (default 3)\n"
    "  --error CMD            answer CMD with ERROR, as an unsupported command\n"
    "  --silent-to CMD        never answer CMD (the echo still comes)\n"
    "  --late CMD MS          answer CMD this late\n"
    "  --split-reply CMD N    answer CMD in two reads, cut after N bytes\n"
    "  --split-pause MS       pause between the two parts (default 100)\n"
    "  --urc-at MS TEXT       send TEXT this long after start\n"
    "  --urc-after CMD TEXT   send TEXT right after each answer to CMD\n"
    "  --noise N              send N bytes of noise at start\n"
    "  --noise-after CMD N    send N bytes of noise after each answer to CMD\n"
    "  --stream-after CMD N TEXT  send N bytes of TEXT repeated after each answer to CMD\n"
    "module file system (AT#M2MCHDIR, AT#M2MWRITE, AT#M2MREAD, AT#M2MLIST, AT#M2MRUN, AT+M2M):\n"
    "  --m2m-folders LIST     the application folders that exist, comma-separated, such as\n"
    "                         /mod,\\MOD,/data/kvc/mod (default /mod,\\MOD; empty: none)\n"
    "  --m2m-file FOLDER/NAME=PATH  the file NAME in FOLDER holds PATH's bytes from the start\n"
    "                         (FOLDER/NAME is split at its last / or \\; FOLDER must exist)\n"
    "  --m2m-app FOLDER/NAME=PATH   ...as written as an application image\n"
    "  --m2m-save DIR         at the end, write every file to DIR/FOLDER/NAME, FOLDER with each / and \\\n"
    "                         turned into _ (the root is _)\n"
    "  --m2m-max-write N      a larger AT#M2MWRITE is refused at once (default 16777216)\n"
    "  --m2m-error-after-write  take the data of AT#M2MWRITE, then answer ERROR\n"
    "  --m2m-write-hangs      AT#M2MWRITE swallows its data and everything after it, never answering\n"
    "  --m2m-read-bare        AT#M2MREAD sends \"<<<\" and the data without the line giving the length\n";

// Replaces the contents of out with the file's bytes, untranslated. An empty file is a success
// with an empty result; a file that cannot be opened leaves out as it was.
bool ReadWhole(const std::string& path, modemsim::Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Accepts a text only if the whole of it is one unsigned number no larger than max. Base 0 lets
// the prefix choose the base, so 16, 0x10 and 020 all give 16. Empty text, trailing characters as
// in 5ms, and overflow are refused. value may be overwritten even when the result is false, so
// look at the result first.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success; an error left by an
    // earlier call would otherwise reject a good number.
    errno = 0;
    value = std::strtoull(text, &end, 0);
    // strtoull accepts a minus sign and wraps the result, so -1 would become the largest value and
    // pass wherever max is SIZE_MAX. A text that starts with the sign is therefore refused
    // separately.
    return errno == 0 && *end == '\0' && value <= max && text[0] != '-';
}

// Returns the exit status for a failure, so that a caller can report and leave in one statement.
int Fail(const std::string& message)
{
    std::cerr << "modemsim: " << message << "\n";
    return 2;
}

// The command line, one option at a time; an option's value is taken only when it is good.
class Args {
public:
    // Keeps the pointer and copies nothing, so argv must outlive this object.
    Args(int argc, char** argv) : argc_(argc), argv_(argv) {}

    bool More() const { return next_ < argc_; }
    // Needs More() to be true first, because the index is not checked here.
    std::string Next() { return argv_[next_++]; }

    // The two templates below end up here. As the only non-template overload it wins for an exact
    // unsigned long long, which is what stops the template from calling itself.
    [[nodiscard]] bool Number(unsigned long long max, unsigned long long& value)
    {
        if (!More() || !ParseNumber(argv_[next_], max, value))
            return false;
        ++next_;
        return true;
    }
    // Parses into a local first, so a refused value leaves the default in place. The cast checks
    // nothing: max must fit T, since a max of 300 with an unsigned 8-bit T would let 300 through
    // and store 44.
    template <typename T> [[nodiscard]] bool Number(unsigned long long max, T& into)
    {
        unsigned long long n = 0;
        if (!Number(max, n))
            return false;
        into = static_cast<T>(n);
        return true;
    }
    // For settings where absence has a meaning of its own: into gains a value only from a good
    // number, so a given 0 differs from an option never given.
    template <typename T> [[nodiscard]] bool Number(unsigned long long max, std::optional<T>& into)
    {
        T value{};
        if (!Number(max, value))
            return false;
        into = value;
        return true;
    }
    // Takes the next argument whatever it looks like, an empty one or one starting with dashes
    // included: in "--save --once" the second word becomes the file name.
    [[nodiscard]] bool Text(std::string& into)
    {
        if (!More())
            return false;
        into = argv_[next_++];
        return true;
    }

private:
    int argc_;
    char** argv_;
    // Starts at 1 because argv[0] is the program's name.
    int next_ = 1;
};

// Taken and Bad both say that the option was recognised. Only Unknown lets main offer it to the
// next group of options, so a handler must return Unknown before it has consumed any argument.
enum class Parse { Taken, Bad, Unknown };

[[nodiscard]] Parse Result(bool ok)
{
    return ok ? Parse::Taken : Parse::Bad;
}

// A text from the command line, with \r, \n, \t, \\ and \xHH standing for their bytes.
[[nodiscard]] bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // Steps onto the character after the backslash. A backslash at the very end has nothing to
        // escape and makes the whole text bad.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r':
            out.push_back('\r');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case 'x': {
            unsigned long long value = 0;
            // Exactly two digits are read. For \x41, i is at the x and the digits at i + 1 and i +
            // 2 must both lie inside the text; ParseNumber gets 0x41 and yields 65, the letter A.
            // In \x412 the 2 is then an ordinary character, and \xG1 is refused because parsing
            // stops before the end.
            if (i + 2 >= text.size() || !ParseNumber(("0x" + text.substr(i + 1, 2)).c_str(), 255, value))
                return false;
            out.push_back(static_cast<char>(value));
            // Moves to the last digit; the loop's own increment then steps past it.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// How the terminal is offered and how long it is served, whatever the personality.
struct ServeSetup {
    std::string linkName; // COMn, or empty
    bool once = false;    // end when the personality's job is over
};

[[nodiscard]] Parse ServeOption(const std::string& arg, Args& args, ServeSetup& serve)
{
    // A name without a positive port number is refused while parsing, before any terminal is
    // opened.
    if (arg == "--link")
        return Result(args.Text(serve.linkName) && platform::ComNumber(serve.linkName) > 0);
    if (arg == "--once") {
        serve.once = true;
        return Parse::Taken;
    }
    return Parse::Unknown;
}

// The line's rate and misbehaviour, which every personality takes.
[[nodiscard]] Parse LineOption(const std::string& arg, Args& args, modemsim::LineOptions& line)
{
    if (arg == "--baud")
        return Result(args.Number(100000000, line.baud));
    if (arg == "--no-pace") {
        line.pace = false;
        return Parse::Taken;
    }
    if (arg == "--nack") {
        // The list "3,7" adds blocks 3 and 7, and a repeated --nack adds to what is already there.
        // An empty element, as in "3,,7", fails in ParseNumber and ends the loop with Bad, while
        // an entirely empty list is accepted and adds nothing.
        std::string list;
        bool ok = args.Text(list);
        std::stringstream items(list);
        std::string item;
        unsigned long long n = 0;
        while (ok && std::getline(items, item, ',')) {
            ok = ParseNumber(item.c_str(), SIZE_MAX, n);
            line.nackBlocks.insert(static_cast<std::size_t>(n));
        }
        return Result(ok);
    }
    if (arg == "--nack-always") {
        line.nackAlways = true;
        return Parse::Taken;
    }
    if (arg == "--silent") {
        line.silent = true;
        return Parse::Taken;
    }
    if (arg == "--delay")
        return Result(args.Number(3600000, line.answerDelayMs));
    if (arg == "--stop-after")
        return Result(args.Number(SIZE_MAX, line.stopAfterBlocks));
    if (arg == "--split") {
        line.splitAnswers = true;
        return Parse::Taken;
    }
    if (arg == "--split-gap")
        return Result(args.Number(60000, line.splitGapMs));
    if (arg == "--die-after-bytes")
        return Result(args.Number(SIZE_MAX, line.dieAfterBytes));
    return Parse::Unknown;
}

// The AT personality's files, read once the command line is complete and written at the end.
struct AtSetup {
    // One --m2m-file or --m2m-app. Only the names are kept while parsing, because --m2m-folders,
    // which decides whether the folder exists, may come later on the command line.
    struct Preset {
        std::string folder;
        std::string name;
        std::string path;
        // True for --m2m-app; passed on unchanged to the module with the file's data.
        bool flagged = false;
    };
    std::vector<Preset> presets;
    std::string savePath;
};

// FOLDER/NAME=PATH.
[[nodiscard]] bool ParsePreset(const std::string& given, bool flagged, AtSetup& setup)
{
    // Splits at the first equals sign, so PATH may contain more of them but FOLDER/NAME may not
    // contain one. For /mod/a.bin=/tmp/x the place is /mod/a.bin and the path is /tmp/x; an empty
    // path is refused.
    const std::size_t equals = given.find('=');
    if (equals == std::string::npos || equals + 1 == given.size())
        return false;
    const std::string place = given.substr(0, equals);
    // The last separator of either kind divides folder from name: in /mod/a.bin it is at index 4,
    // giving /mod and a.bin. A place with no separator, or with nothing after it, is refused.
    const std::size_t slash = place.find_last_of("/\\");
    if (slash == std::string::npos || slash + 1 == place.size())
        return false;
    AtSetup::Preset preset;
    // A separator at index 0 would leave an empty folder name, so it stands for the root: /a.bin
    // is the file a.bin in "/".
    preset.folder = slash == 0 ? "/" : place.substr(0, slash);
    preset.name = place.substr(slash + 1);
    preset.path = given.substr(equals + 1);
    preset.flagged = flagged;
    setup.presets.push_back(std::move(preset));
    return true;
}

// The AT personality's own options.
[[nodiscard]] Parse AtOption(const std::string& arg, Args& args, modemsim::AtOptions& at, AtSetup& setup)
{
    // Takes one value and resolves its escapes. Options that call args.Text directly, such as
    // those taking a CMD, a folder list or a file name, keep their backslashes as typed; \MOD
    // would not survive Unescape, since \M is no known escape.
    auto text = [&](std::string& into) {
        std::string raw;
        return Result(args.Text(raw) && Unescape(raw, into));
    };
    auto& id = at.identity;
    // Each row ties an option to the string it fills, so a further escaped text option needs only
    // a row here. The pointers lead into at and are used only during this call.
    const std::pair<const char*, std::string*> texts[] = {
        {"--manufacturer", &id.manufacturer},
        {"--model", &id.model},
        {"--revision", &id.revision},
        {"--package", &id.package},
        {"--imei", &id.imei},
        {"--imsi", &id.imsi},
        {"--iccid", &id.iccid},
        {"--bands", &id.bandTest},
        {"--band", &id.bandCurrent},
        {"--operator", &id.operatorName},
        {"--pin", &at.pin},
    };
    for (const auto& [name, into] : texts) {
        if (arg == name)
            return text(*into);
    }
    if (arg == "--band-form") {
        std::string form;
        if (!args.Text(form))
            return Parse::Bad;
        const std::pair<const char*, modemsim::BandForm> forms[] = {
            {"text", modemsim::BandForm::Text},
            {"hex", modemsim::BandForm::Hex},
            {"decimal", modemsim::BandForm::Decimal},
            {"decimal128", modemsim::BandForm::Decimal128}};
        for (const auto& [name, value] : forms) {
            if (form == name) {
                // Applied at once, in command-line order: a --bands or --band that comes later
                // writes its own text over whatever this call left in the identity.
                modemsim::UseBandForm(id, value);
                return Parse::Taken;
            }
        }
        return Parse::Bad;
    }
    if (arg == "--rssi")
        return Result(args.Number(99, id.rssi));
    if (arg == "--ber")
        return Result(args.Number(99, id.ber));
    if (arg == "--registration")
        return Result(args.Number(5, id.registration));
    if (arg == "--prefixed-identity") {
        id.prefixed = true;
        return Parse::Taken;
    }
    if (arg == "--no-echo") {
        at.echo = false;
        return Parse::Taken;
    }
    if (arg == "--cmee")
        return Result(args.Number(2, at.cmee));
    if (arg == "--sim") {
        std::string state;
        if (!args.Text(state))
            return Parse::Bad;
        if (state == "ready")
            at.sim = modemsim::SimState::Ready;
        else if (state == "pin")
            at.sim = modemsim::SimState::Pin;
        else if (state == "puk")
            at.sim = modemsim::SimState::Puk;
        else
            return Parse::Bad;
        return Parse::Taken;
    }
    if (arg == "--pin-attempts")
        return Result(args.Number(1000, at.pinAttempts));
    // Shared by the options below that take a CMD. Their containers report through second whether
    // the entry was new, so naming the same CMD twice for one option is Bad and does not silently
    // replace the first value.
    std::string command;
    if (arg == "--error")
        return Result(args.Text(command) && at.errorFor.insert(command).second);
    if (arg == "--silent-to")
        return Result(args.Text(command) && at.silentFor.insert(command).second);
    if (arg == "--late") {
        unsigned ms = 0;
        // The && chain fixes the order of consumption: CMD first, then the number. The entry is
        // made only when both are good.
        return Result(args.Text(command) && args.Number(3600000, ms) &&
                      at.delayFor.emplace(command, ms).second);
    }
    if (arg == "--split-reply") {
        std::size_t cut = 0;
        return Result(args.Text(command) && args.Number(SIZE_MAX, cut) &&
                      at.splitFor.emplace(command, cut).second);
    }
    if (arg == "--split-pause")
        return Result(args.Number(60000, at.splitPauseMs));
    if (arg == "--urc-at" || arg == "--urc-after") {
        modemsim::Unsolicited u;
        // One record serves both options and they differ only in the trigger that is filled, a
        // time after start or a command. The text follows in either case, and each repetition adds
        // another entry.
        bool ok = arg == "--urc-at" ? args.Number(3600000, u.when.atMs) : args.Text(u.when.afterCommand);
        if (!ok || text(u.text) != Parse::Taken)
            return Parse::Bad;
        at.unsolicited.push_back(std::move(u));
        return Parse::Taken;
    }
    // The three forms read CMD, N and TEXT in that order and skip what they do not have. --noise
    // has no CMD and is set for time 0; only --stream-after fills the pattern.
    if (arg == "--noise" || arg == "--noise-after" || arg == "--stream-after") {
        modemsim::Burst b;
        if (arg == "--noise")
            b.when.atMs = 0;
        else if (!args.Text(b.when.afterCommand))
            return Parse::Bad;
        if (!args.Number(SIZE_MAX, b.size))
            return Parse::Bad;
        if (arg == "--stream-after") {
            std::string pattern;
            // An empty pattern is refused because repeating nothing can never make up N bytes.
            if (text(pattern) != Parse::Taken || pattern.empty())
                return Parse::Bad;
            b.pattern.assign(pattern.begin(), pattern.end());
        }
        at.bursts.push_back(std::move(b));
        return Parse::Taken;
    }
    if (arg == "--m2m-folders") {
        std::string list;
        if (!args.Text(list))
            return Parse::Bad;
        // The list replaces the default folders and any earlier --m2m-folders. An empty list
        // yields no items and so leaves no application folders, while the root is still accepted
        // by ServeAt.
        at.m2m.appFolders.clear();
        std::stringstream items(list);
        std::string item;
        while (std::getline(items, item, ','))
            at.m2m.appFolders.push_back(item);
        return Parse::Taken;
    }
    if (arg == "--m2m-file" || arg == "--m2m-app") {
        std::string given;
        return Result(args.Text(given) && ParsePreset(given, arg == "--m2m-app", setup));
    }
    if (arg == "--m2m-save")
        return Result(args.Text(setup.savePath));
    if (arg == "--m2m-max-write")
        return Result(args.Number(SIZE_MAX, at.m2m.maxWrite));
    // Options that only turn something on. --m2m-read-bare stays outside the table because it sets
    // its flag to false.
    const std::pair<const char*, bool*> switches[] = {
        {"--m2m-error-after-write", &at.m2m.errorAfterWrite},
        {"--m2m-write-hangs", &at.m2m.writeHangs},
    };
    for (const auto& [name, into] : switches) {
        if (arg == name) {
            *into = true;
            return Parse::Taken;
        }
    }
    if (arg == "--m2m-read-bare") {
        at.m2m.readAnnounces = false;
        return Parse::Taken;
    }
    return Parse::Unknown;
}

// The boot loader's own options; the files they name are read once the command line is complete.
struct BootLoaderSetup {
    std::string streamPath;
    std::string savePath;
    std::string dumpPath;
};

[[nodiscard]] Parse BootLoaderOption(const std::string& arg, Args& args, modemsim::Options& opt,
                                     BootLoaderSetup& setup)
{
    if (arg == "--boot-type")
        return Result(args.Number(255, opt.bootType));
    if (arg == "--stream")
        return Result(args.Text(setup.streamPath));
    if (arg == "--save")
        return Result(args.Text(setup.savePath));
    if (arg == "--in-boot-mode") {
        opt.startInBootMode = true;
        return Parse::Taken;
    }
    if (arg == "--no-diagpt-answer") {
        opt.answerDiagpt = false;
        return Parse::Taken;
    }
    if (arg == "--idle-gap")
        return Result(args.Number(600000, opt.idleGapMs));
    if (arg == "--nack-code")
        return Result(args.Number(255, opt.nackCode));
    if (arg == "--restart-after")
        return Result(args.Number(SIZE_MAX, opt.restartAfterBlock));
    if (arg == "--log")
        return Result(args.Text(opt.moduleLog));
    if (arg == "--dump-after")
        return Result(args.Number(SIZE_MAX, opt.dumpAfterBlock));
    if (arg == "--dump-file")
        return Result(args.Text(setup.dumpPath));
    // The limit is 1073741823 words, so the size in bytes, twice that, still fits in 32 bits.
    if (arg == "--dump-words")
        return Result(args.Number(UINT32_MAX / 4, opt.dumpWords));
    if (arg == "--dump-block-words")
        return Result(args.Number(UINT16_MAX, opt.dumpBlockWords));
    if (arg == "--dump-corrupt")
        return Result(args.Number(SIZE_MAX, opt.dumpCorruptBlock));
    return Parse::Unknown;
}

// Serves the personality until a signal comes or, with --once, until finished() says the job is over;
// 0, or the status to end with when the terminal cannot be offered.
int Serve(modemsim::Server& server, modemsim::Personality& personality, const ServeSetup& serve,
          const std::function<bool()>& finished)
{
    // The signals are taken by sigtimedwait below, not by a handler; the serving thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Has to come before Start. With the default action still in force, a SIGTERM would end the
    // process at once and skip stopping the server, removing the link and the callers' saving of
    // files.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // An empty path is the only sign of failure; the reason is then taken from errno.
    std::string path = server.Start(personality);
    if (path.empty())
        return Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));

    modemsim::ComLink link;
    // The link can be made only now, since it must lead to a path that Start has just produced. If
    // it fails, the server is already running and has to be stopped before returning.
    if (!serve.linkName.empty()) {
        link = modemsim::LinkComName(serve.linkName, path);
        if (link.error) {
            server.Stop();
            return Fail("cannot create " + link.link.string() + ": " + link.error.message());
        }
    }
    // Printed once the link exists, so a script that waits for this line can use the COM name
    // straight away. endl flushes, which matters when the output is a pipe.
    std::cout << path << std::endl;

    // 100 ms, the longest that the loop waits before it looks again at the server and the job.
    timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        // Returns the signal's number, or -1 when the tick runs out. A time-out is the normal case
        // and falls through to the two checks below.
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig > 0)
            break;
        // Having gone away as requested counts as a normal end: the result is still 0, so the
        // callers go on to write their files and print their summary.
        if (server.Gone()) {
            std::cerr << "modemsim: gone after " << server.GetLine().BytesReceived() << " bytes, as told\n";
            break;
        }
        if (serve.once && finished()) {
            // Give the host time to read the last answer before the terminal goes.
            timespec linger{0, 500 * 1000 * 1000};
            nanosleep(&linger, nullptr);
            break;
        }
    }
    // Serving ends before the link is removed and before the callers collect what the personality
    // recorded.
    server.Stop();
    if (!link.link.empty())
        modemsim::UnlinkComName(link.link, path);
    return 0;
}

// A folder of the module as a file name on this side.
std::string FolderFileName(const std::string& folder)
{
    // The general rule below would give the same name for "/"; the early return spells out the
    // root's case.
    if (folder == "/")
        return "_";
    std::string name = folder;
    // Flattens a path to a single directory name: /data/kvc/mod becomes _data_kvc_mod, and \MOD
    // becomes _MOD.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    return name;
}

// Writes each file to dir/FOLDER/NAME, replacing files that are already there. It stops at the
// first failure, and what was written up to then stays.
[[nodiscard]] bool SaveFiles(const std::map<std::string, modemsim::M2mFolder>& folders,
                             const std::string& dir)
{
    std::error_code error;
    for (const auto& [folder, files] : folders) {
        const std::filesystem::path into = std::filesystem::path(dir) / FolderFileName(folder);
        // Creates dir itself too when needed, and reports no error for a directory that already
        // exists. A folder without files still gets its directory.
        std::filesystem::create_directories(into, error);
        if (error)
            return false;
        for (const auto& [name, file] : files) {
            std::ofstream out(into / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.data.data()),
                      static_cast<std::streamsize>(file.data.size()));
            // One check covers all three steps: a failed open or write leaves the stream in a
            // failed state, and flush brings out errors that buffering had held back.
            if (!out.flush())
                return false;
        }
    }
    return true;
}

// Serves the AT personality until a signal comes.
int ServeAt(modemsim::AtOptions at, const AtSetup& setup, const ServeSetup& serve)
{
    // Refused rather than ignored, because the finished function passed to Serve below can never
    // say true.
    if (serve.once)
        return Fail("--once has no meaning for the AT personality: its job never ends");
    for (const AtSetup::Preset& preset : setup.presets) {
        // Checked here because the folder list is final only now. The root needs no entry in it: a
        // preset in "/" is accepted even with an empty list.
        if (std::find(at.m2m.appFolders.begin(), at.m2m.appFolders.end(), preset.folder) ==
                at.m2m.appFolders.end() &&
            preset.folder != "/")
            return Fail("no folder " + preset.folder + " for " + preset.name + " (see --m2m-folders)");
        // Starts with empty data, which ReadWhole fills. A failure here ends the program before
        // any terminal is opened.
        modemsim::M2mPreset file{preset.folder, preset.name, {}, preset.flagged};
        if (!ReadWhole(preset.path, file.data))
            return Fail("cannot read " + preset.path);
        at.m2m.files.push_back(std::move(file));
    }
    // The order matters: at must already hold the preset files, and the module is built on the
    // server's line, so the server has to be declared first and is destroyed last.
    modemsim::Server server(at);
    modemsim::AtModule module(at, server.GetLine());
    const int served = Serve(server, module, serve, [] { return false; });
    if (served != 0)
        return served;
    // Taken after Serve has stopped the server, so it holds the final state of the files.
    const modemsim::AtRecord record = module.Record();
    std::cerr << "modemsim: " << record.commands.size() << " command lines, "
              << server.GetLine().BytesReceived() << " bytes received\n";
    if (!setup.savePath.empty() && !SaveFiles(record.files, setup.savePath))
        return Fail("cannot write the module's files into " + setup.savePath);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Options for both personalities are collected side by side, because --personality may come
    // after the options that depend on it.
    modemsim::Options opt;
    modemsim::AtOptions at;
    modemsim::LineOptions line;
    BootLoaderSetup setup;
    AtSetup atSetup;
    ServeSetup serve;
    std::string personality = "boot";
    // Each personality takes only its own options.
    std::string bootOnly;
    // These two remember the last option taken from each group. They are judged after the loop,
    // when the personality is known.
    std::string atOnly;

    Args args(argc, argv);
    while (args.More()) {
        const std::string arg = args.Next();
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        // Each step below runs only while the option is still Unknown, so the first group that
        // recognises it decides, and no later group sees its value.
        Parse parsed = Parse::Unknown;
        if (arg == "--personality") {
            parsed = Result(args.Text(personality) && (personality == "boot" || personality == "at"));
        } else if (arg == "--numeric") {
            // Both personalities know this one, so it is handled here and marks neither bootOnly
            // nor atOnly.
            opt.numericAnswers = at.numeric = true;
            parsed = Parse::Taken;
        }
        if (parsed == Parse::Unknown)
            parsed = ServeOption(arg, args, serve);
        if (parsed == Parse::Unknown)
            parsed = LineOption(arg, args, line);
        // The assignment inside the condition keeps the result for the steps that follow. A bad
        // value counts as recognised too, so it is reported as bad and not as an unknown option.
        if (parsed == Parse::Unknown && (parsed = BootLoaderOption(arg, args, opt, setup)) != Parse::Unknown)
            bootOnly = arg;
        if (parsed == Parse::Unknown && (parsed = AtOption(arg, args, at, atSetup)) != Parse::Unknown)
            atOnly = arg;
        if (parsed == Parse::Unknown) {
            std::cerr << kUsage;
            return Fail("unknown option " + arg);
        }
        if (parsed == Parse::Bad)
            return Fail("bad or missing value for " + arg);
    }
    // Makes a misplaced option an error: --boot-type 1 --personality at ends here with the
    // option's name, whichever of the two came first.
    if (personality == "at" && !bootOnly.empty())
        return Fail(bootOnly + " is an option of the boot-loader personality");
    if (personality == "boot" && !atOnly.empty())
        return Fail(atOnly + " is an option of the AT personality (--personality at)");

    if (personality == "at") {
        // The cast selects the LineOptions base, so only the line settings are replaced and the AT
        // options parsed so far remain. It must precede ServeAt, where server and module are both
        // built from at.
        static_cast<modemsim::LineOptions&>(at) = line;
        return ServeAt(at, atSetup, serve);
    }
    static_cast<modemsim::LineOptions&>(opt) = line;

    if (!setup.streamPath.empty()) {
        modemsim::Bytes stream;
        if (!ReadWhole(setup.streamPath, stream))
            return Fail("cannot read " + setup.streamPath);
        // Made after the loop because it depends on the boot type, which may be given after
        // --stream. No plan means that the stream does not suit that boot type, and the program
        // ends before serving.
        opt.plan = modemsim::PlanForStream(stream, opt.bootType);
        if (!opt.plan)
            return Fail("the flasher would refuse this stream for boot type " + std::to_string(opt.bootType));
    }
    if (!setup.dumpPath.empty() && !ReadWhole(setup.dumpPath, opt.dumpImage))
        return Fail("cannot read " + setup.dumpPath);
    // The finished test relies on the planned blocks; without a plan there is nothing to count
    // towards.
    if (serve.once && !opt.plan)
        return Fail("--once needs --stream: without it the module cannot tell when the job is over");

    // Built only after plan and dump image are in opt. The loader uses the server's line, so the
    // server comes first.
    modemsim::Server server(opt);
    modemsim::BootLoader loader(opt, server.GetLine());
    // A zero time-out turns the wait into a plain question, so the loop in Serve still notices
    // signals within its tick.
    const int served =
        Serve(server, loader, serve, [&] { return loader.WaitDone(std::chrono::milliseconds(0)); });
    if (served != 0)
        return served;

    // A failed save changes the exit status to 2 but does not return, so the summary below is
    // printed in either case.
    int status = 0;
    if (!setup.savePath.empty()) {
        modemsim::Bytes received = loader.Received();
        std::ofstream out(setup.savePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(received.data()),
                  static_cast<std::streamsize>(received.size()));
        // Also catches a file that could not be opened, since the write on it has already failed
        // by then.
        if (!out.flush())
            status = Fail("cannot write " + setup.savePath);
    }
    auto c = loader.GetCounters();
    std::cerr << "modemsim: " << c.blocksAccepted << " blocks accepted, " << c.nacksSent << " refused, "
              << c.bootStrings << " boot strings, " << server.GetLine().BytesReceived()
              << " bytes received\n";
    return status;
}
