#pragma once

#include <string>

#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/linestatus.h"
#include "pemro/terminal/terminalcommands.h"

// The script interpreter as the terminal window holds it. It lives in a higher folder (script/) and works
// on the command tree, so the terminal sees it only through this interface and the tree panel makes it
// (treepanel.h).
namespace pemro {

class ITerminalScript {
public:
    virtual ~ITerminalScript() = default;
    // A command the interpreter posted to itself (its stopwatch, a timer's wait).
    virtual void OnPostedCommand(ScriptCommand command) = 0;
    // A waiting command, with the text and origin of the run that posted it.
    virtual void OnPostedWait(ScriptCommand command, const std::string& /*text*/, SendOrigin /*origin*/)
    {
        OnPostedCommand(command);
    }
    // The line monitor saw a line change: state 1 active; 0 or -1 (unreadable) inactive.
    virtual void FireLineEvent(StatusLine line, int state) = 0;

    // What the waiting commands take from the terminal; an interpreter without them ignores each.
    // A terminal timer fired (already killed); false when it is none of the waits'.
    virtual bool OnTimer(int /*id*/) { return false; }
    // The receive thread saw URC slot `slot` (0..11), handed to the GUI thread.
    virtual void OnUrcSlotSeen(int /*slot*/, const std::string& /*text*/) {}
    // Disconnect: every URC slot timer stopped and every slot emptied.
    virtual void KillUrcSlotTimers() {}
    // The toolbar's Band Selection.
    virtual void ShowBandSelection() {}
    // The count VH##GET_SEQ_ERRORS reports, set from outside (a control request that could not run).
    virtual void SetSequenceErrors(int /*count*/) {}
};

} // namespace pemro
