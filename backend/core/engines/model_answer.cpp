/*
 * Turns a batch of texts into the prompt for a language model, and the model's reply back into
 * typed clusters. The reply passes from parse_batch_analysis to to_issue_cluster, once per list
 * element, which reads each member through a helper that checks its type and, for the scores and
 * the user estimate, its range. The first mismatch throws and ends the parse, so a caller gets
 * either a complete result or an exception. The field table serves the request, while the
 * validation spells out the same names itself, so a field added or renamed must change in both
 * places.
 */
#include "core/engines/model_answer.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace vextora {
namespace {

// Sent with every request exactly as written: the model reads them as its instructions.
const std::vector<SchemaField> kSchemaFields = {
    {"topic", "STRING",
     "A short 1-3 word key topic representing the cluster (e.g., 'Cyberbullying', 'Transport "
     "Delays')"},
    {"issue_type", "STRING", "E.g., Complaint, Suggestion, Request, Safety Concern"},
    {"criticality", "INTEGER", "Score from 1-10 on how critical the issue is"},
    {"urgency", "INTEGER", "Score from 1-10 on how quickly it needs to be addressed"},
    {"impact", "INTEGER", "Score from 1-10 on the potential impact of fixing/ignoring it"},
    {"users_affected_estimate", "INTEGER",
     "Estimated number of users affected (e.g. 1, 10, 100) based on context"},
    {"confidence", "NUMBER", "AI confidence score between 0.0 and 1.0 on its analysis"},
    {"reasoning", "STRING",
     "Explanation of why these scores were given, making the priority defensible"},
    {"recommended_action", "STRING", "Actionable recommendation on what to do next"},
    {"feedback_indices", "ARRAY",
     "Indices (starting from 0) of the original feedback items in the provided batch that "
     "belong to this cluster"},
};

// Adjacent literals join into one string, so the space ending a piece is what keeps the words
// apart across the break.
constexpr std::string_view kPromptHead =
    "You are an advanced Decision Intelligence AI.\n"
    "Group the following batch of feedback comments into meaningful clusters based on their "
    "core topic.\n"
    "For each cluster, calculate the severity scores, provide reasoning, recommend an action, "
    "and list the exact indices of the feedback items that belong to it.\n"
    "\n"
    "Feedback Batch:\n";

// The position is the number the model is asked to give back in feedback_indices. Position 2,
// frequency 5 and the text "Bus late" give "[2] 5 users reported: Bus late"; with frequency 0 or 1
// the line is just "[2] Bus late".
std::string prompt_line(size_t position, size_t frequency, std::string_view text) {
    std::string line = "[" + std::to_string(position) + "] ";
    if (frequency > 1) line += std::to_string(frequency) + " users reported: ";
    line += text;
    line += '\n';
    return line;
}

// ---- The answer's validation ----

std::runtime_error schema_error(const std::string& what) {
    return std::runtime_error("The model's answer does not match the schema: " + what);
}

// The reference points into the cluster, so it must not outlive it. The caller has already made
// sure that the cluster is an object.
const Json& field(const Json& cluster, std::string_view name, const std::string& where) {
    const auto found = cluster.find(std::string(name));
    if (found == cluster.end()) throw schema_error(where + " has no '" + std::string(name) + "'");
    return *found;
}

// A null is refused like a number, but an empty string passes.
std::string text_field(const Json& cluster, std::string_view name, const std::string& where) {
    const Json& value = field(cluster, name, where);
    if (!value.is_string()) throw schema_error(where + "." + std::string(name) + " is not a text");
    return value.get<std::string>();
}

// An integer, or a double with no fraction that fits: the model sometimes writes 7.0.
std::optional<std::int64_t> whole_number(const Json& value) {
    // This test comes first because is_number_integer is also true for unsigned values: 2^63 would
    // reach the signed read below and come out negative.
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exact as a double, while INT64_MAX is not. The limit itself is therefore refused
        // above, but -2^63 still fits below.
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        // These checks must precede the cast, which is undefined for NaN, infinities and values
        // out of range. 7.0 equals its truncation and passes; 7.5 does not.
        if (!std::isfinite(number) || number != std::trunc(number) || number < -kLimit ||
            number >= kLimit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// An absent value from whole_number covers a wrong type, a fraction and a number too large for 64
// bits, so all three are reported as "not an integer".
std::int64_t integer_field(const Json& cluster, std::string_view name, const std::string& where) {
    const auto number = whole_number(field(cluster, name, where));
    if (!number) throw schema_error(where + "." + std::string(name) + " is not an integer");
    return *number;
}

double number_field(const Json& cluster, std::string_view name, const std::string& where) {
    const Json& value = field(cluster, name, where);
    if (!value.is_number())
        throw schema_error(where + "." + std::string(name) + " is not a number");
    return value.get<double>();
}

// One bad element refuses the whole answer. An empty list passes, and negative or repeated indices
// are kept as they came.
std::vector<std::int64_t> indices_field(const Json& cluster, std::string_view name,
                                        const std::string& where) {
    const Json& value = field(cluster, name, where);
    const std::string path = where + "." + std::string(name);
    if (!value.is_array()) throw schema_error(path + " is not a list");
    std::vector<std::int64_t> indices;
    indices.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k) {
        const auto number = whole_number(value[k]);
        if (!number) throw schema_error(path + "[" + std::to_string(k) + "] is not an integer");
        indices.push_back(*number);
    }
    return indices;
}

// The ranges the schema tells the model. An answer outside them is refused like a malformed one,
// so that one absurd value can neither overflow a sum nor be cached and served again.
constexpr std::int64_t kLowestScore = 1;
// The score bounds repeat what the field descriptions say in words, so the two must change
// together.
constexpr std::int64_t kHighestScore = 10;
constexpr std::int64_t kMostUsers = 1'000'000'000;

std::int64_t integer_within(const Json& cluster, std::string_view name, const std::string& where, std::int64_t lowest,
                            std::int64_t highest) {
    const std::int64_t number = integer_field(cluster, name, where);
    if (number < lowest || number > highest) {
        throw schema_error(where + "." + std::string(name) + " is " + std::to_string(number) + ", outside " +
                           std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return number;
}

// The position serves only to name the cluster in error messages.
IssueCluster to_issue_cluster(const Json& value, size_t position) {
    const std::string where = "clusters[" + std::to_string(position) + "]";
    if (!value.is_object()) throw schema_error(where + " is not an object");
    IssueCluster cluster;
    cluster.topic = text_field(value, "topic", where);
    cluster.issue_type = text_field(value, "issue_type", where);
    cluster.criticality = Number(integer_within(value, "criticality", where, kLowestScore, kHighestScore));
    cluster.urgency = Number(integer_within(value, "urgency", where, kLowestScore, kHighestScore));
    cluster.impact = Number(integer_within(value, "impact", where, kLowestScore, kHighestScore));
    // Unlike the scores, the estimate may be 0.
    cluster.users_affected_estimate = Number(integer_within(value, "users_affected_estimate", where, 0, kMostUsers));
    const double confidence = number_field(value, "confidence", where);
    // Written as a negated test so that a NaN, for which every comparison is false, would be
    // refused too.
    if (!(confidence >= 0.0 && confidence <= 1.0)) {
        throw schema_error(where + ".confidence is " + format_double(confidence) + ", outside 0 to 1");
    }
    cluster.confidence = confidence;
    cluster.reasoning = text_field(value, "reasoning", where);
    cluster.recommended_action = text_field(value, "recommended_action", where);
    cluster.feedback_indices = indices_field(value, "feedback_indices", where);
    return cluster;
}

}  // namespace

// The table is built during static initialization, so this must not be called from the initializer
// of a global in another source file.
const std::vector<SchemaField>& schema_fields() { return kSchemaFields; }

// Items are numbered by their place in the batch, so the returned indices make sense only against
// the same batch in the same order. The closing blank line also separates the items from the
// instructions that build_chat_request appends for a plain JSON object.
std::string build_prompt(const std::vector<EngineText>& batch) {
    std::string prompt(kPromptHead);
    for (size_t i = 0; i < batch.size(); ++i) prompt += prompt_line(i, batch[i].frequency, batch[i].text);
    prompt += '\n';
    return prompt;
}

// Expects bare JSON: the OpenAI engine strips any Markdown fence or leading think block before
// calling. An empty "clusters" list is valid and gives an empty result.
BatchAnalysisResult parse_batch_analysis(std::string_view answer_text) {
    Json answer;
    try {
        answer = parse_json_text(answer_text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The model's answer is not valid JSON: ") + e.what());
    }
    if (!answer.is_object()) throw schema_error("the answer is not an object");
    const auto clusters = answer.find("clusters");
    if (clusters == answer.end()) throw schema_error("the answer has no 'clusters'");
    if (!clusters->is_array()) throw schema_error("'clusters' is not a list");
    BatchAnalysisResult result;
    result.clusters.reserve(clusters->size());
    for (size_t i = 0; i < clusters->size(); ++i) {
        // Clusters keep the order in which the model listed them.
        result.clusters.push_back(to_issue_cluster((*clusters)[i], i));
    }
    return result;
}

}  // namespace vextora
