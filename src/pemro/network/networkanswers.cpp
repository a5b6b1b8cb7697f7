/*
 * Turns the text a module returns for its network commands into values for display, and builds the
 * commands that change its selection. The parsers keep no state between calls and report a
 * malformed answer through a default, an empty list or nullopt. AnswerAfterEcho drops the echo,
 * FirstLine bounds the line, and small number and cursor helpers take it apart. For network modes
 * and IoT technologies the offers have to be parsed first: they yield the positions array by which
 * the later functions translate between a module value and a combo position.
 */
#include "pemro/network/networkanswers.h"

#include "pemro/connection/atparams.h"

#include <algorithm>
#include <set>

namespace pemro::network {

namespace {

constexpr std::string_view kAnswerLineEnd = "\r\n";

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal,
// and an empty prefix matches everything.
bool AnswerBeginsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsAnswerDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A leading decimal number of at most three digits; none when the text does not begin with a digit.
std::optional<int> LeadingAnswerNumber(std::string_view text, std::size_t* used = nullptr)
{
    std::size_t i = 0;
    int value = 0;
    // The three-digit limit keeps the value within 0 to 999, so the multiplication cannot
    // overflow. "1234" yields 123 with three characters used; a caller that must refuse longer
    // numbers has to look at the character that follows.
    while (i < text.size() && i < 3 && IsAnswerDigit(text[i])) {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    // Written on failure too, as 0, so a caller can advance by it without testing the result
    // first.
    if (used)
        *used = i;
    if (i == 0)
        return std::nullopt;
    return value;
}

// A cursor over an answer line that takes the pieces of an operator entry one at a time; every take fails
// rather than step past the end.
class OperatorEntryCursor {
public:
    explicit OperatorEntryCursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool Take(char c)
    {
        if (!Peek(c))
            return false;
        ++pos_;
        return true;
    }
    // Takes exactly one digit. In "12," the 2 stays behind, so the Take(',') that follows in
    // TakeOperatorEntry fails and the entry is refused.
    std::optional<int> Digit()
    {
        if (pos_ >= text_.size() || !IsAnswerDigit(text_[pos_]))
            return std::nullopt;
        return text_[pos_++] - '0';
    }
    std::optional<int> Number()
    {
        std::size_t used = 0;
        const std::optional<int> value = LeadingAnswerNumber(text_.substr(pos_), &used);
        // Without a digit, used is 0 and the cursor stays where it was; otherwise it moves at most
        // to the end of the text, which keeps the next substr(pos_) in range.
        pos_ += used;
        return value;
    }
    // A text in double quotes; none when either quote is missing.
    std::optional<std::string> Quoted()
    {
        // When the closing quote is missing, the opening one has already been consumed. The cursor
        // is not restored, so a failed take means the whole entry has to be given up.
        if (!Take('"'))
            return std::nullopt;
        const std::size_t close = text_.find('"', pos_);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string value(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads one entry from its opening to its closing parenthesis. (2,"TIM","TIM","22201",7) gives
// availability 2, both names, the numeric code and access technology 7. After a failure the cursor
// stands somewhere inside the entry, so the caller cannot go on to the next one.
std::optional<OperatorEntry> TakeOperatorEntry(OperatorEntryCursor& cursor)
{
    OperatorEntry entry;
    if (!cursor.Take('('))
        return std::nullopt;
    const std::optional<int> availability = cursor.Digit();
    if (!availability || !cursor.Take(','))
        return std::nullopt;
    entry.availability = *availability;
    std::optional<std::string> longName = cursor.Quoted();
    if (!longName || !cursor.Take(','))
        return std::nullopt;
    entry.longName = std::move(*longName);
    // The short name may be left out entirely, as in (1,"TIM",,"22201"): the next character is
    // then the comma itself, and shortName stays empty.
    if (!cursor.Peek(',')) {
        std::optional<std::string> shortName = cursor.Quoted();
        if (!shortName)
            return std::nullopt;
        entry.shortName = std::move(*shortName);
    }
    if (!cursor.Take(','))
        return std::nullopt;
    std::optional<std::string> numeric = cursor.Quoted();
    if (!numeric)
        return std::nullopt;
    entry.numeric = std::move(*numeric);
    // The access technology is optional, but a comma commits to it: with no number after the comma
    // the entry fails, while without the comma accessTechnology keeps its -1.
    if (cursor.Take(',')) {
        const std::optional<int> act = cursor.Number();
        if (!act)
            return std::nullopt;
        entry.accessTechnology = *act;
    }
    if (!cursor.Take(')'))
        return std::nullopt;
    return entry;
}

// Walks the table rather than the answer, so the combo follows table order and values unknown to
// the table are dropped. With "+WS46: (12,22,28-31)" and kNetworkModes, 25 is not offered and the
// positions become 0, 1, -1, 2, 3, 4, 5.
template <std::size_t N>
Offers<N> OffersOfAnswer(std::string_view answer, std::string_view prefix,
                         const std::array<OfferedValue, N>& table)
{
    Offers<N> offers;
    // The array has no initial value of its own, so it must be filled before the early return
    // below hands it out.
    offers.positions.fill(-1);
    const std::string_view line = FirstLine(answer);
    if (!AnswerBeginsWith(line, prefix))
        return offers;
    const std::vector<int> values = ParseValueList(line.substr(prefix.size()));
    for (std::size_t i = 0; i < N; ++i) {
        if (std::find(values.begin(), values.end(), table[i].value) != values.end()) {
            // Taken before the entry is appended, so the size is the index the new entry is about
            // to get.
            offers.positions[i] = static_cast<int>(offers.entries.size());
            offers.entries.emplace_back(table[i].entry);
        }
    }
    return offers;
}

// Translates the module's value into a combo position by way of the table: with 25 not offered,
// "+WS46: 28" finds table index 3, whose recorded position is 2.
template <std::size_t N>
std::optional<int> CurrentPositionOfAnswer(std::string_view answer, std::string_view prefix,
                                           const std::array<OfferedValue, N>& table,
                                           const std::array<int, N>& positions)
{
    const std::string_view line = FirstLine(answer);
    if (!AnswerBeginsWith(line, prefix))
        return std::nullopt;
    std::string_view rest = line.substr(prefix.size());
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    std::size_t used = 0;
    const std::optional<int> value = LeadingAnswerNumber(rest, &used);
    // "281" is no value of the table, though it begins with one.
    if (!value || (used < rest.size() && IsAnswerDigit(rest[used])))
        return -1;
    for (std::size_t i = 0; i < N; ++i) {
        // A known value that was not offered has -1 recorded; it is turned into 0 so that it stays
        // distinct from the -1 returned for a value outside the table.
        if (table[i].value == *value)
            return positions[i] >= 0 ? positions[i] : 0;
    }
    return -1;
}

// The reverse of CurrentPositionOfAnswer: it looks for the table value recorded at the position.
// With 25 not offered, position 2 belongs to 28 and gives "AT+WS46=28\r".
template <std::size_t N>
std::string SetCommandOfPosition(std::string_view head, int position,
                                 const std::array<OfferedValue, N>& table,
                                 const std::array<int, N>& positions)
{
    // Values that are not offered carry -1 in positions, so without this test a combo with no
    // selection (-1) would match one of them and produce a command for it.
    if (position < 0)
        return {};
    for (std::size_t i = 0; i < N; ++i) {
        if (positions[i] == position)
            return std::string(head) + std::to_string(table[i].value) + "\r";
    }
    return {};
}

} // namespace

// Removes from the front only, and at most one line break. For "AT+CREG?\r\r\n+CREG: 0,1" the
// command takes its own CR with it, then the "\r\n" goes, leaving "+CREG: 0,1". The result is a
// view into read and lives no longer than that data.
std::string_view AnswerAfterEcho(std::string_view read, std::string_view command)
{
    if (!command.empty() && AnswerBeginsWith(read, command))
        read.remove_prefix(command.size());
    if (AnswerBeginsWith(read, kAnswerLineEnd))
        read.remove_prefix(kAnswerLineEnd.size());
    return read;
}

std::string_view FirstLine(std::string_view text)
{
    // Without a line end, find gives npos and substr keeps the whole text.
    std::string_view line = text.substr(0, text.find(kAnswerLineEnd));
    // An answer cut between the CR and the LF of its line end.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::string_view RegistrationText(int stat)
{
    switch (stat) {
    case 0:
        return "Not Registered Not Searching";
    case 1:
        return "Registered, Home Network";
    case 2:
        return "Not Registered, Searching";
    case 3:
        return "Registration Denied";
    case 5:
        return "Registered, Roaming";
    default:
        return kNoValue;
    }
}

// Starts from the "other form" result, so each early return reports it. "+CREG: 0,1" gives state 1
// and the home network text; a number without a text of its own, such as 4, is still kept in state
// while the text is "- - -".
Registration ParseRegistration(std::string_view answer)
{
    constexpr std::string_view kPrefix = "+CREG: ";
    const std::string_view line = FirstLine(answer);
    Registration result{kRegistrationOtherForm, std::string(kNoValue)};
    if (!AnswerBeginsWith(line, kPrefix))
        return result;
    // "<n>,<stat>[,<lac>,<ci>[,<AcT>]]": the stat is the second value.
    const std::size_t comma = line.find(',', kPrefix.size());
    if (comma == std::string_view::npos)
        return result;
    const std::optional<int> stat = LeadingAnswerNumber(line.substr(comma + 1));
    if (!stat)
        return result;
    result.state = *stat;
    result.text = std::string(RegistrationText(*stat));
    return result;
}

std::optional<std::string> CompleteOperatorNames(std::string_view read, std::string_view command)
{
    constexpr std::size_t kCacheMax = 65526;
    // AnswerAfterEcho only shortens the view at its front, so the difference in size is the offset
    // at which the answer starts. The search begins there, but the text returned still begins at
    // the echo.
    const std::size_t answerStart = read.size() - AnswerAfterEcho(read, command).size();
    const std::size_t end = read.find("\r\n\r\nOK\r\n", answerStart);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(read.substr(0, std::min(end, kCacheMax)));
}

// Finds the code in quotes and takes the quoted text after it. For "22201","TIM" the rest is
// ,"TIM" and its line end: the closing quote is at index 5, so three characters from index 2 are
// the name. Only the first occurrence of the code is considered.
std::string FindOperatorName(std::string_view names, std::string_view numeric)
{
    // An empty code would make the key a bare pair of quotes, which could match any empty text in
    // the list.
    if (numeric.empty())
        return std::string(kNoValue);
    // The quotes are part of the key so that a code cannot match inside a longer one, as 22201
    // would in 222012.
    const std::string key = "\"" + std::string(numeric) + "\"";
    const std::size_t at = names.find(key);
    if (at == std::string_view::npos)
        return std::string(kNoValue);
    const std::string_view rest = names.substr(at + key.size());
    if (!AnswerBeginsWith(rest, ",\""))
        return std::string(kNoValue);
    // The name ends at the quote that ends its line; a quote inside the line belongs to the name.
    const std::size_t close = rest.find("\"\r\n", 2);
    if (close == std::string_view::npos)
        return std::string(kNoValue);
    const std::string_view name = rest.substr(2, close - 2);
    // If this line has no closing quote at its end, the search runs on to a later line. A line end
    // inside the name reveals that, and the entry is refused.
    if (name.find(kAnswerLineEnd) != std::string_view::npos)
        return std::string(kNoValue);
    return std::string(name);
}

std::string_view AccessTechnologyName(int act)
{
    // The code is the index into this array, so the order of the names matters.
    static constexpr std::array<std::string_view, 10> kNames{"GSM",
                                                             "GSM Compact",
                                                             "UTRAN",
                                                             "GSM w/EGPRS",
                                                             "UTRAN w/HSDPA",
                                                             "UTRAN w/HSUPA",
                                                             "UTRAN w/HSDPA and HSUPA",
                                                             "E-UTRAN",
                                                             "CAT M1",
                                                             "NB IoT"};
    if (act < 0 || act >= static_cast<int>(kNames.size()))
        return kNoValue;
    return kNames[static_cast<std::size_t>(act)];
}

// Codes 8 and 9 have a name in AccessTechnologyName but no generation here, so
// ParseCurrentOperator treats them like unknown codes.
std::optional<std::string_view> GenerationOf(int act)
{
    if (act == 0 || act == 1)
        return "2G";
    if (act >= 2 && act <= 6)
        return "3G";
    if (act == 7)
        return "4G";
    return std::nullopt;
}

// Fills the result step by step, and each early return leaves the remaining defaults in place. For
// 0,0,"TIM",7 after the marker, the name is TIM, the generation 4G and the technology E-UTRAN. A
// caller can tell no answer (answered false) from an answer without an operator (hasOperator
// false).
CurrentOperator ParseCurrentOperator(std::string_view read, std::string_view command, int previousAct)
{
    constexpr std::string_view kMarker = "\r\n+COPS: ";
    CurrentOperator result;
    // With numeric result codes the answer follows the echo without a line break.
    const std::string_view answer = AnswerAfterEcho(read, command);
    std::string_view text;
    if (AnswerBeginsWith(answer, kMarker.substr(2))) {
        text = answer.substr(kMarker.size() - 2);
    } else {
        // The answer does not open the data, for instance because another line came first. The
        // marker's leading line break then ensures that the match starts a line.
        const std::size_t at = read.find(kMarker);
        if (at == std::string_view::npos)
            return result;
        text = read.substr(at + kMarker.size());
    }
    text = FirstLine(text);
    result.answered = true;
    result.manual = AnswerBeginsWith(text, "1");
    // "<mode>[,<format>,\"<oper>\"[,<AcT>]]"
    if (text.size() < 2)
        return result;
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos)
        return result;
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return result;
    result.hasOperator = true;
    result.name = std::string(text.substr(open + 1, close - open - 1));
    const std::string_view after = text.substr(close + 1);
    if (after.empty()) {
        // No access technology: a GSM-only module.
        result.generation = "2G";
        result.technology = "GSM";
        result.accessTechnology = 0;
        return result;
    }
    // Set before the number is examined, so a malformed or unnamed access technology keeps the
    // previous code, while generation and technology stay "- - -".
    result.accessTechnology = previousAct;
    if (!AnswerBeginsWith(after, ","))
        return result;
    std::size_t used = 0;
    const std::optional<int> act = LeadingAnswerNumber(after.substr(1), &used);
    // The number must fill the rest of the line: ",7" passes, while ",7,1" or a number of four
    // digits does not.
    if (!act || used != after.size() - 1)
        return result;
    if (const std::optional<std::string_view> generation = GenerationOf(*act)) {
        result.generation = std::string(*generation);
        result.technology = std::string(AccessTechnologyName(*act));
        result.accessTechnology = *act;
    }
    return result;
}

// Takes entries while an opening parenthesis follows. In (...),(...),,(0-4),(0-2) the comma after
// the last operator is taken, the next character is another comma, and the loop ends before the
// mode and format lists can be read as operators.
std::vector<OperatorEntry> ParseOperatorList(std::string_view answerLine, int currentAct)
{
    constexpr std::string_view kPrefix = "+COPS: ";
    std::vector<OperatorEntry> entries;
    const std::string_view line = FirstLine(answerLine);
    if (!AnswerBeginsWith(line, kPrefix))
        return entries;
    OperatorEntryCursor cursor(line.substr(kPrefix.size()));
    while (cursor.Peek('(')) {
        std::optional<OperatorEntry> entry = TakeOperatorEntry(cursor);
        if (!entry)
            break;
        // With currentAct 7, an entry (2,...,0) becomes 1, which also makes it pass Selectable.
        // Either code being -1 leaves the entry as the module reported it.
        if (entry->accessTechnology != -1 && currentAct != -1 && entry->availability == 2 &&
            entry->accessTechnology != currentAct)
            entry->availability = 1;
        entries.push_back(std::move(*entry));
        if (!cursor.Take(','))
            break;
    }
    return entries;
}

std::string_view AvailabilityText(int availability)
{
    switch (availability) {
    case 0:
        return "unknown";
    case 1:
        return "available";
    case 2:
        return "current";
    case 3:
        return "forbidden";
    default:
        return kNoValue;
    }
}

std::string OperatorColumnText(const OperatorEntry& entry)
{
    std::string text = entry.longName;
    if (!entry.shortName.empty())
        text += " (" + entry.shortName + ")";
    // The limit applies to the combined text in bytes, so the short name is cut first: a long name
    // of 95 with "TIM" would make 101 and loses the final "M)".
    if (text.size() > kOperatorColumnMax)
        text.resize(kOperatorColumnMax);
    return text;
}

// Refuses the current and the forbidden operator, and also the digits 4 to 9, which
// TakeOperatorEntry lets through.
bool Selectable(const OperatorEntry& entry)
{
    return entry.availability == 0 || entry.availability == 1;
}

// The long name goes between the quotes unchanged, hence the check beforehand. TIM with access
// technology 7 gives AT+COPS=1,0,"TIM",7 and a CR. The test is against -1 because 0 is a real code
// and has to be sent.
std::optional<std::string> SelectOperatorCommand(const OperatorEntry& entry)
{
    if (!IsQuotableParameter(entry.longName))
        return std::nullopt;
    std::string command = "AT+COPS=1,0,\"" + entry.longName + "\"";
    if (entry.accessTechnology != -1)
        command += "," + std::to_string(entry.accessTechnology);
    return command + "\r";
}

// Expands ranges into single values: "(12,22,25,28-31)" gives 12, 22, 25, 28, 29, 30, 31. The set
// sorts them and drops duplicates. The first malformed item ends the parse, keeping the values
// before it.
std::vector<int> ParseValueList(std::string_view line)
{
    constexpr std::size_t kMaxValues = 1000;
    std::set<int> values;
    const std::size_t open = line.find('(');
    if (open == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(open + 1);
    const std::size_t close = rest.find(')');
    // A list whose closing parenthesis is missing is read to the end of the line.
    if (close != std::string_view::npos)
        rest = rest.substr(0, close);
    while (!rest.empty() && values.size() < kMaxValues) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ','))
            rest.remove_prefix(1);
        std::size_t used = 0;
        const std::optional<int> first = LeadingAnswerNumber(rest, &used);
        // A fourth digit means that the number was cut at three, so the item is refused rather
        // than taken as a wrong value. Having only separators left also ends the loop here.
        if (!first || (used < rest.size() && IsAnswerDigit(rest[used])))
            break;
        rest.remove_prefix(used);
        int last = *first;
        if (!rest.empty() && rest.front() == '-') {
            rest.remove_prefix(1);
            const std::optional<int> end = LeadingAnswerNumber(rest, &used);
            if (!end || (used < rest.size() && IsAnswerDigit(rest[used])))
                break;
            rest.remove_prefix(used);
            last = *end;
        }
        // A reversed range such as 31-28 adds nothing, as the loop condition fails at once.
        for (int v = *first; v <= last && values.size() < kMaxValues; ++v)
            values.insert(v);
        // Something other than a separator after an item, as in "12-15-20", stops the parse with
        // 12 to 15 kept.
        if (!rest.empty() && rest.front() != ',' && rest.front() != ' ')
            break;
    }
    return {values.begin(), values.end()};
}

Offers<7> NetworkModeOffers(std::string_view answer)
{
    return OffersOfAnswer(answer, "+WS46: ", kNetworkModes);
}

Offers<3> IotTechnologyOffers(std::string_view answer)
{
    return OffersOfAnswer(answer, "#WS46: ", kIotTechnologies);
}

std::optional<int> CurrentNetworkModePosition(std::string_view answer, const std::array<int, 7>& positions)
{
    // The prefix has no space at its end because the helper skips spaces itself, so "+WS46:28" and
    // "+WS46: 28" read alike.
    return CurrentPositionOfAnswer(answer, "+WS46:", kNetworkModes, positions);
}

std::optional<int> CurrentIotTechnologyPosition(std::string_view answer, const std::array<int, 3>& positions)
{
    return CurrentPositionOfAnswer(answer, "#WS46:", kIotTechnologies, positions);
}

// The positions must come from the same offers that filled the combo; with another set the
// position would select a different mode.
std::string NetworkModeCommand(int position, const std::array<int, 7>& positions)
{
    return SetCommandOfPosition("AT+WS46=", position, kNetworkModes, positions);
}

std::string IotTechnologyCommand(int position, const std::array<int, 3>& positions)
{
    return SetCommandOfPosition("AT#WS46=", position, kIotTechnologies, positions);
}

} // namespace pemro::network
