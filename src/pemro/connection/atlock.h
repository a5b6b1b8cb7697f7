#pragma once

#include <mutex>

namespace pemro {

// The one lock that keeps the receive thread and every command-and-response exchange with the module
// apart. Recursive, as the exchanges nest (a script wait inside a feature's exchange). Always locked with
// an unbounded wait; the receive thread holds it for one pass at a time and never while it sleeps.
extern std::recursive_mutex g_AtLock;

} // namespace pemro
