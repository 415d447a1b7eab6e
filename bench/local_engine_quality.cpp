// How well the local engine finds the topics of labelled feedback: the normalised mutual
// information (NMI) between its clusters and the labels of
// tests/fixtures/local_engine/labelled_feedback.csv, next to plain TF-IDF k-means (unigrams,
// as many clusters as the engine found, fixed seed) as the baseline, and the engine with each
// of its refinements switched off.
//   bench_local_engine_quality [file.csv] [--show] [--members] [--sweep]
// The file has the columns label, language, text; --show prints the engine's clusters (with
// --members their texts and labels too), --sweep the NMI over a grid of the two similarity
// thresholds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engines/local_engine.h"
#include "platform/tfidf.h"
#include "core/preprocessing.h"

namespace {

struct Row {
    std::string label;
    std::string language;
    std::string text;
};

// The records of a CSV file with a header line: fields separated by commas, double-quoted
// where they hold commas, quotes ("") or line breaks.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
    // Binary mode keeps the bytes as stored, so CRLF line ends reach the loop below, which drops
    // the \r outside quotes and keeps it inside them.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string data = buffer.str();
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (quoted) {
            // This test must come before the one for a closing quote. For "a ""b""" the first two
            // pairs each add one quote and skip a character, and the last single quote closes the
            // field, giving a "b".
            if (c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                // Closing the quotes only changes the mode; the field is stored by the comma, line
                // break or end of data that follows.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is gathered.
            field.clear();
        } else if (c == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    // Stores the last record when the file does not end with a line break; after a final line
    // break both are empty and no extra record appears.
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Row> read_rows(const std::string& path) {
    std::vector<Row> rows;
    const auto records = read_csv(path);
    // Record 0 is the header. A blank line counts as a record with one empty field and so fails
    // the check for three.
    for (size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != 3)
            throw std::runtime_error("line " + std::to_string(r + 1) + " has not 3 fields");
        rows.push_back({records[r][0], records[r][1], records[r][2]});
    }
    return rows;
}

// NMI with the arithmetic mean of the two entropies: 2 I(U; V) / (H(U) + H(V)).
double nmi(const std::vector<int>& a, const std::vector<int>& b) {
    // Both vectors must have the same length, with position i meaning the same text in each. The
    // values serve only as group names, so the numbering of clusters and labels need not agree.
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
    // For a = {0,0,1,1} and b = {0,0,1,1} each of the two pairs adds 0.5 * log(2 * 4 / (2 * 2)),
    // so mi equals both entropies and the result is 1. With b = {0,1,0,1} each term is log(1) = 0
    // and so is the result.
    for (const auto& [k, c] : joint) mi += c / n * std::log(c * n / (ca[k.first] * cb[k.second]));
    // Both entropies are zero when each side has a single group, or for empty input; that counts
    // as full agreement and avoids 0 / 0.
    return ha + hb > 0 ? 2 * mi / (ha + hb) : 1.0;
}

std::vector<int> engine_labels(const std::vector<vextora::LocalCluster>& clusters, size_t n) {
    // Texts that belong to no cluster keep -1, which nmi treats as one more group.
    std::vector<int> out(n, -1);
    for (size_t c = 0; c < clusters.size(); ++c) {
        for (const size_t m : clusters[c].members) out[m] = static_cast<int>(c);
    }
    return out;
}

// Plain k-means (Euclidean, k-means++ seeds from a fixed seed, Lloyd to convergence) on the
// program's unigram TF-IDF vectors.
std::vector<int> tfidf_kmeans(const std::vector<std::string>& cleaned, size_t k,
                              std::uint64_t seed) {
    std::vector<std::string_view> views(cleaned.begin(), cleaned.end());
    const vextora::Tfidf tfidf(views);
    const size_t n = cleaned.size();
    const size_t dims = tfidf.vocabulary().size();
    // The sparse weights are spread into a dense matrix of n * dims doubles, so memory grows with
    // both: 1,000 texts and 2,000 terms take 16 MB.
    std::vector<std::vector<double>> x(n, std::vector<double>(dims, 0.0));
    for (size_t i = 0; i < n; ++i) {
        for (const auto& tw : tfidf.weights(i)) x[i][tw.term] = tw.weight;
    }
    std::uint64_t state = seed;
    // SplitMix64: the top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1,
    // the same for a seed with any standard library.
    const auto random_unit = [&] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    // The squared distance: its order is that of the true distance, and k-means++ draws its seeds
    // in proportion to the square.
    const auto distance = [&](const std::vector<double>& p, const std::vector<double>& q) {
        double d = 0;
        for (size_t j = 0; j < dims; ++j) d += (p[j] - q[j]) * (p[j] - q[j]);
        return d;
    };
    std::vector<std::vector<double>> centres;
    // The first centre is drawn evenly, so there must be at least one text.
    centres.push_back(x[static_cast<size_t>(random_unit() * static_cast<double>(n))]);
    std::vector<double> nearest(n, std::numeric_limits<double>::max());
    while (centres.size() < k) {
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            // Only the newest centre can lower a text's nearest distance, so each pass compares
            // against that one alone.
            nearest[i] = std::min(nearest[i], distance(x[i], centres.back()));
            total += nearest[i];
        }
        double target = random_unit() * total;
        // With nearest = {0, 1, 3} and a draw of 0.5 the target is 2, then 2, 1 and -2, so text 2
        // is picked. A text already used as a centre has distance 0 and cannot turn the target
        // negative. The last text is the fallback for rounding, or for a total of 0 when all texts
        // coincide with centres.
        size_t pick = n - 1;
        for (size_t i = 0; i < n; ++i) {
            target -= nearest[i];
            if (target < 0) {
                pick = i;
                break;
            }
        }
        centres.push_back(x[pick]);
    }
    // Starting from -1 makes the first round count as a change, so the centres are recomputed at
    // least once.
    std::vector<int> assignment(n, -1);
    for (int round = 0; round < 100; ++round) {
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            int best = 0;
            double best_distance = std::numeric_limits<double>::max();
            for (size_t c = 0; c < k; ++c) {
                const double d = distance(x[i], centres[c]);
                // The strict comparison gives ties to the lowest index, so of two equal centres
                // the later one gets no texts.
                if (d < best_distance) {
                    best_distance = d;
                    best = static_cast<int>(c);
                }
            }
            changed = changed || assignment[i] != best;
            assignment[i] = best;
        }
        if (!changed) break;
        for (size_t c = 0; c < k; ++c) {
            std::vector<double> sum(dims, 0.0);
            size_t count = 0;
            for (size_t i = 0; i < n; ++i) {
                if (assignment[i] != static_cast<int>(c)) continue;
                for (size_t j = 0; j < dims; ++j) sum[j] += x[i][j];
                ++count;
            }
            // A cluster left without texts keeps its old centre, which also avoids dividing by
            // zero.
            if (count == 0) continue;
            for (double& v : sum) v /= static_cast<double>(count);
            centres[c] = sum;
        }
    }
    return assignment;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = VEXTORA_FIXTURES_DIR "/local_engine/labelled_feedback.csv";
    bool show = false;
    bool sweep = false;
    bool members = false;
    for (int a = 1; a < argc; ++a) {
        // An argument that matches no option is taken as the file path, and the last such one
        // wins.
        if (std::strcmp(argv[a], "--show") == 0)
            show = true;
        else if (std::strcmp(argv[a], "--sweep") == 0)
            sweep = true;
        else if (std::strcmp(argv[a], "--members") == 0)
            show = members = true;
        else
            path = argv[a];
    }
    const std::vector<Row> rows = read_rows(path);
    std::vector<vextora::LocalText> texts;
    std::vector<std::string> cleaned;
    std::map<std::string, int> label_ids;
    std::vector<int> truth;
    // texts, cleaned and truth are filled in row order, so one index addresses the same feedback
    // in all of them and in rows.
    for (const Row& row : rows) {
        texts.push_back({row.text, vextora::clean_text(row.text), row.language, 1});
        cleaned.push_back(texts.back().cleaned);
        // A new label gets the number of labels seen before it, a known one keeps its id: login,
        // sync, login become 0, 1, 0.
        truth.push_back(
            label_ids.emplace(row.label, static_cast<int>(label_ids.size())).first->second);
    }

