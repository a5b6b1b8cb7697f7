#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "pemro/network/windows/analyzercontext.h"

class QPushButton;
class QTabWidget;

// The network analyzer window: a tab control with the general page and the cells page.
namespace pemro::network {

class CNW_AN_GeneralInfo;
class ICellsPage;

namespace analyzer_ids {
inline constexpr int kDialog = 226;
inline constexpr int kClose = 1307;
inline constexpr int kPlaceholder = 1309;
inline constexpr int kTabs = 2;
} // namespace analyzer_ids

class CVorelNetworkAnalyzer final : public QDialog {
    Q_OBJECT
public:
    // The terminal owns it; it stays a window of its own so that disabling the terminal leaves it usable.
    CVorelNetworkAnalyzer(AnalyzerContext& context, std::function<void()> onClosed);
    ~CVorelNetworkAnalyzer() override;

    // Lays the window out, shows it and runs the first refresh of both pages shortly after.
    void OnInitDialog();

    [[nodiscard]] CNW_AN_GeneralInfo& General() const { return *general_; }
    [[nodiscard]] QTabWidget& Tabs() const { return *tabs_; }
    // True once the first refresh after opening has run.
    [[nodiscard]] bool FirstRefreshDone() const { return firstRefreshDone_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FirstRefresh();
    bool RefreshCells(bool lockHeld);

    AnalyzerContext& context_;
    std::function<void()> onClosed_;
    QPushButton* close_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    std::unique_ptr<ICellsPage> cells_;
    CNW_AN_GeneralInfo* general_ = nullptr;
    bool firstRefreshDone_ = false;
    bool closed_ = false;
};

} // namespace pemro::network
