// How well the local engine finds the topics of labelled feedback. Each data set goes through
// the run's own stages (preprocessing with every language kept, near-duplicate merging, the
// engine), and the engine's topics are scored against the set's labels, row by row, beside a
// plain baseline with as many clusters: TF-IDF (unigrams, English stop words, sublinear counts)
// + LSA (100 dimensions) + k-means (k-means++, five seeds).
//   bench_topic_quality                 every set that is found
//   bench_topic_quality SET...          only those (banking77, banking77_all, xsid, app_reviews,
//                                       feedback, complaints, shop_reviews, release,
//                                       mixed_languages)
//   --show                              each topic with its type, scores, reasoning and labels
//   --members                           and its texts
//   --merge X, --member X, --dimensions N, --without refinement|bigrams|stemming|concepts
//                                       the engine with one of its settings changed
// Figures: normalised mutual information (arithmetic mean of the entropies) and the adjusted
// Rand index, over the rows the run analysed; the largest topic's share; the label checks (two
// to six words, no mark, number, lone letter, stop word at either end or profanity, no label
// given twice); the issue types found. For xSID, how often translations of one sentence share a
// topic (pairs of the English, German, Dutch and Italian rows of one sentence).
//
// The labelled development data lies outside the repository, in ../shared/data (or where
// VEXTORA_LABELLED_DATA points); the other sets are the project's fixtures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/clustering.h"
#include "core/data_loader.h"
#include "core/deduplication.h"
#include "core/engines/local/embedding.h"
#include "core/engines/local_engine.h"
#include "core/preprocessing.h"
#include "core/scoring.h"
#include "core/settings.h"
#include "platform/file_io.h"
#include "platform/language_id.h"
#include "platform/tfidf.h"
#include "platform/unicode.h"

namespace {

namespace fs = std::filesystem;

// Describes one labelled CSV file and which of its rows count. known_sets fills it by position, so
// a new or moved field has to be matched in every entry there.
struct DataSet {
    std::string name;
    fs::path path;
    std::string text_column = "text";
    std::string label_column = "label";
    // Rows kept: by the value of a column (empty: all rows).
    std::string filter_column;
    // Read only when filter_column is set; a row stays when its cell equals one of these values
    // exactly.
    std::set<std::string> filter_values;
    // Rows with the same value here are translations of one another (xSID: split and id).
    bool translations = false;
};

// A variable that is set but empty still counts as given, and the file names are then looked up in
// the working directory.
fs::path labelled_data_dir() {
    if (const char* dir = std::getenv("VEXTORA_LABELLED_DATA")) return dir;
    return fs::path(VEXTORA_SOURCE_DIR) / ".." / "shared" / "data";
}

// Only builds the descriptions, in the order in which the sets are run. Whether a file exists is
// checked in main, so a missing data folder does no harm here.
std::vector<DataSet> known_sets() {
    const fs::path shared = labelled_data_dir();
    const fs::path fixtures = fs::path(VEXTORA_SOURCE_DIR) / "tests" / "fixtures" / "local_engine";
    std::vector<DataSet> sets;
    // The same file serves two sets: this one keeps the rows whose split is "test", the next one
    // keeps them all.
    sets.push_back(
        {"banking77", shared / "banking77.csv", "text", "label", "split", {"test"}, false});
    sets.push_back({"banking77_all", shared / "banking77.csv", "text", "label", "", {}, false});
    sets.push_back({"xsid",
                    shared / "xsid_multilingual_intents.csv",
                    "text",
                    "label",
                    "language",
                    {"en", "de", "nl", "it"},
                    true});
    sets.push_back(
        {"app_reviews", shared / "app_review_features_en.csv", "text", "label", "", {}, false});
    sets.push_back(
        {"feedback", fixtures / "labelled_feedback.csv", "text", "label", "", {}, false});
    for (const char* fixture : {"complaints", "shop_reviews", "release", "mixed_languages"}) {
        sets.push_back(
            {fixture, fixtures / (std::string(fixture) + ".csv"), "text", "label", "", {}, false});
    }
    return sets;
}

// The vectors run in parallel, one entry for each kept row, except label_names, which has one
// entry for each different label. translation_key is filled only for sets with translations.
struct LabelledRows {
    std::vector<std::string> texts;
    // Indices into label_names, numbered in the order in which the labels first appear.
    std::vector<int> labels;
    std::vector<std::string> label_names;
    std::vector<std::string> translation_key;  // per row; empty when the set has none
    std::vector<std::string> language;         // the set's own language column, when it has one
};

// The name must match exactly, including case; of two columns with the same name the first is
// used.
std::optional<size_t> column_of(const vextora::Table& table, const std::string& name) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
        if (table.columns[c] == name) return c;
    }
    return std::nullopt;
}

