/*
 * Reads, prints and changes a module's LTE bands through its AT#BND command. Each script command
 * first asks for the supported range, because that answer decides whether masks are written in
 * hexadecimal or decimal and whether a second mask exists. The current setting is then read and
 * either printed as a band list or used as the base of a new set command. The parsing and
 * formatting functions work on text alone, while the ScriptWaits methods own the exchange with the
 * module and its order. ShowBandSelection needs only the range, which it turns into the form of
 * the selection window.
 */
#include "pemro/scriptwait/bands.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

#include "hoz/channel/channel.h"
#include "pemro/scriptwait/exchange.h"
#include "pemro/scriptwait/waits.h"
#include "pemro/scriptwait/waittexts.h"

// The LTE band commands.
namespace pemro::scriptwait {

namespace {

// The closing "\r" is part of both query texts on purpose: BndAnswerLine skips the echo by the
// length of the query.
constexpr std::string_view kRangeQuery = "AT#BND=?\r";
constexpr std::string_view kSettingQuery = "AT#BND?\r";
constexpr std::string_view kBndPrefix = "#BND:";
// The limit for each wait on the module here; a text that has not come by then counts as no
// answer.
constexpr std::uint32_t kAnswerMs = 2000;
constexpr int kReadMax = 1024;

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The rest of the line after "#BND: " (or "#BND:"), unquoted when it starts with a quote.
std::string_view AfterBndPrefix(std::string_view line)
{
    std::string_view rest = line.substr(kBndPrefix.size());
    if (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return rest;
}

// Drops an opening quote and everything from the closing one on. Without a closing quote the rest
// of the text is kept, and text that does not start with a quote passes unchanged.
std::string_view CutAtQuote(std::string_view text)
{
    if (text.empty() || text.front() != '"')
        return text;
    text.remove_prefix(1);
    return text.substr(0, text.find('"'));
}

// The next "(...)" group: up to and with its ")", trimmed; the group and the separator after it are
// taken off `text`.
std::string TakeGroup(std::string_view& text)
{
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos) {
        // With no ")" left, the remainder is the last group and `text` becomes empty, so further
        // calls return empty strings.
        std::string group(Trim(text));
        text = {};
        return group;
    }
    std::string group = std::string(Trim(text.substr(0, close))) + ")";
    // Skips the ")" and one separator. From "(0-5),(0-11)" the bracket is at 4, so 6 characters go
    // and "(0-11)" remains. The minimum covers the last group, which has no separator after it.
    text.remove_prefix(std::min(text.size(), close + 2));
    return group;
}

// The upper bound of "(low-high)".
std::uint64_t RangeHigh(std::string_view group)
{
    const std::size_t dash = group.find('-');
    return ReadDecimalMask(group.substr(dash + 1));
}

// Both words are padded to 16 digits before leading zeros are cut, so the low word keeps its
// place: high 1 and low 0 give "1" followed by 16 zeros, while low 0x80 alone gives "80". The 32
// digits and the terminator fit the buffer.
std::string HexDigits(const LteMask& mask)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%016llX%016llX", static_cast<unsigned long long>(mask.high),
                  static_cast<unsigned long long>(mask.low));
    const std::string_view digits(buffer);
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string() : std::string(digits.substr(first));
}

// What was read, as a text up to its first NUL (the read lands in a zeroed buffer).
std::string ReadUpTo(CChannel& channel, int count)
{
    std::array<char, kReadMax> buffer{};
    const int got = channel.Rx(buffer.data(), std::min(count, kReadMax), true);
    // Zero or a negative count gives an empty text, which the callers take as nothing to show.
    if (got <= 0)
        return {};
    const std::string_view read(buffer.data(), static_cast<std::size_t>(got));
    return std::string(read.substr(0, read.find('\0')));
}

void Send(CChannel& channel, std::string_view text)
{
    (void)channel.Tx(text.data(), static_cast<int>(text.size()), true);
}

// The range query: prints the available bands; false when the module does not know the command.
bool ParseLteBandRange(IWaitHost& host, CChannel* channel, LteBandRange& range)
{
    // Cleared first, so a caller never sees values from an earlier query when this one fails.
    range = {};
    if (channel == nullptr)
        return false;
    // The answer is later located by a fixed distance from its start, so leftover input in front
    // of the echo would shift the line that is read.
    DiscardInput(*channel);
    host.Clock().SleepMs(100);
    Send(*channel, kRangeQuery);
    int found = 0;
    const int at =
        channel->WaitFor_2(std::string(kBandRangeText), std::string(kErrorText), kAnswerMs, &found);
    if (at < 0) {
        DiscardInput(*channel);
        return false;
    }
    // The second text, the error, was the one found: the module answered but refused the query.
    if (found == 1) {
        channel->RxClear();
        return false;
    }
    // The wait ends as soon as the expected text is seen; the pause gives the rest of the line
    // time to arrive.
    host.Clock().SleepMs(100);
    if (channel->RxAvailable() > 0) {
        const std::string text = ReadUpTo(*channel, kReadMax);
        if (!text.empty())
            host.AppendOutput(text);
        range = ParseLteBandRangeLine(BndAnswerLine(text, kRangeQuery, host.NumericResultCodes()));
        if (range.listed)
            host.AppendOutput(AvailableBandsText(range, host.Model()));
    }
    // Empties the channel so that the next query's echo comes first in what is read. The result is
    // true even when no range line could be read; `range.listed` tells the two cases apart.
    channel->RxClear();
    return true;
}

