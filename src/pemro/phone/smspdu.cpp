#include "pemro/phone/smspdu.h"

namespace pemro::phone {

std::string CSmsPduCodec::EncodePdu(const std::string& /*number*/, const std::string& /*text*/, int /*noNumber*/)
{
    return {};
}

int CSmsPduCodec::DecodePdu(const std::string& /*pdu*/)
{
    return -1;
}

void CSmsPduCodec::Reset()
{
    const unsigned char incoming = IsIncoming;
    *this = CSmsPduCodec{};
    IsIncoming = incoming;
}

int CSmsPduCodec::HexOctetValue(const std::string& /*text*/, std::size_t /*at*/)
{
    return -1;
}

long long CSmsPduCodec::HexToInt(const std::string& /*text*/)
{
    return -1;
}

std::string CSmsPduCodec::SwapSemiOctets(const std::string& /*text*/)
{
    return {};
}

int CSmsPduCodec::ToGsmAlphabet(char /*c*/)
{
    return 0;
}

char CSmsPduCodec::FromGsmAlphabet(int /*septet*/)
{
    return '?';
}

} // namespace pemro::phone
