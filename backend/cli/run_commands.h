// The analyze command's variants beyond the plain run (the estimate of --dry-run, the run sent as
// a batch job with --batch-job) and the jobs command. Called from the command line's dispatch on
// the main thread; each returns the process's exit status.
#pragma once

#include <string>

#include "core/analysis.h"

namespace vextora {

// The status of a run stopped by Ctrl-C: 128 + SIGINT, as shells report it.
inline constexpr int kCancelledStatus = 130;

// Prints what an analysis of the file would take; nothing is sent or stored. 0, or 1 after
// saying why the file cannot be analysed.
int print_estimate(const std::string& file, const RunOptions& options);

// "about 2 min 31 s", "about 40 s", "about 3 h 5 min".
std::string describe_duration(double seconds);

// `vextora jobs`: the batch jobs not yet collected, one a line. 0, or 1 when they cannot be read.
int list_jobs_command();

// `vextora jobs --resume`: waits for each open job in turn and stores its results; Ctrl-C stops
// the waiting and leaves the jobs open. 0 when every job stored results, kCancelledStatus after a
// Ctrl-C, 1 otherwise.
int resume_jobs_command();

}  // namespace vextora
