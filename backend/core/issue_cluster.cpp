/*
 * Converts cluster records between JSON and a struct of optional members, and answers a few
 * questions about them. issue_cluster_from_json hands each known key to a reader that throws an
 * error naming the member, and keeps unknown keys in extra_members, from where to_json writes them
 * back. Reading does not demand any field; missing_answer_field is the separate check for a
 * complete answer. Number keeps whole and fractional values apart, so that 3 does not turn into
 * 3.0 on the way through.
 */
#include "core/issue_cluster.h"

#include <stdexcept>

#include "platform/unicode.h"

namespace vextora {
namespace {

// Builds the error without throwing it, so that callers write the throw themselves and the end of
// the path is visible there.
std::runtime_error wrong_kind(std::string_view name, std::string_view kind) {
    return std::runtime_error("the cluster's '" + std::string(name) + "' is not " + std::string(kind));
}

std::string text_member(const Json& value, std::string_view name) {
    if (!value.is_string()) throw wrong_kind(name, "a text");
    return value.get<std::string>();
}

Number number_member(const Json& value, std::string_view name) {
    if (value.is_number_integer()) {
        // The range is tested before converting, because a larger unsigned value would wrap:
        // 18446744073709551615 would become -1. Such numbers are kept as a double, at the price of
        // exact digits.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return Number(value.get<double>());
        }
        return Number(value.get<std::int64_t>());
    }
    if (value.is_number_float()) return Number(value.get<double>());
    throw wrong_kind(name, "a number");
}

// Has the same upper limit as number_member but refuses what exceeds it, since the result has no
// fractional form to fall back on. 3.0 is refused as well, because JSON holds it as a float.
std::int64_t integer_member(const Json& value, std::string_view name) {
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        throw wrong_kind(name, "a whole number");
    }
    return value.get<std::int64_t>();
}

// Whole numbers are accepted too, so a confidence written as 1 is read as 1.0.
double double_member(const Json& value, std::string_view name) {
    if (!value.is_number()) throw wrong_kind(name, "a number");
    return value.get<double>();
}

std::vector<std::int64_t> indices_member(const Json& value, std::string_view name) {
    if (!value.is_array()) throw wrong_kind(name, "a list");
    std::vector<std::int64_t> indices;
    indices.reserve(value.size());
    for (const Json& index : value) {
        // Tested here first so that the message can show the offending element; a whole number
        // that is too large passes this test and fails in integer_member. Negative and repeated
        // indices are kept as they are, since the number of rows is not known here.
        if (!index.is_number_integer()) {
            throw std::runtime_error("the cluster's '" + std::string(name) + "' holds " + to_json_text(index) +
                                     ", which is not a row index");
        }
        indices.push_back(integer_member(index, name));
    }
    return indices;
}

std::vector<std::string> texts_member(const Json& value, std::string_view name) {
    if (!value.is_array()) throw wrong_kind(name, "a list");
    std::vector<std::string> texts;
    texts.reserve(value.size());
    // One element that is not a text fails the whole list, and with it the cluster.
    for (const Json& text : value) texts.push_back(text_member(text, name));
    return texts;
}

}  // namespace

// Whole numbers beyond 2^53 may be rounded here, so exact work has to use whole() instead.
double Number::value() const {
    return is_whole() ? static_cast<double>(std::get<std::int64_t>(value_)) : std::get<double>(value_);
}

Json Number::to_json() const {
    if (is_whole()) return std::get<std::int64_t>(value_);
    return std::get<double>(value_);
}

// Two whole numbers give a whole sum, 2 + 3 = 5; as soon as one is fractional the sum is a double,
// 2 + 0.5 = 2.5.
Number operator+(const Number& a, const Number& b) {
    if (a.is_whole() && b.is_whole()) {
        std::int64_t sum = 0;
        // Signed overflow is undefined in C++, so the builtin does the addition and reports
        // whether the result fitted. The error thrown is an overflow_error, which handlers for
        // runtime_error catch too.
        if (__builtin_add_overflow(a.whole(), b.whole(), &sum)) {
            throw std::overflow_error("the sum " + display_text(a) + " + " + display_text(b) + " is too large");
        }
        return Number(sum);
    }
    return Number(a.value() + b.value());
}

void throw_missing_member(std::string_view name) {
    throw std::runtime_error("the cluster has no '" + std::string(name) + "'");
}

// A member that is not set gets no key at all, rather than a null. That matters for reading back,
// where null is accepted for id and status but refused for the other known members.
Json to_json(const IssueCluster& cluster) {
    Json json = Json::object();
    const auto put = [&](const char* key, const auto& member) {
        if (member) json[key] = *member;
    };
    const auto put_number = [&](const char* key, const std::optional<Number>& member) {
        if (member) json[key] = member->to_json();
    };
    put("topic", cluster.topic);
    put("issue_type", cluster.issue_type);
    put_number("criticality", cluster.criticality);
    put_number("urgency", cluster.urgency);
    put_number("impact", cluster.impact);
    put_number("users_affected_estimate", cluster.users_affected_estimate);
    put("confidence", cluster.confidence);
    put("reasoning", cluster.reasoning);
    put("recommended_action", cluster.recommended_action);
    put("feedback_indices", cluster.feedback_indices);
    put("frequency", cluster.frequency);
    put("original_texts", cluster.original_texts);
    put("priority_score", cluster.priority_score);
    put("category", cluster.category);
    if (cluster.extra_members.is_object()) {
        // Written after the analysis fields, so an extra of the same name would replace one of
        // them, and before id and status, which therefore win over extras. Records from
        // issue_cluster_from_json cannot clash, as their extras hold only unknown keys.
        for (const auto& [key, value] : cluster.extra_members.items()) json[key] = value;
    }
    put("id", cluster.id);
    put("status", cluster.status);
    return json;
}

