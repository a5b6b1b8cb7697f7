#pragma once

#include <memory>
#include <optional>

#include "pemro/connection/identity.h"
#include "pemro/connection/preferredstorages.h"

// What the module link shows: the main window implements this and forwards to the terminal, the
// connection properties window and the feature windows that exist. Every call comes on the GUI thread.
namespace pemro {

// The Connect and Disconnect buttons of the main window (1009, 1012), of the terminal's connection toolbar
// (32788, 32807) and, when it exists, of the connection properties window (1014, 1015). An absent value
// leaves that button as it is.
struct ConnectionButtons {
    std::optional<bool> connectEnabled = std::nullopt;
    std::optional<bool> disconnectEnabled = std::nullopt;
};

// The connected state as the windows follow it. Connected: the terminal's Send/Execute is enabled and its
// line status redrawn, the properties window's port and PIN pages are locked, the phonebook, call and SMS
// buttons work. Not connected: the reverse, and the phonebook, call and inbox lists are emptied. The
// windows reach the module through its port, never through this.
struct ConnectedState {
    bool connected = false;
};

class IConnectionView {
public:
    virtual ~IConnectionView() = default;

    virtual void SetWaitCursor(bool shown) = 0;
    virtual void SetConnectionButtons(const ConnectionButtons& buttons) = 0;

    // Enables the caption of each present text and writes its value; imeiCaption also rewrites the
    // caption "IMEI:".
    virtual void WriteIdentityLabels(const LabelTexts& labels, bool imeiCaption) = 0;
    // Captions "IMEI:", "Manufacturer:", "Model:", "Fw Release:" greyed, values empty.
    virtual void ClearIdentityLabels() = 0;

    virtual void SetConnectedState(const ConnectedState& state) = 0;

    // The phonebook and message storages the phonebook window changed, which Disconnect gives back to the
    // module.
    [[nodiscard]] virtual PreferredStorages StoragesToGiveBack() const = 0;
    // Disconnect was asked for, connected or not: whatever waits for the module's unsolicited lines stops
    // (the terminal's URC slot timers).
    virtual void DisconnectAsked() = 0;

    // The properties window's AUTORUN_SEQ setting (false when that window does not exist).
    virtual bool AutorunSequenceEnabled() const = 0;
    // Ticks the properties window's check box 1370 and sets its AUTORUN_SEQ setting, when it exists.
    virtual void EnableAutorunSequence() = 0;
    // Writes "VH##RUN_SEQ AUTORUN_SEQ" into the terminal's command edit and posts Send/Execute;
    // enableSendExecute enables that button first.
    virtual void PostAutorunSequence(bool enableSendExecute) = 0;
    // Disconnect, before the channel goes: running calls are ended and their workers joined, so no worker
    // is left writing to a channel that is being taken away.
    virtual void StopFeatureWorkers() {}
};

} // namespace pemro
