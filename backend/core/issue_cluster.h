// The issue cluster: the central record of the program. It begins as one cluster of an engine's
// answer, has its batch positions turned into row indices by the run, is merged with the clusters
// of the same topic from other batches, scored and categorised, stored for its file and shown by
// every view. JSON appears only where the record crosses a border (the model's answer, the stored
// and cached JSON text, the bridge, the JSON report), converted here both ways.
// Plain values: safe to read from several threads, and to change from one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json_text.h"

namespace vextora {

// A number as the record holds it: whole, as an engine gives a score, or fractional, as merging
// makes the weighted mean of whole scores. The JSON text tells them apart (7 and 7.0).
class Number {
  public:
    Number() = default;
    Number(std::int64_t whole) : value_(whole) {}  // NOLINT: a whole number is a Number
    Number(int whole) : value_(std::int64_t{whole}) {}  // NOLINT
    Number(double fraction) : value_(fraction) {}  // NOLINT

    bool is_whole() const { return std::holds_alternative<std::int64_t>(value_); }
    double value() const;
    // The whole value; only for is_whole().
    std::int64_t whole() const { return std::get<std::int64_t>(value_); }
    Json to_json() const;

    bool operator==(const Number&) const = default;

  private:
    std::variant<std::int64_t, double> value_ = std::int64_t{0};
};

// a + b: whole when both are whole, fractional otherwise. Throws std::overflow_error when a
// whole sum leaves the 64-bit range.
Number operator+(const Number& a, const Number& b);

struct IssueCluster {
    // The engine's judgement, in schema order. Every cluster the program makes has all ten; a
    // stored record written by another version or by hand may lack some, and each view then
    // shows the default it documents.
    std::optional<std::string> topic;
    std::optional<std::string> issue_type;
    std::optional<Number> criticality;
    std::optional<Number> urgency;
    std::optional<Number> impact;
    std::optional<Number> users_affected_estimate;
    std::optional<double> confidence;
    std::optional<std::string> reasoning;
    std::optional<std::string> recommended_action;
    // Positions in the batch as the engine answered; row indices from the run on.
    std::optional<std::vector<std::int64_t>> feedback_indices;

    // Set by merging: the number of texts, and the texts of the rows in feedback_indices.
    std::optional<std::int64_t> frequency;
    std::optional<std::vector<std::string>> original_texts;

    // Set by scoring.
    std::optional<std::int64_t> priority_score;
    std::optional<std::string> category;

    // Set by storage. The file id is the row's column and never part of the JSON text.
    std::optional<std::string> id;
    std::optional<std::string> status;
    std::string file_id;

    // Members beyond these, in their order, from a stored record: kept so that nothing is lost.
    Json extra_members = Json::object();

    bool operator==(const IssueCluster&) const = default;
};

using IssueClusters = std::vector<IssueCluster>;

// The ten fields of an engine's answer, in schema order.
// clang-format off
inline constexpr std::array<std::string_view, 10> kIssueClusterFields = {
    "topic", "issue_type", "criticality", "urgency", "impact", "users_affected_estimate",
    "confidence", "reasoning", "recommended_action", "feedback_indices"};
// clang-format on

// The record as JSON: the members it has, in the order of its forms (the ten fields, frequency,
// original_texts, priority_score, category, any further members, id, status).
Json to_json(const IssueCluster& cluster);
Json to_json(const IssueClusters& clusters);

// The record from JSON; members the record does not name are kept as further members. Throws
// std::runtime_error for a value that is not an object ("a cluster record must be a JSON object")
// or a member of the wrong kind ("the cluster's 'criticality' is not a number").
IssueCluster issue_cluster_from_json(const Json& value);

// From a record's JSON text; throws std::runtime_error as above or for text that is not JSON.
IssueCluster parse_issue_cluster(std::string_view text);

// The first of the ten fields of an engine's answer that the record lacks, or nullopt when it
// holds them all: what a cache entry must hold to answer a text.
std::optional<std::string_view> missing_answer_field(const IssueCluster& cluster);

// A suggestion rather than an issue: "suggestion" occurs in the category or the issue type,
// lower-cased (an absent member counts as the empty text). Stored suggestions are kept apart.
bool is_suggestion(const IssueCluster& cluster);

// The words an issue's status is stored as: pending (new), in_progress, resolved, dismissed.
// Anything else, however it is spelt, is no status.
bool is_issue_status(std::string_view word);

// The cache form: the ten fields with feedback_indices emptied, nothing else.
IssueCluster cache_form(const IssueCluster& cluster);

// A member the stage needs. Each throws std::runtime_error naming the member when the record lacks
// it: "the cluster has no 'topic'".
[[noreturn]] void throw_missing_member(std::string_view name);
template <class Value>
const Value& required(const std::optional<Value>& member, std::string_view name) {
    if (!member) throw_missing_member(name);
    return *member;
}

// A member's value as the console and the reports show it: texts as they are, numbers in the
// JSON text form (7, 7.0).
std::string display_text(const Number& number);

}  // namespace vextora
