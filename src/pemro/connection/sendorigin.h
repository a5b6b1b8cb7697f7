#pragma once

namespace pemro {

// Where a Send/Execute request came from. The text travels in the call, so two requests never overwrite
// each other's command.
enum class SendOrigin {
    User,             // typed into the command edit (or picked from the output view) and sent
    Sequence,         // a step of the sequencer
    Script,           // a script continuation or an event action
    ControlInterface, // the named pipe or a TCP server
    Autorun,          // the autorun sequence after Connect
};

} // namespace pemro
