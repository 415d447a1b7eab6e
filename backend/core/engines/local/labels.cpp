#include "core/engines/local/labels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "core/engines/local/label_phrases.h"
#include "core/engines/local_engine.h"
#include "platform/unicode.h"

namespace vextora::local {
namespace {

// Terms considered for a label: two make it, the others stand in when the pair is taken.
constexpr size_t kCandidates = 6;
// A term must be held by this share of the topic's weight to name it.
constexpr double kLeastShare = 0.1;
// A word gives way to a pair it is part of when the pair holds this share of its texts.
constexpr double kPairShare = 0.6;
// A topic of this share of the run's weight or more is read as the whole run.
constexpr double kWholeRun = 0.9;
// Phrases tried as a topic's label before its terms.
constexpr size_t kPhraseCandidates = 6;

struct Scored {
    std::uint32_t term;
    double score;
    double share;
};

bool shares_stem(const Term& a, const Term& b) {
    const auto stems = [](const Term& t) {
        return t.kind == Term::Kind::bigram ? std::pair{t.first, t.second}
                                            : std::pair{t.first, t.first};
    };
    const auto [a1, a2] = stems(a);
    const auto [b1, b2] = stems(b);
    return a1 == b1 || a1 == b2 || a2 == b1 || a2 == b2;
}

// The most frequent written form of each stem among the topic's words, and of each pair of
// adjacent stems; frequencies weigh each text by its weight, ties go to the form met first.
class Forms {
  public:
    Forms(const Corpus& corpus, const std::vector<size_t>& members,
          const std::vector<double>& weights)
        : corpus_(corpus) {
        for (const size_t i : members) {
            const size_t begin = corpus.word_starts[i];
            const size_t end = corpus.word_starts[i + 1];
            for (size_t w = begin; w < end; ++w) {
                add(single_[corpus.word_stems[w]], corpus.word_surfaces[w], weights[i]);
                if (w + 1 < end && corpus.word_follows[w + 1] != 0) {
                    const std::uint64_t stems =
                        (std::uint64_t{corpus.word_stems[w]} << 32) | corpus.word_stems[w + 1];
                    const std::uint64_t forms = (std::uint64_t{corpus.word_surfaces[w]} << 32) |
                                                corpus.word_surfaces[w + 1];
                    add(pair_[stems], forms, weights[i]);
                }
            }
        }
    }