Json to_json(const IssueClusters& clusters) {
    Json list = Json::array();
    for (const IssueCluster& cluster : clusters) list.push_back(to_json(cluster));
    return list;
}

IssueCluster issue_cluster_from_json(const Json& value) {
    if (!value.is_object()) throw std::runtime_error("a cluster record must be a JSON object");
    IssueCluster cluster;
    // A null id or status is read as not set, and to_json then leaves it out. A new known member
    // needs a branch here and a line in to_json; without the branch it lands in extra_members.
    for (const auto& [key, member] : value.items()) {
        if (key == "topic") cluster.topic = text_member(member, key);
        else if (key == "issue_type") cluster.issue_type = text_member(member, key);
        else if (key == "criticality") cluster.criticality = number_member(member, key);
        else if (key == "urgency") cluster.urgency = number_member(member, key);
        else if (key == "impact") cluster.impact = number_member(member, key);
        else if (key == "users_affected_estimate") cluster.users_affected_estimate = number_member(member, key);
        else if (key == "confidence") cluster.confidence = double_member(member, key);
        else if (key == "reasoning") cluster.reasoning = text_member(member, key);
        else if (key == "recommended_action") cluster.recommended_action = text_member(member, key);
        else if (key == "feedback_indices") cluster.feedback_indices = indices_member(member, key);
        else if (key == "frequency") cluster.frequency = integer_member(member, key);
        else if (key == "original_texts") cluster.original_texts = texts_member(member, key);
        else if (key == "priority_score") cluster.priority_score = integer_member(member, key);
        else if (key == "category") cluster.category = text_member(member, key);
        else if (key == "id") { if (!member.is_null()) cluster.id = text_member(member, key); }
        else if (key == "status") { if (!member.is_null()) cluster.status = text_member(member, key); }
        else cluster.extra_members[key] = member;
    }
    return cluster;
}

IssueCluster parse_issue_cluster(std::string_view text) { return issue_cluster_from_json(parse_json_text(text)); }

std::optional<std::string_view> missing_answer_field(const IssueCluster& cluster) {
    // Must keep the order and length of kIssueClusterFields, because the loop pairs the two by
    // position and takes its bound from that list. If only entries 3 and 7 are absent, the name at
    // 3 is returned. Empty texts and empty lists count as present.
    const bool present[] = {cluster.topic.has_value(),
                            cluster.issue_type.has_value(),
                            cluster.criticality.has_value(),
                            cluster.urgency.has_value(),
                            cluster.impact.has_value(),
                            cluster.users_affected_estimate.has_value(),
                            cluster.confidence.has_value(),
                            cluster.reasoning.has_value(),
                            cluster.recommended_action.has_value(),
                            cluster.feedback_indices.has_value()};
    for (size_t i = 0; i < kIssueClusterFields.size(); ++i) {
        if (!present[i]) return kIssueClusterFields[i];
    }
    return std::nullopt;
}

bool is_issue_status(std::string_view word) {
    return word == "pending" || word == "in_progress" || word == "resolved" || word == "dismissed";
}

// A lower-cased substring match, so "Feature Suggestion" and "suggestions" both count, and either
// member is enough. Members that are not set do not match.
bool is_suggestion(const IssueCluster& cluster) {
    const auto mentions = [](const std::optional<std::string>& text) {
        return text && unicode::to_lower(*text).find("suggestion") != std::string::npos;
    };
    return mentions(cluster.category) || mentions(cluster.issue_type);
}

// Carries over the nine answer fields that do not refer to rows. Frequency, original texts,
// priority score, category, id, status and extra members stay behind and are not set from the
// source cluster.
IssueCluster cache_form(const IssueCluster& cluster) {
    IssueCluster cached;
    cached.topic = cluster.topic;
    cached.issue_type = cluster.issue_type;
    cached.criticality = cluster.criticality;
    cached.urgency = cluster.urgency;
    cached.impact = cluster.impact;
    cached.users_affected_estimate = cluster.users_affected_estimate;
    cached.confidence = cluster.confidence;
    cached.reasoning = cluster.reasoning;
    cached.recommended_action = cluster.recommended_action;
    // An empty list rather than an unset member, so missing_answer_field still finds the field
    // present in the cached form.
    cached.feedback_indices = std::vector<std::int64_t>{};
    return cached;
}

// Uses the JSON spelling, so error messages show a number just as the stored record would.
std::string display_text(const Number& number) { return to_json_text(number.to_json()); }

}  // namespace vextora
