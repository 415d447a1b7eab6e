// Processor time, which the machine's other work disturbs far less than the wall clock: this
// process's (every thread of it), and a server process's with its children, read from /proc.
// Safe from any thread.
#pragma once

namespace vextora::bench {

// The user and system time of this process so far, all threads together, in seconds.
double own_processor_seconds();

// The user and system time of the process, of its children still running and of those it has
// waited for (a PostgreSQL server and its backends), in seconds; 0 when it cannot be read.
double process_tree_processor_seconds(int process_id);

}  // namespace vextora::bench
