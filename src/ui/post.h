#pragma once

#include <functional>

class QObject;

// Calls handed to the thread that owns an object (the GUI thread for every widget): the stand-in for
// posted and sent window messages.
namespace ui {

// Runs fn on context's thread once control returns to its event loop. Dropped when context is destroyed
// first.
void Post(QObject* context, std::function<void()> fn);

// Runs fn on context's thread and waits until it has run; runs it at once when called on that thread.
// Returns false (without running fn) when context is gone or its thread has no running event loop.
bool Send(QObject* context, std::function<void()> fn);

} // namespace ui
