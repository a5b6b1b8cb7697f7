#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// The SIM's messages: AT+CPMS, AT+CSCA, AT+CMGF, AT+CSCS, AT+CMGL, AT+CMGD, AT+CMGS in text and PDU mode.
namespace modemsim {

// One message in the SIM storage. The PDU mode lists `pdu`; the text mode lists the other fields.
struct StoredSms {
    unsigned index = 1;
    unsigned status = 1; // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
    std::string pdu;     // hex, from the service-centre octet on; empty: the text mode's fields only
    // The alphabetic field of the PDU mode's header line, written as it is (quotes included): "\"\"" gives
    // +CMGL: 1,1,"",23; an empty text gives +CMGL: 1,1,,23.
    std::string alphaField = "\"\"";
    std::string sender = "+393331234567";
    std::string stamp = "24/05/17,10:11:12+08";
    std::string text = "hello";
};

struct SmsOptions {
    std::vector<StoredSms> stored;
    unsigned capacity = 30; // of the SIM storage, as AT+CPMS reports it
    std::string serviceCentre = "+393359609600";
    unsigned firstReference = 1; // the message reference of the first message sent
    bool refuseSend = false;     // every AT+CMGS text is answered +CMS ERROR: 500
    // AT+CMGF until a host sets it: text mode, so that a script's AT+CMGS="<number>" prompts without
    // setting the mode first; 0 starts in PDU mode.
    unsigned format = 1;
};

struct SentSms {
    bool pduMode = false;
    std::string number; // text mode: the destination as given
    unsigned type = 0;  // text mode: the type of address; 0 when not given
    int length = 0;     // PDU mode: the TPDU length given with AT+CMGS
    std::string body;   // the text, or the PDU's hex text, as it came up to Ctrl-Z
};

// What a test may read back.
struct SmsRecord {
    unsigned format = 0;           // AT+CMGF: 0 PDU, 1 text
    std::string charset = "IRA";   // AT+CSCS
    std::string storage = "SM";    // AT+CPMS
    std::vector<StoredSms> stored; // what the storage holds now
    std::vector<unsigned> deleted; // AT+CMGD indexes, in order, deleted or not
    std::vector<SentSms> sent;
};

class AtSms final : public AtFeature {
public:
    AtSms(const SmsOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    SmsRecord Record() const;

private:
    AtReply Storage(const AtCommand& command);
    AtReply Format(const AtCommand& command);
    AtReply Charset(const AtCommand& command);
    AtReply List(const AtCommand& command);
    AtReply Delete(const AtCommand& command);
    AtReply Send(const AtCommand& command);
    AtReply Sent(SentSms sms);

    const SmsOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    SmsRecord record_;
    unsigned nextReference_ = 1;
};

} // namespace modemsim
