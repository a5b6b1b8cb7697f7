#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

class CChannel;
namespace platform {
class Clock;
}

// The consumption monitor's actions: what the module does when a rule reaches its threshold. The module
// keeps them as five event monitor entries, each an AT command it runs later; TCP alerts go to the one
// address and port of its IP settings.
namespace pemro::network {

struct ConsumeAction {
    int action = 0;  // 1..5 (event monitor entry "CONSUME1".."CONSUME5")
    int enabled = 0; // 1 the entry is enabled
    int kind = 0;    // 0 none or not recognised, 1 block or unblock a service, 2 SMS alert, 3 TCP alert
    int service = 0; // kind 1: service code 1..7
    int block = 0;   // kind 1: 1 block, 0 unblock
    std::string phoneNumber; // kind 2
    std::string smsText;     // kind 2
    std::string ipAddress;   // kind 3: of the module's IP settings
    std::string tcpText;     // kind 3
    std::string port;        // kind 3: of the module's IP settings

    friend bool operator==(const ConsumeAction&, const ConsumeAction&) = default;
};

using ConsumeActions = std::array<ConsumeAction, 5>;

inline constexpr int kConsumeKindNone = 0;
inline constexpr int kConsumeKindBlock = 1;
inline constexpr int kConsumeKindSms = 2;
inline constexpr int kConsumeKindTcp = 3;

// The services a block entry names, code = position + 1.
inline constexpr std::array<const char*, 7> kConsumeServiceTexts{
    "SMS Sending", "SMS Receiving", "SMS All", "CS MO Calls", "CS MT Calls", "MO/MT CS Calls", "IP Data"};

// The IP settings of the module (AT#IPCONSUMECFG?).
struct ConsumeIpSettings {
    std::string ipAddress;
    std::string port;

    friend bool operator==(const ConsumeIpSettings&, const ConsumeIpSettings&) = default;
};

// Where an exchange copies what it read for the AT terminal (as received text); may be empty.
using ConsumeEcho = std::function<void(const std::string&)>;

// --- Reading -------------------------------------------------------------------------------------------

// One entry line (the text behind its label up to the line end). Each recognises one kind of command and
// returns 1 when it did; a failing parser may still have set some fields (as the module's forms allow).
int ParseBlockConsume(std::string_view line, ConsumeAction& action);
int ParseCmgsAlert(std::string_view line, ConsumeAction& action);
int ParseSsendLineAlert(std::string_view line, ConsumeAction& action);

// The whole AT#EVMONI? answer into the five records. 1 done; 0 when a label or the final OK is missing or
// an entry has no line end: then the records are left exactly as they were. Fields a recognising parser
// does not set keep their values.
int ParseEvMoniAnswer(std::string_view answer, ConsumeActions& actions);

// The AT#IPCONSUMECFG? answer. 1 read; 0 malformed (settings unchanged).
int ParseIpConsumeCfgAnswer(std::string_view answer, ConsumeIpSettings& settings);

// The action read on an open channel, for the status read that holds the module: clears, sends
// "AT#EVMONI?\r", waits for the final OK on its own line (3500 ms), reads the answer through it, echoes it
// and parses it. 1 done, 0 failed (the records are unchanged then: the caller shows "Error getting EVMONI").
// The caller sets its records-loaded flag and hands ActionsForTab(...) to the tab after a 1.
int ReadEvMoni(CChannel& channel, platform::Clock& clock, ConsumeActions& actions, const ConsumeEcho& echo);

// The IP settings read on an open channel: "AT#IPCONSUMECFG?\r", OK or ERROR within 4000 ms; the answer
// through the OK is read, echoed and parsed. 1 read, 0 failed (settings unchanged).
int ReadIpConsumeCfg(CChannel& channel, platform::Clock& clock, ConsumeIpSettings& settings,
                     const ConsumeEcho& echo);

// What the action tab receives after a successful action read: the read records with the window's last
// IP settings in every record.
[[nodiscard]] ConsumeActions ActionsForTab(const ConsumeActions& read, const ConsumeIpSettings& ip);

// --- Writing -------------------------------------------------------------------------------------------

// The action page as the user left it.
struct ConsumeActionForm {
    int action = 0;        // the number of the record shown, 1..5
    bool enabled = false;  // "Action Is Enabled"
    int kind = 0;          // the kind radio set: 0 none, 1 block or unblock, 2 SMS, 3 TCP
    bool block = false;    // kind 1: "Block Service" (else "Unblock Service")
    int serviceIndex = -1; // kind 1: the service selected, 0..6; -1 none
    std::string phoneNumber;
    std::string text; // the SMS or TCP alert text
    std::string ipAddress;
    std::string port;
};

// Why a write is refused before anything is sent: the message for the user, null when the form can be
// written. The texts end up inside a quoted command the module stores, so quotes,
// backslashes, line ends and Ctrl-Z are refused there.
[[nodiscard]] const char* CheckConsumeActionForm(const ConsumeActionForm& form);

// An IPv4 address in dotted decimal, four parts 0..255.
[[nodiscard]] bool IsValidConsumeIpAddress(std::string_view address);
// A port: digits only, 1..65535.
[[nodiscard]] bool IsValidConsumePort(std::string_view port);

// The commands of a checked form.
[[nodiscard]] std::string EvMoniWriteCommand(const ConsumeActionForm& form);
[[nodiscard]] std::string IpConsumeCfgWriteCommand(const ConsumeActionForm& form);
inline constexpr std::string_view kEnaEvMoniCommand = "AT#ENAEVMONI=1\r";

struct ConsumeActionWriteResult {
    bool ok = false;
    // A refusal of the form (shown before the write's own failure message); null otherwise.
    const char* refusal = nullptr;
};

// The action write on an open channel, for the page that holds the module: checks the form, then for a TCP
// alert writes the IP settings, then the entry, then enables the event monitor; each command must get its
// own OK within 3000 ms. Each command's answer is read out (and echoed) before the next is sent, so no
// wait can take an earlier command's OK for its own.
ConsumeActionWriteResult WriteConsumeAction(CChannel& channel, platform::Clock& clock,
                                            const ConsumeActionForm& form, const ConsumeEcho& echo);

// The record a successful write leaves behind, from the record shown before and the form written.
[[nodiscard]] ConsumeAction StoredConsumeAction(const ConsumeAction& before, const ConsumeActionForm& form);

} // namespace pemro::network