// Reads the file into parallel vectors and drops the rows the filter excludes, so row numbers from
// here on count kept rows and not lines of the file.
LabelledRows read_set(const DataSet& set) {
    const vextora::Table table =
        vextora::read_csv(vextora::read_file(set.path.string()), set.path.string());
    const auto text = column_of(table, set.text_column);
    const auto label = column_of(table, set.label_column);
    if (!text || !label)
        throw std::runtime_error(set.path.string() + " lacks its text or label column");
    // Without a value here every row is kept; that is also the result when the table has no column
    // of the filter's name.
    const auto filter =
        set.filter_column.empty() ? std::nullopt : column_of(table, set.filter_column);
    const auto language = column_of(table, "language");
    const auto text_en = column_of(table, "text_en");
    const auto split = column_of(table, "split");
    LabelledRows rows;
    std::map<std::string, int> ids;
    for (size_t r = 0; r < table.row_count(); ++r) {
        // A column the table lacks and a cell without a value both read as empty text, so optional
        // columns need no checks below.
        const auto cell = [&](std::optional<size_t> column) {
            return std::string(column ? table.cell(r, *column).value_or("") : "");
        };
        if (filter && !set.filter_values.contains(cell(filter))) continue;
        rows.texts.push_back(cell(text));
        const std::string name = cell(label);
        // The new number is the map's size before the insertion, and a known label keeps its old
        // one: "refund", "login", "refund" become 0, 1, 0. The name is appended only when added,
        // which keeps label_names in step with the numbers.
        const auto [entry, added] = ids.emplace(name, static_cast<int>(ids.size()));
        if (added) rows.label_names.push_back(name);
        rows.labels.push_back(entry->second);
        rows.language.push_back(cell(language));
        if (set.translations) {
            // xSID gives each row the English sentence it translates (and none on the English
            // rows themselves, which are that sentence).
            const std::string english = cell(text_en);
            // A German row of split "test" with the English text "Set an alarm" gets "test|Set an
            // alarm". The English row has no text_en, uses its own text and gets the same key.
            rows.translation_key.push_back(cell(split) + "|" +
                                           (english.empty() ? rows.texts.back() : english));
        }
    }
    return rows;
}

// NMI with the arithmetic mean of the two entropies: 2 I(U; V) / (H(U) + H(V)).
double nmi(const std::vector<int>& a, const std::vector<int>& b) {
    // Counts how often each group occurs on either side and how often each pair of groups meets in
    // a row. Both vectors must be equally long and describe the same rows; the group numbers
    // themselves carry no meaning.
    const double n = static_cast<double>(a.size());
    std::map<int, double> ca, cb;
    std::map<std::pair<int, int>, double> joint;
    for (size_t i = 0; i < a.size(); ++i) {
        ca[a[i]] += 1;
        cb[b[i]] += 1;
        joint[{a[i], b[i]}] += 1;
    }
    double ha = 0, hb = 0, mi = 0;
    for (const auto& [k, c] : ca) ha -= c / n * std::log(c / n);
    for (const auto& [k, c] : cb) hb -= c / n * std::log(c / n);
    // Only pairs that occur are in the map, so the logarithm never sees zero. For groups 0,0,1,1
    // against 0,1,0,1 each pair occurs once, the ratio is 1 * 4 / (2 * 2) = 1 and the sum is 0:
    // one side tells nothing about the other.
    for (const auto& [k, c] : joint) mi += c / n * std::log(c * n / (ca[k.first] * cb[k.second]));
    // Both entropies are zero when each side has a single group, or when there are no rows; the
    // two then count as agreeing fully instead of dividing by zero.
    return ha + hb > 0 ? 2 * mi / (ha + hb) : 1.0;
}

