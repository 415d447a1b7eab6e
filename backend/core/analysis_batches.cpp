// Batch mode of a run with a model engine: the distinct texts grouped into batches, each batch a
// request; and the local engine, which reads every distinct text at once.
#include <memory>

#include "core/analysis_run.h"
#include "core/engines/model_answer.h"

namespace vextora {
namespace {

// The rows of a batch's items.
std::int64_t rows_of(const Batch& batch) {
    std::int64_t rows = 0;
    for (const DistinctItem* item : batch) rows += static_cast<std::int64_t>(item->frequency);
    return rows;
}

}  // namespace

MappedAnswer map_answer(const BatchAnalysisResult& answer, const Batch& batch,
                        const std::function<std::string(const std::string&)>& key_of) {
    MappedAnswer mapped;
    std::vector<bool> named(batch.size(), false);
    for (const IssueCluster& cluster : answer.clusters) {
        IssueCluster record = cache_form(cluster);  // the answer's ten fields and nothing else
        std::vector<std::int64_t> rows;
        for (const std::int64_t k : required(cluster.feedback_indices, "feedback_indices")) {
            if (k < 0 || static_cast<std::uint64_t>(k) >= batch.size()) continue;
            const DistinctItem& item = *batch[static_cast<size_t>(k)];
            named[static_cast<size_t>(k)] = true;
            rows.insert(rows.end(), item.original_indices.begin(), item.original_indices.end());
            if (key_of) {
                for (const auto& hash : item.hashes) mapped.cache_entries.push_back(CacheEntry{key_of(hash), record});
            }
        }
        record.feedback_indices = std::move(rows);
        mapped.clusters.push_back(std::move(record));
    }
    for (size_t k = 0; k < batch.size(); ++k) {
        if (!named[k]) mapped.rows_not_named += static_cast<std::int64_t>(batch[k]->frequency);
    }
    return mapped;
}

RedactedBatch redact_batch(const Batch& batch) {
    RedactedBatch redacted;
    redacted.texts.reserve(batch.size());
    for (const DistinctItem* item : batch) {
        Redacted one = redact_personal_data(item->representative_text);
        redacted.counts += one.counts;
        redacted.texts.push_back(std::move(one.text));
    }
    return redacted;
}

std::vector<EngineText> engine_texts_of(const Batch& batch, const std::vector<std::string>* sent) {
    std::vector<EngineText> texts;
    texts.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const DistinctItem* item = batch[i];
        const std::string_view text = sent != nullptr ? std::string_view((*sent)[i]) : item->representative_text;
        texts.push_back(EngineText{text, item->frequency, item->cleaned_text, item->language});
    }
    return texts;
}

std::vector<Batch> make_batches(RunContext& run, const std::vector<DistinctItem>& items) {
    run.report().stage("batching");
    return create_semantic_batches(items, run.settings());
}

// Sends the batches through the run's sender; a batch whose attempts all fail adds nothing. Each
// answer is mapped and cached on the thread that got it, and taken into the run in batch order.
EngineAnswers ask_in_batches(RunContext& run, const std::vector<Batch>& batches) {
    RequestSender sender = run.make_sender("batch");
    const size_t count = batches.size();
    const bool redact = run.redacts();
    SentRecord& record = run.record().sent;
    record = SentRecord{"batch", count, 0, {}};
    EngineAnswers answers;
    RequestCaches caches(sender, count);
    std::vector<RedactedBatch> sent(count);  // each slot written by the thread that sends it
    std::vector<std::optional<MappedAnswer>> mapped(count);

    RequestSender::Handlers handlers;
    handlers.line = [&](size_t i) {
        return "Analyzing semantic batch " + std::to_string(i + 1) + "/" + std::to_string(count) +
               " (size: " + std::to_string(batches[i].size()) + ")...";
    };
    handlers.texts = [&](size_t i) {
        if (redact) sent[i] = redact_batch(batches[i]);
        return engine_texts_of(batches[i], redact ? &sent[i].texts : nullptr);
    };
    handlers.answered = [&](size_t worker, size_t i, const BatchAnalysisResult& answer) {
        MappedAnswer one = map_answer(answer, batches[i], [&run](const std::string& hash) { return run.cache_key_of(hash); });
        caches.writer_of(worker).save(one.cache_entries);
        mapped[i] = std::move(one);
    };
    handlers.deliver = [&](size_t i, const std::string* failure) {
        answers.redacted += sent[i].counts;
        answers.sent_out = answers.sent_out || redact;
        sent[i] = RedactedBatch{};
        if (failure != nullptr) {
            note_failed_batch(run, batches[i], i + 1, count, *failure, answers.partial);
            return;
        }
        answers.partial.texts_not_analysed += mapped[i]->rows_not_named;
        for (IssueCluster& cluster : mapped[i]->clusters) answers.clusters.push_back(std::move(cluster));
        mapped[i].reset();
    };
    caches.send_all(sender, count, handlers, record);
    answers.partial.batches = count;
    return answers;
}

void note_failed_batch(const RunContext& run, const Batch& batch, size_t number, size_t batches,
                       const std::string& description, PartialResult& partial) {
    ++partial.failed_batches;
    const std::int64_t rows = rows_of(batch);
    partial.texts_not_analysed += rows;
    if (partial.first_failure.empty()) partial.first_failure = description;
    run.report().activity("Batch " + std::to_string(number) + " of " + std::to_string(batches) + " of " + run.name() +
                          " failed: " + as_sentence(description) + " Its " + std::to_string(rows) +
                          (rows == 1 ? " text was" : " texts were") + " not analysed; the other batches go on.");
}

// The local engine sees every distinct text at once and caches nothing: the cache spares paid
// requests, and an answer of one engine must never be served as another's.
EngineAnswers ask_locally(RunContext& run, const std::vector<DistinctItem>& items) {
    Batch all;
    all.reserve(items.size());
    for (const DistinctItem& item : items) all.push_back(&item);
    run.report().stage("analyzing", 1, 1);
    const BatchAnalysisResult answer = run.engine().analyze_feedback_batch(engine_texts_of(all));
    EngineAnswers answers;
    answers.partial.batches = 1;
    MappedAnswer mapped = map_answer(answer, all, {});
    answers.partial.texts_not_analysed += mapped.rows_not_named;
    answers.clusters = std::move(mapped.clusters);
    return answers;
}

}  // namespace vextora
