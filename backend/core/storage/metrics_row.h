// Internal to the storage files: writing a metrics row on a connection the caller holds, so that
// the end of a run can store it in the run's own transaction.
#pragma once

#include "core/run_metrics.h"
#include "platform/sql.h"

namespace vextora {

// Inserts the row; throws sql::Error.
void insert_metrics(sql::Connection& db, const RunMetrics& metrics);

}  // namespace vextora