// Compares the pairs of rows that both sides put together with the number chance would give. For
// 0,0,1,1 against 0,0,0,1, index is 1, sa 2 and sb 3; expected is 2 * 3 / 6 = 1, so the result is
// 0, no better than chance.
double adjusted_rand(const std::vector<int>& a, const std::vector<int>& b) {
    const auto pairs = [](double c) { return c * (c - 1) / 2; };
    std::map<int, double> ca, cb;
    std::map<std::pair<int, int>, double> joint;
    for (size_t i = 0; i < a.size(); ++i) {
        ca[a[i]] += 1;
        cb[b[i]] += 1;
        joint[{a[i], b[i]}] += 1;
    }
    double index = 0, sa = 0, sb = 0;
    for (const auto& [k, c] : joint) index += pairs(c);
    for (const auto& [k, c] : ca) sa += pairs(c);
    for (const auto& [k, c] : cb) sb += pairs(c);
    const double expected = sa * sb / pairs(static_cast<double>(a.size()));
    const double highest = (sa + sb) / 2;
    // The two are equal when both sides put all rows in one group, or every row in its own; the
    // split is then the same on both sides and scores 1.
    return highest == expected ? 1.0 : (index - expected) / (highest - expected);
}

// Unit rows of TF-IDF over unigrams: English stop words out, counts 1 + ln(count), smoothed idf.
vextora::local::SparseRows baseline_tfidf(const std::vector<std::string>& texts) {
    // Terms are numbered as they first appear. These numbers are the matrix columns and also the
    // positions in document_frequency.
    std::map<std::string, std::uint32_t> vocabulary;
    std::vector<std::vector<std::pair<std::uint32_t, float>>> counts(texts.size());
    std::vector<double> document_frequency;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string lowered = vextora::unicode::to_lower(texts[i]);
        // The map keeps its terms sorted by number, and counts takes them over in that order. The
        // matrix is filled with insertBack, which needs rising columns within a row.
        std::map<std::uint32_t, float> row;
        for (const std::string_view term : vextora::Tfidf::terms(lowered)) {
            if (vextora::Tfidf::is_stop_word(term)) continue;
            const auto [entry, added] = vocabulary.emplace(
                std::string(term), static_cast<std::uint32_t>(vocabulary.size()));
            // Grows the vector together with the vocabulary, so every term number has a place in
            // it.
            if (added) document_frequency.push_back(0);
            row[entry->second] += 1;
        }
        for (const auto& [term, count] : row) {
            // Each term stands once in the row's map, so this counts texts and not occurrences.
            document_frequency[term] += 1;
            counts[i].emplace_back(term, count);
        }
    }
    vextora::local::SparseRows rows(static_cast<Eigen::Index>(texts.size()),
                                    static_cast<Eigen::Index>(vocabulary.size()));
    const double n = static_cast<double>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // Every row has to be opened in order, also one without terms; the insertions below rely
        // on it.
        rows.startVec(static_cast<Eigen::Index>(i));
        double squares = 0;
        std::vector<float> weights;
        for (const auto& [term, count] : counts[i]) {
            // With 3 texts, a term found once in a single text weighs 1 * (ln(4 / 2) + 1) = 1.69,
            // and one found once in each of them weighs 1 * (ln(1) + 1) = 1. No weight falls below
            // 1.
            const double w =
                (1 + std::log(count)) * (std::log((1 + n) / (1 + document_frequency[term])) + 1);
            weights.push_back(static_cast<float>(w));
            squares += w * w;
        }
        // Divides by the row's length, known only after all its weights are computed. A text with
        // nothing but stop words has no weights, so its row stays empty and nothing is divided by
        // zero.
        for (size_t k = 0; k < weights.size(); ++k) {
            rows.insertBack(static_cast<Eigen::Index>(i), counts[i][k].first) =
                weights[k] / static_cast<float>(std::sqrt(squares));
        }
    }
    rows.finalize();
    return rows;
}

