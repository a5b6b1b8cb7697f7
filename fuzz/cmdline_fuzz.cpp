// The flasher's command line comes from scripts and production lines: one argument per input line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch.h"
#include "yub/cmdline.h"

namespace {

using fuzzsupport::Check;

// More than ten ports, so that the ranges message splits in two.
std::vector<yub::PortEntry> Ports()
{
    std::vector<yub::PortEntry> ports;
    for (int n = 1; n <= 12; ++n)
        ports.push_back({"COM" + std::to_string(n), n % 3 == 0 ? "Vorel Serial Diagnostics Interface" : ""});
    return ports;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<yub::PortEntry> ports = Ports();
    static const std::vector<unsigned> dosComNumbers = {1, 2, 7, 33, 256};

    const std::string text = fuzzsupport::Text(data, size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    const yub::CommandLine line = yub::ParseCommandLine(args, ports, dosComNumbers, "Yub");
    for (const yub::MessageBoxRequest& box : line.boxes)
        Check(box.caption == "Yub" && !box.text.empty());
    (void)yub::ParseCommandLine(args, {}, {}, "Yub");
    return 0;
}
