// The built-in local analysis engine: groups distinct feedback texts into issue clusters and
// scores them, inside the program, with no key and no network. Deterministic: the same texts
// give the same clusters, byte for byte, whatever the thread count or machine.
// Stateless; safe to call from several threads at once (each call uses its own scratch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/engine.h"

namespace vextora {

// One distinct feedback text handed to the engine.
struct LocalText {
    std::string text;      // the text as the customer wrote it (shown in quotes)
    std::string cleaned;   // lower-cased (full Unicode), English contractions written out,
                           // runs of !?. shortened, white space collapsed and trimmed
    std::string language;  // ISO 639-1 code from the language identifier ("en", "de", "fr",
                           // "es", ...), or "unknown"
    size_t frequency = 1;  // rows of the file that voiced this text (near-duplicates merged in)
};

// The same, as views into the caller's strings, which outlive the call: how the engine reads
// its texts, so that a run's 50 MB cell is not copied again.
struct LocalTextView {
    std::string_view text;
    std::string_view cleaned;
    std::string_view language;
    size_t frequency = 1;
};

// One issue cluster, in the fields the model would have answered.
struct LocalCluster {
    std::string topic;       // short readable label, distinct between clusters
    std::string issue_type;  // "Complaint", "Suggestion", "Request" or "Praise"
    int criticality = 1;     // 1..10
    int urgency = 1;         // 1..10
    int impact = 1;          // 1..10
    std::int64_t users_affected_estimate = 0;
    double confidence = 0.0;  // 0..1
    std::string reasoning;
    std::string recommended_action;
    std::vector<size_t> members;  // positions in the input, ascending
};

// The topic label of the cluster that holds the texts fitting no topic well.
inline constexpr const char* kOtherFeedbackTopic = "Other feedback";

// The engine's settings. The defaults are the ones measured on the labelled feedback in
// tests/fixtures/local_engine; the switches exist for that measurement.
struct LocalEngineOptions {
    // Of the latent (truncated SVD) space; a run of fewer than 1,000 texts gets one per ten
    // texts (at least 16).
    size_t dimensions = 100;
    // Two groups of texts are one topic while the mean cosine similarity between their texts
    // (in the latent space, centred on the run's mean) is at least this. Measured with
    // bench_topic_quality --merge: 0.06 to 0.1 give the best figures over the labelled sets,
    // 0.15 and above split them finer than their labels.
    double merge_similarity = 0.08;
    // A text stays in its topic when its cosine similarity to the topic's centre is at least
    // this; below, it goes to "Other feedback".
    double member_similarity = 0.15;
    // A topic needs at least this share of all rows (and two texts) to stand on its own once
    // there are ten texts or more; smaller ones go to "Other feedback".
    double least_topic_share = 0.003;
    std::uint64_t seed = 0x5eed'1e55'ca1d'0001;
    size_t max_threads = 2;
    bool stemming = true;
    bool bigrams = true;
    bool concepts = true;            // shared features for one problem named in several languages
    bool latent_space = true;        // cluster in the SVD space rather than on the TF-IDF vectors
    bool lexical_refinement = true;  // refine the topics on their terms (naive Bayes)
    // English translations of the words of other languages, from the bilingual dictionaries in
    // this folder (Debian's dict-freedict-*), when a run mixes languages.
    bool translations = true;
    std::filesystem::path dictionary_folder = "/usr/share/dictd";
};

// How: each text's words (ICU word breaks; elided articles and possessives split off), minus
// the stop words of its language, stemmed by Snowball in its language (as written where
// Snowball has none); features are stems, pairs of adjacent stems and the cross-language
// concepts of the cue lists, weighted by TF-IDF (idf within the languages a term occurs in);
// a randomized truncated SVD gives every text a unit vector in a latent space; average-linkage
// agglomeration (after k-means into 300 groups beyond 600 texts) finds the topics, as many as
// stay above `merge_similarity`; each text then joins its nearest topic or "Other feedback".
// Labels, scores, reasoning and actions follow from the topic's texts (local/labels.h,
// local/signals.h).
// Clusters all texts at once. Every input position belongs to exactly one cluster; clusters
// come by total frequency, descending (then by first member), "Other feedback" last. No texts
// give no clusters. Throws std::invalid_argument for a text that is not valid UTF-8 and
// std::runtime_error when ICU fails.
std::vector<LocalCluster> analyze_locally(const std::vector<LocalText>& texts);
std::vector<LocalCluster> analyze_locally(const std::vector<LocalText>& texts,
                                          const LocalEngineOptions& options);
std::vector<LocalCluster> analyze_locally(const std::vector<LocalTextView>& texts,
                                          const LocalEngineOptions& options);

// A topic of the run and the texts that stand for it before a model, for an analysis in which the
// model reads topics rather than every text.
struct SampledTopic {
    std::vector<size_t> members;  // positions in the input, ascending
    // Positions in the input: the most central members first (by cosine similarity to the
    // topic's centre), then the most different ones (each the farthest from those chosen).
    std::vector<size_t> samples;
    // Per sample: the rows of the members nearest to it, itself included; they add up to the
    // topic's rows.
    std::vector<size_t> represented;
    std::vector<size_t> nearest_sample;  // per member, in members' order: an index into samples
    bool other_feedback = false;         // the texts that fit no topic
};

// How much of a topic a model reads: at most this many texts and, in all, this many tokens
// (four characters to a token); at least one text.
struct SampleBudget {
    size_t most_texts = 30;
    size_t most_tokens = 3000;
    // Below the cap a topic is read from one in `members_per_text` of its distinct texts, and
    // never from fewer than `fewest_texts` (or all of them, when it has fewer): a topic of a few
    // dozen texts needs fewer voices than one of thousands.
    size_t fewest_texts = 8;
    size_t members_per_text = 12;
};

// Groups the texts as analyze_locally does and samples each topic ("Other feedback", when some
// texts fit no topic, last): two thirds of the budget go to the most central members, the rest
// to the most different. Every input position belongs to exactly one topic. Deterministic;
// throws as analyze_locally does.
std::vector<SampledTopic> sample_topics(const std::vector<LocalTextView>& texts,
                                        const SampleBudget& budget,
                                        const LocalEngineOptions& options = {});

// The local engine behind the engines' interface, so that its clusters go through the same
// mapping, merging, scoring and storing as a model's. The run hands it every distinct text at
// once: a topic must see all of its texts, which a batch cut for a model's request size would
// split. Clusters have all ten fields; feedback_indices are positions in the batch. Safe from
// several threads.
class LocalEngine final : public AnalysisEngine {
  public:
    explicit LocalEngine(LocalEngineOptions options = {}) : options_(options) {}
    BatchAnalysisResult analyze_feedback_batch(const std::vector<EngineText>& batch) override;

  private:
    LocalEngineOptions options_;
};

}  // namespace vextora