// The refusals common to the three commands; true when the command may go on.
bool ModuleAllowsBands(IWaitHost& host)
{
    if (host.OtherBrand()) {
        host.ShowWarning("Functionality currently not available\nfor Pellgrave modules");
        return false;
    }
    // Matches anywhere in the model name, unlike the band 66 and band 71 tests, which compare
    // whole names.
    if (host.Model().find("TRAK472") != std::string::npos) {
        host.ShowWarning("Functionality currently not available\nfor module of TRAK472 Series");
        return false;
    }
    return true;
}

// The current setting, or nothing when the module did not answer in time.
std::optional<std::string> QuerySetting(IWaitHost& host, CChannel& channel)
{
    Send(channel, kSettingQuery);
    if (channel.WaitFor(std::string(kBandSettingText), kAnswerMs) < 0) {
        DiscardInput(channel);
        return std::nullopt;
    }
    // Lets the remainder of the answer follow the text that ended the wait.
    host.Clock().SleepMs(50);
    return ReadUpTo(channel, kReadMax);
}

} // namespace

// Whole names are compared, so a variant with another suffix does not match.
bool IsBand66Model(std::string_view model)
{
    for (std::string_view name :
         {"TROX452J6-RD", "TROX452J3-RD", "TROX452J6-KI", "TROX452J6-KP", "TROX452J6-KIZ"})
        if (model == name)
            return true;
    return false;
}

// The names here are a subset of those for band 66, so a band 71 model also carries band 66.
bool IsBand71Model(std::string_view model)
{
    for (std::string_view name : {"TROX452J6-RD", "TROX452J3-RD", "TROX452J6-KP"})
        if (model == name)
            return true;
    return false;
}

std::string_view BndAnswerLine(std::string_view text, std::string_view command, bool numeric)
{
    // For "AT#BND?\r" the echo takes 8 characters, so the line starts at 10, or at 8 with numeric
    // result codes. This relies on the module echoing the command.
    const std::size_t start = command.size() + (numeric ? 0 : 2);
    if (text.size() <= start)
        return {};
    const std::string_view line = text.substr(start);
    return line.substr(0, line.find("\r\n"));
}

LteMask ReadHexMask(std::string_view text)
{
    LteMask mask;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            continue;
        // The top four bits of `low` move into `high` before `low` is shifted, otherwise they
        // would be lost. A "1" followed by 16 zeros ends as high 1 and low 0, which is band 65.
        mask.high = (mask.high << 4) | (mask.low >> 60);
        mask.low = (mask.low << 4) | static_cast<std::uint64_t>(digit);
    }
    return mask;
}

std::uint64_t ReadDecimalMask(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits and gives exactly the maximum; a digit 6
        // returns the maximum early.
        if (value > (kMax - digit) / 10)
            return kMax;
        value = value * 10 + digit;
    }
    return value;
}

std::string BandList(std::uint64_t mask, int offset)
{
    std::string list;
    for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit & 1U) == 0)
            continue;
        if (!list.empty())
            list += ", ";
        // Bit 0 is band 1, hence the added one. Mask 5 gives "B1, B3", and mask 2 with offset 64
        // gives "B66".
        list += "B" + std::to_string(bit + 1 + offset);
    }
    return list;
}

std::string HexBandList(const LteMask& mask, std::string_view model)
{
    const bool band66 = IsBand66Model(model);
    const bool band71 = IsBand71Model(model);
    std::string list;
    for (int position = 1; position <= 128; ++position) {
        const std::uint64_t word = position <= 64 ? mask.low : mask.high;
        // The remainder restarts the bit count in the second word: position 65 is bit 0 of `high`.
        if ((word >> ((position - 1) % 64) & 1U) == 0)
            continue;
        int band = position;
        // Only the printed number changes, not the order: on such a model band 66 is listed where
        // band 52 would stand.
        if (position == 52 && band66)
            band = 66;
        else if (position == 60 && band71)
            band = 71;
        if (!list.empty())
            list += ", ";
        list += "B" + std::to_string(band);
    }
    return list;
}

