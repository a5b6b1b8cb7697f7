#pragma once

#include <string>
#include <utility>
#include <vector>

#include "modemsim.h"

namespace testsupport {

// A message of the simulator's storage known by its PDU; status 1 is received and read, 0 unread.
inline modemsim::StoredSms StoredPdu(unsigned index, std::string pdu, unsigned status = 1)
{
    modemsim::StoredSms sms;
    sms.index = index;
    sms.status = status;
    sms.pdu = std::move(pdu);
    return sms;
}

// The simulator answering without pauses, with these messages in its storage.
inline modemsim::AtOptions SmsStorageModule(std::vector<modemsim::StoredSms> stored)
{
    modemsim::AtOptions options;
    options.pace = false;
    options.sms.stored = std::move(stored);
    return options;
}

} // namespace testsupport
