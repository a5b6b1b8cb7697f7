#pragma once

#include <QWidget>

#include "pemro/phone/smspdu.h"
#include "pemro/phone/windows/smspages.h"

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The SMS sheet's third page: raw PDUs encoded from a number and a text, decoded, and sent with AT+CMGS in
// PDU mode.
namespace pemro::phone {

// Control identifiers, kept as object names so the controls can be found by them.
namespace pduid {
inline constexpr int EncodedGroup = 1135;
inline constexpr int PduEdit = 1093;
inline constexpr int Decode = 1097;
inline constexpr int SendPdu = 1112;
inline constexpr int Outgoing = 1099;
inline constexpr int Incoming = 1100;
inline constexpr int DecodedGroup = 1136;
inline constexpr int NumberLabel = 1106;
inline constexpr int NumberEdit = 1104;
inline constexpr int Encode = 1096;
inline constexpr int CleanText = 1105;
inline constexpr int TextEdit = 1094;
inline constexpr int Hide = 1103;
} // namespace pduid

class CMfcPPPduSms final : public QWidget {
    Q_OBJECT
public:
    CMfcPPPduSms(ISmsSheet& sheet, QWidget* parent);

    // Send PDU works only while a module is connected.
    void SetConnected(bool connected);

    void OnEncode();
    void OnDecode();
    void OnSendPdu();
    void OnCleanText();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowDecoded();
    void Box(const std::string& text);
    void Echo(const std::string& text);

    ISmsSheet& sheet_;
    // Kept across decodes: what a decode leaves out stays from the one before.
    CSmsPduCodec codec_;
    QPlainTextEdit* pduEdit_ = nullptr;
    QPlainTextEdit* textEdit_ = nullptr;
    QLineEdit* numberEdit_ = nullptr;
    QAbstractButton* outgoing_ = nullptr;
    QAbstractButton* incoming_ = nullptr;
    QPushButton* send_ = nullptr;
};

} // namespace pemro::phone
