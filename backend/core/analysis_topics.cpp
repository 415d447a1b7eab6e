// Topics mode of a run with a model engine: the built-in engine groups every distinct text of the
// run, the model reads a sample of each topic (its most central texts and its most different
// ones, with the rows each stands for), several small topics to a request, and answers the ten
// fields per topic in the batch schema. It may split a topic (its clusters name the samples that
// belong to each; the other members follow their nearest sample) or leave samples out (the members
// nearest them join "Other feedback"). Every member counts in its cluster, so merging, scoring,
// storing and everything after work as in batch mode. A topic's answer is cached under the hash
// of its samples, so an unchanged file asks nothing again; a failed request fails its topics only.
#include <algorithm>
#include <memory>

#include "core/analysis_run.h"
#include "core/console.h"
#include "core/engines/local_engine.h"
#include "core/engines/model_answer.h"
#include "core/topic_requests.h"
#include "platform/json_text.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// At most 30 texts or 3,000 tokens a topic, fewer for a small one: enough to see what a topic
// holds and how it varies.
constexpr SampleBudget kTopicSample{30, 3000};

// A topic's answer as the cache keeps it: the model's answer form with its indices into the
// topic's samples, which say how the model split the topic and which samples it left out.
std::string answer_text(const TopicAnswer& answer) {
    Json clusters = Json::array();
    for (const IssueCluster& cluster : answer) {
        IssueCluster kept = cache_form(cluster);
        kept.feedback_indices = cluster.feedback_indices;
        clusters.push_back(to_json(kept));
    }
    Json text = Json::object();
    text["clusters"] = std::move(clusters);
    return to_json_text(text);
}

// The texts of a topic's members and misfits, as clusters of the run's rows.
IssueCluster rows_of(IssueCluster cluster, const std::vector<DistinctItem>& items) {
    std::vector<std::int64_t> rows;
    for (const std::int64_t position : required(cluster.feedback_indices, "feedback_indices")) {
        const DistinctItem& item = items[static_cast<size_t>(position)];
        rows.insert(rows.end(), item.original_indices.begin(), item.original_indices.end());
    }
    IssueCluster record = cache_form(cluster);
    record.feedback_indices = std::move(rows);
    return record;
}

