// The hex edit's text can come from anywhere (typed, restored after a restart). Converting it must stay
// in bounds for any bytes, and what it gives must survive the way back through the text mirror.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pemro/terminal/edits.h"
#include "pemro/terminal/hextext.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzzsupport::Text(data, size);

    const std::string bytes = pemro::HexTextToBytes(input);
    // Every byte takes a pair and a blank, except the last, which needs no blank after it.
    Check(bytes.size() * 3 <= input.size() + 1);
    Check(pemro::HexTextToBytes(pemro::BytesToHexText(bytes)) == bytes);
    Check(pemro::HexTextToBytes(pemro::BytesToHexText(input)) == input);

    for (const bool backspace : {false, true}) {
        const pemro::HexEditChange change = pemro::DecideHexEditChange(true, input, backspace);
        Check(!change.postBackspace || (!change.hexEditText && !change.commandText));
        if (change.hexEditText)
            Check(change.hexEditText->size() == input.size() + 1);
        if (change.commandText)
            Check(!change.commandText->empty() && change.commandText->find_first_of(" \t\r\n") != 0);
    }
    return 0;
}
