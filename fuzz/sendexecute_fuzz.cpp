// Typed text, and values that the module's answers put into it, reach Send/Execute's preparation: the
// placeholders, the view-stamp cut, the timing tag and the line-end rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pemro/terminal/placeholders.h"
#include "pemro/terminal/sendexecute.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pemro;
    fuzzsupport::Input input{data, size};
    ScriptVariables variables;
    variables.CurrentIteration = static_cast<std::int8_t>(input.Byte());
    variables.ScriptParameters[0].name = input.Bytes(input.Byte() % 8);
    variables.ScriptParameters[0].value = input.Bytes(input.Byte() % 16);
    PlaceholderSources sources;
    sources.variables = &variables;
    sources.apn = input.Bytes(input.Byte() % 16);
    sources.myNumber = input.Bytes(input.Byte() % 16);
    for (int i = input.Byte() % 4; i > 0; --i)
        sources.resultValues.push_back(input.Bytes(input.Byte() % 16));
    const std::string text = input.Bytes(size);

    // Every inserted stretch lies in the text, in order, and is one of the values as given.
    const SubstitutedText substituted = SubstitutePlaceholders(text, sources);
    std::vector<std::string> values = sources.resultValues;
    values.insert(values.end(), {*sources.apn, *sources.myNumber, variables.ScriptParameters[0].value,
                                 std::to_string(variables.CurrentIteration)});
    std::size_t end = 0;
    for (const SubstitutedText::Range& range : substituted.inserted) {
        Check(range.begin >= end && range.begin + range.length <= substituted.text.size());
        end = range.begin + range.length;
        const std::string piece = substituted.text.substr(range.begin, range.length);
        bool known = false;
        for (const std::string& value : values)
            known = known || value == piece;
        Check(known);
    }
    Check(substituted.changed || substituted.text == text);

    // The tag strip only ever shortens the end of the text (the period tag also trims).
    const std::string stripped = StripTimingTag(text);
    if (!text.ends_with("[myT]"))
        Check(text.starts_with(stripped) && text.size() - stripped.size() <= 14);
    else
        Check(text.find(stripped) != std::string::npos);

    if (HasViewTimeStamp(text))
        Check(CutViewTimeStamp(text).size() == text.size() - std::min<std::size_t>(text.size(), 14));

    const LineEnding ending = DecideLineEnding(text, {});
    Check(ending.crLf == (ending.carriageReturn == CarriageReturn::None));
    return 0;
}
