/*
 * Reassigns short texts among the run's main languages with a word-count model built from the run
 * itself. settle_languages picks the main languages from the detected codes, hashes each text's
 * words through tokens_of, then in each round counts words per language and scores every short
 * text against each main language. With fewer than two main languages it returns the detections
 * unchanged.
 */
#include "core/engines/local/language_mix.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/unicode.h"

namespace vextora::local {
namespace {

constexpr double kLeastShare = 0.05;
// Added to each count, so that a word a language never uses lowers its score instead of sending
// the logarithm to minus infinity.
constexpr double kSmoothing = 0.5;
// How much better (in nats, over the whole text) another main language must explain a text
// that the identifier placed in a main language: about e^3 = 20 times as likely.
constexpr double kMargin = 3.0;
// The second round recounts after the first one's moves, so a moved text then supports its new
// language.
constexpr int kRounds = 2;

// The text's words (runs of letters) as hashes.
std::vector<std::uint64_t> tokens_of(std::string_view text) {
    std::vector<std::uint64_t> tokens;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    bool in_word = false;
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = unicode::next_code_point(text, i);
        if (unicode::is_letter(cp)) {
            // next_code_point has moved i past the letter, so all bytes of the letter enter the
            // hash.
            for (size_t k = at; k < i; ++k)
                hash = (hash ^ static_cast<unsigned char>(text[k])) * 0x100000001b3ULL;
            in_word = true;
        } else if (in_word) {
            tokens.push_back(hash);
            hash = 0xcbf29ce484222325ULL;
            in_word = false;
        }
    }
    // A text that ends in a letter has no separator to close its last word.
    if (in_word) tokens.push_back(hash);
    return tokens;
}

}  // namespace

std::vector<std::string> settle_languages(const std::vector<std::string_view>& texts,
                                          const std::vector<std::string>& detected) {
    std::vector<std::string> settled(detected);
    const size_t n = texts.size();
    // The main languages, in order of first appearance.
    std::vector<std::string> main;
    std::unordered_map<std::string, size_t> count;
    for (const std::string& code : detected) {
        if (++count[code] == 1 && code != "unknown") main.push_back(code);
    }
    // At least three texts, or 5% of the run if that is more: 40 texts ask for 3, 200 texts for
    // 10.
    const double least = std::max(3.0, kLeastShare * static_cast<double>(n));
    std::erase_if(
        main, [&](const std::string& code) { return static_cast<double>(count[code]) < least; });
    if (main.size() < 2) return settled;
    const size_t languages = main.size();

    std::vector<std::vector<std::uint64_t>> tokens(n);
    for (size_t i = 0; i < n; ++i) tokens[i] = tokens_of(texts[i]);
    // Gives `languages`, one past the last index, for a code that is not main.
    const auto main_index = [&](const std::string& code) {
        const auto found = std::find(main.begin(), main.end(), code);
        return found == main.end() ? languages : static_cast<size_t>(found - main.begin());
    };

    for (int round = 0; round < kRounds; ++round) {
        std::unordered_map<std::uint64_t, std::vector<double>> counts;
        std::vector<double> totals(languages, 0.0);
        std::vector<double> texts_in(languages, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const size_t l = main_index(settled[i]);
            if (l == languages) continue;
            texts_in[l] += 1.0;
            for (const std::uint64_t token : tokens[i]) {
                auto& entry = counts[token];
                if (entry.empty()) entry.assign(languages, 0.0);
                entry[l] += 1.0;
                totals[l] += 1.0;
            }
        }
        const double vocabulary = static_cast<double>(counts.size());
        double all_texts = 0.0;
        for (const double t : texts_in) all_texts += t;
        // Moves go into a copy, so every text of a round is judged on the same assignments and
        // their order does not matter.
        std::vector<std::string> next(settled);
        for (size_t i = 0; i < n; ++i) {
            // Longer texts keep their language, yet they have fed the counts above.
            if (tokens[i].empty() || tokens[i].size() > kShortText) continue;
            const size_t own = main_index(settled[i]);
            std::vector<double> score(languages, 0.0);
            std::vector<size_t> known(languages, 0);
            for (size_t l = 0; l < languages; ++l) {
                // The text's own words are left out of its language's counts.
                const double total =
                    totals[l] - (l == own ? static_cast<double>(tokens[i].size()) : 0.0);
                const double texts_l = texts_in[l] - (l == own ? 1.0 : 0.0);
                score[l] = std::log((texts_l + 1.0) / (all_texts + static_cast<double>(languages)));
                for (const std::uint64_t token : tokens[i]) {
                    const auto found = counts.find(token);
                    double c = found == counts.end() ? 0.0 : found->second[l];
                    // Takes out each occurrence in this text: a word counted 5 times in its
                    // language and used twice here leaves 3. Otherwise a text would vouch for its
                    // own current language.
                    if (l == own)
                        c -= static_cast<double>(
                            std::count(tokens[i].begin(), tokens[i].end(), token));
                    if (c > 0.0) ++known[l];
                    score[l] += std::log((std::max(c, 0.0) + kSmoothing) /
                                         (total + kSmoothing * vocabulary));
                }
            }
            const size_t best =
                static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
            if (best == own) continue;
            if (own < languages) {
                if (score[best] - score[own] >= kMargin) next[i] = main[best];
            } else if (2 * known[best] >= tokens[i].size()) {
                // Placed in no main language (a stray guess, or none): the best main language
                // takes it when it knows at least half of its words.
                next[i] = main[best];
            }
        }
        settled = std::move(next);
    }
    return settled;
}

}  // namespace vextora::local
