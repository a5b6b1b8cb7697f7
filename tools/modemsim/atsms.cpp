/*
 * Answers a modem's SMS commands from messages held in memory and records what a host did with
 * them. AddHandlers ties command names to the methods, which parse the arguments with the Sms
 * helpers and reply with AtOk, AtError or a +CMS ERROR built by SmsFailure. The mutable state sits
 * in record_ and nextReference_ under mutex_, and Begin loads both from the options, so it has to
 * run before the first command. Sending takes two steps: Send checks the arguments and returns a
 * prompt, whose callback checks the body and hands it to Sent. Record gives a test a copy of the
 * state.
 */
#include "atsms.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace modemsim {

namespace {

// A decimal number filling the whole text; nullopt otherwise.
std::optional<unsigned> SmsWholeNumber(const std::string& text)
{
    // The limit of six digits keeps stoul from ever throwing on overflow: "000012" gives 12,
    // "1234567" gives nullopt. A sign or a space is refused too.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(text));
}

// The fields of a parameter list, split at commas outside quotes; quotes stay.
std::vector<std::string> SmsFields(const std::string& args)
{
    // Starting with one empty field means the result is never empty, so Delete and Send may use
    // fields[0] even when the arguments are empty.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : args) {
        if (c == '"')
            quoted = !quoted;
        // A comma inside quotes falls through to the else and stays in its field: "a,b",1 gives
        // two fields, not three.
        if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// The text inside a quoted field; nullopt when it is not quoted.
std::optional<std::string> SmsUnquoted(const std::string& field)
{
    // A lone quote is both front and back of its text, so without the size check the length below
    // would wrap around.
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return std::nullopt;
    return field.substr(1, field.size() - 2);
}

// The position of a name is its status number. List uses it both ways: to turn the requested name
// into a number and to print a message's status.
constexpr std::array<const char*, 5> kSmsStatusTexts = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT",
                                                        "ALL"};

bool SmsHex(const std::string& text)
{
    // An empty text passes here, so SmsTpduLength checks the size first.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The TPDU's octets: the PDU's octets less the service-centre field (its length octet and what it counts).
std::optional<int> SmsTpduLength(const std::string& pdu)
{
    // Checking for hex digits first means stoi below can't throw.
    if (pdu.size() < 2 || pdu.size() % 2 != 0 || !SmsHex(pdu))
        return std::nullopt;
    const int sca = std::stoi(pdu.substr(0, 2), nullptr, 16);
    // For a PDU of 26 octets that starts with 07, this is 26 - 1 - 7 = 18. If the first octet
    // counts more than the PDU holds, the result is negative and is refused.
    const int octets = static_cast<int>(pdu.size() / 2) - 1 - sca;
    if (octets <= 0)
        return std::nullopt;
    return octets;
}

} // namespace

// The options are kept by reference, so they must outlive this object.
AtSms::AtSms(const SmsOptions& options, AtFeatureContext& module) : opt_(options), module_(module) {}

void AtSms::Begin()
{
    std::lock_guard lock(mutex_);
    // A new start drops everything recorded earlier. The stored messages are copied from the
    // options, so a deletion never touches the options and the next Begin brings the message back.
    record_ = {};
    record_.stored = opt_.stored;
    record_.format = opt_.format == 0 ? 0 : 1;
    nextReference_ = opt_.firstReference;
}

void AtSms::AddHandlers(AtHandlers& handlers)
{
    // The handlers capture this, so the object has to live as long as they can be called.
    handlers["+CPMS"] = [this](const AtCommand& c) { return Storage(c); };
    handlers["+CSCA"] = [this](const AtCommand& c) {
        // The service centre comes from the options and can't be changed by the host: the set form
        // gets an error.
        if (c.form == AtForm::Read)
            return AtOk("+CSCA: \"" + opt_.serviceCentre + "\"," +
                        (opt_.serviceCentre.starts_with('+') ? "145" : "129"));
        return c.form == AtForm::Test ? AtOk() : AtError();
    };
    handlers["+CMGF"] = [this](const AtCommand& c) { return Format(c); };
    handlers["+CSCS"] = [this](const AtCommand& c) { return Charset(c); };
    handlers["+CMGL"] = [this](const AtCommand& c) { return List(c); };
    handlers["+CMGD"] = [this](const AtCommand& c) { return Delete(c); };
    handlers["+CMGS"] = [this](const AtCommand& c) { return Send(c); };
}

SmsRecord AtSms::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

namespace {

// A message service failure: +CMS ERROR has no numeric form, only its line ending follows ATV.
AtReply SmsFailure(bool numeric, int code)
{
    AtReply reply;
    const std::string text = "+CMS ERROR: " + std::to_string(code);
    const std::string out = numeric ? text + "\r" : "\r\n" + text + "\r\n";
    reply.raw = Bytes(out.begin(), out.end());
    reply.result = AtResult::Error;
    return reply;
}

constexpr int kSmsNotAllowed = 302;
constexpr int kSmsBadPduParameter = 304;
constexpr int kSmsBadTextParameter = 305;
constexpr int kSmsBadIndex = 321;
constexpr int kSmsUnknown = 500;

} // namespace

AtReply AtSms::Storage(const AtCommand& c)
{
    // With 2 messages stored and a capacity of 30, the read form repeats "SM",2,30 three times and
    // the set form answers 2,30,2,30,2,30.
    std::lock_guard lock(mutex_);
    const std::string used = std::to_string(record_.stored.size());
    const std::string total = std::to_string(opt_.capacity);
    if (c.form == AtForm::Read) {
        const std::string one = "\"" + record_.storage + "\"," + used + "," + total;
        return AtOk("+CPMS: " + one + "," + one + "," + one);
    }
    if (c.form == AtForm::Test)
        return AtOk("+CPMS: (\"SM\"),(\"SM\"),(\"SM\")");
    if (c.form != AtForm::Set)
        return AtError();
    const std::vector<std::string> fields = SmsFields(c.args);
    if (fields.size() > 3)
        return SmsFailure(module_.Numeric(), kSmsNotAllowed);
    for (const std::string& field : fields) {
        // An unquoted or empty field compares as nullopt and is refused as well, so "SM",,"SM"
        // fails.
        if (SmsUnquoted(field) != std::optional<std::string>("SM"))
            return SmsFailure(module_.Numeric(), kSmsNotAllowed);
    }
    const std::string pair = used + "," + total;
    return AtOk("+CPMS: " + pair + "," + pair + "," + pair);
}

AtReply AtSms::Format(const AtCommand& c)
{
    std::lock_guard lock(mutex_);
    if (c.form == AtForm::Read)
        return AtOk("+CMGF: " + std::to_string(record_.format));
    if (c.form == AtForm::Test)
        return AtOk("+CMGF: (0,1)");
    // The bare action form selects mode 0, PDU.
    const std::optional<unsigned> mode =
        c.form == AtForm::Set ? SmsWholeNumber(c.args) : std::optional<unsigned>(0);
    if (!mode || *mode > 1)
        return AtError();
    record_.format = *mode;
    return AtOk();
}

AtReply AtSms::Charset(const AtCommand& c)
{
    std::lock_guard lock(mutex_);
    if (c.form == AtForm::Read)
        return AtOk("+CSCS: \"" + record_.charset + "\"");
    if (c.form == AtForm::Test)
        return AtOk("+CSCS: (\"GSM\",\"IRA\",\"8859-1\",\"UCS2\")");
    const std::optional<std::string> name = c.form == AtForm::Set ? SmsUnquoted(c.args) : std::nullopt;
    if (!name || (*name != "GSM" && *name != "IRA" && *name != "8859-1" && *name != "UCS2"))
        return AtError();
    // The name is only kept for the read form and Record; List and Send don't convert any text by
    // it.
    record_.charset = *name;
    return AtOk();
}

AtReply AtSms::List(const AtCommand& c)
{
    std::lock_guard lock(mutex_);
    const bool text = record_.format == 1;
    if (c.form == AtForm::Test)
        return AtOk(text ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")"
                         : "+CMGL: (0-4)");
    if (c.form == AtForm::Read)
        return AtError();
    unsigned wanted = 0; // the action form lists the unread messages
    if (c.form == AtForm::Set) {
        std::optional<unsigned> status;
        if (text) {
            // Text mode needs the status as a quoted name, matched with its case: "REC READ" gives
            // 1. PDU mode takes the plain number instead.
            if (const std::optional<std::string> name = SmsUnquoted(c.args)) {
                const auto* it = std::find(kSmsStatusTexts.begin(), kSmsStatusTexts.end(), *name);
                if (it != kSmsStatusTexts.end())
                    status = static_cast<unsigned>(it - kSmsStatusTexts.begin());
            }
        } else {
            status = SmsWholeNumber(c.args);
        }
        if (!status || *status > 4)
            return SmsFailure(module_.Numeric(), text ? kSmsBadTextParameter : kSmsBadPduParameter);
        wanted = *status;
    }
    std::string info;
    for (const StoredSms& sms : record_.stored) {
        // 4 stands for all messages. Listing leaves the status as it is, so an unread message is
        // listed as unread again.
        if (wanted != 4 && sms.status != wanted)
            continue;
        // The line break goes between entries only; with no match, info stays empty.
        if (!info.empty())
            info += "\r\n";
        const std::string index = std::to_string(sms.index);
        if (text) {
            info += "+CMGL: " + index + ",\"" + kSmsStatusTexts[sms.status] + "\",\"" + sms.sender +
                    "\",,\"" + sms.stamp + "\"\r\n" + sms.text;
        } else {
            // A PDU that is empty or malformed is still listed, with length 0.
            const std::optional<int> length = SmsTpduLength(sms.pdu);
            info += "+CMGL: " + index + "," + std::to_string(sms.status) + "," + sms.alphaField + "," +
                    std::to_string(length.value_or(0)) + "\r\n" + sms.pdu;
        }
    }
    return AtOk(info);
}

AtReply AtSms::Delete(const AtCommand& c)
{
    if (c.form == AtForm::Test) {
        std::lock_guard lock(mutex_);
        std::string indexes;
        for (const StoredSms& sms : record_.stored)
            indexes += (indexes.empty() ? "" : ",") + std::to_string(sms.index);
        return AtOk("+CMGD: (" + indexes + "),(0-4)");
    }
    const std::vector<std::string> fields = SmsFields(c.args);
    const std::optional<unsigned> index = c.form == AtForm::Set ? SmsWholeNumber(fields[0]) : std::nullopt;
    if (!index)
        return AtError();
    std::lock_guard lock(mutex_);
    record_.deleted.push_back(*index);
    auto& stored = record_.stored;
    // If two messages share an index, one call removes only the first.
    const auto it =
        std::find_if(stored.begin(), stored.end(), [&](const StoredSms& s) { return s.index == *index; });
    if (it == stored.end())
        return SmsFailure(module_.Numeric(), kSmsBadIndex);
    stored.erase(it);
    return AtOk();
}

AtReply AtSms::Send(const AtCommand& c)
{
    if (c.form == AtForm::Test)
        return AtOk();
    if (c.form != AtForm::Set)
        return AtError();
    bool text = false;
    {
        // The mode is read once, under a short lock, and kept in sms.pduMode, so the body is
        // checked by the mode in force when the command came.
        std::lock_guard lock(mutex_);
        text = record_.format == 1;
    }
    const std::vector<std::string> fields = SmsFields(c.args);
    SentSms sms;
    sms.pduMode = !text;
    if (text) {
        const std::optional<std::string> number = SmsUnquoted(fields[0]);
        // A missing type becomes 0, while one that is present but not a number leaves nullopt and
        // fails below.
        std::optional<unsigned> type =
            fields.size() > 1 ? SmsWholeNumber(fields[1]) : std::optional<unsigned>(0);
        if (!number || fields.size() > 2 || !type)
            return SmsFailure(module_.Numeric(), kSmsBadTextParameter);
        sms.number = *number;
        sms.type = *type;
    } else {
        // More than one field also ends as nullopt, so PDU mode refuses anything beyond the
        // length.
        const std::optional<unsigned> length = fields.size() == 1 ? SmsWholeNumber(fields[0]) : std::nullopt;
        if (!length || *length == 0 || *length > 176)
            return SmsFailure(module_.Numeric(), kSmsBadPduParameter);
        sms.length = static_cast<int>(*length);
    }
    AtReply prompt;
    prompt.result = AtResult::Prompt;
    // Nothing is recorded until the body arrives. The callback owns its copy of sms and moves it
    // out at the end, so it serves one body only.
    prompt.promptText = [this, sms](const std::string& body) mutable {
        // A malformed body yields nullopt, which never equals the announced length, so it is
        // refused too.
        if (sms.pduMode && SmsTpduLength(body) != std::optional<int>(sms.length))
            return SmsFailure(module_.Numeric(), kSmsBadPduParameter);
        sms.body = body;
        return Sent(std::move(sms));
    };
    return prompt;
}

AtReply AtSms::Sent(SentSms sms)
{
    // Refusing comes first, so a refused message is neither recorded nor uses up a reference.
    if (opt_.refuseSend)
        return SmsFailure(module_.Numeric(), kSmsUnknown);
    // The mutex isn't recursive, so a caller must not hold it here; Send has released it before
    // returning the prompt.
    std::lock_guard lock(mutex_);
    record_.sent.push_back(std::move(sms));
    return AtOk("+CMGS: " + std::to_string(nextReference_++));
}

} // namespace modemsim
