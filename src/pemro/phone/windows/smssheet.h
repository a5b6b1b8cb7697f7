#pragma once

#include <QFont>
#include <QWidget>

#include <memory>
#include <string>

#include "pemro/connection/windows/featurewindows.h"
#include "pemro/phone/smslist.h"
#include "pemro/phone/windows/smspages.h"

class QListWidget;
class QStackedWidget;

namespace pemro::phone {

class CMfcPPlistSms;
class CMfcPPtextSms;

// The SMS window: a bar of page icons beside the inbox, text and PDU pages. Made once by the SMS tile,
// closing it only hides it.
class CMfcPropSheetLS final : public QWidget, public IFeatureWindow, public ISmsSheet {
    Q_OBJECT
public:
    static constexpr int kWidth = 516;
    static constexpr int kHeight = 438;
    static constexpr int kNavigationWidth = 100;
    static constexpr int kIconWidth = 32;

    explicit CMfcPropSheetLS(IMainWindowHost& host);
    ~CMfcPropSheetLS() override;

    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void SetConnectedState(const ConnectedState& state) override;

    IMainWindowHost& Host() override { return host_; }
    QWidget* SheetWidget() override { return this; }

    CMfcPPlistSms& InboxPage() const { return *inbox_; }
    CMfcPPtextSms& TextPage() const { return *text_; }
    ISmsPage& PduPage() const { return *pdu_; }
    QListWidget& PageBar() const { return *bar_; }
    void SetActivePage(int page);
    int ActivePage() const;
    // Hides the sheet and tells the main window (its close and the pages' Hide buttons).
    void OnClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    IMainWindowHost& host_;
    QListWidget* bar_;
    QStackedWidget* stack_;
    CMfcPPlistSms* inbox_;
    CMfcPPtextSms* text_;
    std::unique_ptr<ISmsPage> pdu_;
};

// The SMS sheet (inbox, text and PDU pages) as the main window's SMS tile opens it. Null when it cannot be
// made.
std::unique_ptr<IFeatureWindow> MakeSmsWindow(IMainWindowHost& host);

// The SIM state as the SMS pages ask it, on the hold's channel: "Error serial null" or "Error serial not
// inited" shown when there is no link or its channel is closed; inboxForm adds the inbox's echoes of
// failures.
int SmsSheetSimState(ISmsSheet& sheet, const ModuleHolds::Hold& hold, bool inboxForm);
// Shows the code's message when the code stops the operation.
void ShowSmsSimStateMessage(ISmsSheet& sheet, const ModuleHolds::Hold& hold, int code);
// A message box of the sheet's pages (OK button, the program's caption), during an exchange under `hold`:
// none once a closing program cut the exchange short.
void SmsBox(ISmsSheet& sheet, const ModuleHolds::Hold& hold, const std::string& text);
// The pages' copy of their exchanges into the terminal, while the main window shows all AT commands.
SmsEcho SmsSheetEcho(ISmsSheet& sheet);
// "Arial Unicode MS" 15 for the Unicode editors: a face with wide coverage.
QFont SmsUnicodeFont();
// The pages' buttons: "Arial" 14 bold.
QFont SmsButtonFont();

} // namespace pemro::phone
