// The figures of one finished analysis run, as its metrics row keeps them. A plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/funnel.h"

namespace vextora {

// What a run that stored results could not analyse: batches whose every attempt failed, and the
// rows of the texts that no answer placed in an issue (those of failed batches included).
struct PartialResult {
    size_t batches = 0;
    size_t failed_batches = 0;
    std::int64_t texts_not_analysed = 0;
    std::string first_failure;  // the first failed batch's reason

    bool complete() const { return failed_batches == 0 && texts_not_analysed == 0; }
    bool operator==(const PartialResult&) const = default;
};

struct RunMetrics {
    std::string file_id;
    std::int64_t tokens_before = 0;     // estimated tokens of all row texts (four characters each)
    std::int64_t tokens_after = 0;      // estimated tokens of the texts that went to the engine
    double reduction_percent = 0.0;     // the saving
    std::int64_t duplicates_merged = 0; // rows merged into others as near-duplicates
    double run_seconds = 0.0;           // the whole run up to the metrics (column preprocessing_time)
    std::string engine = "gemini";      // "gemini", "local" or "openai"
    std::optional<Funnel> funnel;       // absent in rows of older versions
    PartialResult partial;
    std::string file_name;              // the analysed file's name; empty in rows of older versions
};

}  // namespace vextora
