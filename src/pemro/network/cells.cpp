/*
 * Asks the module for its cell report over an open channel and turns the answer into a
 * serving-cell text or a table of rows. Each query first sets the report's mode, then requests the
 * report, waits for its beginning, lets the rest arrive and takes it in one read. The text
 * functions then strip the echo, cut the answer at its end and split it into lines and fields,
 * which are clipped to fixed widths. The parsers work on views into the answer, so that string
 * must stay alive while they run. A table query switches the module to the full list and back
 * again, which makes the order of its steps matter.
 */
#include "pemro/network/cells.h"

#include "hoz/channel/channel.h"
#include "platform/clock.h"

#include <array>

namespace pemro::network {

namespace {

constexpr std::uint32_t kMoniAnswerMs = 2000;
constexpr int kMoniReadSmall = 1024;
constexpr int kMoniReadTable = 2048;

constexpr std::string_view kMoniOff = "AT#MONI=0\r";
constexpr std::string_view kMoniAll = "AT#MONI=7\r";
constexpr std::string_view kMoniQuery = "AT#MONI\r";
// The blank is part of the marker, so a row handed out by MoniLines starts directly with its first
// field.
constexpr std::string_view kMoniLine = "#MONI: ";

bool IsCellBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimCellBlanks(std::string_view text)
{
    while (!text.empty() && IsCellBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsCellBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string CellField(std::string_view text, std::size_t width = kCellFieldMax)
{
    return std::string(text.substr(0, width));
}

// Where the answer starts in a read: after the echo of the command and the line break that follows it.
std::string_view AnswerOfRead(std::string_view read, std::string_view command)
{
    // Both parts are optional: a read without the echo passes through unchanged. Only one line
    // break is removed, so an empty line after it stays part of the answer.
    if (read.starts_with(command))
        read.remove_prefix(command.size());
    if (read.starts_with("\r\n"))
        read.remove_prefix(2);
    return read;
}

// One line of the answer after another.
class MoniLines {
public:
    explicit MoniLines(std::string_view text) : rest_(text) {}
    // Must be true before TakeRow is called, which cuts off the marker's length unchecked; substr
    // would throw on a shorter rest.
    bool AtRow() const { return rest_.starts_with(kMoniLine); }
    // The current line without its "#MONI: "; moves past its line break.
    std::string_view TakeRow()
    {
        std::string_view line = rest_.substr(kMoniLine.size());
        const std::size_t end = line.find("\r\n");
        // The last row may end with the text instead of a line break, as TableAnswerText cuts that
        // break away.
        if (end == std::string_view::npos) {
            rest_ = {};
            return line;
        }
        rest_ = line.substr(end + 2);
        return line.substr(0, end);
    }

private:
    std::string_view rest_;
};

// Fields of one line: runs of blanks between them, or labels that end them.
class CellCursor {
public:
    explicit CellCursor(std::string_view line) : rest_(line) {}

    std::string_view Word()
    {
        // A line that has run out gives an empty word, so missing trailing columns become empty
        // fields and not an error.
        SkipBlanks();
        std::size_t end = 0;
        while (end < rest_.size() && !IsCellBlank(rest_[end]))
            ++end;
        const std::string_view word = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return word;
    }
    // Up to the label, which is passed; the rest of the line when it is missing.
    std::string_view Until(std::string_view label)
    {
        SkipBlanks();
        const std::size_t at = rest_.find(label);
        // A missing label uses up the line: this field takes all that is left and the later ones
        // come out empty.
        if (at == std::string_view::npos) {
            const std::string_view all = rest_;
            rest_ = {};
            return TrimCellBlanks(all);
        }
        const std::string_view value = rest_.substr(0, at);
        rest_.remove_prefix(at + label.size());
        return TrimCellBlanks(value);
    }
    void SkipPast(std::string_view label)
    {
        // Without the label the cursor goes to the end of the line, so the fields that follow are
        // empty instead of taken from the wrong place.
        const std::size_t at = rest_.find(label);
        rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + label.size());
    }
    std::string_view Rest()
    {
        const std::string_view all = rest_;
        rest_ = {};
        return TrimCellBlanks(all);
    }

private:
    void SkipBlanks()
    {
        while (!rest_.empty() && IsCellBlank(rest_.front()))
            rest_.remove_prefix(1);
    }
    std::string_view rest_;
};

std::string MoniRead(CChannel& channel, int most)
{
    // The buffer is made at full size for Rx to write into and then cut to the count received; a
    // zero or negative count leaves an empty string.
    std::string text(static_cast<std::size_t>(most), '\0');
    const int got = channel.Rx(text.data(), most, false);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// What has arrived, at most `most` bytes; empty when nothing is waiting.
std::string MoniReadWaiting(CChannel& channel, int most)
{
    return channel.RxAvailable() > 0 ? MoniRead(channel, most) : std::string();
}

void MoniSend(CChannel& channel, std::string_view command)
{
    (void)channel.Tx(command.data(), static_cast<int>(command.size()), false);
}

void MoniShow(const CellsEcho& echo, const std::string& text)
{
    if (echo && !text.empty())
        echo(text);
}

bool MoniWait(CChannel& channel, const char* text)
{
    return channel.WaitFor(text, kMoniAnswerMs) >= 0;
}

// Sets the report's mode and, after `settleMs`, shows what followed the OK; false when no OK came.
bool MoniSetMode(CChannel& channel, platform::Clock& clock, std::string_view command, int settleMs,
                 const CellsEcho& echo)
{
    // The input is cleared after the pause and before sending, so late output of an earlier
    // command is not taken for this answer.
    clock.SleepMs(100);
    (void)channel.RxClear();
    MoniSend(channel, command);
    if (!MoniWait(channel, "\r\nOK"))
        return false;
    clock.SleepMs(settleMs);
    MoniShow(echo, MoniReadWaiting(channel, kMoniReadSmall));
    (void)channel.RxClear();
    return true;
}

// Asks for the report and reads up to `most` bytes of it `settleMs` after it began; none when it did not.
std::optional<std::string> MoniReport(CChannel& channel, platform::Clock& clock, int settleMs, int most,
                                      const CellsEcho& echo)
{
    clock.SleepMs(100);
    (void)channel.RxClear();
    MoniSend(channel, kMoniQuery);
    // No beginning gives none, whereas a report that began but left nothing to read gives an empty
    // string; callers have to test for both.
    if (!MoniWait(channel, "\r\n#MONI: ")) {
        (void)MoniReadWaiting(channel, most);
        return std::nullopt;
    }
    // The marker shows only that the report has started. The pause gives the remaining lines time
    // to arrive, because there is a single read and whatever comes beyond it is cleared.
    clock.SleepMs(settleMs);
    std::string read = MoniReadWaiting(channel, most);
    MoniShow(echo, read);
    (void)channel.RxClear();
    return read;
}

} // namespace

TechnologyCode GetTechnologyCode(std::string_view generation)
{
    // Only the first two characters count. The "- - -" of an unknown generation ends as None, for
    // which no table is requested.
    if (generation.starts_with("2G"))
        return TechnologyCode::Gsm;
    if (generation.starts_with("3G"))
        return TechnologyCode::Umts;
    if (generation.starts_with("4G"))
        return TechnologyCode::Lte;
    return TechnologyCode::None;
}

bool IsLineBreakModel(std::string_view model)
{
    constexpr std::array<std::string_view, 5> kGroups{"TROX462", "SYOX452", "ZYOX462", "ZYOX452", "QIOX452"};
    for (std::string_view group : kGroups) {
        // A group may stand anywhere in the model name, so names with prefixes or suffixes match
        // too; the comparison is case-sensitive.
        if (model.find(group) != std::string_view::npos)
            return true;
    }
    return false;
}

std::string WithDbm(std::string_view text)
{
    std::string out(text);
    // Only one letter changes, so the length and the positions stay valid during the loop:
    // "-71dbm" becomes "-71dBm". Text already written "dBm" does not match.
    for (std::size_t at = out.find("dbm"); at != std::string::npos; at = out.find("dbm", at + 3))
        out[at + 1] = 'B';
    return out;
}

std::string ServingCellOfAnswer(std::string_view read, std::string_view command)
{
    std::string_view line = AnswerOfRead(read, command);
    // Without a line break find gives npos, and substr then keeps the whole text.
    line = line.substr(0, line.find("\r\n"));
    if (line.starts_with("#MONI:"))
        line.remove_prefix(6);
    // The blank after the colon is still there and counts: "#MONI: A" leaves " A", two characters,
    // and is reported as no cell.
    if (line.size() <= 2)
        return kNoCell;
    return std::string(line.substr(0, kWorkingCellMax));
}

std::string ServingCellLine(std::string_view workingCell)
{
    std::string line = "Serving Cell: " + WithDbm(workingCell);
    // The limit includes the 14 characters of the label, which leaves 241 for the cell text.
    if (line.size() > kServingLineMax)
        line.resize(kServingLineMax);
    return line;
}

std::string TableAnswerText(std::string_view read, std::string_view command, TechnologyCode code,
                            bool lineBreakModel)
{
    std::string_view answer = AnswerOfRead(read, command);
    std::string text;
    // The cut also takes the line break of the last row, so that row ends with the text. The added
    // blank makes an otherwise empty answer one character long, which QueryCellTable allows for.
    if (const std::size_t end = answer.find("\r\n\r\n"); end != std::string_view::npos) {
        text.assign(answer.substr(0, end));
        if (lineBreakModel)
            text += ' ';
    } else {
        text.assign(answer);
    }
    // ParseGsmTable expects the header at the very start, so the marker in front of it has to go.
    // For UMTS it stays, because there the first marker belongs to the serving cell's row and
    // MoniLines needs it.
    if (code == TechnologyCode::Gsm && text.starts_with("#MONI:")) {
        text.erase(0, 6);
        if (text.starts_with(' '))
            text.erase(0, 1);
    }
    return text;
}

std::optional<std::vector<GsmCellRow>> ParseGsmTable(std::string_view answer, bool lineBreakModel)
{
    if (!answer.starts_with("Cell  BSIC  LAC"))
        return std::nullopt;
    std::vector<GsmCellRow> rows;
    const std::size_t header = answer.find("\r\n");
    // A header with nothing after it is a valid table without rows, unlike the missing header
    // above, which means the wrong form.
    if (header == std::string_view::npos)
        return rows;
    MoniLines lines(answer.substr(header + 2));
    // The first line without the marker ends the table, even if rows follow it.
    while (lines.AtRow()) {
        CellCursor fields(lines.TakeRow());
        GsmCellRow row;
        row.cell = CellField(fields.Word());
        row.bsic = CellField(fields.Word());
        row.lac = CellField(fields.Word());
        row.cellId = CellField(fields.Word());
        row.arfcn = CellField(fields.Word());
        row.power = CellField(WithDbm(fields.Word()));
        row.c1 = CellField(fields.Word());
        // The first row is the serving cell, which has more columns than its neighbours; an empty
        // result list is what identifies it. Rows must therefore be added in the order they
        // arrive.
        if (rows.empty()) {
            row.c2 = CellField(fields.Word());
            row.ta = CellField(fields.Word());
            row.rxQual = CellField(fields.Word());
            // The network name may contain blanks, so it takes the rest of the line and has the
            // wider limit.
            row.plmn = CellField(fields.Rest(), kCellNameMax);
        } else {
            // For the line-break models all that remains is C2; for the others it is the next
            // word, and anything behind that is dropped.
            row.c2 = CellField(lineBreakModel ? fields.Rest() : fields.Word());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<UmtsCellRow>> ParseUmtsTable(std::string_view answer)
{
    // The names are looked for anywhere in the answer, not in each row. Labels not tested here may
    // be missing, in which case the field before them takes the rest of its line.
    for (std::string_view name : {"#MONI:", "PSC:", "RSCP:", "LAC:"}) {
        if (answer.find(name) == std::string_view::npos)
            return std::nullopt;
    }
    std::vector<UmtsCellRow> rows;
    MoniLines lines(answer);
    while (lines.AtRow()) {
        CellCursor fields(lines.TakeRow());
        UmtsCellRow row;
        // The labels have to be passed in the order in which the line carries them. "NetA PSC:12
        // RSCP:-70 LAC:1A" gives NetA, 12 and -70, and the cursor then stands at 1A. The name may
        // contain blanks, since only " PSC:" ends it.
        if (rows.empty()) {
            row.netName = CellField(fields.Until(" PSC:"), kCellNameMax);
            row.psc = CellField(fields.Until(" RSCP:"));
            row.rscp = CellField(fields.Until(" LAC:"));
            row.lac = CellField(fields.Until(" Id:"));
            row.id = CellField(fields.Until(" EcIo:"));
            row.ecIo = CellField(fields.Until(" UARFCN:"));
            row.uarfcn = CellField(fields.Until(" PWR:"));
            row.pwr = CellField(WithDbm(fields.Until(" DRX:")));
            row.drx = CellField(fields.Until(" SCR:"));
        } else {
            // A neighbour has no name, LAC, Id, PWR or DRX; whatever stands before its PSC is
            // skipped and those fields stay empty.
            fields.SkipPast("PSC:");
            row.psc = CellField(fields.Until(" RSCP:"));
            row.rscp = CellField(fields.Until(" EcIo:"));
            row.ecIo = CellField(fields.Until(" UARFCN:"));
            row.uarfcn = CellField(fields.Until(" SCR:"));
        }
        row.scr = CellField(fields.Rest());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> QueryServingCell(CChannel& channel, platform::Clock& clock, const CellsEcho& echo)
{
    // The mode is set first because an earlier full list would otherwise answer the query with a
    // table instead of the serving cell alone.
    if (!MoniSetMode(channel, clock, kMoniOff, 100, echo))
        return std::nullopt;
    const std::optional<std::string> read = MoniReport(channel, clock, 100, kMoniReadSmall, echo);
    if (!read || read->empty())
        return std::nullopt;
    return ServingCellOfAnswer(*read, kMoniQuery);
}

CellTableResult QueryCellTable(CChannel& channel, platform::Clock& clock, TechnologyCode code,
                               bool lineBreakModel, const CellsEcho& echo)
{
    CellTableResult result;
    // For other technologies nothing is sent and formOk stays true, so a caller must look at the
    // tables or workingCell to learn whether anything was read.
    if (code != TechnologyCode::Gsm && code != TechnologyCode::Umts)
        return result;
    // Without the acknowledgement there is no switching back, and the result looks the same as for
    // a technology without a table.
    if (!MoniSetMode(channel, clock, kMoniAll, 250, echo))
        return result;
    const std::optional<std::string> read = MoniReport(channel, clock, 250, kMoniReadTable, echo);
    // A failed report must not return here, since the full list is on by now and has to be
    // switched off below.
    if (read && !read->empty()) {
        const std::string answer = TableAnswerText(*read, kMoniQuery, code, lineBreakModel);
        // One character still counts as empty because of the blank added for line-break models.
        // This is no error of form: formOk stays true and no table is set.
        if (answer.size() <= 1) {
            result.workingCell = kNoCell;
        } else {
            // The text is kept even if parsing then fails. Only this copy is cut; the parsers get
            // the whole answer.
            result.workingCell = answer.substr(0, kWorkingCellMax);
            if (code == TechnologyCode::Gsm) {
                result.gsm = ParseGsmTable(answer, lineBreakModel);
                result.formOk = result.gsm.has_value();
            } else {
                result.umts = ParseUmtsTable(answer);
                result.formOk = result.umts.has_value();
            }
        }
    }
    // Back to the serving cell alone, whenever the full list was switched on.
    (void)MoniSetMode(channel, clock, kMoniOff, 100, echo);
    return result;
}

} // namespace pemro::network
