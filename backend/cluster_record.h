// The cluster record: one issue cluster as the model returned it and as the program merges,
// scores, stores and shows it. An ordered JSON map, so members keep the order in which they
// were first set and integers stay apart from doubles; copies own their lists.
#pragma once

#include <vector>

#include "platform/json_text.h"

namespace vextora {

using ClusterRecord = Json;
using ClusterRecords = std::vector<ClusterRecord>;

}  // namespace vextora
