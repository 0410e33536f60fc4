// The event loop of the window library, as the viewer entries use it: run
// one App in a new window until the window is closed. The only file that
// knows the window library is event_loop.cpp.
#pragma once

#include "core/error.hpp"
#include "viz/viewer/app.hpp"

namespace ror::viz {

// Opens the App's window (its title, else "rororide"; its frame-buffer
// size), delivers the window's events to it and returns when a close
// request made it ask to exit. Fails, before any window exists, when the
// library cannot be loaded, no display is reachable or another thread owns
// the process's event loop, and when the window or its surface cannot be
// created.
Status run_app(App& app);

}  // namespace ror::viz