    const vextora::LocalEngineOptions defaults;
    const auto clusters = vextora::analyze_locally(texts, defaults);
    const double engine = nmi(engine_labels(clusters, texts.size()), truth);
    std::vector<double> baseline;
    // The baseline gets the engine's own cluster count, so the scores do not differ merely through
    // the number of groups. Several seeds show how far k-means depends on its start.
    for (std::uint64_t seed = 1; seed <= 5; ++seed)
        baseline.push_back(nmi(tfidf_kmeans(cleaned, clusters.size(), seed), truth));
    double baseline_mean = 0;
    for (double b : baseline) baseline_mean += b / static_cast<double>(baseline.size());

    std::printf("%zu texts, %zu labels\n", texts.size(), label_ids.size());
    std::printf("local engine                 NMI %.3f  (%zu clusters)\n", engine, clusters.size());
    std::printf(
        "TF-IDF k-means, k=%-3zu seed 1 NMI %.3f  (seeds 1-5: mean %.3f, min %.3f, max %.3f)\n",
        clusters.size(), baseline[0], baseline_mean,
        *std::min_element(baseline.begin(), baseline.end()),
        *std::max_element(baseline.begin(), baseline.end()));

    const struct {
        const char* name;
        void (*change)(vextora::LocalEngineOptions&);
    } kVariants[] = {
        {"without bigrams", [](vextora::LocalEngineOptions& o) { o.bigrams = false; }},
        {"without stemming", [](vextora::LocalEngineOptions& o) { o.stemming = false; }},
        {"without concepts", [](vextora::LocalEngineOptions& o) { o.concepts = false; }},
        {"without SVD (TF-IDF space)",
         [](vextora::LocalEngineOptions& o) { o.latent_space = false; }},
    };
    for (const auto& variant : kVariants) {
        // Options start from the defaults for each variant, so exactly one refinement is off at a
        // time.
        vextora::LocalEngineOptions options;
        variant.change(options);
        const auto other = vextora::analyze_locally(texts, options);
        std::printf("engine %-26s NMI %.3f  (%zu clusters)\n", variant.name,
                    nmi(engine_labels(other, texts.size()), truth), other.size());
    }

