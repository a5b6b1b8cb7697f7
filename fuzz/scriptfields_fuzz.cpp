// The field syntax of the waiting script commands: "~" fields and the time-out with its unit.
#include <cstdint>
#include <string>
#include <string_view>

#include "pemro/scriptwait/fields.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::Check;
    using namespace pemro::scriptwait;
    const std::string text = fuzzsupport::Text(data, size);

    // Fields hold no separator, are trimmed and never empty; past the last one a field is empty.
    const ScriptFields fields = SplitScriptFields(text);
    std::size_t total = 0;
    for (std::size_t i = 0; i < fields.Count(); ++i) {
        const std::string field = fields.Field(i);
        Check(field.find('~') == std::string::npos);
        total += field.size();
    }
    Check(total <= text.size());
    Check(fields.Field(fields.Count()).empty());

    // A time-out is a whole number of its unit and every bounded wait lies within a day.
    const std::int64_t ms = ParseScriptTimeout(text);
    if (text.ends_with("m") && !text.ends_with("ms"))
        Check(ms % 60000 == 0);
    else if (text.ends_with("s") && !text.ends_with("ms"))
        Check(ms % 1000 == 0);
    Check(BoundedTimeout(ms) <= 24u * 3600 * 1000);
    Check(ms >= 0 || BoundedTimeout(ms) == 0);

    // The quote rules only ever remove quotes at the ends.
    const std::string pair = StripQuotePair(text);
    Check(pair.size() == text.size() || pair.size() + 2 == text.size());
    Check(text.find(StripActionQuotes(text)) != std::string::npos);
    Check(text.find(StripAllEndQuotes(text)) != std::string::npos);
    return 0;
}
