/*
 * Reads, writes and deletes entries of the module's phonebook storages with AT commands, and notes
 * which storages are selected. Every exchange goes through RunAtCommand, and failures come back as
 * codes. Reading a list selects its storage, asks for the index range, reads that range and parses
 * the answer; the selection stays changed afterwards, so a caller who wants the old one back must
 * ask for it with SavePreferredStorage first. Writing and deleting name no storage and act on
 * whichever is selected at that moment.
 */
#include "pemro/phone/phonebook.h"

#include "hoz/channel/channel.h"
#include "pemro/connection/atparams.h"
#include "pemro/phone/atexchange.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdint>

namespace pemro::phone {

namespace {
namespace pbx {

// Longest index accepted anywhere here, in answers as well as in arguments, so 99999 is the
// highest.
constexpr std::size_t kMaxIndexDigits = 5;

// The select command and the failure message of each step for one list, so that ReadEntryList runs
// the same steps for both.
struct ListTexts {
    const char* select;
    const char* noStorage;
    const char* noRange;
    const char* noValues;
    const char* noEntries;
};

constexpr ListTexts kLastCallTexts{"AT+CPBS=\"LD\"\r", "Error setting last call",
                                   "Error getting test last call entries",
                                   "Error getting values in last calls", "Error getting ,last calls entries"};
constexpr ListTexts kPhonebookTexts{"AT+CPBS=\"SM\"\r", "Error setting SIM phonebook storage",
                                    "Error getting test phonebook entries",
                                    "Error getting values in phonebook", "Error getting phonebook entries"};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Type of number "international" (145, or any type whose TON bits say so): the digits follow the
// country code, as after a '+'.
bool IsInternationalType(std::string_view type)
{
    // ParseEntryLine passes one to three digits, so the value stays below 1000 and cannot
    // overflow. 145 is 0x91, whose masked bits give 0x10: international. 129 is 0x81 and gives 0.
    int value = 0;
    for (char c : type)
        value = value * 10 + (c - '0');
    return value <= 0xFF && (value & 0x70) == 0x10;
}

void Drop(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

void Echo(const EchoFn& echo, const std::string& text)
{
    if (echo && !text.empty())
        echo(text);
}

// The first "<digits>-<digits>" of the range answer ("+CPBR: (1-250),40,14").
bool FindRange(std::string_view text, std::string& first, std::string& last)
{
    // Digits not followed by '-' and another digit are stepped over as a whole. "(1-250),40,14"
    // gives "1" and "250" at the first try.
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        if (end < text.size() && text[end] == '-' && end + 1 < text.size() && IsDigit(text[end + 1])) {
            std::size_t stop = end + 1;
            while (stop < text.size() && IsDigit(text[stop]))
                ++stop;
            const std::string_view a = text.substr(i, end - i);
            const std::string_view b = text.substr(end + 1, stop - end - 1);
            if (a.size() <= kMaxIndexDigits && b.size() <= kMaxIndexDigits) {
                first = std::string(a);
                last = std::string(b);
                return true;
            }
            // A pair with a bound that is too long is skipped entirely, so its tail cannot be
            // taken for a shorter range.
            i = stop;
            continue;
        }
        i = end;
    }
    return false;
}

// One "+CPBR: " line (its "+CPBR:" prefix already seen at `rest`'s start); false when it cannot be taken
// apart.
bool ParseEntryLine(std::string_view line, PhonebookEntry& entry)
{
    std::size_t pos = std::string_view("+CPBR:").size();
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const std::size_t indexStart = pos;
    while (pos < line.size() && IsDigit(line[pos]))
        ++pos;
    const std::size_t indexLength = pos - indexStart;
    if (indexLength == 0 || indexLength > kMaxIndexDigits)
        return false;
    if (line.substr(pos, 2) != ",\"")
        return false;
    pos += 2;
    // The number may be empty: two adjacent quotes are accepted and give an entry without a
    // number.
    const std::size_t numberEnd = line.find('"', pos);
    if (numberEnd == std::string_view::npos)
        return false;
    const std::string_view number = line.substr(pos, numberEnd - pos);
    pos = numberEnd + 1;
    if (pos >= line.size() || line[pos] != ',')
        return false;
    ++pos;
    const std::size_t typeStart = pos;
    while (pos < line.size() && IsDigit(line[pos]))
        ++pos;
    if (pos == typeStart || pos - typeStart > 3)
        return false;
    const std::string_view type = line.substr(typeStart, pos - typeStart);
    if (line.substr(pos, 2) != ",\"")
        return false;
    pos += 2;
    // The text ends at the quote that closes it: one followed by the line end or by the further fields
    // 27.007 allows after it (",1,\"FSF\",..."). A quote inside the name is followed by neither.
    std::size_t nameEnd = pos;
    // Each rejected quote is stepped over and the search goes on. In "Taxi "Nord" Ost" the quotes
    // around Nord are followed by N and by a blank and O, so only the last one ends the name.
    // Running out of quotes makes the line unparsable.
    for (;; ++nameEnd) {
        nameEnd = line.find('"', nameEnd);
        if (nameEnd == std::string_view::npos)
            return false;
        const std::size_t after = line.find_first_not_of(' ', nameEnd + 1);
        if (after == std::string_view::npos || line[after] == ',')
            break;
    }
    // The entry is filled only from here on, after every check has passed, so a line that fails
    // leaves it untouched.
    entry.index = std::string(line.substr(indexStart, indexLength));
    entry.number = std::string(number);
    entry.type = std::string(type);
    // An international number listed without its '+' is shown, dialled and written back as one.
    if (IsInternationalType(type) && !entry.number.empty() && IsDigit(entry.number.front()))
        entry.number.insert(0, 1, '+');
    entry.name = std::string(line.substr(pos, nameEnd - pos));
    return true;
}

} // namespace pbx
} // namespace

CpbrParse ParseCpbrEntries(std::string_view reply, EntryList /*list*/)
{
    CpbrParse result;
    std::size_t start = 0;
    while (start < reply.size()) {
        // Lines end at either CR or LF. A CRLF pair therefore gives an extra empty line, which the
        // blank test below drops.
        std::size_t end = reply.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        const std::size_t lead = line.find_first_not_of(' ');
        if (lead == std::string_view::npos)
            continue;
        line.remove_prefix(lead);
        // The final OK or an echoed "AT+CPBR=1,250" does not start with this prefix and is passed
        // over without being reported as unparsed.
        if (line.substr(0, 6) != "+CPBR:")
            continue;
        const std::size_t value = line.find_first_not_of(' ', 6);
        // The range answer "+CPBR: (1-250),..." is no entry.
        if (value == std::string_view::npos || !pbx::IsDigit(line[value])) {
            // A line with nothing after the prefix, or with something other than a digit or '(',
            // is kept in unparsed so the caller can tell that something was not understood.
            if (value == std::string_view::npos || line[value] != '(')
                result.unparsed.emplace_back(line);
            continue;
        }
        PhonebookEntry entry;
        if (pbx::ParseEntryLine(line, entry))
            result.entries.push_back(std::move(entry));
        else
            result.unparsed.emplace_back(line);
    }
    return result;
}

EntryListRead ReadEntryList(CChannel* channel, platform::Clock& clock, EntryList list, const EchoFn& echo)
{
    const pbx::ListTexts& texts = list == EntryList::LastCalls ? pbx::kLastCallTexts : pbx::kPhonebookTexts;
    EntryListRead read;
    // Sets code and message and returns a copy of the result, whose entry lists are still empty at
    // every place this is called.
    const auto fail = [&](int code, const char* message) {
        read.code = code;
        read.message = message;
        return read;
    };
    if (channel == nullptr)
        return fail(kListNoChannel, "Error serial null");
    if (!channel->IsOpen())
        return fail(kListNotOpen, "Error serial not inited");

    // The storage has to be selected first, because AT+CPBR refers to the selected one, both for
    // its range and for its entries.
    const AtReply select = RunAtCommand(*channel, clock, texts.select, 3000);
    pbx::Echo(echo, select.text);
    if (!select.ok)
        return fail(kListNoStorage, texts.noStorage);

    const AtReply test = RunAtCommand(*channel, clock, "AT+CPBR=?\r", 3000);
    pbx::Echo(echo, test.text);
    if (!test.ok)
        return fail(kListNoRange, texts.noRange);
    std::string first;
    std::string last;
    // An OK without a usable range shares its code with a failed read of the entries; only the
    // message tells them apart.
    if (!pbx::FindRange(test.text, first, last))
        return fail(kListNoEntries, texts.noValues);

    // The bounds go back as the module wrote them, for instance "AT+CPBR=1,250". The whole range
    // arrives in one answer, hence the much longer wait than for the steps before.
    const std::string command = "AT+CPBR=" + first + "," + last + "\r";
    const AtReply entries = RunAtCommand(*channel, clock, command, 18000);
    pbx::Echo(echo, entries.text);
    pbx::Drop(*channel);
    // 27.007's "not found": some modules answer so for a storage without entries.
    if (!entries.ok && !(entries.error && entries.text.find("+CME ERROR: 22") != std::string::npos))
        return fail(kListNoEntries, texts.noEntries);
    // After the accepted "not found" error the text holds no entry lines, so the caller gets
    // kListRead with an empty list and not a failure.
    CpbrParse parsed = ParseCpbrEntries(entries.text, list);
    read.code = kListRead;
    read.entries = std::move(parsed.entries);
    read.unparsed = std::move(parsed.unparsed);
    return read;
}

SavedStorages SavePreferredStorage(CChannel* channel, platform::Clock& clock, const EchoFn& echo)
{
    SavedStorages saved;
    if (channel == nullptr) {
        saved.code = -1;
        return saved;
    }
    if (!channel->IsOpen()) {
        saved.code = -2;
        return saved;
    }
    // The first quoted run of capitals in the answer: "+CPBS: \"SM\",5,250" gives "\"SM\"".
    const auto quotedName = [](const std::string& text) -> std::string {
        // The quotes stay in the result, so it can be put into a selecting command as it is. Only
        // the first name counts, even where an answer lists several storages.
        std::size_t pos = 0;
        while ((pos = text.find('"', pos)) != std::string::npos) {
            std::size_t end = pos + 1;
            while (end < text.size() && text[end] >= 'A' && text[end] <= 'Z')
                ++end;
            if (end < text.size() && text[end] == '"')
                return text.substr(pos, end - pos + 1);
            // The run was broken by another character, so the search for the next quote resumes
            // there.
            pos = end;
        }
        return {};
    };
    // One storage query into `name`; false when the module did not answer OK.
    const auto queryStorage = [&](const char* command, std::string& name) {
        // An answer without OK is neither echoed nor searched, and `name` keeps its former value.
        const AtReply reply = RunAtCommand(*channel, clock, command, 4000);
        if (!reply.ok)
            return false;
        pbx::Echo(echo, reply.text);
        name = quotedName(reply.text);
        return true;
    };
    if (!queryStorage("AT+CPBS?\r", saved.phonebookStorage)) {
        saved.code = -3;
        return saved;
    }
    // An OK without a quoted name has a code of its own, apart from the missing OK above, and the
    // message storage is then not asked for.
    if (saved.phonebookStorage.empty()) {
        saved.code = -4;
        return saved;
    }
    if (!queryStorage("AT+CPMS?\r", saved.messageStorage)) {
        saved.code = -5;
        return saved;
    }
    pbx::Drop(*channel);
    // With -5 or -6 the phonebook storage is already filled in, so that half of the result can
    // still be used.
    saved.code = saved.messageStorage.empty() ? -6 : 0;
    return saved;
}

const char* EntryRefusalMessage(int code)
{
    switch (code) {
    case kEntryUnquotable:
        return "Name and number must not hold \", \\, line breaks or Ctrl-Z";
    case kEntryEmptyNumber:
        return "No number given";
    case kEntryBadNumber:
        return "The telephone number must not have letters";
    case kEntryBadIndex:
        return "The entry has no valid index";
    default:
        // Other codes, success among them, are not refusals of the input and give null, so the
        // result must be tested before it is used as text.
        return nullptr;
    }
}

int WriteEntry(CChannel* channel, platform::Clock& clock, const std::string& index, const std::string& number,
               const std::string& name, const EchoFn& echo)
{
    // No index or "0" means a new entry: the index is left out of the command, and the module
    // picks a free place.
    const bool fresh = index.empty() || index == "0";
    if (!fresh && (!pbx::AllDigits(index) || index.size() > pbx::kMaxIndexDigits))
        return kEntryBadIndex;
    // The arguments are checked before the channel, so a bad entry is reported as such even when
    // there is no link. Emptiness comes first to get its own message.
    if (number.empty())
        return kEntryEmptyNumber;
    // Either text goes between quotes in the command, where a quote or a line break of its own
    // would end the string or the command early.
    if (!IsQuotableParameter(number) || !IsQuotableParameter(name))
        return kEntryUnquotable;
    // At least one digit is required on top of the general check, so a lone "+" is refused.
    if (!IsValidPhoneNumber(number) || std::none_of(number.begin(), number.end(), pbx::IsDigit))
        return kEntryBadNumber;
    if (channel == nullptr)
        return kEntryNoChannel;
    if (!channel->IsOpen())
        return kEntryNotOpen;
    // The counterpart of the '+' added by ParseEntryLine: an international number read without its
    // sign is shown with one and so goes back with type 145.
    const char* type = number.front() == '+' ? "145" : "129";
    // Index "7", number "+4930" and name "Taxi" give AT+CPBW=7,"+4930",145,"Taxi"; a new entry has
    // nothing between '=' and the first comma.
    const std::string command =
        "AT+CPBW=" + (fresh ? std::string() : index) + ",\"" + number + "\"," + type + ",\"" + name + "\"\r";
    const AtReply reply = RunAtCommand(*channel, clock, command, 5000);
    pbx::Echo(echo, reply.text);
    pbx::Drop(*channel);
    return reply.ok ? kEntryDone : kEntryNoOk;
}

int DeleteEntry(CChannel* channel, platform::Clock& clock, const std::string& index, const EchoFn& echo)
{
    // Unlike in WriteEntry, an empty index is refused, since a deletion has to name its entry.
    if (!pbx::AllDigits(index) || index.size() > pbx::kMaxIndexDigits)
        return kEntryBadIndex;
    if (channel == nullptr)
        return kEntryNoChannel;
    if (!channel->IsOpen())
        return kEntryNotOpen;
    // AT+CPBW with an index and no further fields clears that entry.
    const AtReply reply = RunAtCommand(*channel, clock, "AT+CPBW=" + index + "\r", 5000);
    pbx::Echo(echo, reply.text);
    pbx::Drop(*channel);
    return reply.ok ? kEntryDone : kEntryNoOk;
}

} // namespace pemro::phone
