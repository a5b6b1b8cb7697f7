#include "pemro/network/windows/bandselection.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QPushButton>

#include <utility>

#include "pemro/connection/programhost.h"

namespace pemro::network {

namespace {

// Dialog units of the window's 8-point font, in pixels.
constexpr int BandDluX(int units)
{
    return units * 3 / 2;
}
constexpr int BandDluY(int units)
{
    return units * 13 / 8;
}

// Keeps the terminal and the main window disabled while it is open; it has nothing else to offer.
class CBandSelection final : public QDialog {
public:
    CBandSelection(QWidget& opener, IProgramHost& host, std::function<void()> onClosed)
        : QDialog(&opener,
                  Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
          opener_(opener), host_(host), onClosed_(std::move(onClosed))
    {
        setWindowTitle(QStringLiteral("Band Selection"));
        setModal(false);
        setFixedSize(BandDluX(311), BandDluY(181));
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QString::number(bandselectionid::Ok));
        ok->setDefault(true);
        ok->setGeometry(BandDluX(199), BandDluY(160), BandDluX(50), BandDluY(14));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QString::number(bandselectionid::Cancel));
        cancel->setGeometry(BandDluX(254), BandDluY(160), BandDluX(50), BandDluY(14));
        connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
        // Cancel does nothing: the window stays open.
    }

    // Esc lands here: the window stays open.
    void reject() override {}
    void accept() override { OnOK(); }

protected:
    // A window owned by another stays usable while its owner is disabled; Qt passes the owner's disabling
    // on to its child windows, so it is undone here unless this window itself was disabled.
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && !isEnabled() && !testAttribute(Qt::WA_ForceDisabled))
            setEnabled(true);
        QDialog::changeEvent(event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        Dismiss();
        QDialog::closeEvent(event);
    }

private:
    void OnOK()
    {
        Dismiss();
        hide();
    }

    void Dismiss()
    {
        if (dismissed_)
            return;
        dismissed_ = true;
        if (onClosed_)
            onClosed_();
        if (QWidget* main = host_.MainWidget())
            main->setEnabled(true);
        opener_.setEnabled(true);
        deleteLater();
    }

    QWidget& opener_;
    IProgramHost& host_;
    std::function<void()> onClosed_;
    bool dismissed_ = false;
};

} // namespace

QWidget* OpenBandSelectionWindow(QWidget& opener, IProgramHost& host, std::function<void()> onClosed)
{
    auto* window = new CBandSelection(opener, host, std::move(onClosed));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace pemro::network