// Lloyd's k-means (Euclidean) with k-means++ seeds on the rows.
std::vector<int> kmeans(const vextora::local::DenseRows& x, size_t k, std::uint64_t seed) {
    const auto n = static_cast<size_t>(x.rows());
    // The state starts from the seed and belongs to this call, so the same rows, k and seed draw
    // the same starting centres.
    std::uint64_t state = seed;
    const auto random_unit = [&] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        // The shift leaves 53 bits, as many as a double holds exactly, so the result lies in [0,
        // 1) and never reaches 1. The row picked for the first centre therefore stays below n.
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    vextora::local::DenseRows centres(static_cast<Eigen::Index>(k), x.cols());
    centres.row(0) = x.row(static_cast<Eigen::Index>(random_unit() * static_cast<double>(n)));
    std::vector<double> nearest(n, std::numeric_limits<double>::max());
    for (size_t c = 1; c < k; ++c) {
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto row = static_cast<Eigen::Index>(i);
            // Only the newest centre is compared, as nearest already holds the smallest squared
            // distance to the earlier ones.
            nearest[i] = std::min(
                nearest[i],
                static_cast<double>(
                    (x.row(row) - centres.row(static_cast<Eigen::Index>(c - 1))).squaredNorm()));
            total += nearest[i];
        }
        // Draws a row with a chance in proportion to its squared distance. With distances 0, 1, 3
        // and a draw of 0.5 the target is 2; subtracting gives 2, 1, -2, so the third row is
        // taken. A row that is already a centre has distance 0 and cannot turn the target
        // negative.
        double target = random_unit() * total;
        // The last row stands in when the target never drops below zero, as when every row
        // coincides with a centre or rounding leaves a small rest.
        size_t pick = n - 1;
        for (size_t i = 0; i < n; ++i) {
            target -= nearest[i];
            if (target < 0) {
                pick = i;
                break;
            }
        }
        centres.row(static_cast<Eigen::Index>(c)) = x.row(static_cast<Eigen::Index>(pick));
    }
    // No centre has number -1, so the first round always counts as a change and the centres are
    // moved at least once.
    std::vector<int> assignment(n, -1);
    // Stops as soon as no row changes its centre, and after 100 rounds at the latest.
    for (int round = 0; round < 100; ++round) {
        bool changed = false;
        const Eigen::MatrixXf products = x * centres.transpose();
        // The squared distance is |x|² - 2x·c + |c|². The first term is the same for every centre,
        // so leaving it out does not change which one is nearest.
        const Eigen::VectorXf centre_norms = centres.rowwise().squaredNorm();
        for (size_t i = 0; i < n; ++i) {
            Eigen::Index best = 0;
            (centre_norms.transpose() - 2 * products.row(static_cast<Eigen::Index>(i)))
                .minCoeff(&best);
            changed = changed || assignment[i] != static_cast<int>(best);
            assignment[i] = static_cast<int>(best);
        }
        if (!changed) break;
        vextora::local::DenseRows sums =
            vextora::local::DenseRows::Zero(centres.rows(), centres.cols());
        std::vector<size_t> sizes(k, 0);
        for (size_t i = 0; i < n; ++i) {
            sums.row(assignment[i]) += x.row(static_cast<Eigen::Index>(i));
            ++sizes[static_cast<size_t>(assignment[i])];
        }
        for (size_t c = 0; c < k; ++c) {
            // A centre that lost all its rows stays where it was; dividing by its size would fill
            // it with invalid numbers.
            if (sizes[c] > 0)
                centres.row(static_cast<Eigen::Index>(c)) =
                    sums.row(static_cast<Eigen::Index>(c)) / static_cast<float>(sizes[c]);
        }
    }
    return assignment;
}

// Mean baseline NMI and ARI over five seeds.
std::pair<double, double> baseline(const std::vector<std::string>& texts,
                                   const std::vector<int>& truth, size_t k) {
    // The vectors are computed once; the seeds only change where k-means starts.
    const vextora::local::SparseRows tfidf = baseline_tfidf(texts);
    const vextora::local::DenseRows lsa =
        vextora::local::latent_vectors(tfidf, std::vector<double>(texts.size(), 1.0), 100, 42, 2);
    double nmi_sum = 0, ari_sum = 0;
    constexpr int kSeeds = 5;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        // At least one cluster is asked for, as kmeans places its first centre without checking k.
        const std::vector<int> found =
            kmeans(lsa, std::max<size_t>(k, 1), static_cast<std::uint64_t>(seed));
        nmi_sum += nmi(found, truth);
        ari_sum += adjusted_rand(found, truth);
    }
    return {nmi_sum / kSeeds, ari_sum / kSeeds};
}

// Words a label must never hold (a short list of English, German, French, Spanish and Dutch
// swear words, independent of the engine's own).
const std::set<std::string> kProfanity = {"fuck",     "fucking", "fucked", "shit",     "shitty",
                                          "crap",     "damn",    "ass",    "bullshit", "scheiße",
                                          "scheisse", "merde",   "mierda", "kut",      "shite"};

