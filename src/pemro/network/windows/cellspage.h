#pragma once

#include <memory>

#include "pemro/network/windows/analyzercontext.h"

class QWidget;

// The analyzer's "Cells Information" page as the analyzer window holds it.
namespace pemro::network {

class ICellsPage {
public:
    virtual ~ICellsPage() = default;
    virtual QWidget* Widget() = 0;
    // False when a #MONI table answer arrived in a form it does not know; the caller then refreshes the
    // general page and this page once more.
    [[nodiscard]] virtual bool RefreshCellsInfo(bool lockHeld) = 0;
};

// The page's controls, kept as object names so they can be found by them.
namespace cellsid {
inline constexpr int GroupBox = 1338;
inline constexpr int Technology = 1325;
inline constexpr int GsmBand = 1339;
inline constexpr int UmtsBand = 1340;
inline constexpr int ServingCopy = 1336; // hidden
inline constexpr int Serving = 1345;
inline constexpr int List = 1337;
inline constexpr int RefreshTable = 1358;
} // namespace cellsid

std::unique_ptr<ICellsPage> MakeCellsPage(AnalyzerContext& context, QWidget* parent);

} // namespace pemro::network
