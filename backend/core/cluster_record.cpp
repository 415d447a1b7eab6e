/*
 * Converts issue clusters to JSON records and reads values back out of such records with checks.
 * Parsing confirms only that the text holds an object; members are checked when they are read. The
 * readers go through required_member, so a missing or wrongly typed member ends in a
 * std::runtime_error that names its key. No state is kept between calls.
 */
#include "core/cluster_record.h"

#include <stdexcept>

#include "core/engines/gemini_engine.h"

namespace vextora {

ClusterRecord answer_form(const IssueCluster& cluster) {
    ClusterRecord record = Json::object();
    record["topic"] = cluster.topic;
    record["issue_type"] = cluster.issue_type;
    record["criticality"] = cluster.criticality;
    record["urgency"] = cluster.urgency;
    record["impact"] = cluster.impact;
    record["users_affected_estimate"] = cluster.users_affected_estimate;
    record["confidence"] = cluster.confidence;
    record["reasoning"] = cluster.reasoning;
    record["recommended_action"] = cluster.recommended_action;
    record["feedback_indices"] = cluster.feedback_indices;
    return record;
}

ClusterRecord cache_form(const ClusterRecord& record) {
    ClusterRecord copy = record;
    // The key stays, as an empty array, so required_member still finds it in the copy.
    copy["feedback_indices"] = Json::array();
    return copy;
}

ClusterRecord parse_cluster_record(std::string_view text) {
    ClusterRecord record = parse_json_text(text);
    if (!record.is_object()) throw std::runtime_error("a cluster record must be a JSON object");
    return record;
}

// The reference points into the record, so it must not outlive the record or a change to that
// member.
const Json& required_member(const ClusterRecord& record, std::string_view key) {
    if (record.is_object()) {
        const auto found = record.find(std::string(key));
        if (found != record.end()) return *found;
    }
    throw std::runtime_error("the cluster has no '" + std::string(key) + "'");
}

double number_member(const ClusterRecord& record, std::string_view key) {
    const Json& value = required_member(record, key);
    if (!value.is_number()) {
        throw std::runtime_error("the cluster's '" + std::string(key) + "' is not a number");
    }
    return value.get<double>();
}

double number_member_or(const ClusterRecord& record, std::string_view key, double fallback) {
    // The fallback covers only an absent key or a non-object record. A member that is present but
    // null or a text still throws in number_member.
    if (!record.is_object() || !record.contains(std::string(key))) return fallback;
    return number_member(record, key);
}

const std::string& text_member(const ClusterRecord& record, std::string_view key) {
    const Json& value = required_member(record, key);
    if (!value.is_string()) {
        throw std::runtime_error("the cluster's '" + std::string(key) + "' is not a text");
    }
    return value.get_ref<const std::string&>();
}

Json add_numbers(const Json& a, const Json& b) {
    if (!a.is_number() || !b.is_number())
        throw std::runtime_error("cannot add values that are not numbers");
    // Two integers stay an integer, so 2 + 3 gives 5, while 2 + 0.5 takes the double path and
    // gives 2.5.
    if (a.is_number_integer() && b.is_number_integer()) {
        std::int64_t sum = 0;
        // Signed overflow would be undefined behaviour, so the builtin detects it and the sum is
        // refused.
        if (__builtin_add_overflow(a.get<std::int64_t>(), b.get<std::int64_t>(), &sum)) {
            throw std::runtime_error("the sum " + to_json_text(a) + " + " + to_json_text(b) +
                                     " is too large");
        }
        return sum;
    }
    return a.get<double>() + b.get<double>();
}

std::string display_text(const Json& value) {
    // A string is returned as it is, because JSON text would put quotes around it and escape
    // characters.
    if (value.is_string()) return value.get<std::string>();
    return to_json_text(value);
}

}  // namespace vextora
