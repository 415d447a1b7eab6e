/*
 * Turns the per-text signals of a topic into its type, problem and 1 to 10 scores, and those into
 * a sentence of advice. problem_weights sums the problems of the whole run and must come first, as
 * score_topic compares a topic's problems with that background. score_topic lets the members vote
 * by weight on the type, which then caps the scores. recommended_action picks its wording from the
 * type and, for complaints, from the problem.
 */
#include "core/engines/local/signals.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vextora::local {
namespace {

// The values index the votes, kTypeNames and kHighest, so the three must keep the same order.
// kComplaint comes first because the vote count starts from it and it wins ties.
enum Type : size_t { kComplaint, kSuggestion, kRequest, kPraise, kTypes };
// recommended_action compares against these exact strings, so a renamed type must change there
// too.
constexpr std::array<const char*, kTypes> kTypeNames = {"Complaint", "Suggestion", "Request",
                                                        "Praise"};
// Ceilings for criticality and urgency by type: however strong its signals, a praise topic stays
// at 2 or below.
constexpr std::array<int, kTypes> kHighest = {10, 4, 6, 2};

// A text's vote: its type and the share of its weight it votes with.
std::pair<Type, double> vote(const TextSignals& s) {
    // The order of the tests decides mixed texts: a grave problem outranks a suggestion, a
    // suggestion outranks a milder problem, and praise counts only without a problem or a request.
    if (s.severity >= 0.7f) return {kComplaint, 1.0};
    if (s.suggestion) return {kSuggestion, 1.0};
    if (s.severity > 0.0f) return {kComplaint, 1.0};
    if (s.praise && !s.request) return {kPraise, 1.0};
    if (s.request) return {kRequest, 1.0};
    // A text without any cue leans to complaint at half strength, so two such rows weigh as much
    // as one clear praise row, and that tie goes to complaint.
    return {kComplaint, 0.5};
}

// Maps 0..1 onto 1..10 and clamps what falls outside: 0 gives 1, 0.5 gives 5.5 and rounds to 6, 1
// gives 10.
int scale(double value) {
    return std::clamp(static_cast<int>(std::lround(1.0 + 9.0 * value)), 1, 10);
}

}  // namespace

ProblemWeights problem_weights(const Corpus& corpus, const std::vector<double>& weights) {
    ProblemWeights out{};
    for (size_t i = 0; i < corpus.text_count(); ++i) {
        // The same test as in score_topic, so that the run's and the topic's problem weights are
        // comparable.
        if (corpus.signals[i].severity > 0.0f)
            out[static_cast<size_t>(corpus.signals[i].problem)] += weights[i];
    }
    return out;
}

TopicScore score_topic(const Corpus& corpus, const std::vector<size_t>& members,
                       const std::vector<double>& weights, double total_weight,
                       const ProblemWeights& run_problems) {
    std::array<double, kTypes> votes{};
    double rows = 0.0;
    double severe_rows = 0.0, severity_sum = 0.0;
    double urgent_rows = 0.0, urgency_sum = 0.0;
    ProblemWeights problems{};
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
    // Without weight there is nothing to divide by: the topic stays a complaint and the other
    // fields keep their defaults.
    if (rows <= 0.0) return score;

    // Mean severity of the rows that have any, reduced when they are few: a mean of 0.8 over half
    // the rows gives 0.8 * (0.6 + 0.4 * 0.5) = 0.64, which scales to 7.
    const double severity =
        severe_rows > 0.0 ? severity_sum / severe_rows * (0.6 + 0.4 * severe_rows / rows) : 0.0;
    const double pressure =
        urgent_rows > 0.0 ? urgency_sum / urgent_rows * (0.5 + 0.5 * urgent_rows / rows) : 0.0;
    score.criticality = std::min(scale(severity), kHighest[type]);
    // Severity lends some urgency even where no text is pressing: pressure 0 and severity 0.64
    // give 0.256, which scales to 3.
    score.urgency = std::min(scale(0.6 * pressure + 0.4 * severity), kHighest[type]);
    const double share = total_weight > 0.0 ? rows / total_weight : 0.0;
    // Logarithmic, so small topics still differ, and full at a quarter of the run: a share of 1%
    // gives about 0.21 (impact 3), 5% about 0.55 (impact 6), 25% gives 1.
    const double reach = std::log10(1.0 + 100.0 * share) / std::log10(26.0);
    score.impact = std::min(scale(std::min(reach, 1.0)), type == kPraise ? 3 : 10);

    // The problem the topic is about: of the kinds that at least a quarter of its cued rows
    // name, the one most typical of it compared with the whole run (its share here times the
    // log of how much more common it is here), ties to the graver one; none when under a
    // quarter of the rows name a problem at all. A word that every long complaint uses somewhere
    // ("fraud", "charged") names no topic's problem in particular.
    size_t problem = 0;
    if (severe_rows >= 0.25 * rows) {
        double best = 0.0;
        double run_cued = 0.0;
        for (size_t p = 1; p < problems.size(); ++p) run_cued += run_problems[p];
        for (size_t p = 1; p < problems.size(); ++p) {
            if (problems[p] < 0.25 * severe_rows) continue;
            const double here = problems[p] / severe_rows;
            const double background =
                run_cued > 0.0 ? (run_problems[p] + 1.0) / (run_cued + 1.0) : here;
            // A kind with 0.6 here against 0.5 in the run scores 0.6 * ln 1.2 = 0.11, while one
            // with 0.3 against 0.05 scores 0.3 * ln 6 = 0.54 and wins. The tiny last term lets the
            // commonest kind win when none is more common here than in the run.
            const double typical = here * std::max(std::log(here / background), 0.0) + 1e-6 * here;
            // Equal scores go to the later kind, so the order of the Problem values matters here.
            if (typical >= best) {
                best = typical;
                problem = p;
            }
        }
    }
    score.problem = static_cast<Problem>(problem);
    return score;
}