    if (sweep) {
        // Each line holds one merge threshold with three member thresholds, 21 full engine runs in
        // all.
        for (const double merge : {0.05, 0.075, 0.1, 0.125, 0.15, 0.2, 0.3}) {
            std::printf("merge %.3f:", merge);
            for (const double member : {0.1, 0.2, 0.3}) {
                vextora::LocalEngineOptions options;
                options.merge_similarity = merge;
                options.member_similarity = member;
                const auto found = vextora::analyze_locally(texts, options);
                std::printf("  member %.2f: %.3f (%2zu)", member,
                            nmi(engine_labels(found, texts.size()), truth), found.size());
            }
            std::printf("\n");
        }
    }
    if (show) {
        for (const auto& cluster : clusters) {
            std::map<std::string, int> labels;
            // Members are indices into texts and so into rows. Several labels listed for a cluster
            // mean that it mixes topics.
            for (const size_t m : cluster.members) ++labels[rows[m].label];
            std::printf("\n%-40s %-10s c%d u%d i%d users %lld conf %.2f\n  %s\n  %s\n  labels:",
                        cluster.topic.c_str(), cluster.issue_type.c_str(), cluster.criticality,
                        cluster.urgency, cluster.impact,
                        static_cast<long long>(cluster.users_affected_estimate), cluster.confidence,
                        cluster.reasoning.c_str(), cluster.recommended_action.c_str());
            for (const auto& [label, count] : labels) std::printf(" %s:%d", label.c_str(), count);
            std::printf("\n");
            if (members)
                for (const size_t m : cluster.members)
                    std::printf("     [%s] %s\n", rows[m].label.c_str(), rows[m].text.c_str());
        }
    }
    return 0;
}
