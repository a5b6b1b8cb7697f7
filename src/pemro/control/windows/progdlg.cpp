/*
 * Builds a modal progress window and maps a 64-bit chunk count onto its bar. The constructor's
 * range and SetPosition's value both go through BarValue, so the last chunk fills the bar exactly.
 * Cancel only calls its handler; Esc calls its own and then closes the window.
 */
#include "pemro/control/windows/progdlg.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/text.h"

namespace pemro::control {

CProgDlg::CProgDlg(QWidget* parent, std::uint64_t chunks)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), chunks_(chunks)
{
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QString::number(kBar));
    bar_->setTextVisible(false);
    // Zero chunks give the range 0..0, which QProgressBar shows as a busy indicator.
    bar_->setRange(0, BarValue(chunks_));
    bar_->setValue(0);
    fileName_ = new QLabel(this);
    fileName_->setObjectName(QString::number(kFileName));
    fileSize_ = new QLabel(this);
    fileSize_->setObjectName(QString::number(kFileSize));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QString::number(kCancel));
    // Enter must not end the window: only the end handler does.
    cancel_->setAutoDefault(false);
    layout->addWidget(bar_);
    layout->addWidget(fileName_);
    layout->addWidget(fileSize_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    // The handler is looked up at each click, so it may be set after construction.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_)
            onCancel_();
    });
    resize(300, sizeHint().height());
}

QWidget* CProgDlg::Control(int id) const
{
    switch (id) {
    case kBar:
        return bar_;
    case kFileName:
        return fileName_;
    case kFileSize:
        return fileSize_;
    case kCancel:
        return cancel_;
    default:
        return nullptr;
    }
}

int CProgDlg::BarValue(std::uint64_t chunk) const
{
    // QProgressBar ignores a value beyond its range, so a late position is clamped to the end.
    if (chunk > chunks_)
        chunk = chunks_;
    // With 2500000 chunks the divisor is 2 + 1 = 3, so the bar ends at 833333, within kBarMax.
    if (chunks_ <= kBarMax)
        return static_cast<int>(chunk);
    // Divided down rather than multiplied up: no count can overflow on the way.
    return static_cast<int>(chunk / (chunks_ / kBarMax + 1));
}

void CProgDlg::SetTexts(const std::string& fileName, const std::string& fileSize)
{
    fileName_->setText(ui::ToQString(fileName));
    fileSize_->setText(ui::ToQString(fileSize));
}

void CProgDlg::SetPosition(std::uint64_t chunk)
{
    bar_->setValue(BarValue(chunk));
}

void CProgDlg::reject()
{
    if (!onEscape_)
        return;
    // Runs while the dialog is still open; QDialog::reject then hides it.
    onEscape_();
    QDialog::reject();
}

} // namespace pemro::control
