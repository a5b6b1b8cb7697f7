// mkstream: writes a firmware stream file for tests and demos.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "streamfile/streambuilder.h"

namespace {

void Usage()
{
    std::fputs("usage: mkstream [options] OUTPUT\n"
               "  --boot-type N            boot type 0-25 (sets a suitable version and speed word)\n"
               "  --version N              stream version\n"
               "  --header-len N           HeaderLen (default: the version's natural length)\n"
               "  --software-version TEXT  --product TEXT  --suffix TEXT\n"
               "  --chipset TEXT           ChipsetTag (\"QC\" marks a legacy image)\n"
               "  --flow TEXT              FlowControlText\n"
               "  --image-size N           payload bytes (default 4096)\n"
               "  --block-size N           payload bytes per block, 1-65536 (default 1024)\n"
               "  --seed N                 payload pattern\n"
               "  --speed-word BLOCK:POS   speed word in that block's payload\n"
               "  --no-speed-word          SpeedOffset 0\n"
               "  --speed-offset N         raw SpeedOffset (e.g. 4294901760 for none)\n"
               "  --ack-boot-blocks N      first N blocks without acknowledgement\n"
               "  --stream-offset-block N  StreamOffset at block N\n"
               "  --speed-byte N           speed block first (boot types 13, 18, 20)\n"
               "  --break KIND             one of:",
               stderr);
    // Taken from the builder's own table, so a breakage added there shows up in the help by
    // itself.
    for (const std::string& name : streamfile::BreakageNames())
        std::fprintf(stderr, " %s", name.c_str());
    std::fputs("\nPrints HeaderLen, checksum, offsets and block count on standard output.\n", stderr);
}

// Base 0 lets the prefix choose the radix: 16, 0x10 and 020 all give sixteen. Empty text and
// trailing characters, as in 12k, are refused by throwing, which main turns into an error message
// and status 2.
unsigned long long Number(const std::string& option, const char* text)
{
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 0);
    if (!*text || *end)
        throw std::invalid_argument("bad number for " + option + ": " + text);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        streamfile::StreamRecipe recipe;
        std::string output;
        // The boot type picks defaults; the options after it override them, in any order.
        for (int i = 1; i < argc; ++i) {
            // This has to be a pass of its own because ForBootType returns a whole new recipe:
            // assigned in the main loop, it would wipe out an --image-size given before it. With
            // several boot types the last one wins. A missing value is passed over here and
            // reported by the second pass.
            if (std::string(argv[i]) == "--boot-type" && i + 1 < argc)
                recipe = streamfile::ForBootType(static_cast<std::uint16_t>(Number(argv[i], argv[i + 1])));
        }
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "-h" || option == "--help") {
                Usage();
                return 0;
            }
            // Whatever does not begin with two dashes is the output name, so a single-dash word
            // such as -o is taken as a file name too.
            if (option.rfind("--", 0) != 0) {
                if (!output.empty())
                    throw std::invalid_argument("more than one output file");
                output = option;
                continue;
            }
            // Handled ahead of the value check because it takes no value. It clears both ways of
            // placing the word, including the boot type's default, but a --speed-word or
            // --speed-offset further along the command line sets one again.
            if (option == "--no-speed-word") {
                recipe.SpeedWord.reset();
                recipe.RawSpeedOffset.reset();
                continue;
            }
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value");
            const char* value = argv[++i];
            // The first pass has used this value already; the branch is needed so that the option
            // is not reported as unknown.
            if (option == "--boot-type") {
                continue;
            } else if (option == "--version") {
                recipe.StreamVer = static_cast<std::uint16_t>(Number(option, value));
            } else if (option == "--header-len") {
                recipe.HeaderLen = static_cast<std::uint16_t>(Number(option, value));
            } else if (option == "--software-version") {
                recipe.SoftwareVersion = value;
            } else if (option == "--product") {
                recipe.ProductName = value;
            } else if (option == "--suffix") {
                recipe.VersionSuffix = value;
            } else if (option == "--chipset") {
                recipe.ChipsetTag = value;
            } else if (option == "--flow") {
                recipe.FlowControlText = value;
            } else if (option == "--image-size") {
                recipe.ImageSize = Number(option, value);
            } else if (option == "--block-size") {
                recipe.BlockSize = Number(option, value);
            } else if (option == "--seed") {
                recipe.Seed = static_cast<std::uint32_t>(Number(option, value));
            } else if (option == "--speed-word") {
                // 2:10 means byte 10 of the payload of block 2, both counted from 0. An empty half
                // or a second colon fails in Number; whether the place exists is checked by
                // BuildStream, once the payloads are known.
                const std::string text = value;
                const auto colon = text.find(':');
                if (colon == std::string::npos)
                    throw std::invalid_argument("--speed-word takes BLOCK:POS");
                recipe.SpeedWord = streamfile::SpeedWordPlace{Number(option, text.substr(0, colon).c_str()),
                                                              Number(option, text.substr(colon + 1).c_str())};
            } else if (option == "--speed-offset") {
                // Goes into the header as given, without a range check, and takes precedence over
                // a --speed-word wherever the two stand on the command line.
                recipe.RawSpeedOffset = static_cast<std::uint32_t>(Number(option, value));
            } else if (option == "--ack-boot-blocks") {
                recipe.AckBootBlocks = Number(option, value);
            } else if (option == "--stream-offset-block") {
                recipe.StreamOffsetBlock = Number(option, value);
            } else if (option == "--speed-byte") {
                recipe.SpeedByte = static_cast<std::uint8_t>(Number(option, value));
            } else if (option == "--break") {
                auto kind = streamfile::BreakageFromName(value);
                if (!kind)
                    throw std::invalid_argument(std::string("unknown breakage: ") + value);
                recipe.Break = *kind;
            } else {
                throw std::invalid_argument("unknown option " + option);
            }
        }
        // Counts as a usage error with status 2, whereas a request for help prints the same text
        // and returns 0.
        if (output.empty()) {
            Usage();
            return 2;
        }
        // The whole stream is built in memory before the file is opened, so a recipe that
        // BuildStream rejects leaves an existing output file as it was.
        const streamfile::BuiltStream stream = streamfile::BuildStream(recipe);
        streamfile::WriteStreamFile(output, stream.Bytes);
        // These figures describe the stream as planned, which a breakage can make differ from the
        // file: wrong-version stores 9 but the recipe's StreamVer is printed, and no-body still
        // reports the blocks that were cut off.
        std::printf(
            "%s: %zu bytes, HeaderLen %u, StreamVer %u, BootType %u, checksum 0x%04X, SpeedOffset %u, "
            "AckBootOffset %u, StreamOffset %u, %zu blocks\n",
            output.c_str(), stream.Bytes.size(), stream.HeaderLen, recipe.StreamVer, recipe.BootType,
            stream.HeaderChecksum, stream.SpeedOffset, stream.AckBootOffset, stream.StreamOffset,
            stream.Blocks.size());
        return 0;
    } catch (const std::exception& e) {
        // Bad options, impossible recipes and write failures all end here, with one line on
        // standard error.
        std::fprintf(stderr, "mkstream: %s\n", e.what());
        return 2;
    }
}
