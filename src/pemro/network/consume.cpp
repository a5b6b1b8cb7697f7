/*
 * Queries and writes the module's consume settings with AT commands over an open channel. Each
 * exchange clears the buffers, sends one command and waits for OK, ERROR or the end of the time
 * allowed; the answers are then shown through the echo and given to the parsers. The buffers have
 * to be cleared before sending, since a leftover OK would otherwise end the next wait too early.
 */
#include "pemro/network/consume.h"

#include "hoz/channel/channel.h"
#include "platform/clock.h"

namespace pemro::network {

namespace {

constexpr int kConsumeReadMax = 1024;
// The line breaks keep an "OK" inside other text from ending a wait.
const std::string kConsumeOk = "\r\nOK\r\n";
// Has no line breaks, unlike the OK, so an error with text around it, such as "+CME ERROR: 4",
// ends the wait as well.
const std::string kConsumeError = "ERROR";

void ConsumeClear(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

void ConsumeSend(CChannel& channel, const std::string& command)
{
    (void)channel.Tx(command.data(), static_cast<int>(command.size()), false);
}

enum class ConsumeFinal { None, Ok, Error };

ConsumeFinal ConsumeAwait(CChannel& channel, std::uint32_t ms)
{
    int second = 0;
    // A negative result means that neither text came in time. Otherwise second tells which one
    // did, 1 standing for the error text.
    if (channel.WaitFor_2(kConsumeOk, kConsumeError, ms, &second) < 0)
        return ConsumeFinal::None;
    return second == 1 ? ConsumeFinal::Error : ConsumeFinal::Ok;
}

// What has arrived, at most 1024 bytes; the rest is dropped.
std::string ConsumeTakeAnswer(CChannel& channel, const ConsumeEcho& echo)
{
    std::string text(kConsumeReadMax, '\0');
    const int got = channel.Rx(text.data(), kConsumeReadMax, false);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    (void)channel.RxClear();
    if (echo && !text.empty())
        echo(text);
    return text;
}

} // namespace

ConsumeSupport ProbeConsumeSupport(CChannel& channel, platform::Clock& clock, int previousIpSettings)
{
    // Starts from the caller's earlier IP value, so a module that stays silent does not erase what
    // was known about it.
    ConsumeSupport support{.supported = 0, .ipSettings = previousIpSettings};
    if (!channel.IsOpen()) {
        support.supported = kConsumeNotOpen;
        return support;
    }
    const std::string query = "AT#ENACONSUME?\r";
    ConsumeClear(channel);
    ConsumeSend(channel, query);
    ConsumeFinal final = ConsumeAwait(channel, 3000);
    if (final == ConsumeFinal::None) {
        // Silence gets one more try, with a shorter wait: 3000, 50 and 2000 ms make about five
        // seconds before giving up. What is left of the first try is cleared so that it cannot
        // answer the second.
        ConsumeClear(channel);
        clock.SleepMs(50);
        ConsumeSend(channel, query);
        final = ConsumeAwait(channel, 2000);
        if (final == ConsumeFinal::None) {
            ConsumeClear(channel);
            return support;
        }
    }
    // An ERROR is a real answer, so there is no second try, and the IP value becomes 0 instead of
    // keeping the earlier one.
    if (final == ConsumeFinal::Error) {
        ConsumeClear(channel);
        support.ipSettings = 0;
        return support;
    }
    clock.SleepMs(30);
    ConsumeClear(channel);
    const std::string ipQuery = "AT#IPCONSUMECFG?\r";
    ConsumeSend(channel, ipQuery);
    // ERROR and silence both count as 0 here; neither changes that the feature itself is reported
    // as supported.
    support.ipSettings = ConsumeAwait(channel, 3000) == ConsumeFinal::Ok ? 1 : 0;
    ConsumeClear(channel);
    support.supported = 1;
    return support;
}

int ReadEnaConsumeSettings(CChannel& channel, platform::Clock& /*clock*/, const ConsumeEcho& echo,
                           EnaConsumeSettings& out)
{
    if (!channel.IsOpen())
        return kConsumeNotOpen;
    ConsumeClear(channel);
    ConsumeSend(channel, "AT#ENACONSUME?\r");
    // ERROR and silence give the same code, and out is not touched in either case.
    if (ConsumeAwait(channel, 3000) != ConsumeFinal::Ok)
        return kEnaConsumeNoAnswer;
    return ParseEnaConsume(ConsumeTakeAnswer(channel, echo), out);
}

ConsumeCfgRead ReadConsumeRules(CChannel& channel, platform::Clock& /*clock*/, const ConsumeEcho& echo,
                                ConsumeRules& out)
{
    ConsumeCfgRead read;
    // Set in advance so that the early returns below do not pass for a successful parse; answered
    // tells them apart from an answer that really lacks a rule.
    read.parse.error = ConsumeCfgError::MissingRule;
    if (!channel.IsOpen())
        return read;
    ConsumeClear(channel);
    ConsumeSend(channel, "AT#CONSUMECFG?\r");
    if (ConsumeAwait(channel, 4500) != ConsumeFinal::Ok)
        return read;
    read.answered = true;
    read.parse = ParseConsumeCfg(ConsumeTakeAnswer(channel, echo), out);
    return read;
}

bool SendConsumeWrite(CChannel& channel, platform::Clock& /*clock*/, const std::string& command)
{
    if (!channel.IsOpen() || command.empty())
        return false;
    ConsumeClear(channel);
    ConsumeSend(channel, command);
    // False covers both a refusal and silence, so after it the caller cannot assume that the
    // module kept its old settings.
    return ConsumeAwait(channel, 3000) == ConsumeFinal::Ok;
}

} // namespace pemro::network
