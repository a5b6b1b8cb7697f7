// Phonebook listings come from the module. The input's first byte picks the use: even, the entry parser
// on the rest for both lists; odd, a whole list read against a scripted module that answers each command
// with the next piece of the rest (pieces split at 0xFF bytes).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "pemro/phone/phonebook.h"
#include "platform/clock.h"
#include "scratch.h"
#include "support/scripted_device.h"

namespace {

using fuzzsupport::Check;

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
    std::vector<std::string> answers(1);
    for (const char c : input) {
        if (static_cast<unsigned char>(c) == 0xFF)
            answers.emplace_back();
        else
            answers.back() += c;
    }
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    platform::ManualClock clock;
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = "fuzz";
    auto device = std::make_unique<testsupport::ScriptedDevice>(clock);
    std::size_t next = 0;
    device->SetRule(
        [&](const std::string&) { return next < answers.size() ? answers[next++] : std::string(); });
    CChannel channel(config, std::move(device), &clock);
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
    if (size == 0)
        return 0;
    const std::string rest = fuzzsupport::Text(data + 1, size - 1);
    if (data[0] % 2 == 0)
        Parser(rest);
    else
        Dialogue(rest);
    return 0;
}
