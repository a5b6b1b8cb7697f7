// A file transfer request that holds a NUL reaches the transfer whole, so the name that holds it is refused
// there; cut at the NUL it would name another file or folder (or none) and run. Every other request ends
// at its first NUL, and a NUL that ends a transfer request is its end as well.
#include "pemro/control/requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pemro::control {
namespace {

using namespace std::string_literals;

TEST(TransferRequestText, ANulInsideAFileTransferIsKeptForTheTransferToRefuse)
{
    using Planner = std::function<RequestPlan(std::string_view)>;
    const struct {
        const char* server;
        Planner plan;
    } servers[] = {
        {"pipe", [](std::string_view r) { return PlanPipeRequest(r, true); }},
        {"framed", [](std::string_view r) { return PlanFramedRequest(r, true); }},
        {"line", [](std::string_view r) { return PlanLineRequest(r); }},
    };
    const struct {
        const char* name;
        std::string received;
        std::string runs;
    } cases[] = {
        {"upload, NUL before the folder", "VH##UPLOAD_FILE C:\\temp\\a.bin,\0/mod"s,
         "VH##UPLOAD_FILE C:\\temp\\a.bin,\0/mod"s},
        {"upload, NUL inside the folder", "VH##UPLOAD_FILE a.bin,/mod\0/x"s,
         "VH##UPLOAD_FILE a.bin,/mod\0/x"s},
        {"download, NUL in the module name", " VH##DOWNLOAD_FILE up\0.bin,b.bin\r\n"s,
         "VH##DOWNLOAD_FILE up\0.bin,b.bin"s},
        {"terminating NULs", "VH##UPLOAD_FILE a.bin,/mod\0\0"s, "VH##UPLOAD_FILE a.bin,/mod"},
        {"not a transfer", "AT+CSQ\0AT+CGSN"s, "AT+CSQ"},
        {"a transfer after the NUL", "AT\0VH##UPLOAD_FILE a.bin,/mod"s, "AT"},
    };
    for (const auto& s : servers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.server) + ": " + c.name);
            const RequestPlan plan = s.plan(c.received);
            EXPECT_EQ(plan.runText, c.runs);
            EXPECT_EQ(plan.editText, c.runs);
        }
    }
}

} // namespace
} // namespace pemro::control