// What is wrong with a label, or empty.
std::string label_fault(const std::string& label, const std::set<std::string>& taken) {
    // The collective topic has a fixed name, so the rules for labels do not apply to it. The
    // checks below return at the first fault, so a label is reported with one reason at most.
    if (label == vextora::kOtherFeedbackTopic) return {};
    // The comparison ignores case, which works only because evaluate stores the labels in lower
    // case too.
    if (taken.contains(vextora::unicode::to_lower(label))) return "given twice";
    std::vector<std::string> words;
    std::string word;
    // Runs one position past the end so that the last word is closed as well. Repeated spaces give
    // no empty words, and a lone middle dot between two parts is not counted: "Login · crash" has
    // two words.
    for (size_t i = 0; i <= label.size(); ++i) {
        if (i == label.size() || label[i] == ' ') {
            if (!word.empty() && word != "\u00b7")
                words.push_back(vextora::unicode::to_lower(word));
            word.clear();
        } else {
            word += label[i];
        }
    }
    if (words.size() < 2 || words.size() > 6) return std::to_string(words.size()) + " words";
    for (const std::string& w : words) {
        if (kProfanity.contains(w)) return "profanity";
        // Looks for the letters anywhere in the word, so a word that merely contains "xx" is
        // reported too.
        if (w.find("xx") != std::string::npos) return "a mark";
        // Holds when the word has only digits, points and commas, such as "4.2" or "2,000"; "v2"
        // passes.
        if (std::all_of(w.begin(), w.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',';
            }))
            return "a number";
        // Measured with unicode::length and not in bytes, as a single letter such as "ü" takes two
        // bytes in UTF-8.
        if (vextora::unicode::length(w) == 1) return "a lone letter";
    }
    // Words that carry the sense of a complaint where they stand: a negation may open a label and
    // the words in closing may end one, even if the stop word list holds them.
    const std::set<std::string> negations = {"not", "no", "never", "cannot"};
    const std::set<std::string> closing = {"twice", "again", "anymore", "off", "out",
                                           "up",    "down",  "back",    "away"};
    if (vextora::Tfidf::is_stop_word(words.front()) && !negations.contains(words.front()))
        return "starts with a stop word";
    // Lets "Cannot sign in" end in "in", while "Error in" is still reported.
    const bool signing = words.back() == "in" && words.size() > 1 &&
                         (words[words.size() - 2] == "log" || words[words.size() - 2] == "sign");
    if (vextora::Tfidf::is_stop_word(words.back()) && !closing.contains(words.back()) && !signing)
        return "ends with a stop word";
    return {};
}

// What the command line chose, the same for every set of one run. Engine settings that no option
// names keep the engine's own defaults.
struct Options {
    bool show = false;
    bool members = false;
    bool brief = false;  // one line a set
    vextora::LocalEngineOptions engine;
};

