#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "pemro/network/networkanswers.h"
#include "pemro/network/windows/analyzercontext.h"

class CChannel;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace pemro {
struct ReceiveFlags;
}

// The analyzer's "General Information" page: identity values, registration, operator and its technology,
// the operator scan and selection, the network mode and the IoT technology.
namespace pemro::network {

namespace general_ids {
inline constexpr int kPage = 228;
inline constexpr int kSimOperatorLabel = 1312, kSimOperator = 1313;
inline constexpr int kImsiLabel = 1310, kImsi = 1311;
inline constexpr int kSoftwareLabel = 1314, kSoftware = 1315;
inline constexpr int kImeiLabel = 1316, kImei = 1317;
inline constexpr int kIccidLabel = 1318, kIccid = 1319;
inline constexpr int kMccMncLabel = 1322, kMccMnc = 1323;
inline constexpr int kTechnologyLabel = 1324, kTechnology = 1325;
inline constexpr int kNetworkNameLabel = 1320, kNetworkName = 1321;
inline constexpr int kSelectionModeLabel = 1341, kSelectionMode = 1335;
inline constexpr int kRegistrationLabel = 1342, kRegistrationIndicator = 1343, kRegistrationText = 1344;
inline constexpr int kIpAddressLabel = 1326, kIpAddress = 1327;
inline constexpr int kOperatorList = 1331;
inline constexpr int kOperatorListButton = 1051, kSelectOperator = 1332, kAutomaticSel = 1334;
inline constexpr int kNetworkModeLabel = 1328, kNetworkMode = 1189;
inline constexpr int kIotLabel = 1329, kIot = 1348;
inline constexpr int kSelectMode = 1357, kSelectIot = 1359, kRefresh = 1131;
} // namespace general_ids

// Pauses of the page; tests shorten the long ones.
struct GeneralPagePauses {
    std::uint32_t afterOperatorChangeMs = 15000; // before the refresh that follows a new operator
    std::uint32_t afterModeChangeMs = 5000;      // before the refresh that follows a new mode or technology
    std::uint32_t scanStepMs = 100;              // how often the operator scan lets the window paint
};
// The pauses every page of this run uses.
GeneralPagePauses& CurrentGeneralPagePauses();

// The indicator's fill and the registration text's colour for a registration state.
struct RegistrationColours {
    std::uint32_t fill; // 0xRRGGBB
    std::uint32_t text;
};
[[nodiscard]] RegistrationColours RegistrationColoursOf(int state);

class CNW_AN_GeneralInfo final : public QWidget {
    Q_OBJECT
public:
    // refreshCells: the cells page's refresh; false asks for both refreshes once more.
    CNW_AN_GeneralInfo(AnalyzerContext& context, std::function<bool(bool lockHeld)> refreshCells,
                       QWidget* parent);

    // Refreshes the page; lockHeld: the caller holds the module already, and the offers are not listed
    // again.
    void RefreshGeneralInfo(bool lockHeld);

    // The operators of the last scan, in the order of the answer.
    [[nodiscard]] const std::vector<OperatorEntry>& Operators() const { return entries_; }
    // The record of the chosen row, -1 when none.
    [[nodiscard]] int SelectedOperator() const { return selected_; }
    // While an operator scan runs: the box that offers its Cancel.
    [[nodiscard]] QWidget* ScanProgress() const;

    void OnOperatorList();
    void OnSelectOperator();
    void OnAutomaticSel();
    void OnSelectMode();
    void OnSelectIotTech();
    void OnRefresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* AddLabel(int id, const QString& text, const QRect& place);
    QLabel* AddValue(int id, const QRect& place);
    QPushButton* AddButton(int id, const QString& text, const QRect& place);
    void Enable(int id, bool on);
    void SetText(int id, const std::string& text);
    void ShowIdentity(int labelId, int valueId, const std::string& value);
    void ShowRegistrationColours();
    void ShowOperatorRows();

    void Echo(const std::string& text);
    // A selection command as one exchange with the module held; true when the module took it.
    [[nodiscard]] bool Accepted(std::string command, std::uint32_t timeoutMs);

    void QueryRegistration(CChannel& channel);
    void QuerySimOperatorName(CChannel& channel);
    void QueryOperator(CChannel& channel);
    void QueryOffers(CChannel& channel);
    void QueryCurrentModes(CChannel& channel);
    void FollowUpRefresh(std::uint32_t pauseMs);
    // Sends a mode's set command with the controls in `busy` disabled, then enables those in `after`.
    void SendModeCommand(const std::string& command, std::initializer_list<int> busy,
                         std::initializer_list<int> after);
    // After a selection the listed operators are no longer current: the list empties.
    void ForgetOperatorList();

    void OnOperatorRowChanged(QTreeWidgetItem* item);
    void OnOperatorListRelease();
    void OnNetworkModeSelChange();
    void OnIotTechSelChange();

    AnalyzerContext& context_;
    std::function<bool(bool)> refreshCells_;
    QTreeWidget* list_ = nullptr;
    QComboBox* networkMode_ = nullptr;
    QComboBox* iot_ = nullptr;
    QLabel* indicator_ = nullptr;
    QWidget* scanProgress_ = nullptr;

    std::vector<OperatorEntry> entries_;
    int selected_ = -1;
    bool selectionJustChanged_ = false;
    bool automaticSelection_ = true;
    int currentNetworkModePosition_ = -1;
    int currentIotPosition_ = -1;
};

} // namespace pemro::network
