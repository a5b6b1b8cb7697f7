// The network analyzer's answers as the module might send them: registration, current operator, the
// operator scan, the SIM's operator names and the network-mode offers. Whatever the bytes, every parse
// stays inside them, and what it finds is made of them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "scratch.h"

#include "pemro/connection/atparams.h"
#include "pemro/network/networkanswers.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::network;

// An empty part passes. Anything else must occur in one unbroken piece, so a parser that makes up
// or joins text is caught.
bool Inside(std::string_view text, std::string_view part)
{
    return part.empty() || text.find(part) != std::string_view::npos;
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> choices)
{
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Each position is an index into the entries, or -1 for a choice without one. With two entries,
// {0, -1, 1} passes and {0, 0, -1} fails, because an entry may fill one place only; -1 may repeat.
template <std::size_t N> void CheckOffers(const Offers<N>& offers)
{
    Check(offers.entries.size() <= N);
    for (std::size_t i = 0; i < N; ++i) {
        const int p = offers.positions[i];
        Check(p >= -1 && p < static_cast<int>(offers.entries.size()));
        if (p >= 0)
            Check(std::count(offers.positions.begin(), offers.positions.end(), p) == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input input{data, size};
    // The first byte: the current access technology and the length of the numeric code sought.
    const std::uint8_t head = input.Byte();
    // The low four bits give 0 to 9, and 10 to 15 become -1. The top three bits give a code length
    // of 0 to 7. For example, 0xA7 means access technology 7 and a code of five characters.
    const int currentAct = (head & 0x0F) < 10 ? (head & 0x0F) : -1;
    const std::string numeric = input.Bytes(head >> 5);
    const std::string text = input.Bytes(size);

    const Registration registration = ParseRegistration(text);
    Check(registration.state == kRegistrationOtherForm ||
          (registration.state >= 0 && registration.state <= 999));
    Check(registration.text == RegistrationText(registration.state));

    const CurrentOperator current = ParseCurrentOperator(text, "AT+COPS?\r", currentAct);
    // An operator implies an answer, but an answer may come without an operator.
    Check(current.answered || !current.hasOperator);
    // The name is sought with its quotes, so it must be a whole quoted field and not a fragment of
    // one.
    if (current.hasOperator)
        Check(Inside(text, "\"" + current.name + "\""));
    else
        Check(current.name == kNoOperatorSelected && current.accessTechnology == -1);
    Check(OneOf(current.generation, {"2G", "3G", "4G", "- - -"}));
    Check(current.accessTechnology >= -1 && current.accessTechnology <= 9);

    for (const OperatorEntry& entry : ParseOperatorList(text, currentAct)) {
        Check(entry.availability >= 0 && entry.availability <= 9);
        Check(entry.accessTechnology >= -1 && entry.accessTechnology <= 999);
        // A double quote inside a name would mean that the cut ran past the end of its field.
        for (const std::string* name : {&entry.longName, &entry.shortName, &entry.numeric})
            Check(name->find('"') == std::string::npos && Inside(text, *name));
        Check(OperatorColumnText(entry).size() <= kOperatorColumnMax);
        // A command may exist only if the long name can stand between quotes. The check goes one
        // way: an entry without a command is accepted whatever its name.
        if (const auto command = SelectOperatorCommand(entry)) {
            Check(pemro::IsQuotableParameter(entry.longName));
            Check(command->rfind("AT+COPS=1,0,\"", 0) == 0 && command->back() == '\r');
        }
    }

    // What is kept of the list is an unchanged beginning of the answer, of at most 65526
    // characters.
    if (const auto names = CompleteOperatorNames(text, "AT+COPN\r")) {
        Check(names->size() <= 65526 && text.compare(0, names->size(), *names) == 0);
        const std::string name = FindOperatorName(*names, numeric);
        Check(name == kNoValue || (Inside(*names, name) && name.find("\r\n") == std::string::npos));
    }
    // The same lookup on the raw answer, which did not go through CompleteOperatorNames; here the
    // name only has to come from the text.
    const std::string name = FindOperatorName(text, numeric);
    Check(name == kNoValue || Inside(text, name));

    const Offers<7> modes = NetworkModeOffers(text);
    CheckOffers(modes);
    const Offers<3> iot = IotTechnologyOffers(text);
    CheckOffers(iot);
    // No result and -1 are separate outcomes; a position of 0 or more picks one of the seven
    // places.
    if (const auto position = CurrentNetworkModePosition(text, modes.positions))
        Check(*position >= -1 && *position < 7);
    if (const auto position = CurrentIotTechnologyPosition(text, iot.positions)) {
        Check(*position >= -1 && *position < 3);
        // Also called with -1, for which an empty command is acceptable.
        const std::string command = IotTechnologyCommand(*position, iot.positions);
        Check(command.empty() || command.rfind("AT#WS46=", 0) == 0);
    }
    const std::vector<int> values = ParseValueList(text);
    // The order is checked first because the next check relies on it: in a sorted list the first
    // and last values bound all the others.
    Check(values.size() <= 1000 && std::is_sorted(values.begin(), values.end()));
    Check(values.empty() || (values.front() >= 0 && values.back() <= 999));
    return 0;
}
