// Fuzz target: the validation of a model's answer text, and the cluster record's JSON forms. An
// answer that is not what the schema asks for throws std::runtime_error, as does a record with a
// member of the wrong kind. Every cluster that parses must hold the ten fields of an answer and
// come back equal through to_json and issue_cluster_from_json, and through the JSON text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/engines/model_answer.h"
#include "core/issue_cluster.h"
#include "fuzz_check.h"
#include "platform/json_text.h"

namespace {

void check_round_trip(const vextora::IssueCluster& cluster) {
    using namespace vextora;
    fuzz::check(issue_cluster_from_json(to_json(cluster)) == cluster,
                "a cluster reads back from to_json");
    fuzz::check(parse_issue_cluster(to_json_text(to_json(cluster))) == cluster,
                "a cluster reads back from its JSON text");
}

// A stored record may be any object: what parses must come back the same.
void check_record(const vextora::Json& value) {
    vextora::IssueCluster cluster;
    try {
        cluster = vextora::issue_cluster_from_json(value);
    } catch (const std::runtime_error&) {
        return;
    }
    check_round_trip(cluster);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    BatchAnalysisResult answer;
    try {
        answer = parse_batch_analysis(text);
    } catch (const std::runtime_error&) {
    }
    for (const IssueCluster& cluster : answer.clusters) {
        fuzz::check(!missing_answer_field(cluster).has_value(),
                    "a parsed cluster holds the ten fields");
        check_round_trip(cluster);
    }

    Json value;
    try {
        value = parse_json_text(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    check_record(value);
    if (value.is_object() && value.contains("clusters") && value.at("clusters").is_array()) {
        for (const Json& record : value.at("clusters")) check_record(record);
    }
    return 0;
}
