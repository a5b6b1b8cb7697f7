/*
 * Declares the text page, which sees its sheet only through ISmsSheet and is itself driven through
 * ISmsPage, with accessors that expose its editors and status line.
 */
#pragma once

#include <QWidget>

#include <string>

#include "pemro/phone/smslist.h"
#include "pemro/phone/windows/smspages.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QLabel;

// The SMS sheet's text page: a number, a text in the GSM alphabet or in UCS2, and "Send msg".
namespace pemro::phone {

class CMfcPPtextSms final : public QWidget, public ISmsPage {
    Q_OBJECT
public:
    // The ids become the controls' object names in decimal, so the number edit can be found as
    // "1070".
    static constexpr int IDC_NUMBER = 1070;
    static constexpr int IDC_TEXT = 1072;
    static constexpr int IDC_SEND = 1073;
    static constexpr int IDC_CLEAN = 1075;
    static constexpr int IDC_HIDE = 1102;
    static constexpr int IDC_STATUS = 1107;
    static constexpr int IDC_GSM = 1122;
    static constexpr int IDC_UCS2 = 1123;
    static constexpr int IDC_UNICODE = 1124;
    // Counted in UTF-16 units and enforced on text_ alone, by its change handler.
    static constexpr int kTextMax = 160;

    CMfcPPtextSms(ISmsSheet& sheet, QWidget* parent);

    QWidget* Widget() override { return this; }
    void SetConnected(bool connected) override;

    void OnSendMsg();
    void OnClean();
    void ShowUnicodeEditor(bool show);

    QLineEdit& NumberEdit() const { return *number_; }
    QPlainTextEdit& TextEdit() const { return *text_; }
    QLineEdit& UnicodeEditor() const { return *unicode_; }
    QString Status() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Each under the caller's hold, on its channel.
    int GetSimState(const ModuleHolds::Hold& hold);
    void Box(const ModuleHolds::Hold& hold, const std::string& text);
    void SetStatus(const QString& text);
    SmsEcho Echo();

    // The sheet must outlive the page, which calls it for each send and each paint.
    ISmsSheet& sheet_;
    QLineEdit* number_;
    QPlainTextEdit* text_;
    QLineEdit* unicode_;
    // Its checked state is the only record of the chosen coding.
    QRadioButton* gsm_;
    QRadioButton* ucs2_;
    // Held as a QLabel but created as a ui::CTransparentCStatic, which SetStatus relies on.
    QLabel* status_;
    QPushButton* send_;
};

} // namespace pemro::phone