// Runs one set through the stages and prints its figures. Three kinds of index meet here: rows of
// the set, distinct texts after merging, and topics. Most of the work is translating between them,
// so check which kind a number is before using it.
void evaluate(const DataSet& set, const Options& options) {
    LabelledRows rows = read_set(set);
    const vextora::Settings settings = vextora::Settings{}.with(vextora::LANGUAGE_WHITELIST, "all");
    // Covers preprocessing, merging and the engine. Reading the file comes before it, and the
    // baseline runs after the time is taken.
    vextora::bench::Stopwatch stopwatch;
    const vextora::PreprocessResult preprocessed =
        vextora::preprocess_feedbacks(rows.texts, settings);
    // With this variable set, to whatever value, the number of texts per detected language is
    // printed first.
    if (std::getenv("TOPIC_QUALITY_LANGUAGES") != nullptr) {
        for (const auto& [code, count] : preprocessed.stats.language_distribution)
            std::printf("%s %zu  ", code.c_str(), count);
        std::printf("\n");
    }
    const vextora::DeduplicationResult distinct =
        vextora::deduplicate_feedbacks(preprocessed.valid_items, settings);
    std::vector<vextora::LocalText> texts;
    // One text is added for each distinct item in the same order, so a topic's members index both
    // texts and deduplicated_items.
    for (const vextora::DistinctItem& item : distinct.deduplicated_items) {
        texts.push_back(
            {item.representative_text, item.cleaned_text, item.language, item.frequency});
    }
    const std::vector<vextora::LocalCluster> clusters =
        vextora::analyze_locally(texts, options.engine);
    const double seconds = stopwatch.seconds();

    // Each analysed row's topic.
    std::vector<int> topic_of_row(rows.texts.size(), -1);
    // Goes from topic to distinct text to the rows merged into it. If topic 2 has member 5 and
    // item 5 came from rows 8 and 31, both rows get topic 2. Rows that preprocessing dropped keep
    // -1.
    for (size_t c = 0; c < clusters.size(); ++c) {
        for (const size_t m : clusters[c].members) {
            for (const size_t row : distinct.deduplicated_items[m].original_indices)
                topic_of_row[row] = static_cast<int>(c);
        }
    }
    std::vector<int> found, truth;
    std::vector<std::string> analysed_texts;
    for (size_t r = 0; r < rows.texts.size(); ++r) {
        // Skipping the row for all three vectors keeps them aligned, so engine and baseline are
        // scored on the same rows.
        if (topic_of_row[r] < 0) continue;
        found.push_back(topic_of_row[r]);
        truth.push_back(rows.labels[r]);
        analysed_texts.push_back(rows.texts[r]);
    }
    // The number of clusters includes the collective topic when the engine made one, so the
    // baseline gets as many groups as the engine used.
    const auto [baseline_nmi, baseline_ari] = baseline(analysed_texts, truth, clusters.size());

    size_t largest = 0;
    std::map<std::string, size_t> types;
    std::set<std::string> taken;
    std::vector<std::string> faults;
    size_t other_rows = 0;
    for (const auto& cluster : clusters) {
        size_t cluster_rows = 0;
        for (const size_t m : cluster.members)
            cluster_rows += distinct.deduplicated_items[m].original_indices.size();
        // The collective topic is counted apart: it is neither a candidate for the largest topic
        // nor part of the types and label checks. Its rows still count in the NMI and ARI of the
        // engine.
        if (cluster.topic == vextora::kOtherFeedbackTopic) {
            other_rows = cluster_rows;
            continue;
        }
        largest = std::max(largest, cluster_rows);
        ++types[cluster.issue_type];
        // The label is checked before it is added to taken; the other way round each one would be
        // reported as given twice.
        const std::string fault = label_fault(cluster.topic, taken);
        if (!fault.empty()) faults.push_back("\"" + cluster.topic + "\" (" + fault + ")");
        taken.insert(vextora::unicode::to_lower(cluster.topic));
    }

    const double engine_nmi = nmi(found, truth);
    const double engine_ari = adjusted_rand(found, truth);
    // At least 1, so that a set without analysed rows prints shares of 0 instead of dividing by
    // zero.
    const double analysed = static_cast<double>(std::max<size_t>(found.size(), 1));
    if (options.brief) {
        // The percentage in brackets is the engine's lead over the baseline in relative terms:
        // 0.66 against 0.60 prints as +10.0%.
        std::printf(
            "%-16s NMI %.3f / %.3f (%+5.1f%%)  ARI %.3f / %.3f  k %3zu  largest %4.1f%%  other "
            "%4.1f%%  faults %zu",
            set.name.c_str(), engine_nmi, baseline_nmi, 100.0 * (engine_nmi / baseline_nmi - 1.0),
            engine_ari, baseline_ari, clusters.size(),
            100.0 * static_cast<double>(largest) / analysed,
            100.0 * static_cast<double>(other_rows) / analysed, faults.size());
    } else {
        std::printf(
            "\n== %s: %zu rows, %zu labels; %zu rows analysed (%zu distinct texts) in %.2f s\n",
            set.name.c_str(), rows.texts.size(), rows.label_names.size(), found.size(),
            texts.size(), seconds);
        std::printf(
            "  engine    NMI %.3f  ARI %.3f  %zu topics (with \"Other feedback\": %zu rows, "
            "%.1f%%)\n",
            nmi(found, truth), adjusted_rand(found, truth), clusters.size(), other_rows,
            100.0 * static_cast<double>(other_rows) /
                static_cast<double>(std::max<size_t>(found.size(), 1)));
        std::printf(
            "  baseline  NMI %.3f  ARI %.3f  TF-IDF + LSA + k-means, k = %zu, mean of five seeds\n",
            baseline_nmi, baseline_ari, clusters.size());
        std::printf("  largest topic %.1f%% of the analysed rows; types:",
                    100.0 * static_cast<double>(largest) /
                        static_cast<double>(std::max<size_t>(found.size(), 1)));
        for (const auto& [type, count] : types) std::printf(" %s %zu", type.c_str(), count);
        std::printf("\n  label faults: %zu of %zu", faults.size(), taken.size());
        for (size_t f = 0; f < std::min<size_t>(faults.size(), 8); ++f)
            std::printf("%s %s", f == 0 ? ":" : ",", faults[f].c_str());
        std::printf("\n");
    }
    if (set.translations) {
        // Pairs of rows of one sentence in different languages, both analysed.
        std::map<std::string, std::vector<size_t>> sentences;
        for (size_t r = 0; r < rows.texts.size(); ++r)
            sentences[rows.translation_key[r]].push_back(r);
        // pairs and shared count pairs of rows, complete and whole count sentences. With topics 3,
        // 3, 3, 5 for the four rows of a sentence, 3 of 6 pairs are shared, and the sentence is
        // complete but not whole.
        size_t pairs = 0, shared = 0, whole = 0, complete = 0;
        for (const auto& [key, members] : sentences) {
            bool all_analysed = true;
            std::set<int> topics;
            for (size_t a = 0; a < members.size(); ++a) {
                const int ta = topic_of_row[members[a]];
                all_analysed = all_analysed && ta >= 0;
                // May also take in -1 for a row that was not analysed; that does no harm, as
                // topics is read only when all rows were.
                topics.insert(ta);
                for (size_t b = a + 1; b < members.size(); ++b) {
                    const int tb = topic_of_row[members[b]];
                    if (ta < 0 || tb < 0) continue;
                    ++pairs;
                    // Two translations that both ended in the collective topic were not recognised
                    // as one subject, so the pair counts in pairs but not in shared.
                    if (ta == tb &&
                        clusters[static_cast<size_t>(ta)].topic != vextora::kOtherFeedbackTopic)
                        ++shared;
                }
            }
            // A sentence with a single row has nothing to be compared with and is left out of both
            // counts.
            if (all_analysed && members.size() > 1) {
                ++complete;
                if (topics.size() == 1 && clusters[static_cast<size_t>(*topics.begin())].topic !=
                                              vextora::kOtherFeedbackTopic)
                    ++whole;
            }
        }
        // Both formats take the same four values in the same order; a change to one has to be made
        // in the other.
        std::printf(
            options.brief ? "  translations %.1f%% of %zu pairs, %.1f%% of %zu sentences whole"
                          : "  translations in one topic: %.1f%% of %zu pairs; all languages of a "
                            "sentence together: %.1f%% of %zu\n",
            100.0 * static_cast<double>(shared) / static_cast<double>(std::max<size_t>(pairs, 1)),
            pairs,
            100.0 * static_cast<double>(whole) / static_cast<double>(std::max<size_t>(complete, 1)),
            complete);
    }

    // Ends the single line of the brief form, which the translation figures may have continued.
    if (options.brief) std::printf("\n");
    if (options.show) {
        // The topics as the dashboard ranks them: merged and scored as a run does.
        vextora::IssueClusters issues;
        std::vector<std::string> originals;
        // One text for each distinct item, in item order, because the feedback_indices set below
        // are positions among the distinct items and not rows of the set.
        for (const auto& item : distinct.deduplicated_items)
            originals.push_back(item.representative_text);
        for (const auto& cluster : clusters) {
            vextora::IssueCluster issue;
            issue.topic = cluster.topic;
            issue.issue_type = cluster.issue_type;
            issue.criticality = vextora::Number(cluster.criticality);
            issue.urgency = vextora::Number(cluster.urgency);
            issue.impact = vextora::Number(cluster.impact);
            issue.users_affected_estimate = vextora::Number(cluster.users_affected_estimate);
            issue.confidence = cluster.confidence;
            issue.reasoning = cluster.reasoning;
            issue.recommended_action = cluster.recommended_action;
            issue.feedback_indices.emplace(cluster.members.begin(), cluster.members.end());
            issues.push_back(std::move(issue));
        }
        vextora::IssueClusters merged = vextora::merge_batch_clusters(issues, originals);
        // Has to run before the sorting, which reads priority_score without checking that it is
        // set.
        vextora::score_clusters(merged);
        std::vector<size_t> order(merged.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Sorts positions and leaves merged as it is, highest score first. Being stable, it keeps
        // topics with equal scores in the order they had before.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return *merged[a].priority_score > *merged[b].priority_score;
        });
        for (const size_t k : order) {
            const auto& issue = merged[k];
            // The same position is used for the merged issue and the engine's cluster, so this
            // holds only as long as merging keeps the topics in number and order.
            const auto& cluster = clusters[k];
            std::map<std::string, size_t> labels;
            for (const size_t m : cluster.members) {
                // Counts every row behind a distinct text, so a text that was sent ten times
                // weighs ten in the list of labels.
                for (const size_t row : distinct.deduplicated_items[m].original_indices)
                    ++labels[rows.label_names[static_cast<size_t>(rows.labels[row])]];
            }
            std::vector<std::pair<size_t, std::string>> by_count;
            for (const auto& [label, count] : labels) by_count.emplace_back(count, label);
            // The count comes first in the pair and the order is reversed, so the most frequent
            // label leads; equal counts come in reverse alphabetical order.
            std::sort(by_count.rbegin(), by_count.rend());
            std::printf(
                "\n  %3lld %-44s %-10s c%d u%d i%d rows %lld conf %.2f\n      %s\n      %s\n      "
                "labels:",
                static_cast<long long>(*issue.priority_score), cluster.topic.c_str(),
                cluster.issue_type.c_str(), cluster.criticality, cluster.urgency, cluster.impact,
                static_cast<long long>(cluster.users_affected_estimate), cluster.confidence,
                cluster.reasoning.c_str(), cluster.recommended_action.c_str());
            for (size_t l = 0; l < std::min<size_t>(by_count.size(), 6); ++l)
                std::printf(" %s:%zu", by_count[l].second.c_str(), by_count[l].first);
            std::printf("\n");
            if (options.members) {
                for (const size_t m : cluster.members) {
                    // A distinct text is shown by the first row merged into it, with that row's
                    // label; the others may carry different labels. At most 160 bytes of the text
                    // are printed.
                    const size_t row = distinct.deduplicated_items[m].original_indices.front();
                    std::printf("        [%s] %.160s\n",
                                rows.label_names[static_cast<size_t>(rows.labels[row])].c_str(),
                                rows.texts[row].c_str());
                }
            }
        }
    }
}

}  // namespace