std::string recommended_action(const TopicScore& score, std::string_view topic,
                               const std::vector<std::string>& terms, double rows,
                               bool other_feedback) {
    if (other_feedback) {
        return "Read these texts one by one: they share no common topic, and a few may hide an "
               "issue that only one customer has hit so far.";
    }
    const std::string quoted = "\u201c" + std::string(topic) + "\u201d";
    // Rows are a sum of weights and may be fractional, so they are rounded for the sentence.
    const auto count = static_cast<long long>(std::llround(rows));
    std::string said = std::to_string(count) + (count == 1 ? " row" : " rows");
    // The words the texts use most for it, unless the label says them already.
    std::vector<std::string> words;
    const std::string label = std::string(topic);
    for (const std::string& term : terms) {
        if (words.size() == 2) break;
        std::string lower_label;
        for (const char c : label)
            lower_label += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // Only A to Z of the label are lowered, and the term is searched as it stands. With the
        // label "Charged twice", the term "charged" is dropped and "refund" is kept.
        if (lower_label.find(term) == std::string::npos) words.push_back(term);
    }
    if (!words.empty()) {
        said += ", in the words \u201c" + words[0] + "\u201d";
        if (words.size() > 1) said += " and \u201c" + words[1] + "\u201d";
    }
    // The type is tested before the problem, so a problem found in a praise, suggestion or request
    // topic does not change its advice.
    if (score.issue_type == "Praise") {
        return "Keep doing what customers praise in " + quoted + " (" + said +
               "), and protect it when changing this part of the product.";
    }
    if (score.issue_type == "Suggestion") {
        return "Consider " + quoted + " for the roadmap: " + said +
               " ask for it; weigh the effort against that demand.";
    }
    if (score.issue_type == "Request") {
        return "Answer the requests about " + quoted + " (" + said +
               "), and add the answer to the help pages if many customers ask the same.";
    }
    switch (score.problem) {
        case Problem::data_loss:
            return "Treat " + quoted + " as critical: " + said +
                   " report lost data; find where it is lost, restore what can be restored and "
                   "tell the "
                   "affected customers.";
        case Problem::security:
            return "Treat " + quoted + " as critical: " + said +
                   " report fraud or a security problem; investigate them and secure the affected "
                   "accounts.";
        case Problem::billing:
            return "Check the charges behind " + quoted + " (" + said +
                   "), refund the wrong ones and fix their cause.";
        case Problem::crash:
            return "Reproduce and fix the crash in " + quoted + " (" + said +
                   "): start from the devices and versions the reports name and the crash logs.";
        case Problem::login:
            return "Restore sign-in for the customers who report " + quoted + " (" + said +
                   ") and fix what locks them out.";
        case Problem::freeze:
            return "Reproduce the hang in " + quoted + " (" + said +
                   ") on the reported devices and fix it.";
        case Problem::broken:
            return "Fix " + quoted + ": " + said +
                   " report it failing; reproduce it from their reports.";
        case Problem::performance:
            return "Profile " + quoted + " (" + said + ") and make it faster.";
        case Problem::delay:
            return "Find where " + quoted + " is held up (" + said + ") and shorten the wait.";
        case Problem::support:
            return "Answer the open tickets behind " + quoted + " (" + said +
                   ") and review support response times.";
        case Problem::usability:
            return "Review the design behind " + quoted + " with these complaints in hand (" +
                   said + ") and simplify it.";
        // Leaves the switch for the general advice below, which suits a complaint whose rows point
        // to no particular problem.
        case Problem::none:
            break;
    }
    return "Look into " + quoted + ": " + said +
           " describe it; read them and decide whether it needs a fix.";
}

}  // namespace vextora::local
