// Phonebook listings come from the module. The input's first byte picks the use: even, the entry parser
// on the rest for both lists; odd, a whole list read against a scripted module that answers each command
// with the next piece of the rest (pieces split at 0xFF bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/phone/phonebook.h"
#include "platform/clock.h"
#include "scratch.h"
#include "scripteddialogue.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::ScriptedDialogue;

void CheckEntries(const std::vector<pemro::phone::PhonebookEntry>& entries,
                  const std::vector<std::string>& unparsed)
{
    for (const auto& entry : entries) {
        Check(!entry.index.empty() && entry.index.size() <= 5);
        Check(entry.index.find_first_not_of("0123456789") == std::string::npos);
        Check(entry.number.find_first_of("\"\r\n") == std::string::npos);
        Check(entry.name.find_first_of("\r\n") == std::string::npos);
    }
    for (const auto& line : unparsed)
        Check(line.starts_with("+CPBR:") && line.find_first_of("\r\n") == std::string::npos);
}

void Parser(const std::string& reply)
{
    for (const auto list : {pemro::phone::EntryList::LastCalls, pemro::phone::EntryList::Phonebook}) {
        const auto parsed = pemro::phone::ParseCpbrEntries(reply, list);
        CheckEntries(parsed.entries, parsed.unparsed);
        Check(parsed.entries.size() + parsed.unparsed.size() <= reply.size() / 7 + 1);
    }
}

void Dialogue(const std::string& input)
{
    ScriptedDialogue dialogue(input);
    platform::ManualClock& clock = dialogue.clock;
    CChannel& channel = dialogue.Channel();
    const auto start = clock.Now();
    const auto read = pemro::phone::ReadEntryList(&channel, clock, pemro::phone::EntryList::Phonebook);
    // Three bounded waits and short settles: never longer, whatever the module says.
    Check(clock.Now() - start <= std::chrono::seconds(25));
    Check(read.code == pemro::phone::kListRead || (read.code <= -3 && read.code >= -5));
    Check(read.code == pemro::phone::kListRead ? read.message.empty() : !read.message.empty());
    CheckEntries(read.entries, read.unparsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzsupport::ParserOrDialogue(data, size, Parser, Dialogue);
}
