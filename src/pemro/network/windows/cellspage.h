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

std::unique_ptr<ICellsPage> MakeCellsPage(AnalyzerContext& context, QWidget* parent);

} // namespace pemro::network
