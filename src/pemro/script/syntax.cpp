/*
 * Describes the waiting and conditional commands as tables of fields and uses those tables to read
 * a command's values. The forms are built once, on first use, from the field lists below and the
 * tree's conversion rules, and the lookups hand out pointers into that one list. A caller finds a
 * form by keyword, then reads it from a command line or from the tree's selected block. Both
 * readers collect raw fields and pass them through the same unquoting step, so they differ only in
 * how fields are found and in one quote option.
 */
#include "pemro/script/syntax.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>

#include "pemro/commandtree/rowforms.h"

namespace pemro::script {

namespace {

using namespace std::string_view_literals;
using QR = QuoteRule;

// One field without its label, which is joined on by position when the form is built. The tables
// fill the members in order, so a fourth value sets stripAllQuotesInSingleRow and a fifth sets
// urc.
struct FieldDef {
    std::string_view name;
    QuoteRule quote;
    bool required;
    bool stripAllQuotesInSingleRow = false;
    bool urc = false;
};

constexpr std::array kIfFields = {
    FieldDef{"ATCommand", QR::Pair, true},        FieldDef{"Timeout", QR::None, true},
    FieldDef{"Prefix", QR::Pair, false},          FieldDef{"HowManyValues", QR::Pair, true},
    FieldDef{"Condition", QR::Pair, true},        FieldDef{"OnTRUE", QR::Ends, true},
    FieldDef{"OnFALSE", QR::Ends, true},          FieldDef{"OnERROR", QR::Ends, false},
    FieldDef{"OnTIMEOUT", QR::Ends, false, true},
};
constexpr std::array kStringFields = {
    FieldDef{"ATCommand", QR::Pair, true},        FieldDef{"Timeout", QR::None, true},
    FieldDef{"Prefix", QR::Ends, false},          FieldDef{"HowManyValues", QR::Ends, true},
    FieldDef{"Condition", QR::Ends, false},       FieldDef{"OnStringFound", QR::Ends, true},
    FieldDef{"OnStringNotFound", QR::Ends, true}, FieldDef{"OnERROR", QR::Ends, false, true},
    FieldDef{"OnTIMEOUT", QR::Ends, false, true},
};
constexpr std::array kOkFields = {
    FieldDef{"ATCommand", QR::Pair, true},
    FieldDef{"Timeout", QR::None, true},
    FieldDef{"OnOK", QR::Ends, true},
    FieldDef{"OnTIMEOUT", QR::Ends, false},
};
constexpr std::array kConnectFields = {
    FieldDef{"ATCommand", QR::Pair, true},
    FieldDef{"Timeout", QR::None, true},
    FieldDef{"OnCONNECT", QR::Ends, true},
    FieldDef{"OnTIMEOUT", QR::Ends, false},
};
// No field here is required, so an empty one never ends the reading: a block without a URC still
// yields its Timeout and actions.
constexpr std::array kUrcFields = {
    FieldDef{"URC", QR::Pair, false, false, true},
    FieldDef{"Timeout", QR::None, false},
    FieldDef{"OnURC", QR::PairOrEmpty, false},
    FieldDef{"OnTimeout", QR::PairOrEmpty, false},
};
constexpr std::array kOkErrorFields = {
    FieldDef{"ATCommand", QR::Pair, true},  FieldDef{"Timeout", QR::None, true},
    FieldDef{"OnOK", QR::Ends, true},       FieldDef{"OnERROR", QR::Ends, true},
    FieldDef{"OnTIMEOUT", QR::Ends, false},
};
constexpr std::array kStopwatchStringFields = {
    FieldDef{"ATCommand", QR::Pair, true},  FieldDef{"String", QR::Pair, true},
    FieldDef{"Timeout", QR::None, true},    FieldDef{"Action", QR::Ends, true},
    FieldDef{"OnTIMEOUT", QR::Ends, false},
};

constexpr std::string_view kCrLfTag = "<CR-LF>";

std::vector<FieldSyntax> Fields(std::span<const FieldDef> defs, std::span<const std::string_view> labels)
{
    // Labels pair with fields by index, so a list of another length would shift labels or be read
    // past its end. An empty list is the one exception and marks a form without a multi-row block.
    assert(labels.empty() || labels.size() == defs.size());
    std::vector<FieldSyntax> fields;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const FieldDef& d = defs[i];
        fields.push_back({d.name, labels.empty() ? ""sv : labels[i], d.quote, d.required,
                          d.stripAllQuotesInSingleRow, d.urc});
    }
    return fields;
}

// The tree's conversion rules already hold the multi-row keyword and labels of the convertible forms.
const RowFormRule& RuleOf(std::string_view singleRow)
{
    const RowFormRule* rule = FindRowFormRule(singleRow);
    // A keyword with no rule, or one that matches a rule's multi-row side, is a mistake in the
    // tables here, not in a script, hence an assert.
    assert(rule != nullptr && rule->found == RowForm::SingleRow);
    return *rule;
}

CommandForm ConvertibleForm(std::string_view singleRow, std::span<const FieldDef> defs)
{
    const RowFormRule& rule = RuleOf(singleRow);
    return {rule.test, rule.becomes, Fields(defs, rule.labels)};
}

std::vector<CommandForm> MakeForms()
{
    std::vector<CommandForm> forms;
    forms.push_back(ConvertibleForm("VH##IIF", kIfFields));
    forms.push_back(ConvertibleForm("VH##WAIT_FOR_STRING", kStringFields));
    forms.push_back(ConvertibleForm("VH##WAIT_FOR_OK", kOkFields));

    // The connect wait is not converted by the tree; its block differs from the OK block in one label.
    const std::span<const std::string_view> okLabels = RuleOf("VH##WAIT_FOR_OK").labels;
    // Fields and labels stay in step: the OK form pushed above has four fields, so its rule has
    // the four labels indexed here, and only the third is replaced.
    static const std::array connectLabels = {okLabels[0], okLabels[1], "OnCONNECT:"sv, okLabels[3]};
    forms.push_back({"VH##WAIT_FOR_CONNECT", "VH##WAIT_4_CONNECT", Fields(kConnectFields, connectLabels)});

    forms.push_back(ConvertibleForm("VH##WAIT_FOR_URC", kUrcFields));
    forms.push_back(ConvertibleForm("VH##WAIT&COUNT_FOR_URC", kUrcFields));
    forms.push_back({"VH##WAIT_OK_ERROR", "", Fields(kOkErrorFields, {})});
    forms.push_back({"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK", "", Fields(kOkFields, {})});
    forms.push_back({"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING", "", Fields(kStopwatchStringFields, {})});
    return forms;
}

const std::vector<CommandForm>& Forms()
{
    // The list is not changed after it is built, so pointers and spans into it stay valid for the
    // callers.
    static const std::vector<CommandForm> forms = MakeForms();
    return forms;
}

bool IsQuotePair(std::string_view field)
{
    // A lone double quote is not a pair: there are not two characters to take off.
    return field.size() >= 2 && field.front() == '"' && field.back() == '"';
}

std::string StripAllEndQuotes(std::string_view field)
{
    // The first loop can use up the whole field, as with three quotes and nothing else, so the
    // second checks for empty again. Quotes between other characters stay.
    while (!field.empty() && field.front() == '"')
        field.remove_prefix(1);
    while (!field.empty() && field.back() == '"')
        field.remove_suffix(1);
    return std::string(field);
}

// Each field after its quote rule; a required field that comes out empty ends the reading.
std::vector<std::string> Unquote(const CommandForm& form, const std::vector<std::string>& raw, bool singleRow)
{
    // The result has one entry per field even when reading stops early, so callers can index it by
    // field position. The raw list must be at least as long, because it is indexed without a
    // check.
    std::vector<std::string> values(form.fields.size());
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const FieldSyntax& field = form.fields[i];
        // The order of the tests decides: a URC field goes through its own conversion and its
        // quote rule is not consulted, and stripping all quotes replaces the rule rather than
        // adding to it.
        if (field.urc)
            values[i] = UnquoteUrc(raw[i]);
        else if (singleRow && field.stripAllQuotesInSingleRow)
            values[i] = StripAllEndQuotes(raw[i]);
        else
            values[i] = ApplyQuoteRule(field.quote, raw[i]);
        // For the OK wait, an empty OnOK leaves OnTIMEOUT empty too, even when the line carries
        // text for it.
        if (field.required && values[i].empty())
            break;
    }
    return values;
}

} // namespace

