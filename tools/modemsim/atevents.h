#pragma once

#include "atcommand.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

// The event monitor entries the consumption actions live in (AT#EVMONI, AT#ENAEVMONI), the alert address
// (AT#IPCONSUMECFG) and the service blocks (AT#BLOCKCONSUME).
namespace modemsim {

// One event monitor entry: the command the module runs when the entry fires, kept as given (a "\22" in
// the set command is a double quote of the command).
struct EventEntry {
    int enabled = 0;
    int timeout = 0;
    std::string command;

    friend bool operator==(const EventEntry&, const EventEntry&) = default;
};

struct EventOptions {
    std::array<EventEntry, 5> consume; // "CONSUME1".."CONSUME5" as the module starts
    int monitorEnabled = 0;            // AT#ENAEVMONI
    std::string ipAddress;             // AT#IPCONSUMECFG's address and port at start
    unsigned port = 0;
    // AT#EVMONI? lists the entries without line ends between them (an answer whose entries run together).
    bool entriesWithoutLineEnds = false;
    // Set forms answered ERROR, the read forms still answered.
    bool refuseEntryWrite = false; // AT#EVMONI=
    bool refuseEnable = false;     // AT#ENAEVMONI=
    bool refuseIpSettings = false; // AT#IPCONSUMECFG=
};

// What a test may read back.
struct EventRecord {
    std::array<EventEntry, 5> consume;
    int monitorEnabled = 0;
    std::string ipAddress;
    unsigned port = 0;
    std::array<int, 7> blocked{};    // AT#BLOCKCONSUME by service code 1..7: 1 blocked
    std::vector<std::string> writes; // every accepted set command of the group, as received
};

class AtEvents final : public AtFeature {
public:
    AtEvents(const EventOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    EventRecord Record() const;

private:
    AtReply EvMoni(const AtCommand& command);
    AtReply EnaEvMoni(const AtCommand& command);
    AtReply IpConsumeCfg(const AtCommand& command);
    AtReply BlockConsume(const AtCommand& command);

    const EventOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    EventRecord record_;
};

} // namespace modemsim
