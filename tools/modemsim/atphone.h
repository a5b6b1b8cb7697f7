#pragma once

#include "atcommand.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The SIM's phonebook storages: the phonebook "SM" and the last dialled numbers "LD", with AT+CPBS, AT+CPBR
// and AT+CPBW as 3GPP TS 27.007 shapes them. Also the SIM states AT+CPIN? may report beyond the module's own.
namespace modemsim {

struct PhonebookSlot {
    unsigned index = 0;
    std::string number;
    unsigned type = 129; // 145: international (a number beginning with '+')
    std::string text;

    friend bool operator==(const PhonebookSlot&, const PhonebookSlot&) = default;
};

struct PhoneOptions {
    std::vector<PhonebookSlot> phonebook;   // "SM" at the start
    std::vector<PhonebookSlot> lastDialled; // "LD" at the start, index 1 the newest
    unsigned phonebookSize = 250;
    unsigned lastDialledSize = 10;
    unsigned numberLength = 40; // longest number a location takes
    unsigned textLength = 14;   // longest text a location takes
    std::string storage = "SM"; // selected at the start
    // A read of a range without entries answers "+CME ERROR: 22" (not found) instead of a bare OK.
    bool notFoundWhenEmpty = false;
    // Answers sent instead of the module's own information text (given as it goes on the line: any bytes,
    // lines cut short...), each followed by OK: to AT+CPBR=? and to a read AT+CPBR=<a>[,<b>].
    std::optional<std::string> rangeAnswer;
    std::optional<std::string> readAnswer;
    // AT+CPIN? answers "+CPIN: <simAnswer>" ("SIM PIN2", "PH-NET PIN"...) instead of the SIM's state, or
    // "+CME ERROR: <simCme>" (10: SIM not inserted). The PIN entry stays the module's.
    std::optional<std::string> simAnswer;
    std::optional<int> simCme;
};

// What a test may read back.
struct PhoneRecord {
    std::string storage;                    // selected now
    std::vector<PhonebookSlot> phonebook;   // "SM" by index
    std::vector<PhonebookSlot> lastDialled; // "LD", newest first
    std::vector<std::string> writes;        // the arguments of every AT+CPBW=, as received
    std::vector<std::string> reads;         // the arguments of every read AT+CPBR=
};

class AtPhone final : public AtFeature {
public:
    AtPhone(const PhoneOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    PhoneRecord Record() const;

    // A number was dialled: it becomes entry 1 of "LD" (serving thread).
    void Dialled(const std::string& number);

private:
    using Store = std::map<unsigned, PhonebookSlot>;

    AtReply Select(const AtCommand& command);
    AtReply Read(const AtCommand& command);
    AtReply Write(const AtCommand& command);
    Store& Current();
    unsigned CurrentSize() const;
    void Publish();

    const PhoneOptions& opt_;
    AtFeatureContext& module_;

    // Serving thread.
    std::string storage_;
    Store phonebook_;
    Store lastDialled_;
    std::vector<std::string> writes_;
    std::vector<std::string> reads_;

    mutable std::mutex mutex_;
    PhoneRecord record_;
};

} // namespace modemsim