LteBandRange ParseLteBandRangeLine(std::string_view line)
{
    LteBandRange range;
    if (line.substr(0, kBndPrefix.size()) != kBndPrefix)
        return range;
    range.listed = true;
    std::string_view rest = CutAtQuote(AfterBndPrefix(line));
    (void)TakeGroup(rest); // GSM
    (void)TakeGroup(rest); // UMTS
    const std::string lte = TakeGroup(rest);
    std::string fifth;
    // The fourth group is taken off and dropped, and the fifth is read only when the fourth was
    // there.
    if (!rest.empty() && !TakeGroup(rest).empty())
        fifth = TakeGroup(rest);
    // A dash marks the decimal form, where the upper bound serves as the mask of available bands:
    // "(1-5)" gives 5, so B1 and B3. A fifth group "(1-2)" gives high 2, which is B66.
    if (lte.find('-') != std::string::npos) {
        range.available.low = RangeHigh(lte);
        if (!fifth.empty()) {
            range.secondMask = true;
            if (fifth.find('-') != std::string::npos) {
                range.highRange = true;
                range.available.high = RangeHigh(fifth);
            }
        }
    } else {
        range.hexForm = true;
        // The brackets still around the group do no harm, because ReadHexMask skips characters
        // that are not hexadecimal digits.
        range.available = ReadHexMask(lte);
    }
    return range;
}

std::string AvailableBandsText(const LteBandRange& range, std::string_view model)
{
    if (!range.listed)
        return {};
    if (range.hexForm)
        return "Available LTE Bands: " + HexBandList(range.available, model) + "\r\n";
    std::string text = "Available LTE Bands (1-64): " + BandList(range.available.low) + "\r\n";
    if (range.highRange)
        text += "Available LTE Bands (65-128): " + BandList(range.available.high, 64) + "\r\n";
    return text;
}

LteBandSetting ParseLteBandSetting(std::string_view line)
{
    LteBandSetting setting;
    if (line.substr(0, kBndPrefix.size()) != kBndPrefix)
        return setting;
    setting.listed = true;
    std::string_view rest = AfterBndPrefix(line);
    // Takes the text up to the next comma. After the last field `rest` is empty, so fields the
    // module did not send read as empty strings.
    auto field = [&rest]() {
        const std::size_t comma = rest.find(',');
        const std::string_view value = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        return value;
    };
    setting.gsm = std::string(field());
    setting.umts = std::string(field());
    // A quoted mask is cut at its closing quote. The comma behind that quote is then consumed as
    // an empty field, so both branches leave `rest` at the fourth field.
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        setting.lte = std::string(rest.substr(1, close == std::string_view::npos ? close : close - 1));
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
        (void)field();
    } else {
        setting.lte = std::string(field());
    }
    (void)field();
    // With "0,0,5,0,2" the fourth field is dropped and this one is "2", the mask for bands 65 to
    // 128.
    setting.second = std::string(field());
    return setting;
}

std::string CurrentBandsText(const LteBandSetting& setting, const LteBandRange& range, std::string_view model)
{
    if (!setting.listed)
        return {};
    // The setting line does not say how its mask is written, so the form found by the range query
    // decides.
    if (range.hexForm)
        return "Current LTE Bands: " + HexBandList(ReadHexMask(setting.lte), model) + "\r\n";
    std::string text = "Current LTE Bands [1-64]: " + BandList(ReadDecimalMask(setting.lte)) + "\r\n";
    if (!setting.second.empty())
        text += "Current LTE Bands [65-128]: " + BandList(ReadDecimalMask(setting.second), 64) + "\r\n";
    return text;
}

std::vector<int> ParseBandList(std::string_view text)
{
    std::vector<int> bands;
    std::size_t at = 0;
    while (at < text.size()) {
        // Repeated commas are skipped together, so "B1,,B5" still gives 1 and 5; only a blank
        // piece between commas or the end of the text stops the list.
        while (at < text.size() && text[at] == ',')
            ++at;
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view piece = Trim(text.substr(at, comma - at));
        if (piece.empty())
            break;
        const std::uint64_t number = ReadDecimalMask(piece.substr(1));
        // Large numbers become 0, which BuildBandMask leaves out. Narrowing them to int instead
        // could turn one into a valid band.
        bands.push_back(number > 1000 ? 0 : static_cast<int>(number));
        at = comma;
    }
    return bands;
}

LteMask BuildBandMask(const std::vector<int>& bands, bool hexForm, std::string_view model)
{
    LteMask mask;
    for (int band : bands) {
        // Must come before the split into words. In the hexadecimal form band 66 becomes 52 and
        // sets bit 51 of `low`; in the decimal form it stays 66 and sets bit 1 of `high`.
        if (hexForm && band == 66 && IsBand66Model(model))
            band = 52;
        else if (hexForm && band == 71 && IsBand71Model(model))
            band = 60;
        if (band < 1 || band > 128)
            continue;
        if (band <= 64)
            mask.low |= std::uint64_t{1} << (band - 1);
        else
            mask.high |= std::uint64_t{1} << (band - 65);
    }
    return mask;
}

