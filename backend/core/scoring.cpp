/*
 * Turns the ratings, frequency and user estimate of a cluster into one whole score, then picks a
 * category from that score and the ratings. The score has to be set first, because
 * categorize_issue reads it from the record. A missing member throws before the record is changed,
 * but clusters earlier in the list keep their new scores.
 */
#include "core/scoring.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/rounding.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

double number_or_zero(const std::optional<Number>& member) { return member ? member->value() : 0.0; }

}  // namespace

IssueClusters& score_clusters(IssueClusters& clusters) {
    for (IssueCluster& cluster : clusters) calculate_priority_score(cluster);
    return clusters;
}

IssueCluster& calculate_priority_score(IssueCluster& cluster) {
    const double frequency = static_cast<double>(required(cluster.frequency, "frequency"));
    const double frequency_part = std::min(frequency * 2, 10.0);
    const double users_part = std::min(required(cluster.users_affected_estimate, "users_affected_estimate").value() / 5, 10.0);
    // Criticality 8, urgency 6, impact 7, frequency 3 and 20 users give 28 + 15 + 14 + 6 + 4 = 67,
    // which is Quick Wins. The last two parts reach their cap of 10 at frequency 5 and 50 users.
    const double raw = required(cluster.criticality, "criticality").value() * 3.5 +
                       required(cluster.urgency, "urgency").value() * 2.5 +
                       required(cluster.impact, "impact").value() * 2.0 + frequency_part * 1.0 + users_part * 1.0;
    // A NaN passes through the cap unchanged and fails the negated comparison below, so it throws
    // too.
    const double score = std::min(round_half_even(raw), 100.0);
    // Only absurd inputs leave the range of a whole number; they must not become one silently.
    if (!(score >= -9.0e18)) throw std::runtime_error("the priority score is out of range");
    cluster.priority_score = static_cast<std::int64_t>(score);
    cluster.category = categorize_issue(cluster);
    return cluster;
}

std::string categorize_issue(const IssueCluster& cluster) {
    const double score = cluster.priority_score ? static_cast<double>(*cluster.priority_score) : 0.0;
    const std::string type = cluster.issue_type ? unicode::to_lower(*cluster.issue_type) : std::string();
    const double criticality = number_or_zero(cluster.criticality);
    const double urgency = number_or_zero(cluster.urgency);
    const double impact = number_or_zero(cluster.impact);

    // The first rule that matches decides, so the order matters: a suggestion scoring 79 stops at
    // the second rule, while one scoring 80 is judged like any issue.
    if (criticality >= 8 && urgency >= 8) return std::string(kImmediateAction);
    if (type.find("suggestion") != std::string::npos && score < 80) return std::string(kCommunitySuggestions);
    if (score >= 85) return std::string(kImmediateAction);
    if (score >= 70 && urgency >= 8 && impact <= 6) return std::string(kQuickWins);
    if (score >= 70) return std::string(kStrategicImprovements);
    if (score >= 50 && urgency >= 6) return std::string(kQuickWins);
    if (score >= 50) return std::string(kStrategicImprovements);
    return std::string(kMonitorAndObserve);
}

}  // namespace vextora
