// Texts of incidents and report lines come from modules and users. Escaped, they must make a result file
// that any XML reader takes, and report lines of printable characters within their buffer.
// Input: the test item, then incident texts, separated by NUL bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "hoz/support/report.h"
#include "hoz/support/resultxml.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

// Bytes from 0x80 up pass here, because the comparison is unsigned; whether they form valid text
// is left to the XML parser in CountIncidents.
void CheckEscaped(const std::string& text)
{
    std::string escaped = text;
    (void)CResultXml::ConvertToXml(escaped);
    Check(escaped.size() <= CResultXml::kTextMax);
    static const std::string_view entities[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;", "&#xFFFD;"};
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        Check(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
        Check(c != '<' && c != '>' && c != '"' && c != '\'');
        if (c != '&')
            continue;
        bool known = false;
        // substr stops at the end of the text, so an entity cut short by the length limit, such as
        // a final "&am", matches none and fails.
        for (std::string_view entity : entities)
            known = known || std::string_view(escaped).substr(i, entity.size()) == entity;
        Check(known);
    }
}

void CheckReportLine(const std::string& text)
{
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{6}, Reporter::kLineBuffer}) {
        const std::string line = Reporter::EscapeReportData(text, capacity);
        // The added 1 is room for a terminating NUL. Capacity 6 allows five characters, while 0
        // and 1 both demand an empty line.
        Check(line.size() + 1 <= std::max<std::size_t>(capacity, 1));
        for (char ch : line)
            Check(ch >= 0x20 && ch <= 0x7E);
    }
}

// Returns -1 when the text does not parse, which no expected count equals. Only direct children of
// the root are counted.
int CountIncidents(const std::string& xml)
{
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "output.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr)
        return -1;
    int incidents = 0;
    for (xmlNodePtr node = xmlDocGetRootElement(doc)->children; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST "Incident"))
            ++incidents;
    }
    xmlFreeDoc(doc);
    return incidents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzzsupport::Text(data, size);
    std::vector<std::string> texts;
    // With <= an empty input still gives one empty text, and a trailing NUL gives a last empty
    // one, so front() below always has an element. For "A", NUL, "B" the starts are 0 and 2, and 4
    // ends the loop.
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        texts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& text : texts) {
        CheckEscaped(text);
        CheckReportLine(text);
    }

    const std::string path = (fuzzsupport::Scratch() / "output.xml").string();
    {
        // The block destroys the record before the file is read back, so anything its destructor
        // does to the file is included.
        CResultXml record(path);
        record.SetTestItem(texts.front());
        for (std::size_t i = 1; i < texts.size(); ++i) {
            // Index 1 is a warning, 2 an error, 3 an info, and so on. Errors fall on 2, 5, 8, so
            // their flag alternates between true and false.
            switch (i % 3) {
            case 0:
                record.AddInfo(texts[i]);
                break;
            case 1:
                record.AddWarning(texts[i]);
                break;
            default:
                record.AddError(texts[i], i % 2 == 0);
                break;
            }
        }
    }
    std::ifstream in(path, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first text is the test item, hence one incident fewer than texts. An unescaped "<" in a
    // text would break the parse or the count.
    Check(CountIncidents(xml) == static_cast<int>(texts.size()) - 1);
    return 0;
}
