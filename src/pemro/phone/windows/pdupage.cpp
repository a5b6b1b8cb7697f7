#include "pemro/phone/windows/smspages.h"

#include <QWidget>

namespace pemro::phone {

namespace {

class PduPagePlaceholder final : public ISmsPage {
public:
    explicit PduPagePlaceholder(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* Widget() override { return widget_; }
    void SetConnected(bool) override {}

private:
    QWidget* widget_;
};

} // namespace

std::unique_ptr<ISmsPage> MakePduPage(ISmsSheet& /*sheet*/, QWidget* parent)
{
    return std::make_unique<PduPagePlaceholder>(parent);
}

} // namespace pemro::phone
