// A read as the module's cell report might arrive: the first byte chooses the series and the band
// setting, the rest is the text. Whatever the bytes, every parse stays inside them and every field and
// text inside its width.
#include <cstdint>
#include <string>

#include "scratch.h"

#include "pemro/network/bandtables.h"
#include "pemro/network/cells.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::network;

void CheckGsmRows(const std::vector<GsmCellRow>& rows)
{
    for (const GsmCellRow& r : rows) {
        for (const std::string* field :
             {&r.cell, &r.bsic, &r.lac, &r.cellId, &r.arfcn, &r.power, &r.c1, &r.c2, &r.ta, &r.rxQual})
            Check(field->size() <= kCellFieldMax);
        Check(r.plmn.size() <= kCellNameMax);
        Check(r.power.find("dbm") == std::string::npos);
    }
}

void CheckUmtsRows(const std::vector<UmtsCellRow>& rows)
{
    for (const UmtsCellRow& r : rows) {
        Check(r.netName.size() <= kCellNameMax);
        for (const std::string* field :
             {&r.psc, &r.rscp, &r.lac, &r.id, &r.ecIo, &r.uarfcn, &r.pwr, &r.drx, &r.scr})
            Check(field->size() <= kCellFieldMax);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool lineBreak = (data[0] & 1) != 0;
    const char bandPair = static_cast<char>('0' + ((data[0] >> 1) & 7));
    const std::string read = fuzzsupport::Text(data + 1, size - 1);

    const std::string working = ServingCellOfAnswer(read, "AT#MONI\r");
    Check(!working.empty() && working.size() <= kWorkingCellMax);
    const std::string line = ServingCellLine(working);
    Check(line.size() <= kServingLineMax);
    if (const auto bands = BandLinesForServingCell(line, bandPair))
        Check(!bands->gsm.text.empty() && !bands->umts.text.empty());

    const std::string gsm = TableAnswerText(read, "AT#MONI\r", TechnologyCode::Gsm, lineBreak);
    Check(gsm.size() <= read.size() + 1);
    if (const auto rows = ParseGsmTable(gsm, lineBreak))
        CheckGsmRows(*rows);
    const std::string umts = TableAnswerText(read, "AT#MONI\r", TechnologyCode::Umts, lineBreak);
    if (const auto rows = ParseUmtsTable(umts))
        CheckUmtsRows(*rows);
    return 0;
}
