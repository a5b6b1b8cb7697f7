/*
 * Answers AT#MONI with text built from configured cells. The Set form stores a report number in
 * record_, and the Action form reads it back and hands it to Report, which picks a line builder by
 * technology and number. The builders read only the options, so the mutex guards nothing but
 * record_, which the handlers write and Record copies out. Begin clears the record, putting the
 * report number back to 0.
 */
#include "atcells.h"

namespace modemsim {

AtCells::AtCells(const CellsOptions& options, AtFeatureContext& module) : opt_(options), module_(module) {}

void AtCells::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtCells::AddHandlers(AtHandlers& handlers)
{
    handlers["#MONI"] = [this](const AtCommand& command) { return Answer(command); };
}

CellsRecord AtCells::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

AtReply AtCells::Answer(const AtCommand& command)
{
    switch (command.form) {
    case AtForm::Test:
        return AtOk("#MONI: (0-7)");
    case AtForm::Read: {
        std::lock_guard lock(mutex_);
        return AtOk("#MONI: " + std::to_string(record_.mode));
    }
    case AtForm::Set: {
        const std::string& args = command.args;
        // Exactly one digit is taken: "07" fails on its length, "8" on its range, and empty
        // arguments on their size before args[0] is read.
        if (args.size() != 1 || args[0] < '0' || args[0] > '7')
            return AtError();
        const int mode = args[0] - '0';
        // Refused before the record is touched, so the earlier mode stays in force and modes gets
        // no entry.
        if (mode == 7 && opt_.refuseFullList)
            return AtError();
        std::lock_guard lock(mutex_);
        record_.mode = mode;
        record_.modes.push_back(mode);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    // The mode is copied under the lock and the report built after its release, so a reader of the
    // record never waits for the formatting.
    int mode = 0;
    {
        std::lock_guard lock(mutex_);
        mode = record_.mode;
        ++record_.queries;
    }
    return AtOk(Report(mode));
}

// Each part brings its own leading blank, so parts can be left out without stray gaps: "PWR:" with
// "-69dbm" gives " PWR:-69dbm", or nothing at all when "PWR:" is in missing.
std::string AtCells::Labelled(const std::string& label, const std::string& value) const
{
    if (opt_.missing.contains(label))
        return {};
    return " " + label + value;
}

std::string AtCells::GsmServingLine() const
{
    const GsmCell& s = opt_.gsmServing;
    return "#MONI: " + opt_.netName + Labelled("BSIC:", s.bsic) + Labelled("RxQual:", opt_.rxQual) +
           Labelled("LAC:", s.lac) + Labelled("Id:", s.cellId) + Labelled("ARFCN:", s.arfcn) +
           Labelled("PWR:", s.power + "dbm") + Labelled("TA:", opt_.ta);
}

std::string AtCells::UmtsServingLine() const
{
    const UmtsCell& s = opt_.umtsServing;
    return "#MONI: " + opt_.netName + Labelled("PSC:", s.psc) + Labelled("RSCP:", s.rscp) +
           Labelled("LAC:", s.lac) + Labelled("Id:", s.id) + Labelled("EcIo:", s.ecIo) +
           Labelled("UARFCN:", s.uarfcn) + Labelled("PWR:", s.power + "dbm") + Labelled("DRX:", s.drx) +
           Labelled("SCR:", s.scr);
}

std::string AtCells::UmtsNeighbourLine(const UmtsCell& cell) const
{
    // No blank after the colon here, since the first part that is present brings one.
    return "#MONI:" + Labelled("PSC:", cell.psc) + Labelled("RSCP:", cell.rscp) +
           Labelled("EcIo:", cell.ecIo) + Labelled("UARFCN:", cell.uarfcn) + Labelled("SCR:", cell.scr);
}

std::string AtCells::LteServingLine() const
{
    return "#MONI: " + opt_.netName + " RSRP:-99 RSRQ:-7 TAC:D5BD Id:0BE5" +
           Labelled("EARFCN:", opt_.earfcn) + Labelled("PWR:", "-71dbm") + " DRX:64";
}

// Rows are columns without labels, so of the entries in missing only "header" matters here. Each
// neighbour row puts its line break in front, which leaves the table without a trailing one.
std::string AtCells::GsmTable() const
{
    std::string table;
    if (!opt_.missing.contains("header"))
        table += "#MONI: Cell  BSIC  LAC  CellId  ARFCN    Power  C1  C2  TA  RxQual  PLMN\r\n";
    const GsmCell& s = opt_.gsmServing;
    table += "#MONI: S     " + s.bsic + "    " + s.lac + " " + s.cellId + "    " + s.arfcn + "       " +
             s.power + "dbm " + s.c1 + "  " + s.c2 + "  " + opt_.ta + "   " + opt_.rxQual + "       " +
             opt_.plmn;
    // Numbers start at 1 and match the modes: N2 is the cell that mode 2 reports. The table is not
    // limited to six neighbours.
    int n = 1;
    for (const GsmCell& cell : opt_.gsmNeighbours) {
        table += "\r\n#MONI: N" + std::to_string(n++) + "    " + cell.bsic + "    " + cell.lac + " " +
                 cell.cellId + "    " + cell.arfcn + "       " + cell.power + "dbm " + cell.c1 + "  " +
                 cell.c2;
        if (opt_.blankAfterNeighbour)
            table += ' ';
    }
    return table;
}

// Expects a mode from 0 to 7. Without service the answer is a bare prefix, and on LTE the serving
// line, whatever the mode.
std::string AtCells::Report(int mode) const
{
    switch (opt_.technology) {
    case CellTechnology::NoService:
        return "#MONI: ";
    case CellTechnology::Lte:
        return LteServingLine();
    case CellTechnology::Gsm:
        if (mode == 7)
            return GsmTable();
        if (mode >= 1 && mode <= 6) {
            // A mode beyond the list answers the bare prefix. With two neighbours, mode 2 reads
            // index 1 and mode 3 stops here; the check must come before the indexing.
            if (static_cast<std::size_t>(mode) > opt_.gsmNeighbours.size())
                return "#MONI: ";
            const GsmCell& cell = opt_.gsmNeighbours[static_cast<std::size_t>(mode - 1)];
            return "#MONI: Adj Cell" + std::to_string(mode) + Labelled("LAC:", cell.lac) +
                   Labelled("Id:", cell.cellId) + Labelled("ARFCN:", cell.arfcn) +
                   Labelled("PWR:", cell.power + "dbm");
        }
        return GsmServingLine();
    case CellTechnology::Umts:
        // The UMTS list has no header or columns: it is the labelled serving line followed by one
        // labelled line per neighbour.
        if (mode == 7) {
            std::string table = UmtsServingLine();
            for (const UmtsCell& cell : opt_.umtsNeighbours)
                table += "\r\n" + UmtsNeighbourLine(cell);
            return table;
        }
        if (mode >= 1 && mode <= 6) {
            if (static_cast<std::size_t>(mode) > opt_.umtsNeighbours.size())
                return "#MONI: ";
            return UmtsNeighbourLine(opt_.umtsNeighbours[static_cast<std::size_t>(mode - 1)]);
        }
        return UmtsServingLine();
    }
    // Reached only if technology holds none of the four named values.
    return {};
}

} // namespace modemsim
