#include "pemro/network/windows/analyzer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include "pemro/connection/programhost.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/moduleaccess.h"
#include "pemro/network/windows/analyzerwindow.h"
#include "pemro/network/windows/cellspage.h"
#include "pemro/network/windows/generalinfo.h"

namespace pemro::network {

using namespace analyzer_ids;

namespace {

// The first refresh waits this long after the window is shown, so that it is painted before the module
// is asked.
constexpr int kAnalyzerFirstRefreshDelayMs = 250;
constexpr int kAnalyzerWidening = 76;

} // namespace

CVorelNetworkAnalyzer::CVorelNetworkAnalyzer(AnalyzerContext& context, std::function<void()> onClosed)
    : QDialog(nullptr, Qt::Window), context_(context), onClosed_(std::move(onClosed))
{
    setObjectName(QString::number(kDialog));
    setWindowTitle("Network Analyzer");
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowIcon(QApplication::windowIcon());
}

CVorelNetworkAnalyzer::~CVorelNetworkAnalyzer() = default;

void CVorelNetworkAnalyzer::OnInitDialog()
{
    // Wider than its design size by what the general page's texts need in this font.
    resize(706 + kAnalyzerWidening, 419);
    close_ = new QPushButton("Close", this);
    close_->setObjectName(QString::number(kClose));
    // Outside the visible client area: the window is closed by its close box.
    close_->setGeometry(1420, 367, 75, 23);
    close_->setFont(MakeFont(kButtonFace, 14, 700));
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QString::number(kPlaceholder));
    // Taller too, into the strip the Close button left: the cells page's "Refresh Table" sits below a
    // tab bar that is higher here.
    placeholder->setGeometry(0, 0, 690 + kAnalyzerWidening, 392);
    placeholder->hide();

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QString::number(kTabs));
    tabs_->setGeometry(placeholder->geometry());
    general_ = new CNW_AN_GeneralInfo(
        context_, [this](bool lockHeld) { return RefreshCells(lockHeld); }, tabs_);
    tabs_->addTab(general_, "General Information");
    cells_ = MakeCellsPage(context_, tabs_);
    if (cells_)
        tabs_->addTab(cells_->Widget(), "Cells Information");

    show();
    if (QWidget* terminal = &context_.terminal; terminal->windowHandle() && windowHandle())
        windowHandle()->setTransientParent(terminal->windowHandle());
    raise();
    activateWindow();
    QTimer::singleShot(kAnalyzerFirstRefreshDelayMs, this, [this] { FirstRefresh(); });
}

bool CVorelNetworkAnalyzer::RefreshCells(bool lockHeld)
{
    return cells_ ? cells_->RefreshCellsInfo(lockHeld) : true;
}

void CVorelNetworkAnalyzer::FirstRefresh()
{
    // Each page's exchanges would say on their own that somebody else has the module; it is said once.
    if (!ModuleFreeForWindow(context_.port, this)) {
        firstRefreshDone_ = true;
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    general_->RefreshGeneralInfo(false);
    if (!RefreshCells(false)) {
        general_->RefreshGeneralInfo(false);
        (void)RefreshCells(false);
        if (cells_)
            tabs_->setCurrentWidget(cells_->Widget());
        tabs_->update();
    }
    QApplication::restoreOverrideCursor();
    firstRefreshDone_ = true;
}

void CVorelNetworkAnalyzer::reject()
{
    // Escape closes the window as its close box does.
    close();
}

void CVorelNetworkAnalyzer::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (closed_)
        return;
    closed_ = true;
    if (QWidget* main = context_.host.MainWidget())
        main->setEnabled(true);
    context_.terminal.setEnabled(true);
    if (onClosed_)
        onClosed_();
    hide();
    deleteLater();
}

QWidget* OpenNetworkAnalyzerWindow(AnalyzerContext& context, std::function<void()> onClosed)
{
    auto* analyzer = new CVorelNetworkAnalyzer(context, std::move(onClosed));
    analyzer->OnInitDialog();
    return analyzer;
}

} // namespace pemro::network
