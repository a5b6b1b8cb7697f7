// The simulator's message storage, driven over its pseudo-terminal as a host drives a module: the storage,
// the list in both modes, delete, and sending in text and PDU mode, byte for byte.
#include "modemsim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/atrig.h"
#include "support/smsstorage.h"

namespace {

// These 62 digits are 31 octets. The lists below give the length as 23, because it leaves out the
// service-centre field in front: the length octet 07 and the 7 octets it announces.
const std::string kPdu = "0791933395066900040C9193331332547600004250710111218004CBFDBC0C";

// Two messages with the same PDU at indexes 2 and 9, so the lists must give stored indexes and not
// positions. The empty alphaField makes the second print nothing between its commas, where the
// first prints a pair of quotes. Its text is what the list shows in text mode.
modemsim::AtOptions SmsOptions()
{
    modemsim::StoredSms unread = testsupport::StoredPdu(9, kPdu, 0);
    unread.alphaField = "";
    unread.text = "second";
    return testsupport::SmsStorageModule({testsupport::StoredPdu(2, kPdu), unread});
}

struct Step {
    std::string sent;
    std::string answer;
};

// The steps run on one module and build on each other. A mismatch is reported with the line sent,
// and the remaining steps still run.
void RunSteps(testsupport::AtRig& rig, const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        EXPECT_EQ(rig.Exchange(step.sent, step.answer), step.answer) << step.sent;
}

TEST(AtSms, StorageListAndDelete)
{
    testsupport::AtRig rig(SmsOptions());
    // +CMGF decides which argument +CMGL takes: a number in PDU mode, a quoted word in text mode,
    // so "ALL" is refused after AT+CMGF=0. Without an argument only unread messages are listed.
    // Listing does not mark message 9 as read, as it appears as unread three times.
    RunSteps(rig,
             {
                 {"AT+CPMS=\"SM\"\r", "AT+CPMS=\"SM\"\r\r\n+CPMS: 2,30,2,30,2,30\r\n\r\nOK\r\n"},
                 {"AT+CPMS?\r", "AT+CPMS?\r\r\n+CPMS: \"SM\",2,30,\"SM\",2,30,\"SM\",2,30\r\n\r\nOK\r\n"},
                 {"AT+CPMS=\"XX\"\r", "AT+CPMS=\"XX\"\r\r\n+CMS ERROR: 302\r\n"},
                 {"AT+CSCA?\r", "AT+CSCA?\r\r\n+CSCA: \"+393359609600\",145\r\n\r\nOK\r\n"},
                 {"AT+CMGF=0\r", "AT+CMGF=0\r\r\nOK\r\n"},
                 {"AT+CMGL=4\r", "AT+CMGL=4\r\r\n+CMGL: 2,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 9,0,,23\r\n" +
                                     kPdu + "\r\n\r\nOK\r\n"},
                 {"AT+CMGL\r", "AT+CMGL\r\r\n+CMGL: 9,0,,23\r\n" + kPdu + "\r\n\r\nOK\r\n"},
                 {"AT+CMGL=\"ALL\"\r", "AT+CMGL=\"ALL\"\r\r\n+CMS ERROR: 304\r\n"},
                 {"AT+CMGF=1\r", "AT+CMGF=1\r\r\nOK\r\n"},
                 {"AT+CMGL=\"REC UNREAD\"\r",
                  "AT+CMGL=\"REC UNREAD\"\r\r\n+CMGL: 9,\"REC UNREAD\",\"+393331234567\",,"
                  "\"24/05/17,10:11:12+08\"\r\nsecond\r\n\r\nOK\r\n"},
                 {"AT+CMGD=2\r", "AT+CMGD=2\r\r\nOK\r\n"},
                 {"AT+CMGD=2\r", "AT+CMGD=2\r\r\n+CMS ERROR: 321\r\n"},
                 {"AT+CPMS=\"SM\"\r", "AT+CPMS=\"SM\"\r\r\n+CPMS: 1,30,1,30,1,30\r\n\r\nOK\r\n"},
             });
    const modemsim::SmsRecord record = rig.sim.Module().Sms().Record();
    // Both requests are recorded, also the second one, which found nothing to delete.
    EXPECT_EQ(record.deleted, (std::vector<unsigned>{2, 2}));
    ASSERT_EQ(record.stored.size(), 1u);
    // Deleting does not renumber: the remaining message keeps index 9.
    EXPECT_EQ(record.stored[0].index, 9u);
}

TEST(AtSms, SendingInTextAndPduMode)
{
    testsupport::AtRig rig(SmsOptions());
    // The submit PDU of "hi" to 123 after an empty service-centre field: 11 octets.
    const std::string submit = "000100038121F3000002E834";
    // In PDU mode +CMGS takes the length without the service-centre octet: 12 octets less the
    // leading 00 make 11. Announcing 10 for the same PDU is refused once the text is in. In text
    // mode the bare number 12 is refused before a prompt appears.
    RunSteps(rig, {
                      {"AT+CSCS=\"8859-1\"\r", "AT+CSCS=\"8859-1\"\r\r\nOK\r\n"},
                      {"AT+CSCS=\"KOI8\"\r", "AT+CSCS=\"KOI8\"\r\r\nERROR\r\n"},
                      {"AT+CMGF=1\r", "AT+CMGF=1\r\r\nOK\r\n"},
                      {"AT+CMGS=\"+39123\",145\r", "AT+CMGS=\"+39123\",145\r\r\n> "},
                      {"two\rlines\x1A", "two\rlines\r\n+CMGS: 1\r\n\r\nOK\r\n"},
                      {"AT+CMGS=12\r", "AT+CMGS=12\r\r\n+CMS ERROR: 305\r\n"},
                      {"AT+CMGF=0\r", "AT+CMGF=0\r\r\nOK\r\n"},
                      {"AT+CMGS=11\r", "AT+CMGS=11\r\r\n> "},
                      {submit + "\x1A", submit + "\r\n+CMGS: 2\r\n\r\nOK\r\n"},
                      {"AT+CMGS=10\r", "AT+CMGS=10\r\r\n> "},
                      {submit + "\x1A", submit + "\r\n+CMS ERROR: 304\r\n"},
                  });
    const modemsim::SmsRecord record = rig.sim.Module().Sms().Record();
    // Refused attempts leave no entry, so only the two numbered by +CMGS are here.
    ASSERT_EQ(record.sent.size(), 2u);
    EXPECT_FALSE(record.sent[0].pduMode);
    EXPECT_EQ(record.sent[0].number, "+39123");
    EXPECT_EQ(record.sent[0].type, 145u);
    EXPECT_EQ(record.sent[0].body, "two\rlines");
    EXPECT_TRUE(record.sent[1].pduMode);
    EXPECT_EQ(record.sent[1].length, 11);
    EXPECT_EQ(record.sent[1].body, submit);
    // The refused KOI8 left the earlier choice in place.
    EXPECT_EQ(record.charset, "8859-1");
}

} // namespace