// Reads the options first and then runs the chosen sets one after the other, so an option applies
// to every set wherever it stands among the arguments.
int main(int argc, char** argv) {
    vextora::prepare_language_identifier();
    Options options;
    std::set<std::string> wanted;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--show") == 0) {
            options.show = true;
        } else if (std::strcmp(argv[a], "--brief") == 0) {
            options.brief = true;
        } else if (std::strcmp(argv[a], "--members") == 0) {
            // The texts are printed inside the list of topics, so this option has to switch that
            // list on as well.
            options.show = options.members = true;
        } else if (std::strcmp(argv[a], "--merge") == 0 && a + 1 < argc) {
            // The increment takes the value along, so the loop does not read it as the name of a
            // set. The test for a + 1 keeps it from reading past the last argument.
            options.engine.merge_similarity = std::atof(argv[++a]);
        } else if (std::strcmp(argv[a], "--member") == 0 && a + 1 < argc) {
            options.engine.member_similarity = std::atof(argv[++a]);
        } else if (std::strcmp(argv[a], "--dimensions") == 0 && a + 1 < argc) {
            options.engine.dimensions = static_cast<size_t>(std::atoi(argv[++a]));
        } else if (std::strcmp(argv[a], "--without") == 0 && a + 1 < argc) {
            // Each use switches one part off, so the option can be repeated to remove several; a
            // name not listed here changes nothing.
            const std::string part = argv[++a];
            if (part == "refinement") options.engine.lexical_refinement = false;
            if (part == "bigrams") options.engine.bigrams = false;
            if (part == "stemming") options.engine.stemming = false;
            if (part == "concepts") options.engine.concepts = false;
            if (part == "translations") options.engine.translations = false;
        } else {
            // Whatever is not recognised above counts as the name of a set. A name that no set has
            // selects nothing.
            wanted.insert(argv[a]);
        }
    }
    // The sets run in the order of known_sets, not in the order in which they were named.
    for (const DataSet& set : known_sets()) {
        if (!wanted.empty() && !wanted.contains(set.name)) continue;
        if (wanted.empty() && set.name == "banking77_all")
            continue;  // the long one: asked for by name
        // The labelled data may be absent on a machine; such a set is reported and passed over,
        // and the others still run.
        if (!fs::exists(set.path)) {
            std::printf("\n== %s: %s not found, skipped\n", set.name.c_str(),
                        set.path.string().c_str());
            continue;
        }
        evaluate(set, options);
    }
    return 0;
}
