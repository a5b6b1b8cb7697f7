#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CChannel;
namespace platform {
class Clock;
}

// The module's cell report (AT#MONI): the serving-cell line, and the tables of serving and neighbour cells
// that AT#MONI=7 asks for, for GSM and UMTS networks.
namespace pemro::network {

inline constexpr std::size_t kCellFieldMax = 15;     // every table field but the two names
inline constexpr std::size_t kCellNameMax = 31;      // PLMN, NetName
inline constexpr std::size_t kWorkingCellMax = 1999; // the working cell text
inline constexpr std::size_t kServingLineMax = 255;  // the whole "Serving Cell: " line
inline constexpr const char* kNoCell = "- - -";

struct GsmCellRow {
    std::string cell, bsic, lac, cellId, arfcn, power, c1, c2;
    std::string ta, rxQual, plmn; // the serving cell's only
};

struct UmtsCellRow {
    std::string netName; // the serving cell's only
    std::string psc, rscp;
    std::string lac, id; // the serving cell's only
    std::string ecIo, uarfcn;
    std::string pwr, drx; // the serving cell's only
    std::string scr;
};

// 1 for a generation beginning "2G", 2 for "3G", 3 for "4G", 4 otherwise.
enum class TechnologyCode { Gsm = 1, Umts = 2, Lte = 3, None = 4 };
[[nodiscard]] TechnologyCode GetTechnologyCode(std::string_view generation);

// The model groups whose GSM neighbour lines end at the line break, with no blank after C2.
[[nodiscard]] bool IsLineBreakModel(std::string_view model);

// Every "dbm" written "dBm".
[[nodiscard]] std::string WithDbm(std::string_view text);

// The working cell text of a read that answered "AT#MONI\r" (echo first): the answer's first line without
// its "#MONI:", or "- - -" when at most two characters remain.
[[nodiscard]] std::string ServingCellOfAnswer(std::string_view read, std::string_view command);

// "Serving Cell: " and the working text with "dBm", at most kServingLineMax characters in all.
[[nodiscard]] std::string ServingCellLine(std::string_view workingCell);

// The table answer of a read that answered "AT#MONI\r": after the echo and its line break, up to the first
// empty line (replaced by one blank for the line-break models); for GSM without its leading "#MONI: ".
// The whole rest when no empty line ends it.
[[nodiscard]] std::string TableAnswerText(std::string_view read, std::string_view command,
                                          TechnologyCode code, bool lineBreakModel);

// The rows of a GSM table answer; none when it does not begin with the header line.
[[nodiscard]] std::optional<std::vector<GsmCellRow>> ParseGsmTable(std::string_view answer,
                                                                   bool lineBreakModel);
// The rows of a UMTS table answer; none when a field name it needs is missing.
[[nodiscard]] std::optional<std::vector<UmtsCellRow>> ParseUmtsTable(std::string_view answer);

// Where the reads marked to be shown go (the terminal's output).
using CellsEcho = std::function<void(const std::string&)>;

// AT#MONI=0 then AT#MONI on an open channel. The new working cell text; none when either went unanswered.
[[nodiscard]] std::optional<std::string> QueryServingCell(CChannel& channel, platform::Clock& clock,
                                                          const CellsEcho& echo);

struct CellTableResult {
    bool formOk = true;                     // false: the table answer was not in the form of its technology
    std::optional<std::string> workingCell; // the table answer, when one was read
    std::optional<std::vector<GsmCellRow>> gsm;
    std::optional<std::vector<UmtsCellRow>> umts;
};

// AT#MONI=7, AT#MONI and AT#MONI=0 (whenever =7 was acknowledged) on an open channel, for GSM and UMTS.
[[nodiscard]] CellTableResult QueryCellTable(CChannel& channel, platform::Clock& clock, TechnologyCode code,
                                             bool lineBreakModel, const CellsEcho& echo);

} // namespace pemro::network