std::span<const CommandForm> CommandForms()
{
    return Forms();
}

const CommandForm* FindSingleRowForm(std::string_view keyword)
{
    for (const CommandForm& form : Forms())
        if (form.singleRow == keyword)
            return &form;
    return nullptr;
}

const CommandForm* FindMultiRowForm(std::string_view keyword)
{
    for (const CommandForm& form : Forms())
        if (!form.multiRow.empty() && form.multiRow == keyword)
            return &form;
    return nullptr;
}

std::string_view ArgumentText(std::string_view line, std::string_view keyword)
{
    // A bare "VH##WAIT_FOR_OK" has 15 characters, so start is 16, where substr would throw; the
    // comparison returns empty text instead. The result is a view into the line and must not
    // outlive it.
    const std::size_t start = keyword.size() + 1;
    return start >= line.size() ? std::string_view{} : line.substr(start);
}

std::string ApplyQuoteRule(QuoteRule rule, std::string_view field)
{
    // The rules part ways on an unbalanced field: for "AT with only its opening quote, Pair keeps
    // the quote, PairOrEmpty gives an empty string and Ends gives AT. A lone quote stays under
    // Pair and vanishes under Ends.
    switch (rule) {
    case QuoteRule::Pair:
        return std::string(IsQuotePair(field) ? field.substr(1, field.size() - 2) : field);
    case QuoteRule::PairOrEmpty:
        return IsQuotePair(field) ? std::string(field.substr(1, field.size() - 2)) : std::string();
    case QuoteRule::Ends:
        if (field.starts_with('"'))
            field.remove_prefix(1);
        if (field.ends_with('"'))
            field.remove_suffix(1);
        return std::string(field);
    case QuoteRule::None:
        break;
    }
    return std::string(field);
}