std::string BandSetCommand(const LteBandSetting& current, const LteBandRange& range, const LteMask& mask)
{
    std::string command = "AT#BND=" + current.gsm + "," + current.umts + ",";
    // The mask goes back in the form the module listed. Masks 5 and 2 with a second group become
    // "5,0,2", where the middle 0 fills the fourth field.
    if (range.hexForm)
        command += HexDigits(mask);
    else if (range.secondMask)
        command += std::to_string(mask.low) + ",0," + std::to_string(mask.high);
    else
        command += std::to_string(mask.low);
    return command + "\r";
}

void ScriptWaits::VhBndGetLteBands(const std::string&)
{
    if (!host_.Connected() || !ModuleAllowsBands(host_))
        return;
    ExchangeGuard exchange(host_);
    if (exchange.Refused())
        return;
    LteBandRange range;
    if (!ParseLteBandRange(host_, exchange.Channel(), range)) {
        host_.ShowWarning("Band Selection command not defined");
        return;
    }
    // The channel cannot be null here, because ParseLteBandRange returns false for a null one.
    const std::optional<std::string> answer = QuerySetting(host_, *exchange.Channel());
    if (!answer)
        return;
    // The raw answer is printed first and the decoded band list after it.
    host_.AppendOutput(*answer);
    const LteBandSetting setting =
        ParseLteBandSetting(BndAnswerLine(*answer, kSettingQuery, host_.NumericResultCodes()));
    host_.AppendOutput(CurrentBandsText(setting, range, host_.Model()));
}

void ScriptWaits::VhBndSetLteBands(const std::string& commandText)
{
    if (!host_.Connected() || !ModuleAllowsBands(host_))
        return;
    ExchangeGuard exchange(host_);
    if (exchange.Refused())
        return;
    LteBandRange range;
    if (!ParseLteBandRange(host_, exchange.Channel(), range)) {
        host_.ShowWarning("Band Selection command not defined");
        return;
    }
    CChannel& channel = *exchange.Channel();
    const std::optional<std::string> answer = QuerySetting(host_, channel);
    if (!answer)
        return;
    const LteBandSetting current =
        ParseLteBandSetting(BndAnswerLine(*answer, kSettingQuery, host_.NumericResultCodes()));
    // Without a readable setting there are no GSM and UMTS values to carry over, so no set command
    // is sent.
    if (!current.listed)
        return;
    // The query's own final "OK" may still be on its way: it must not pass for the set command's.
    if (answer->find(kOkText) == std::string::npos && channel.WaitFor(std::string(kOkText), kAnswerMs) < 0) {
        DiscardInput(channel);
        return;
    }
    channel.RxClear();

    constexpr std::string_view kKeyword = "VH##BND_SET_LTE_BANDS";
    // The list starts one character after the keyword, past the separator. A command without a
    // list gives an empty view and so an empty mask.
    const std::string_view list = commandText.size() > kKeyword.size() + 1
                                      ? std::string_view(commandText).substr(kKeyword.size() + 1)
                                      : std::string_view();
    const LteMask mask = BuildBandMask(ParseBandList(list), range.hexForm, host_.Model());
    Send(channel, BandSetCommand(current, range, mask));
    int found = 0;
    const int at = channel.WaitFor_2(std::string(kOkText), std::string(kErrorText), kAnswerMs, &found);
    if (at < 0) {
        DiscardInput(channel);
        return;
    }
    if (found == 1)
        return;
    // The wait ended at "OK"; the pause lets the end of the answer arrive so that it is printed
    // whole.
    host_.Clock().SleepMs(100);
    const std::string text = ReadUpTo(channel, kReadMax);
    if (!text.empty())
        host_.AppendOutput(text);
}

void ScriptWaits::ShowBandSelection()
{
    // Checked before anything is sent, so a running sequence is not disturbed by this query.
    if (host_.Sequencing()) {
        host_.ShowWarning("Not possible to push this button while sequencing/looping");
        return;
    }
    if (!host_.Connected()) {
        host_.ShowWarning("Module Not Connected");
        return;
    }
    if (!ModuleAllowsBands(host_))
        return;
    LteBandRange range;
    {
        // Lives in its own block so that the guard is destroyed before the selection window opens.
        ExchangeGuard exchange(host_);
        if (exchange.Refused())
            return;
        if (!ParseLteBandRange(host_, exchange.Channel(), range)) {
            host_.ShowWarning("Band Selection command not defined");
            return;
        }
    }
    host_.OpenBandSelection(range.hexForm, range.secondMask);
}

} // namespace pemro::scriptwait
