#include "pemro/network/windows/consumewindow.h"

#include <QWidget>

namespace pemro::network {

namespace {

class ActionsTabPlaceholder final : public IConsumeActionsTab {
public:
    explicit ActionsTabPlaceholder(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* Widget() override { return widget_; }
    void SetActions(const std::array<ConsumeAction, 5>&) override {}
    void ShowFirstAction() override {}
    void SetTcpControls(bool) override {}

private:
    QWidget* widget_;
};

} // namespace

std::unique_ptr<IConsumeActionsTab> MakeActionsTab(IConsumeWindow& /*window*/, QWidget* parent)
{
    return std::make_unique<ActionsTabPlaceholder>(parent);
}

} // namespace pemro::network
