// The cluster record: one issue cluster as the model returned it and as the program merges,
// scores, stores and shows it. An ordered JSON map, so members keep the order in which they
// were first set and integers stay apart from doubles; copies own their lists.
// Free functions over values: safe from several threads on distinct records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_text.h"

namespace vextora {

using ClusterRecord = Json;
using ClusterRecords = std::vector<ClusterRecord>;

struct IssueCluster;  // ai_engine.h

// The ten fields of the model's answer, in schema order: the members of the answer form.
// clang-format off
inline constexpr std::array<std::string_view, 10> kIssueClusterFields = {
    "topic", "issue_type", "criticality", "urgency", "impact", "users_affected_estimate",
    "confidence", "reasoning", "recommended_action", "feedback_indices"};
// clang-format on

// Answer form: exactly the ten fields in schema order; the three scores and the users
// affected are integers, the confidence a double, the indices positions in the batch.
ClusterRecord answer_form(const IssueCluster& cluster);

// Cache form: a copy of the record with `feedback_indices` emptied (kept in its place).
ClusterRecord cache_form(const ClusterRecord& record);

// Reads a record's JSON text back, member order and number kinds kept. Throws
// std::runtime_error when the text is not JSON or not an object.
ClusterRecord parse_cluster_record(std::string_view text);

// Member access for the stages that need a member to be there. Each throws
// std::runtime_error naming the member: "the cluster has no 'topic'",
// "the cluster's 'criticality' is not a number".
const Json& required_member(const ClusterRecord& record, std::string_view key);
double number_member(const ClusterRecord& record, std::string_view key);
// The member's number, or `fallback` when the record lacks it; a present member that is not a
// number throws as above.
double number_member_or(const ClusterRecord& record, std::string_view key, double fallback);
// The member's text; throws when absent or not a text.
const std::string& text_member(const ClusterRecord& record, std::string_view key);

// a + b as the record keeps numbers: an integer when both are integers, a double otherwise.
// Throws std::runtime_error when either is not a number or the integer sum overflows.
Json add_numbers(const Json& a, const Json& b);

// A member's value as the console shows it: a text as it is, anything else in the JSON text
// form (7, 7.0, [1, 2]).
std::string display_text(const Json& value);

}  // namespace vextora
