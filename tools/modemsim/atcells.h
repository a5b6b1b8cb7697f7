#pragma once

#include "atcommand.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

// The serving and neighbour cells as AT#MONI reports them: AT#MONI=<n> chooses the report (0 the serving
// cell, 1 to 6 one neighbour, 7 the serving cell and every neighbour as a table), AT#MONI answers it.
namespace modemsim {

enum class CellTechnology { Gsm, Umts, Lte, NoService };

struct GsmCell {
    std::string bsic, lac, cellId, arfcn, power; // power in dBm, written with "dbm" after it
    std::string c1, c2;
};

struct UmtsCell {
    std::string psc, rscp, lac, id, ecIo, uarfcn, power, drx, scr;
};

struct CellsOptions {
    CellTechnology technology = CellTechnology::Gsm;
    std::string netName = "Vorel Net"; // the network name at the start of the serving line

    GsmCell gsmServing{"30", "D5BD", "3A9A", "20", "-69", "47", "47"};
    std::string ta = "0";
    std::string rxQual = "0";
    std::string plmn = "Vorel Net";
    std::vector<GsmCell> gsmNeighbours{{"26", "D5BD", "3A9B", "18", "-77", "37", "37"},
                                       {"17", "D5BD", "3A9C", "24", "-85", "29", "29"}};
    // Some series end a GSM neighbour row right after C2, others write a blank after it first.
    bool blankAfterNeighbour = true;

    UmtsCell umtsServing{"48", "-86", "D5BD", "2A87A0F", "-6.5", "10588", "-69", "64", "768"};
    std::vector<UmtsCell> umtsNeighbours{{"12", "-95", "", "", "-12.0", "10588", "", "", "192"}};

    std::string earfcn = "1650"; // the LTE serving line

    // Labels (as "PWR:", "ARFCN:", "PSC:") the module leaves out of its lines, with their values; "header":
    // the GSM table without its header line.
    std::set<std::string> missing;
    bool refuseFullList = false; // AT#MONI=7 answers ERROR
};

// What a test may read back.
struct CellsRecord {
    int mode = 0;           // the report AT#MONI answers now
    std::vector<int> modes; // every AT#MONI=<n> taken, in order
    unsigned queries = 0;   // AT#MONI answered
};

class AtCells final : public AtFeature {
public:
    AtCells(const CellsOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    CellsRecord Record() const;

private:
    AtReply Answer(const AtCommand& command);
    std::string Report(int mode) const;
    std::string Labelled(const std::string& label, const std::string& value) const;
    std::string GsmServingLine() const;
    std::string UmtsServingLine() const;
    std::string LteServingLine() const;
    std::string GsmTable() const;
    std::string UmtsNeighbourLine(const UmtsCell& cell) const;

    const CellsOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    CellsRecord record_;
};

} // namespace modemsim