std::string count_of(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

TopicPlan plan_topics(RunContext& run, const std::vector<DistinctItem>& items) {
    run.report().stage("grouping");
    TopicPlan plan;
    std::vector<LocalTextView> views;
    views.reserve(items.size());
    for (const DistinctItem& item : items)
        views.push_back({item.representative_text, item.cleaned_text, item.language, item.frequency});
    std::vector<size_t> tokens(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        tokens[i] = std::max<size_t>(1, unicode::length(items[i].representative_text) / 4);
    plan.topics = sample_topics(views, kTopicSample);
    size_t sampled = 0;
    for (const SampledTopic& topic : plan.topics) sampled += topic.samples.size();
    print_line("Grouped " + count_of(static_cast<std::int64_t>(items.size()), "text", "texts") + " into " +
               count_of(static_cast<std::int64_t>(plan.topics.size()), "topic", "topics") + "; the model reads " +
               std::to_string(sampled) + " of them.");

    // Topics answered before come from the cache.
    const std::string engine_key = run.cache_key_of("");
    for (const SampledTopic& topic : plan.topics) {
        std::vector<std::string> hashes;
        for (const size_t sample : topic.samples) hashes.push_back(items[sample].hashes.front());
        plan.keys.push_back(topic_cache_key(hashes, engine_key));
    }
    plan.answers.resize(plan.topics.size());
    const std::vector<std::optional<std::string>> cached = get_cached_texts(plan.keys);
    for (size_t t = 0; t < plan.topics.size(); ++t) {
        if (cached[t]) {
            try {
                plan.answers[t] = parse_batch_analysis(*cached[t]).clusters;
                continue;
            } catch (const std::exception& e) {
                // A damaged entry is a miss: the topic is asked again and its answer replaces it.
                print_line(std::string("Error getting cached feedback: ") + e.what());
            }
        }
        plan.to_ask.push_back(plan.topics[t]);
        plan.asked_topic.push_back(t);
    }
    plan.requests = pack_topic_requests(plan.to_ask, tokens, RequestBudget{});
    print_line("Found " +
               count_of(static_cast<std::int64_t>(plan.topics.size() - plan.to_ask.size()), "topic", "topics") +
               " in cache. " + count_of(static_cast<std::int64_t>(plan.requests.size()), "request", "requests") +
               " to send.");
    return plan;
}

std::vector<EngineText> topic_request_texts(const TopicPlan& plan, const std::vector<DistinctItem>& items,
                                            size_t request, std::vector<std::string>* sent,
                                            RedactionCounts* counts) {
    std::vector<EngineText> texts;
    if (sent != nullptr) sent->reserve(plan.requests[request].texts.size());
    for (const auto& [topic, sample] : plan.requests[request].texts) {
        const DistinctItem& item = items[plan.to_ask[topic].samples[sample]];
        if (sent != nullptr) {
            Redacted one = redact_personal_data(item.representative_text);
            *counts += one.counts;
            sent->push_back(std::move(one.text));
        }
        texts.push_back(EngineText{item.representative_text, plan.to_ask[topic].represented[sample],
                                   item.cleaned_text, item.language});
    }
    // The views of redacted texts are taken once all of them are in place.
    if (sent != nullptr) {
        for (size_t k = 0; k < texts.size(); ++k) texts[k].text = (*sent)[k];
    }
    return texts;
}

std::vector<TopicAnswer> take_topic_answer(const TopicPlan& plan, size_t request,
                                           const BatchAnalysisResult& answer, CacheWriter& cache) {
    std::vector<TopicAnswer> answers = answers_by_topic(plan.requests[request], answer);
    std::vector<CachedText> entries;
    for (size_t k = 0; k < plan.requests[request].topics.size(); ++k) {
        const size_t topic = plan.asked_topic[plan.requests[request].topics[k]];
        entries.push_back(CachedText{plan.keys[topic], answer_text(answers[k])});
    }
    cache.save_texts(entries);
    return answers;
}

void note_failed_request(const RunContext& run, const TopicPlan& plan, const std::vector<DistinctItem>& items,
                         size_t request, const std::string& failure, PartialResult& partial) {
    ++partial.failed_batches;
    std::int64_t rows = 0;
    for (const size_t topic : plan.requests[request].topics) {
        for (const size_t member : plan.to_ask[topic].members) rows += static_cast<std::int64_t>(items[member].frequency);
    }
    partial.texts_not_analysed += rows;
    if (partial.first_failure.empty()) partial.first_failure = failure;
    run.report().activity(
        "Request " + std::to_string(request + 1) + " of " + std::to_string(plan.requests.size()) + " of " +
        run.name() + " failed: " + as_sentence(failure) + " Its " +
        count_of(static_cast<std::int64_t>(plan.requests[request].topics.size()), "topic", "topics") + " (" +
        count_of(rows, "text", "texts") + ") were not analysed; the other requests go on.");
}

void give_answers(TopicPlan& plan, size_t request, std::vector<TopicAnswer> answers) {
    for (size_t k = 0; k < plan.requests[request].topics.size(); ++k)
        plan.answers[plan.asked_topic[plan.requests[request].topics[k]]] = std::move(answers[k]);
}

// Every member of an answered topic into a cluster of the run's rows; those the model left out,
// with the members nearest them, into "Other feedback".
void place_topics(const TopicPlan& plan, const std::vector<DistinctItem>& items, EngineAnswers& answers) {
    std::vector<size_t> misfits;
    for (size_t t = 0; t < plan.topics.size(); ++t) {
        if (!plan.answers[t]) continue;
        for (IssueCluster& cluster : place_members(plan.topics[t], *plan.answers[t], misfits))
            answers.clusters.push_back(rows_of(std::move(cluster), items));
    }
    answers.partial.batches = plan.requests.size();
    if (misfits.empty()) return;
    std::sort(misfits.begin(), misfits.end());
    std::int64_t rows = 0;
    std::vector<std::int64_t> positions;
    for (const size_t position : misfits) {
        rows += static_cast<std::int64_t>(items[position].frequency);
        positions.push_back(static_cast<std::int64_t>(position));
    }
    IssueCluster other;
    other.topic = kOtherFeedbackTopic;
    other.issue_type = "Complaint";
    other.criticality = Number(1);
    other.urgency = Number(1);
    other.impact = Number(1);
    other.users_affected_estimate = Number(rows);
    other.confidence = 0.1;
    other.reasoning = count_of(static_cast<std::int64_t>(misfits.size()), "text", "texts") + " (" +
                      count_of(rows, "row", "rows") + ") that the model placed in none of the topics it was shown.";
    other.recommended_action =
        "Read these texts one by one: they fit none of the topics, and a few may hide an issue "
        "that only one "
        "customer has hit so far.";
    other.feedback_indices = std::move(positions);
    answers.clusters.push_back(rows_of(std::move(other), items));
}

EngineAnswers ask_about_topics(RunContext& run, TopicPlan& plan, const std::vector<DistinctItem>& items) {
    EngineAnswers answers;
    if (!plan.requests.empty()) {
        RequestSender sender = run.make_sender("request");
        const size_t count = plan.requests.size();
        const bool redact = run.redacts();
        SentRecord& record = run.record().sent;
        record = SentRecord{"request", count, 0, {}};
        RequestCaches caches(sender, count);
        std::vector<std::vector<std::string>> sent(count);  // the redacted texts, by request
        std::vector<RedactionCounts> redactions(count);
        std::vector<std::vector<TopicAnswer>> by_request(count);

        RequestSender::Handlers handlers;
        handlers.line = [&](size_t i) {
            return "Analyzing topic request " + std::to_string(i + 1) + "/" + std::to_string(count) + " (" +
                   count_of(static_cast<std::int64_t>(plan.requests[i].topics.size()), "topic", "topics") + ", " +
                   count_of(static_cast<std::int64_t>(plan.requests[i].texts.size()), "text", "texts") + ")...";
        };
        handlers.texts = [&](size_t i) {
            return topic_request_texts(plan, items, i, redact ? &sent[i] : nullptr, &redactions[i]);
        };
        handlers.answered = [&](size_t worker, size_t i, const BatchAnalysisResult& answer) {
            by_request[i] = take_topic_answer(plan, i, answer, caches.writer_of(worker));
        };
        handlers.deliver = [&](size_t i, const std::string* failure) {
            answers.redacted += redactions[i];
            answers.sent_out = answers.sent_out || redact;
            sent[i].clear();
            if (failure != nullptr) {
                note_failed_request(run, plan, items, i, *failure, answers.partial);
            } else {
                give_answers(plan, i, std::move(by_request[i]));
            }
        };
        caches.send_all(sender, count, handlers, record);
    }
    place_topics(plan, items, answers);
    return answers;
}

}  // namespace vextora
