/*
 * Simulates a phonebook with two stores, "SM" for saved entries and "LD" for last dialled numbers.
 * Begin fills both from the options, and storage_ names the current one, which decides what is
 * listed and whether writes are taken. The handlers split their arguments with SplitFields, check
 * them step by step and answer with text or an error. They work on unlocked state; after each
 * change Publish copies it into record_ under mutex_, and Record returns only that copy.
 */
#include "atphone.h"

#include <algorithm>

namespace modemsim {

namespace {
namespace phonesim {

// 27.007's +CME ERROR codes of the phonebook.
constexpr int kNotAllowed = 3;
constexpr int kNotFound = 22;
constexpr int kMemoryFull = 20;
constexpr int kInvalidIndex = 21;
constexpr int kTextTooLong = 24;
constexpr int kInvalidText = 25;
constexpr int kDialStringTooLong = 26;
constexpr int kInvalidDialString = 27;

// The empty check is needed because std::all_of is true for an empty range.
bool AllDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Six digits at most keep std::stoul within range, so it cannot throw. Limits on the value are
// left to the callers.
std::optional<unsigned> Number(const std::string& text)
{
    if (!AllDigits(text) || text.size() > 6)
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(text));
}

// The fields of a set command: unquoted ones trimmed, quoted ones without their quotes. A quoted field
// runs to the next quote: a quote inside it ends it, and what follows before the comma makes the line
// unreadable (nullopt).
struct Field {
    std::string text;
    bool quoted = false;
};
std::optional<std::vector<Field>> SplitFields(const std::string& args)
{
    std::vector<Field> fields;
    std::size_t pos = 0;
    for (;;) {
        Field field;
        if (pos < args.size() && args[pos] == '"') {
            const std::size_t end = args.find('"', pos + 1);
            if (end == std::string::npos)
                return std::nullopt;
            field.text = args.substr(pos + 1, end - pos - 1);
            field.quoted = true;
            pos = end + 1;
            if (pos < args.size() && args[pos] != ',')
                return std::nullopt;
        } else {
            // std::min turns npos into the end of the text, so the last field needs no comma after
            // it. This also holds when pos is already at the end, after a trailing comma.
            const std::size_t end = std::min(args.find(',', pos), args.size());
            field.text = args.substr(pos, end - pos);
            if (field.text.find('"') != std::string::npos)
                return std::nullopt;
            pos = end;
        }
        fields.push_back(std::move(field));
        if (pos >= args.size())
            return fields;
        ++pos; // the comma
    }
}

// An empty number passes, and a plus sign is accepted at any position. Length is checked by the
// caller.
bool Dialable(const std::string& number)
{
    return std::all_of(number.begin(), number.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#'; });
}

std::string EntryLine(const PhonebookSlot& slot)
{
    return "+CPBR: " + std::to_string(slot.index) + ",\"" + slot.number + "\"," + std::to_string(slot.type) +
           ",\"" + slot.text + "\"";
}

} // namespace phonesim
} // namespace

AtPhone::AtPhone(const PhoneOptions& options, AtFeatureContext& module) : opt_(options), module_(module) {}

// Puts back the starting state, the logs of reads and writes included. Where two option slots
// share an index, the later one wins.
void AtPhone::Begin()
{
    storage_ = opt_.storage;
    phonebook_.clear();
    lastDialled_.clear();
    for (const PhonebookSlot& slot : opt_.phonebook)
        phonebook_[slot.index] = slot;
    for (const PhonebookSlot& slot : opt_.lastDialled)
        lastDialled_[slot.index] = slot;
    writes_.clear();
    reads_.clear();
    Publish();
}

void AtPhone::AddHandlers(AtHandlers& handlers)
{
    handlers["+CPBS"] = [this](const AtCommand& c) { return Select(c); };
    handlers["+CPBR"] = [this](const AtCommand& c) { return Read(c); };
    handlers["+CPBW"] = [this](const AtCommand& c) { return Write(c); };
    if (opt_.simAnswer || opt_.simCme) {
        // The read form only: the PIN entry stays with the module's own handler.
        AtHandler own = handlers["+CPIN"];
        handlers["+CPIN"] = [this, own](const AtCommand& c) {
            if (c.form != AtForm::Read)
                return own ? own(c) : AtError();
            // The error wins when both options are set. Past this point simAnswer must hold a
            // value, because the wrapper is installed only if one of the two does.
            if (opt_.simCme)
                return AtCme(*opt_.simCme);
            return AtOk("+CPIN: " + *opt_.simAnswer);
        };
    }
}

PhoneRecord AtPhone::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

// Puts the number at index 1 and moves the others up by one, dropping those that would pass
// lastDialledSize. With a size of 3, old entries 1 and 2 become 2 and 3, and old 3 is lost. A
// number dialled twice is listed twice. Type 145 marks international numbers, 129 the rest.
void AtPhone::Dialled(const std::string& number)
{
    Store shifted;
    shifted[1] = PhonebookSlot{1, number, number.starts_with('+') ? 145u : 129u, ""};
    for (const auto& [index, slot] : lastDialled_) {
        if (index + 1 > opt_.lastDialledSize)
            continue;
        PhonebookSlot moved = slot;
        moved.index = index + 1;
        shifted[moved.index] = moved;
    }
    lastDialled_ = std::move(shifted);
    Publish();
}

AtReply AtPhone::Select(const AtCommand& c)
{
    switch (c.form) {
    case AtForm::Test:
        return AtOk("+CPBS: (\"SM\",\"LD\")");
    case AtForm::Read:
        // The two figures are the used locations and the capacity of the current store.
        return AtOk("+CPBS: \"" + storage_ + "\"," + std::to_string(Current().size()) + "," +
                    std::to_string(CurrentSize()));
    case AtForm::Set: {
        const auto fields = phonesim::SplitFields(c.args);
        // An unquoted name is a plain ERROR, while a quoted but unknown one gets error 3. Neither
        // changes the current store.
        if (!fields || fields->size() != 1 || !(*fields)[0].quoted)
            return AtError();
        const std::string name = (*fields)[0].text;
        if (name != "SM" && name != "LD")
            return AtCme(phonesim::kNotAllowed);
        storage_ = name;
        Publish();
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    return AtError();
}

AtReply AtPhone::Read(const AtCommand& c)
{
    if (c.form == AtForm::Test) {
        if (opt_.rangeAnswer)
            return AtOk(*opt_.rangeAnswer);
        return AtOk("+CPBR: (1-" + std::to_string(CurrentSize()) + ")," + std::to_string(opt_.numberLength) +
                    "," + std::to_string(opt_.textLength));
    }
    if (c.form != AtForm::Set)
        return AtError();
    // Logged before the arguments are checked, so refused reads are recorded as well.
    reads_.push_back(c.args);
    Publish();
    const auto fields = phonesim::SplitFields(c.args);
    if (!fields || fields->empty() || fields->size() > 2)
        return AtError();
    const auto first = phonesim::Number((*fields)[0].text);
    // Without a second field the range is the single index given. Text that is no number, a start
    // of 0, a reversed range such as 5,2 and an end past the capacity all give the invalid index
    // error.
    const auto last = fields->size() == 2 ? phonesim::Number((*fields)[1].text) : first;
    if (!first || !last || *first < 1 || *last < *first || *last > CurrentSize())
        return AtCme(phonesim::kInvalidIndex);
    // The canned answer replaces the listing only, so a bad range is still refused first.
    if (opt_.readAnswer)
        return AtOk(*opt_.readAnswer);
    std::string info;
    for (const auto& [index, slot] : Current()) {
        if (index < *first || index > *last)
            continue;
        if (!info.empty())
            info += "\r\n";
        info += phonesim::EntryLine(slot);
    }
    // Unused locations are skipped in the listing; a range with none in use is either error 22 or
    // a bare OK, as the option says.
    if (info.empty() && opt_.notFoundWhenEmpty)
        return AtCme(phonesim::kNotFound);
    return AtOk(info);
}

AtReply AtPhone::Write(const AtCommand& c)
{
    if (c.form == AtForm::Test)
        return AtOk("+CPBW: (1-" + std::to_string(CurrentSize()) + ")," + std::to_string(opt_.numberLength) +
                    ",(129,145)," + std::to_string(opt_.textLength));
    if (c.form != AtForm::Set)
        return AtError();
    writes_.push_back(c.args);
    Publish();
    // The last dialled numbers are filled through Dialled and cannot be written by command.
    if (storage_ != "SM")
        return AtCme(phonesim::kNotAllowed);
    const auto fields = phonesim::SplitFields(c.args);
    if (!fields || fields->empty() || fields->size() > 4)
        return AtError();
    const std::string& indexText = (*fields)[0].text;
    std::optional<unsigned> index;
    // An empty first field leaves index unset, which later means the first free location. An index
    // that is given must lie between 1 and phonebookSize.
    if (!indexText.empty()) {
        index = phonesim::Number(indexText);
        if (!index || *index < 1 || *index > opt_.phonebookSize)
            return AtCme(phonesim::kInvalidIndex);
    }
    // The index alone empties the location.
    if (fields->size() == 1) {
        if (!index)
            return AtError();
        // Erasing a location that is already empty also answers OK.
        phonebook_.erase(*index);
        Publish();
        return AtOk();
    }
    const phonesim::Field& number = (*fields)[1];
    if (!number.quoted)
        return AtError();
    if (number.text.size() > opt_.numberLength)
        return AtCme(phonesim::kDialStringTooLong);
    if (!phonesim::Dialable(number.text))
        return AtCme(phonesim::kInvalidDialString);
    // The type follows from the leading plus sign unless the third field gives one. A given 129,
    // 145 or 161 is taken as it stands, without comparing it to the number.
    unsigned type = number.text.starts_with('+') ? 145 : 129;
    if (fields->size() >= 3 && !(*fields)[2].text.empty()) {
        const auto given = phonesim::Number((*fields)[2].text);
        if (!given || (*given != 129 && *given != 145 && *given != 161))
            return AtError();
        type = *given;
    }
    std::string text;
    if (fields->size() == 4) {
        if (!(*fields)[3].quoted)
            return AtError();
        text = (*fields)[3].text;
    }
    if (text.size() > opt_.textLength)
        return AtCme(phonesim::kTextTooLong);
    // EntryLine writes the text unescaped, so a line break in it would split the entry when it is
    // read back.
    if (std::any_of(text.begin(), text.end(), [](char ch) { return ch == '\r' || ch == '\n' || ch == 0x1A; }))
        return AtCme(phonesim::kInvalidText);
    // Takes the lowest free index: with 1 and 3 in use, the entry goes to 2. This runs after the
    // other checks, so a faulty entry gets its own error even when the store is full.
    if (!index) {
        for (unsigned free = 1; free <= opt_.phonebookSize; ++free) {
            if (!phonebook_.contains(free)) {
                index = free;
                break;
            }
        }
        if (!index)
            return AtCme(phonesim::kMemoryFull);
    }
    // Replaces whatever the location held before.
    phonebook_[*index] = PhonebookSlot{*index, number.text, type, text};
    Publish();
    return AtOk();
}

// Returns the live store, not a copy. Any storage_ other than "LD" means the phonebook, and
// CurrentSize must choose by the same test so that contents and capacity match.
AtPhone::Store& AtPhone::Current()
{
    return storage_ == "LD" ? lastDialled_ : phonebook_;
}

unsigned AtPhone::CurrentSize() const
{
    return storage_ == "LD" ? opt_.lastDialledSize : opt_.phonebookSize;
}

// Rebuilds both lists in full, hence the clearing before the loops. A method that changes the
// working state has to call this afterwards, or Record keeps returning the old contents.
void AtPhone::Publish()
{
    std::lock_guard lock(mutex_);
    record_.storage = storage_;
    record_.phonebook.clear();
    for (const auto& [index, slot] : phonebook_)
        record_.phonebook.push_back(slot);
    record_.lastDialled.clear();
    for (const auto& [index, slot] : lastDialled_)
        record_.lastDialled.push_back(slot);
    record_.writes = writes_;
    record_.reads = reads_;
}

} // namespace modemsim
