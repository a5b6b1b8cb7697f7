// An answer to AT+CMGL in PDU mode, whatever the module or the line made of it. Every "+CMGL:" at a line's
// start becomes a record or an unparsed line, never neither and never both; indexes keep to three digits,
// and an unparsed line is the header as it came, bounded.
#include <cstdint>
#include <string>

#include "scratch.h"

#include "pemro/phone/smslist.h"

namespace {

using fuzzsupport::Check;

std::size_t CmglHeads(const std::string& text)
{
    std::size_t heads = 0;
    for (std::size_t at = text.find("+CMGL:"); at != std::string::npos; at = text.find("+CMGL:", at + 1)) {
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r')
            ++heads;
    }
    return heads;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool otherBrand = (data[0] & 1) != 0;
    const std::string response = fuzzsupport::Text(data + 1, size - 1);
    const pemro::phone::CmglList list = pemro::phone::ParseCmglList(response, otherBrand);
    Check(list.records.size() + list.unparsed.size() == CmglHeads(response));
    for (const pemro::phone::SmsRecord& record : list.records)
        Check(record.index >= 0 && record.index <= 999);
    for (const std::string& line : list.unparsed) {
        Check(line.rfind("+CMGL:", 0) == 0);
        Check(line.size() <= 512);
        Check(line.find("\r\n") == std::string::npos);
    }
    return 0;
}
