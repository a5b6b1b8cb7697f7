/*
 * Gathers time-stamped incidents, two counters and a test item in memory and turns them into one
 * XML document on disk. AddInfo, AddWarning and AddError all go through Add, which accepts entries
 * only while incidents_ holds a vector. The destructor stamps the end time and then calls
 * WriteResultFile, which releases that vector once the document is built, so later additions are
 * refused. Stored texts stay CP1252; escaping and the change to UTF-8 happen only while writing.
 */
#include "hoz/support/resultxml.h"
#include "hoz/support/text.h"

#include "platform/cp1252.h"
#include "platform/folders.h"

#include <cstdio>
#include <ctime>

namespace {

std::tm UtcNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return tm;
}

std::string DateTimeStamp()
{
    std::tm tm = UtcNow();
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 arrives as 2 and 124 and prints
    // as 05/03/2024.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d - %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string TimeStamp()
{
    std::tm tm = UtcNow();
    char text[32];
    std::snprintf(text, sizeof text, "%2d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

using hoz::Cut;

// XML 1.0 has no way to carry these, not even as character references.
bool ForbiddenInXml(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The text as it goes into the file: escaped for content and attribute values, then UTF-8.
std::string XmlText(std::string_view text)
{
    std::string escaped(text);
    // Escaping comes first, so its length limit counts CP1252 bytes and cannot cut a multi-byte
    // UTF-8 sequence in half.
    CResultXml::ConvertToXml(escaped);
    return platform::Cp1252ToUtf8(escaped);
}

} // namespace

CResultXml::CResultXml(std::string_view fileName)
    : fileName_(Cut(fileName, kTextMax)), start_(DateTimeStamp()), testItem_("Vorel test"),
      incidents_(std::vector<Incident>{})
{
}

CResultXml::~CResultXml()
{
    // WriteResultFile copies end_ into the End element, so the stamp has to be taken first.
    end_ = DateTimeStamp();
    WriteResultFile();
    errorCount_ = 0;
    warningCount_ = 0;
    incidents_.reset();
}

bool CResultXml::Add(const char* severity, std::string_view text)
{
    if (!incidents_)
        return true;
    incidents_->push_back(Incident{severity, Cut(text, kTextMax), TimeStamp()});
    return false;
}

bool CResultXml::AddInfo(std::string_view text)
{
    return Add("Info", text);
}

bool CResultXml::AddWarning(std::string_view text)
{
    if (Add("Warning", text))
        return true;
    ++warningCount_;
    return false;
}

bool CResultXml::AddError(std::string_view text, bool count)
{
    if (Add("Error", text))
        return true;
    // Two uncounted errors followed by a counted one take the count to 1, 1 and 2, so an accepted
    // error never leaves it at zero.
    if (count || errorCount_ == 0)
        ++errorCount_;
    return false;
}

bool CResultXml::SetTestItem(std::string_view text)
{
    testItem_ = Cut(text, kTextMax);
    return false;
}

bool CResultXml::Discard()
{
    // An empty name is what makes WriteResultFile stop early; incidents and counts still
    // accumulate.
    fileName_.clear();
    return true;
}

bool CResultXml::ConvertToXml(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Of 205 ampersands, 204 become 1020 characters; the next would reach 1025, above 1023, so the
    // loop ends there and the rest is dropped.
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        std::string_view piece;
        switch (c) {
        case '&':
            piece = "&amp;";
            break;
        case '<':
            piece = "&lt;";
            break;
        case '>':
            piece = "&gt;";
            break;
        case '\'':
            piece = "&apos;";
            break;
        case '"':
            piece = "&quot;";
            break;
        default:
            piece = ForbiddenInXml(c) ? std::string_view("&#xFFFD;") : std::string_view(&ch, 1);
            break;
        }
        // Whole pieces only: a cut entity would make the file unreadable.
        if (out.size() + piece.size() > kTextMax)
            break;
        out += piece;
    }
    text = std::move(out);
    return false;
}

bool CResultXml::WriteResultFile()
{
    if (fileName_.empty())
        return true;
    std::FILE* file = std::fopen(platform::NativePath(fileName_).c_str(), "wb");
    if (!file)
        return true;

    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    xml += "<ResultElement TestItem=\"" + XmlText(testItem_) + "\">\r\n";
    xml += "\t<ErrorCount>" + std::to_string(errorCount_) + "</ErrorCount>\r\n";
    xml += "\t<WarningCount>" + std::to_string(warningCount_) + "</WarningCount>\r\n";
    xml += "\t<Start>" + XmlText(start_) + "</Start>\r\n";
    xml += "\t<End>" + XmlText(end_) + "</End>\r\n";
    if (incidents_) {
        for (const Incident& incident : *incidents_) {
            xml += "\t<Incident>\r\n";
            xml += "\t\t<Timestamp>" + XmlText(incident.stamp) + "</Timestamp>\r\n";
            // Severity goes in unescaped because Add receives only the fixed words Info, Warning
            // and Error.
            xml += "\t\t<Severity>" + incident.severity + "</Severity>\r\n";
            xml += "\t\t<Message>" + XmlText(incident.message) + "</Message>\r\n";
            xml += "\t</Incident>\r\n";
        }
        incidents_.reset();
    }
    xml += "</ResultElement>\r\n";

    bool failed = std::fwrite(xml.data(), 1, xml.size(), file) != xml.size();
    // Buffered data may reach the disk only at fclose, so its result counts as a write failure
    // too.
    if (std::fclose(file) != 0)
        failed = true;
    return failed;
}
