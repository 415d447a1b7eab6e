#include "core/engines/local/signals.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vextora::local {
namespace {

enum Type : size_t { kComplaint, kSuggestion, kRequest, kPraise, kTypes };
constexpr std::array<const char*, kTypes> kTypeNames = {"Complaint", "Suggestion", "Request",
                                                        "Praise"};
constexpr std::array<int, kTypes> kHighest = {10, 4, 6, 2};

// A text's vote: its type and the share of its weight it votes with.
std::pair<Type, double> vote(const TextSignals& s) {
    if (s.severity >= 0.7f) return {kComplaint, 1.0};
    if (s.suggestion) return {kSuggestion, 1.0};
    if (s.severity > 0.0f) return {kComplaint, 1.0};
    if (s.praise && !s.request) return {kPraise, 1.0};
    if (s.request) return {kRequest, 1.0};
    return {kComplaint, 0.5};
}

int scale(double value) {
    return std::clamp(static_cast<int>(std::lround(1.0 + 9.0 * value)), 1, 10);
}

}  // namespace

TopicScore score_topic(const Corpus& corpus, const std::vector<size_t>& members,
                       const std::vector<double>& weights, double total_weight) {
    std::array<double, kTypes> votes{};
    double rows = 0.0;
    double severe_rows = 0.0, severity_sum = 0.0;
    double urgent_rows = 0.0, urgency_sum = 0.0;
    std::array<double, static_cast<size_t>(Problem::data_loss) + 1> problems{};
    for (const size_t i : members) {
        const TextSignals& s = corpus.signals[i];
        const double w = weights[i];
        rows += w;
        const auto [type, share] = vote(s);
        votes[type] += share * w;
        if (s.severity > 0.0f) {
            severe_rows += w;
            severity_sum += w * s.severity;
            problems[static_cast<size_t>(s.problem)] += w;
        }
        if (s.urgency > 0.0f) {
            urgent_rows += w;
            urgency_sum += w * s.urgency;
        }
    }
    TopicScore score;
    size_t type = kComplaint;
    for (size_t t = 1; t < kTypes; ++t) {
        if (votes[t] > votes[type]) type = t;
    }
    score.issue_type = kTypeNames[type];
    if (rows <= 0.0) return score;

    const double severity =
        severe_rows > 0.0 ? severity_sum / severe_rows * (0.6 + 0.4 * severe_rows / rows) : 0.0;
    const double pressure =
        urgent_rows > 0.0 ? urgency_sum / urgent_rows * (0.5 + 0.5 * urgent_rows / rows) : 0.0;
    score.criticality = std::min(scale(severity), kHighest[type]);
    score.urgency = std::min(scale(0.6 * pressure + 0.4 * severity), kHighest[type]);
    const double share = total_weight > 0.0 ? rows / total_weight : 0.0;
    const double reach = std::log10(1.0 + 100.0 * share) / std::log10(26.0);
    score.impact = std::min(scale(std::min(reach, 1.0)), type == kPraise ? 3 : 10);

    // The problem that most rows name, ties to the graver one; none when under a quarter of the
    // rows name a problem at all.
    size_t problem = 0;
    if (severe_rows >= 0.25 * rows) {
        for (size_t p = 1; p < problems.size(); ++p) {
            if (problems[p] > 0.0 && problems[p] >= problems[problem]) problem = p;
        }
    }
    score.problem = static_cast<Problem>(problem);
    return score;
}

std::string recommended_action(const TopicScore& score, std::string_view topic, double rows,
                               bool other_feedback) {
    const std::string quoted = "\u201c" + std::string(topic) + "\u201d";
    if (other_feedback) {
        return "Read these texts one by one: they share no common topic, and a few may hide an "
               "issue that only one customer has hit so far.";
    }
    if (score.issue_type == "Praise") {
        return "Keep doing what customers praise in " + quoted +
               ", and protect it when changing this part of the product.";
    }
    if (score.issue_type == "Suggestion") {
        const auto asked = static_cast<long long>(std::llround(rows));
        return "Consider " + quoted + " for the roadmap: " + std::to_string(asked) +
               (asked == 1 ? " row asks" : " rows ask") +
               " for it; weigh the effort against that demand.";
    }
    if (score.issue_type == "Request") {
        return "Answer the requests about " + quoted +
               ", and add the answer to the help pages if many customers ask the same.";
    }
    switch (score.problem) {
        case Problem::data_loss:
            return "Treat " + quoted +
                   " as critical: find where customer data is lost, restore "
                   "what can be restored and tell the affected customers.";
        case Problem::security:
            return "Treat " + quoted +
                   " as critical: investigate the security reports and "
                   "secure the affected accounts.";
        case Problem::billing:
            return "Check the billing records behind " + quoted +
                   ", refund wrong charges and fix their cause.";
        case Problem::crash:
            return "Investigate and fix the crashes in " + quoted +
                   ": reproduce them from the reports and check the crash logs.";
        case Problem::login:
            return "Investigate the sign-in failures in " + quoted +
                   " and restore access for the affected customers.";
        case Problem::freeze:
            return "Investigate the freezes in " + quoted +
                   ": reproduce them on the reported devices and fix the hang.";
        case Problem::broken:
            return "Investigate " + quoted + ": reproduce the failure from the reports and fix it.";
        case Problem::performance:
            return "Profile " + quoted +
                   " and make it faster; the reports name slow loading, lag "
                   "or battery drain.";
        case Problem::delay:
            return "Find where " + quoted +
                   " is held up and shorten the wait: the reports say it comes late.";
        case Problem::support:
            return "Answer the open tickets about " + quoted +
                   " and review support response times.";
        case Problem::usability:
            return "Review the design of " + quoted +
                   " with these complaints in hand and simplify it.";
        case Problem::none:
            break;
    }
    return "Look into " + quoted + ": read the reports and decide whether it needs a fix.";
}

}  // namespace vextora::local
