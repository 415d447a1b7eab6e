// Time stamps in the program's text form YYYY-MM-DD HH:MM:SS, and the wall clock.
// Safe to call from several threads.
#pragma once

#include <string>

namespace vextora {

// Local time now, e.g. 2025-03-01 09:15:42.
std::string local_time_stamp();

// UTC time now in the same form (as SQLite's CURRENT_TIMESTAMP writes it).
std::string utc_time_stamp();

// Seconds since 1970-01-01 00:00 UTC, with fractions.
double wall_clock_seconds();

}  // namespace vextora
