// The module's event monitor list and IP settings answers are outside input, and the alert texts the
// user types go into commands the module stores and lists again. Input: a first byte choosing what to
// do, then the text.
#include <array>
#include <cstdint>
#include <string>

#include "scratch.h"

#include "pemro/network/consumeactions.h"

namespace {

using fuzzsupport::Check;
using pemro::network::ConsumeAction;
using pemro::network::ConsumeActionForm;
using pemro::network::ConsumeActions;

ConsumeActions Preset()
{
    ConsumeActions actions;
    for (int n = 0; n < 5; ++n) {
        actions[n].action = 9;
        actions[n].kind = 7;
        actions[n].phoneNumber = "555";
        actions[n].tcpText = "before";
    }
    return actions;
}

// An answer parsed: it fails without touching the records, or gives five numbered records of known kinds.
void ParseAnswers(const std::string& text)
{
    ConsumeActions actions = Preset();
    if (pemro::network::ParseEvMoniAnswer(text, actions) == 0) {
        Check(actions == Preset());
    } else {
        for (int n = 0; n < 5; ++n) {
            Check(actions[n].action == n + 1);
            Check(actions[n].kind >= 0 && actions[n].kind <= 3);
        }
    }
    pemro::network::ConsumeIpSettings ip{"old", "1"};
    if (pemro::network::ParseIpConsumeCfgAnswer(text, ip) == 0)
        Check(ip == (pemro::network::ConsumeIpSettings{"old", "1"}));
    ConsumeAction one;
    (void)pemro::network::ParseBlockConsume(text, one);
    (void)pemro::network::ParseCmgsAlert(text, one);
    (void)pemro::network::ParseSsendLineAlert(text, one);
}

// The module's list of one stored command in entry `n`, the others empty.
std::string Listing(int n, const std::string& command)
{
    std::string answer = "AT#EVMONI?\r\r\n";
    for (int i = 1; i <= 5; ++i)
        answer += "#EVMONI: \"CONSUME" + std::to_string(i) + "\",1,0,\"" + (i == n ? command : "") + "\"\r\n";
    return answer + "\r\nOK\r\n";
}

// A text the form check lets through comes back from the module's list as it was written.
void RoundTrip(int kind, const std::string& text)
{
    ConsumeActionForm form;
    form.action = 3;
    form.enabled = true;
    form.kind = kind;
    form.phoneNumber = "+39123";
    form.ipAddress = "10.0.0.1";
    form.port = "5000";
    form.text = text;
    if (pemro::network::CheckConsumeActionForm(form) != nullptr)
        return;
    for (char c : text)
        Check(c != '"' && c != '\\' && c != '\r' && c != '\n' && c != '\x1a');
    std::string command = pemro::network::EvMoniWriteCommand(form);
    // What the module stores: the quoted parameter with "\22" read as a double quote.
    const std::string head = "AT#EVMONI=\"CONSUME3\",1,0,\"";
    Check(command.compare(0, head.size(), head) == 0);
    Check(command.size() >= head.size() + 2 && command.compare(command.size() - 2, 2, "\"\r") == 0);
    std::string stored = command.substr(head.size(), command.size() - head.size() - 2);
    for (std::size_t at = stored.find("\\22"); at != std::string::npos; at = stored.find("\\22", at + 1))
        stored.replace(at, 3, "\"");
    ConsumeActions actions;
    Check(pemro::network::ParseEvMoniAnswer(Listing(3, stored), actions) == 1);
    Check(actions[2].kind == kind);
    if (kind == pemro::network::kConsumeKindSms) {
        Check(actions[2].phoneNumber == form.phoneNumber);
        Check(actions[2].smsText == text);
    } else {
        Check(actions[2].tcpText == text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text = fuzzsupport::Text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        ParseAnswers(text);
        break;
    case 1:
        RoundTrip(pemro::network::kConsumeKindSms, text);
        break;
    default:
        RoundTrip(pemro::network::kConsumeKindTcp, text);
        break;
    }
    return 0;
}