std::string UnquoteUrc(std::string_view field)
{
    if (!IsQuotePair(field))
        return std::string(field);
    std::string urc(field.substr(1, field.size() - 2));
    // The closing tag is converted only when the opening one was. A quoted <CR-LF>OK<CR-LF>
    // becomes OK between two line ends, while a quoted OK<CR-LF> keeps its tag as text.
    if (urc.starts_with(kCrLfTag)) {
        urc.replace(0, kCrLfTag.size(), "\r\n");
        if (urc.ends_with(kCrLfTag))
            urc.replace(urc.size() - kCrLfTag.size(), kCrLfTag.size(), "\r\n");
    }
    return urc;
}

std::vector<std::string> ReadSingleRow(const CommandForm& form, std::string_view line)
{
    return Unquote(form, SplitTildeFields(ArgumentText(line, form.singleRow), form.fields.size()), true);
}

std::vector<std::string> ReadMultiRow(const CommandForm& form, const CommandTree& tree)
{
    std::vector<std::string> raw(form.fields.size());
    // Such a form has empty labels, which any sibling's text would start with, so unrelated items
    // would be read as fields.
    if (form.multiRow.empty())
        return raw;
    TreeItem item = tree.Selected();
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        item = tree.NextSibling(item);
        const std::string_view label = form.fields[i].label;
        // The missing item is tested first, so its text is not asked for. Fields after the break
        // stay empty but still go through unquoting.
        if (item == kNoItem || !tree.Text(item).starts_with(label))
            break;
        raw[i] = tree.Text(item).substr(label.size());
    }
    return Unquote(form, raw, false);
}

std::string ReadOneField(std::string_view arguments)
{
    return ApplyQuoteRule(QuoteRule::Pair, SplitTildeFields(arguments, 1).front());
}

ResultValuesArguments ReadResultValuesArguments(std::string_view arguments)
{
    const std::vector<std::string> fields = SplitFields(arguments, 2, ',');
    // Both entries are indexed directly, which relies on the split returning two even when there
    // is no comma.
    return {ApplyQuoteRule(QuoteRule::Pair, fields[0]), ApplyQuoteRule(QuoteRule::Pair, fields[1])};
}

int TimeoutMilliseconds(std::string_view field)
{
    std::int64_t unit = 1;
    // "ms" has to be tested before "s", since it ends in that letter too: 500ms would otherwise
    // become 500 seconds.
    if (field.ends_with("ms"))
        unit = 1;
    else if (field.ends_with('s'))
        unit = 1000;
    else if (field.ends_with('m'))
        unit = 60000;

    // Saturates rather than wrapping: a huge time-out stays huge instead of turning negative or short.
    std::int64_t number = 0;
    // Reading stops at the first character that is not a digit, while the unit comes from the end
    // of the field: "1.5s" gives 1 times 1000, and "-5" gives 0.
    for (const char c : treetext::TrimLeft(field)) {
        if (c < '0' || c > '9')
            break;
        number = std::min<std::int64_t>(number * 10 + (c - '0'), INT_MAX);
    }
    // The 64-bit product cannot overflow, as number is already capped at INT_MAX and unit is at
    // most 60000. "40000m" would be 2,400,000,000 and comes out as INT_MAX.
    return static_cast<int>(std::min<std::int64_t>(number * unit, INT_MAX));
}

} // namespace pemro::script
