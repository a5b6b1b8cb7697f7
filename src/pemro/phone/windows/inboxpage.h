#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "pemro/phone/smslist.h"
#include "pemro/phone/windows/smspages.h"

class QPlainTextEdit;
class QPushButton;

// The SMS sheet's inbox page: reads the SIM's messages in PDU mode, lists them, shows the selected one's
// text and deletes it.
namespace pemro::phone {

class CFeatureListCtrl;

class CMfcPPlistSms final : public QWidget, public ISmsPage {
    Q_OBJECT
public:
    static constexpr int IDC_LIST = 1066;
    static constexpr int IDC_PLACE = 1067;
    static constexpr int IDC_GET_INBOX = 1068;
    static constexpr int IDC_DELETE = 1069;
    static constexpr int IDC_HIDE = 1101;
    static constexpr int IDC_VIEWER = 1124;
    static constexpr int kViewerMax = 511;

    CMfcPPlistSms(ISmsSheet& sheet, QWidget* parent);

    QWidget* Widget() override { return this; }
    void SetConnected(bool connected) override;

    void OnGetInbox();
    void OnDelete();
    // The list and the viewer emptied, no row selected (Disconnect).
    void ClearInbox();

    CFeatureListCtrl& List() const { return *list_; }
    QPlainTextEdit& Viewer() const { return *viewer_; }
    const std::vector<SmsRecord>& Records() const { return records_; }
    // The record the viewer shows and Delete removes; -1 for none.
    int SelectedRecord() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Each under the caller's hold, on its channel.
    int GetSimState(const ModuleHolds::Hold& hold);
    void ReadInbox(const ModuleHolds::Hold& hold);
    void DeleteMessage(const ModuleHolds::Hold& hold, CChannel& channel);
    void Box(const ModuleHolds::Hold& hold, const std::string& text);
    void FillInboxList();
    void OnRowChanged(int row);
    SmsEcho Echo();

    ISmsSheet& sheet_;
    CFeatureListCtrl* list_;
    QPlainTextEdit* viewer_;
    QPushButton* getInbox_;
    QPushButton* delete_;
    std::vector<SmsRecord> records_;
    int selected_ = -1;
    bool busy_ = false;
};

} // namespace pemro::phone
