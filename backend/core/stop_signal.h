// The program's stop signal: set once when the desktop window closes, so that a running
// analysis ends at its next wait or request instead of keeping the process alive.
// Process-wide; safe to use from every thread.
#pragma once

namespace vextora {

void request_stop();
bool stop_requested();

// Sleeps for the given seconds, or less when a stop is requested meanwhile. Returns false when
// it was cut short by a stop.
bool sleep_unless_stopped(double seconds);

}  // namespace vextora
