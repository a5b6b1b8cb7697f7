#pragma once

#include "atcommand.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Registration and operators: AT+CREG, AT+COPS (read, set and the =? scan), AT+COPN, AT+WS46, AT#WS46.
namespace modemsim {

struct AtIdentity;

// One operator of the scan's list.
struct NetworkOperator {
    unsigned availability = 1; // 0 unknown, 1 available, 2 current, 3 forbidden
    std::string longName;
    std::string shortName; // empty: given as ""
    std::string numeric;
    std::optional<unsigned> act; // none: the entry has no access technology
};

// The default operators: the home network (current, E-UTRAN), a few others of every availability, one
// without access technology.
std::vector<NetworkOperator> DefaultOperators();
// The default AT+COPN table (numeric, alphanumeric), the home network "22201" among them.
std::vector<std::pair<std::string, std::string>> DefaultOperatorNames();

struct NetworkOptions {
    // AT+CREG? stat; none: the identity's registration.
    std::optional<unsigned> registration;
    // AT+COPS? at start: mode (0 automatic, 1 manual, 2 deregistered), the operator's access technology
    // (none: left out of the answer) and whether an operator is registered at all. The operator's name is
    // the identity's operatorName.
    unsigned copsMode = 0;
    std::optional<unsigned> act = 7;
    bool registered = true;
    // AT+COPS=?: the list, how long the scan takes (0: answered at once) and whether it is refused
    // (+CME ERROR: 30, no network service).
    std::vector<NetworkOperator> operators = DefaultOperators();
    unsigned scanMs = 0;
    bool scanRefused = false;
    // AT+COPN.
    std::vector<std::pair<std::string, std::string>> operatorNames = DefaultOperatorNames();
    // AT+WS46: the offered modes as written after "+WS46: " and the current one.
    std::string networkModeTest = "(12,22,25,28,29,30,31)";
    unsigned networkMode = 25;
    // AT#WS46: offered (else the command is an ERROR), its offer text and the current value.
    bool iotTechnology = true;
    std::string iotTest = "(0-2)";
    unsigned iotCurrent = 0;
};

// What a test may read back.
struct NetworkRecord {
    unsigned copsMode = 0;
    std::string operatorName; // registered operator, empty when none
    std::optional<unsigned> act;
    unsigned networkMode = 0;
    unsigned iotCurrent = 0;
    unsigned scans = 0;               // AT+COPS=? received
    std::vector<std::string> selects; // every AT+COPS= argument text, as received
};

class AtNetwork final : public AtFeature {
public:
    AtNetwork(const NetworkOptions& options, AtFeatureContext& module, const AtIdentity& identity);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> Alarm() const override;
    void Wake(std::chrono::steady_clock::time_point now) override;

    NetworkRecord Record() const;

private:
    AtReply Registration(const AtCommand& c) const;
    AtReply Operator(const AtCommand& c);
    AtReply SetOperator(const std::string& args);
    AtReply Scan();
    std::string ScanList() const;
    AtReply OperatorNames(const AtCommand& c) const;
    AtReply NetworkMode(const AtCommand& c);
    AtReply IotTechnology(const AtCommand& c);

    const NetworkOptions& opt_;
    AtFeatureContext& module_;
    const AtIdentity& identity_;

    std::optional<std::chrono::steady_clock::time_point> scanDue_;

    mutable std::mutex mutex_;
    NetworkRecord record_;
};

} // namespace modemsim
