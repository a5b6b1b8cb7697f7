// PDUs reach the decoder from the module's message list and from what the user types into the PDU page.
// Any text must decode to 0 or one of its failure codes without reading out of bounds, and any text
// encoded as a message must decode again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pemro/phone/smspdu.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;
using pemro::phone::CSmsPduCodec;

constexpr std::array kDecodeResults{0,   -1,  -17, -18, -19, -20, -21, -22, -23, -24,
                                    -25, -26, -33, -34, -35, -36, -37, -38, -39};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzzsupport::Text(data, size);

    CSmsPduCodec decoder;
    const int code = decoder.DecodePdu(input);
    Check(std::find(kDecodeResults.begin(), kDecodeResults.end(), code) != kDecodeResults.end());
    if (code == 0)
        Check(decoder.UserData.size() <= input.size());

    CSmsPduCodec encoder;
    encoder.Alphabet = 0;
    const std::string pdu = encoder.EncodePdu("+15550100123", input, 0);
    CSmsPduCodec again;
    Check(again.DecodePdu(pdu) == 0);
    Check(again.UserDataLength <= 160);
    // The text comes back whole through the alphabet table, a final '@' or CR included: only a CR the
    // sender doubled at the end is read once, so two CRs ending a text of 8n+1 characters read as one.
    std::string expected;
    for (char c : input.substr(0, 160))
        expected += CSmsPduCodec::FromGsmAlphabet(CSmsPduCodec::ToGsmAlphabet(c));
    if (expected.size() % 8 == 1 && expected.ends_with("\r\r"))
        expected.pop_back();
    Check(again.Text == expected);
    return 0;
}
