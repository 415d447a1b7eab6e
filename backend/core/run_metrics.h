// The figures of one finished analysis run, as its metrics row keeps them. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/funnel.h"

namespace vextora {

struct RunMetrics {
    std::string file_id;
    std::int64_t tokens_before = 0;     // estimated tokens of all row texts (four characters each)
    std::int64_t tokens_after = 0;      // estimated tokens of the texts that went to the engine
    double reduction_percent = 0.0;     // the saving
    std::int64_t duplicates_merged = 0; // rows merged into others as near-duplicates
    double run_seconds = 0.0;           // the whole run up to the metrics (column preprocessing_time)
    std::string engine = "gemini";      // "gemini", "local" or "openai"
    std::optional<Funnel> funnel;       // absent in rows of older versions
};

}  // namespace vextora