    std::string written(const Term& term) const {
        if (term.kind == Term::Kind::bigram) {
            const std::uint64_t stems = (std::uint64_t{term.first} << 32) | term.second;
            const auto found = pair_.find(stems);
            if (found != pair_.end()) {
                const std::uint64_t forms = best(found->second);
                return corpus_.surfaces[forms >> 32] + " " + corpus_.surfaces[forms & 0xffff'ffffu];
            }
            return written_stem(term.first) + " " + written_stem(term.second);
        }
        return written_stem(term.first);
    }

  private:
    // Candidate forms with their weight and the order they were met in.
    using Tally = std::vector<std::pair<std::uint64_t, double>>;

    static void add(Tally& tally, std::uint64_t form, double weight) {
        for (auto& [known, total] : tally) {
            if (known == form) {
                total += weight;
                return;
            }
        }
        tally.emplace_back(form, weight);
    }
    static std::uint64_t best(const Tally& tally) {
        const auto top =
            std::max_element(tally.begin(), tally.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        return top->first;
    }
    std::string written_stem(std::uint32_t stem) const {
        const auto found = single_.find(stem);
        if (found == single_.end()) return corpus_.stems[stem];
        return corpus_.surfaces[best(found->second)];
    }

    const Corpus& corpus_;
    std::unordered_map<std::uint32_t, Tally> single_;
    std::unordered_map<std::uint64_t, Tally> pair_;
};

std::string capitalised(const std::string& text) {
    return unicode::capitalise_first(text);
}

// The language most of the run's weight is written in.
std::uint8_t main_language(const Corpus& corpus, const std::vector<double>& weights) {
    std::vector<double> weight(corpus.languages.size(), 0.0);
    for (size_t i = 0; i < corpus.text_count(); ++i) weight[corpus.text_languages[i]] += weights[i];
    return static_cast<std::uint8_t>(std::max_element(weight.begin(), weight.end()) -
                                     weight.begin());
}

std::string join(const std::vector<std::string>& phrases, size_t count) {
    std::string label;
    for (size_t k = 0; k < std::min(count, phrases.size()); ++k) {
        if (k > 0) label += " \u00b7 ";
        label += k == 0 ? capitalised(phrases[k]) : phrases[k];
    }
    return label;
}

std::vector<std::string> split_words(const std::string& phrase) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= phrase.size()) {
        const size_t space = std::min(phrase.find(' ', start), phrase.size());
        if (space > start) words.push_back(phrase.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

std::string key_of(std::string_view label) {
    return unicode::to_lower(unicode::trim(label));
}

}  // namespace

std::vector<TopicTerms> describe_topics(const Corpus& corpus, const TermMatrix& matrix,
                                        const std::vector<std::vector<size_t>>& topics,
                                        const std::vector<double>& weights,
                                        const std::vector<std::uint8_t>& favoured_cues) {
    const SparseRows& rows = matrix.rows;
    const size_t term_count = matrix.terms.size();
    // Weight of the texts holding each term, over the whole run.
    std::vector<double> everywhere(term_count, 0.0);
    double total = 0.0;
    for (Eigen::Index i = 0; i < rows.rows(); ++i) {
        total += weights[static_cast<size_t>(i)];
        for (SparseRows::InnerIterator it(rows, i); it; ++it)
            everywhere[static_cast<size_t>(it.col())] += weights[static_cast<size_t>(i)];
    }

    const std::uint8_t main = corpus.text_count() > 0 ? main_language(corpus, weights) : 0;
    std::vector<TopicTerms> out;
    std::set<std::string> taken{key_of(kOtherFeedbackTopic)};
    std::vector<double> inside(term_count, 0.0);
    std::vector<size_t> inside_texts(term_count, 0);
    std::vector<std::uint32_t> touched;
    for (size_t t = 0; t < topics.size(); ++t) {
        const std::vector<size_t>& members = topics[t];
        double topic_weight = 0.0;
        for (const size_t i : members) {
            topic_weight += weights[i];
            for (SparseRows::InnerIterator it(rows, static_cast<Eigen::Index>(i)); it; ++it) {
                const auto term = static_cast<std::uint32_t>(it.col());
                if (inside_texts[term] == 0) touched.push_back(term);
                inside[term] += weights[i];
                ++inside_texts[term];
            }
        }
        std::sort(touched.begin(), touched.end());
        std::vector<Scored> scored;
        // A topic that is the whole run (a file that speaks of one thing) has no term more common
        // in it than anywhere: its commonest terms name it.
        const bool whole_run = topic_weight >= kWholeRun * total;
        for (const std::uint32_t term : touched) {
            if (matrix.terms[term].kind == Term::Kind::theme) continue;
            const double share = inside[term] / topic_weight;
            if (share < kLeastShare && members.size() > 1) continue;
            // Smoothed so that a term of a small run is not "infinitely" distinctive.
            const double background = (everywhere[term] + 1.0) / (total + 1.0);
            const double lift = share / background;
            if (whole_run) {
                scored.push_back({term, std::sqrt(share), share});
                continue;
            }
            if (lift <= 1.0) continue;  // no more common here than anywhere
            const double score = std::sqrt(share) * std::log(lift);
            scored.push_back({term, score, share});
        }
        std::stable_sort(scored.begin(), scored.end(),
                         [](const Scored& a, const Scored& b) { return a.score > b.score; });
        // A word that mostly comes in one pair ("dark" in "dark mode") is named by the pair.
        std::unordered_map<std::uint32_t, const Scored*> pair_of_stem;
        for (const Scored& candidate : scored) {
            const Term& term = matrix.terms[candidate.term];
            if (term.kind != Term::Kind::bigram) continue;
            for (const std::uint32_t stem : {term.first, term.second}) {
                const auto [found, added] = pair_of_stem.emplace(stem, &candidate);
                if (!added && candidate.share > found->second->share) found->second = &candidate;
            }
        }
        // Terms are taken in order of score unless they repeat a stem or a written word of a
        // term taken before ("mode" after "dark mode", also when French "mode" has its own stem).
        const Forms forms(corpus, members, weights);
        std::vector<std::uint32_t> chosen;
        std::vector<std::string> chosen_forms;
        std::set<std::string> chosen_words;
        for (const Scored& candidate : scored) {
            if (chosen.size() == kCandidates) break;
            const Scored* pick = &candidate;
            if (matrix.terms[candidate.term].kind == Term::Kind::unigram) {
                const auto pair = pair_of_stem.find(matrix.terms[candidate.term].first);
                if (pair != pair_of_stem.end() &&
                    pair->second->share >= kPairShare * candidate.share)
                    pick = pair->second;
            }
            const Term& term = matrix.terms[pick->term];
            const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](std::uint32_t c) {
                return shares_stem(matrix.terms[c], term);
            });
            if (overlaps) continue;
            std::string written = forms.written(term);
            const std::vector<std::string> words = split_words(written);
            if (std::any_of(words.begin(), words.end(),
                            [&](const std::string& w) { return chosen_words.contains(w); }))
                continue;
            chosen_words.insert(words.begin(), words.end());
            chosen.push_back(pick->term);
            chosen_forms.push_back(std::move(written));
        }

        TopicTerms description;
        for (size_t k = 0; k < chosen.size(); ++k) {
            description.phrases.push_back(std::move(chosen_forms[k]));
            description.phrase_texts.push_back(inside_texts[chosen[k]]);
        }
        // Label candidates: the topic's best phrases, written in the run's main language when
        // the topic has texts in it; then its terms: the first two, the first with each later
        // one, the first three. The first that no earlier topic has is the label.
        PhraseSource source;
        source.weights = &weights;
        source.favoured_cues = t < favoured_cues.size() ? favoured_cues[t] : 0;
        for (const size_t i : members) {
            if (corpus.text_languages[i] == main) source.texts.push_back(i);
        }
        if (source.texts.empty()) source.texts = members;
        if (!scored.empty()) source.top_stem = matrix.terms[scored.front().term].first;
        for (const Scored& candidate : scored) {
            const Term& term = matrix.terms[candidate.term];
            for (const std::uint32_t stem :
                 {term.first, term.kind == Term::Kind::bigram ? term.second : term.first}) {
                double& known = source.distinctive[stem];
                known = std::max(known, candidate.score);
            }
        }
        std::string label;
        for (const std::string& phrase : label_phrases(corpus, source, kPhraseCandidates)) {
            std::string candidate = capitalised(phrase);
            if (!taken.contains(key_of(candidate))) {
                label = std::move(candidate);
                break;
            }
        }
        std::vector<std::vector<size_t>> combinations;
        const size_t available = description.phrases.size();
        // One term alone ("ugh", "yesterday") names no issue: such a topic gets no label.
        if (available > 1) combinations.push_back({0, 1});
        for (size_t other = 2; other < available; ++other) combinations.push_back({0, other});
        if (available > 2) combinations.push_back({0, 1, 2});
        std::vector<size_t> used =
            combinations.empty() ? std::vector<size_t>{} : combinations.front();
        for (const auto& combination : combinations) {
            if (!label.empty()) break;
            std::vector<std::string> parts;
            for (const size_t k : combination) parts.push_back(description.phrases[k]);
            std::string candidate = join(parts, parts.size());
            if (!taken.contains(key_of(candidate))) {
                label = std::move(candidate);
                used = combination;
                break;
            }
        }
        if (label.empty() && !combinations.empty()) {
            used = combinations.front();
            std::vector<std::string> parts;
            for (const size_t k : used) parts.push_back(description.phrases[k]);
            const std::string base = join(parts, parts.size());
            label = base;
            for (int number = 2; taken.contains(key_of(label)); ++number)
                label = base + " (" + std::to_string(number) + ")";
        }
        if (!label.empty()) taken.insert(key_of(label));
        std::vector<std::string> phrases;
        std::vector<size_t> phrase_texts;
        for (const size_t k : used) {
            phrases.push_back(description.phrases[k]);
            phrase_texts.push_back(description.phrase_texts[k]);
        }
        description.phrases = std::move(phrases);
        description.phrase_texts = std::move(phrase_texts);
        description.label = std::move(label);
        out.push_back(std::move(description));

        for (const std::uint32_t term : touched) {
            inside[term] = 0.0;
            inside_texts[term] = 0;
        }
        touched.clear();
    }
    return out;
}

}  // namespace vextora::local
