// Internal to the storage files: reading, on a connection the caller holds, the clusters whose
// statuses a new analysis may carry over and the file that an analysis is compared with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/issue_cluster.h"
#include "core/storage/database.h"
#include "platform/sql.h"

namespace vextora {

// A stored cluster with its status mark, parsed.
struct MarkedCluster {
    IssueCluster record;  // status and id from their columns
    StatusMark mark;
};

// The file's clusters in the order they were saved. Throws on failure.
std::vector<MarkedCluster> read_marked_clusters(sql::Connection& db, std::string_view file_id);

// As previous_analysed_file, on the caller's connection.
std::optional<FileRecord> previous_analysed_file_on(sql::Connection& db,
                                                    std::string_view file_id);

}  // namespace vextora
