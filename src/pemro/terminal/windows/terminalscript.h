#pragma once

#include <string>

#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/linestatus.h"

// The script interpreter as the terminal window holds it. It lives in a higher folder (script/) and works
// on the command tree, so the terminal sees it only through this interface and the tree panel makes it
// (treepanel.h).
namespace pemro {

class ITerminalScript {
public:
    virtual ~ITerminalScript() = default;
    // A posted command that none of the terminal's own handlers takes.
    virtual void OnPostedCommand(int id) = 0;
    // The same for a waiting command, with the text and origin of the run that posted it.
    virtual void OnPostedWait(int id, const std::string& /*text*/, SendOrigin /*origin*/)
    {
        OnPostedCommand(id);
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
