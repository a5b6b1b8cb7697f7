// Each request through the control interface gets its own answer, with pemro run as a service against the
// module simulator and reached over its line-based TCP server: a message's text sent at the module's "> "
// prompt waits for the module's answer to it, and a call that ends while another command runs does not end
// that command's request. Otherwise every reply after it is shifted by one.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/pemroservice.h"

namespace {

// Submit PDU of a message to +15550012 (empty service-centre field): 19 octets after it.
constexpr std::string_view kPdu = "0011000B915155100021F30000BE05E8329BFD06";
constexpr char kCtrlZ = '\x1A';

// What the view shows after the last time it showed `marker`; nullopt when it never did.
std::optional<std::string> After(const std::optional<std::string>& view, std::string_view marker)
{
    if (!view)
        return std::nullopt;
    const std::size_t at = view->rfind(marker);
    if (at == std::string::npos)
        return std::nullopt;
    return view->substr(at + marker.size());
}

class PemroOwnAnswer : public ::testing::Test {
protected:
    void Start(modemsim::AtOptions options)
    {
        service_.emplace(std::move(options));
        const std::string error = service_->Start();
        ASSERT_EQ(error, "");
    }
    void TearDown() override
    {
        if (!service_)
            return;
        testsupport::HeadlessProgram& program = service_->Program();
        if (!program.Ended()) {
            program.Signal(SIGTERM);
            EXPECT_EQ(program.ExitStatus(), 0) << program.StandardError();
        }
    }

    std::optional<testsupport::PemroService> service_;
};

// The README's way to send a PDU: the prompt through VH##WPROMPT, then the PDU with Ctrl-Z as a request of
// its own. The module takes its time to send the message: the request waits for its "+CMGS:" and "OK", and
// the request after it is answered by its own command.
TEST_F(PemroOwnAnswer, AMessageInPduModeGetsItsAnswerAndTheNextRequestItsOwn)
{
    modemsim::AtOptions options;
    options.messageAnswerMs = 1500;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    testsupport::PemroService& service = *service_;

    const std::optional<std::string> mode = After(service.Line("AT+CMGF=0"), "AT+CMGF=0");
    ASSERT_TRUE(mode);
    EXPECT_NE(mode->find("OK"), std::string::npos) << *mode;
    const std::optional<std::string> prompt = After(service.Line("VH##WPROMPT \"AT+CMGS=19\""), "AT+CMGS=19");
    ASSERT_TRUE(prompt);
    EXPECT_NE(prompt->find("> "), std::string::npos) << *prompt;

    const std::optional<std::string> sent = After(service.Line(std::string(kPdu) + kCtrlZ), kPdu);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->find("No answer can come"), std::string::npos) << *sent;
    const std::size_t reference = sent->find("+CMGS: 1");
    ASSERT_NE(reference, std::string::npos) << *sent;
    EXPECT_NE(sent->find("OK", reference), std::string::npos) << *sent;

    const std::optional<std::string> dial = After(service.Line("ATD6789;"), "ATD6789;");
    ASSERT_TRUE(dial);
    EXPECT_NE(dial->find("OK"), std::string::npos) << *dial;
    const std::optional<std::string> model = After(service.Line("AT+CGMM"), "AT+CGMM");
    ASSERT_TRUE(model);
    EXPECT_NE(model->find("VM910"), std::string::npos) << *model;

    const modemsim::SmsRecord record = service.Module().Module().Sms().Record();
    ASSERT_EQ(record.sent.size(), 1u);
    EXPECT_EQ(record.sent[0].body, kPdu);
}

// A call that ends while the module scans for operators (the far end hangs up: NO CARRIER), and a BUSY
// with it: neither is the scan's answer. The scan's request waits for its operator list, and each request
// after it gets its own answer.
TEST_F(PemroOwnAnswer, ACallThatEndsDuringAnOperatorScanLeavesTheScanItsList)
{
    modemsim::AtOptions options;
    options.network.scanMs = 1500;
    options.calls.hangUpAfterCommand = "AT+COPS=?";
    options.unsolicited.push_back({{std::nullopt, "AT+COPS=?"}, "\r\nBUSY\r\n"});
    ASSERT_NO_FATAL_FAILURE(Start(options));
    testsupport::PemroService& service = *service_;

    const auto scan = [&] {
        const std::optional<std::string> list = After(service.Line("AT+COPS=?"), "AT+COPS=?");
        EXPECT_TRUE(list);
        if (!list)
            return std::string();
        const std::size_t operators = list->find("+COPS: (");
        EXPECT_NE(operators, std::string::npos) << *list;
        if (operators != std::string::npos) {
            EXPECT_NE(list->find("OK", operators), std::string::npos) << *list;
        }
        return *list;
    };

    const std::string alone = scan();
    EXPECT_NE(alone.find("BUSY"), std::string::npos) << alone;

    const std::optional<std::string> dial = After(service.Line("ATD051236;"), "ATD051236;");
    ASSERT_TRUE(dial);
    EXPECT_NE(dial->find("OK"), std::string::npos) << *dial;

    const std::string during = scan();
    EXPECT_NE(during.find("NO CARRIER"), std::string::npos) << during;
    EXPECT_EQ(service.Module().Module().Calls().Record().farEndEnds, 1u);

    const std::optional<std::string> model = After(service.Framed("AT+CGMM"), "AT+CGMM");
    ASSERT_TRUE(model);
    EXPECT_NE(model->find("VM910"), std::string::npos) << *model;
    EXPECT_EQ(model->find("+COPS"), std::string::npos) << *model;
}

} // namespace
