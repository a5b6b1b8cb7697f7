#include "pemro/network/windows/cellspage.h"

#include <QWidget>

namespace pemro::network {

namespace {

class CellsPagePlaceholder final : public ICellsPage {
public:
    explicit CellsPagePlaceholder(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* Widget() override { return widget_; }
    bool RefreshCellsInfo(bool) override { return true; }

private:
    QWidget* widget_;
};

} // namespace

std::unique_ptr<ICellsPage> MakeCellsPage(AnalyzerContext& /*context*/, QWidget* parent)
{
    return std::make_unique<CellsPagePlaceholder>(parent);
}

} // namespace pemro::network
