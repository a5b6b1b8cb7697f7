#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CChannel;
namespace platform {
class Clock;
}

// Reading and editing the module's phonebook storages ("LD": last dialled numbers, "SM": the SIM
// phonebook) with AT+CPBS, AT+CPBR and AT+CPBW. Plain exchanges: the caller holds the module (ModulePort)
// around each one and has checked the SIM state; what was read goes to the echo callback (empty: nowhere).
namespace pemro::phone {

using EchoFn = std::function<void(const std::string&)>;

// One listed entry, texts as the module sent them (quotes removed).
struct PhonebookEntry {
    std::string number; // with a '+' put before the digits of an international type that lacked one
    std::string index;  // digits
    std::string name;
    std::string type; // the type of number, digits ("129", "145")
};

enum class EntryList {
    LastCalls, // "LD", the Calls window
    Phonebook, // "SM", the SIM phonebook window
};

struct CpbrParse {
    std::vector<PhonebookEntry> entries; // in the order of the reply
    // Lines that begin like an entry ("+CPBR: " and a digit) but could not be taken apart (cut short, a
    // missing quote...): the window tells the user instead of leaving the entry out silently.
    std::vector<std::string> unparsed;
};

// Takes every "+CPBR: <index>,"<number>",<type>,"<text>"" line of a reply apart, further fields after the
// text left aside. The index has 1 to 5 digits, number and text may hold any byte but a line end (the text
// ends at a quote followed by a comma or the line end, so other quotes inside a name survive). The list
// kind changes nothing today; it stays for the callers' sake.
[[nodiscard]] CpbrParse ParseCpbrEntries(std::string_view reply, EntryList list);

// Result codes of ReadEntryList.
inline constexpr int kListRead = 1;
inline constexpr int kListNoChannel = -1;
inline constexpr int kListNotOpen = -2;
inline constexpr int kListNoStorage = -3; // AT+CPBS not answered OK
inline constexpr int kListNoRange = -4;   // AT+CPBR=? not answered OK
inline constexpr int kListNoEntries = -5; // no range in the answer, or the entries read not answered OK

struct EntryListRead {
    int code = kListNoChannel;
    std::string message; // the message box text of a failure; empty on success
    std::vector<PhonebookEntry> entries;
    std::vector<std::string> unparsed;
};

// Selects the storage, asks its index range and reads it whole. Each command drops unread data first and
// waits for its final result line, OK or an error (an error ends the wait at once with the step's message).
// An empty storage answered with "+CME ERROR: 22" (not found) counts as read, with no entries. channel: null
// gives kListNoChannel ("Error serial null").
[[nodiscard]] EntryListRead ReadEntryList(CChannel* channel, platform::Clock& clock, EntryList list,
                                          const EchoFn& echo = {});

// Result of SavePreferredStorage.
struct SavedStorages {
    // 0 saved; -1 no channel; -2 channel not open; -3 no OK to "AT+CPBS?"; -4 no quoted name in its answer;
    // -5 no OK to "AT+CPMS?"; -6 no quoted name in its answer.
    int code = -1;
    // The storage names with their quotes ("\"SM\""); empty when the module's answer could not be read
    // (the caller then keeps what it had saved before).
    std::string phonebookStorage;
    std::string messageStorage;
};
[[nodiscard]] SavedStorages SavePreferredStorage(CChannel* channel, platform::Clock& clock,
                                                 const EchoFn& echo = {});

// Result codes of WriteEntry and DeleteEntry. The refusals come before anything is sent.
inline constexpr int kEntryDone = 0;
inline constexpr int kEntryNoChannel = -1;
inline constexpr int kEntryNotOpen = -2;
inline constexpr int kEntryNoOk = -3;        // no OK within 5000 ms, or an ERROR answer
inline constexpr int kEntryUnquotable = -6;  // name or number holds '"', '\\', CR, LF or Ctrl-Z
inline constexpr int kEntryEmptyNumber = -7; // no number given
inline constexpr int kEntryBadNumber = -8;   // the number fails IsValidPhoneNumber
inline constexpr int kEntryBadIndex = -9;    // the index is not a run of digits

// The message a window shows for a refusal (codes -6 .. -9); null for the other codes, which the window
// words itself ("error in adding an entry"...).
[[nodiscard]] const char* EntryRefusalMessage(int code);

// AT+CPBW=<index>,"<number>",<type>,"<name>": index "0" or empty writes to the first free location; the
// type is 145 for a number beginning with '+', else 129. The window reads the list again afterwards.
[[nodiscard]] int WriteEntry(CChannel* channel, platform::Clock& clock, const std::string& index,
                             const std::string& number, const std::string& name, const EchoFn& echo = {});
// AT+CPBW=<index>: empties the location.
[[nodiscard]] int DeleteEntry(CChannel* channel, platform::Clock& clock, const std::string& index,
                              const EchoFn& echo = {});

} // namespace pemro::phone
