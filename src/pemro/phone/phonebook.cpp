#include "pemro/phone/phonebook.h"

namespace pemro::phone {

CpbrParse ParseCpbrEntries(std::string_view, EntryList)
{
    return {};
}

EntryListRead ReadEntryList(CChannel*, platform::Clock&, EntryList, const EchoFn&)
{
    return {};
}

SavedStorages SavePreferredStorage(CChannel*, platform::Clock&, const EchoFn&)
{
    return {};
}

const char* EntryRefusalMessage(int)
{
    return nullptr;
}

int WriteEntry(CChannel*, platform::Clock&, const std::string&, const std::string&, const std::string&,
               const EchoFn&)
{
    return kEntryNoChannel;
}

int DeleteEntry(CChannel*, platform::Clock&, const std::string&, const EchoFn&)
{
    return kEntryNoChannel;
}

} // namespace pemro::phone
