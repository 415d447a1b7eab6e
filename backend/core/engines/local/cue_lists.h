// Cue lists of the local engine: the words and phrases, in English, German, French and Spanish
// (a few in Portuguese and Italian), that mark a text's severity, urgency and kind (suggestion,
// request, praise), and the concepts that let texts in different languages share a topic.
// Immutable tables built on first use: safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vextora::local {

// What kind of problem a severity cue names, from the mildest to the gravest; the order breaks
// ties between cues of equal weight.
enum class Problem : std::uint8_t {
    none,
    usability,    // confusing, unreadable, too many ads
    support,      // no answer from support
    performance,  // slow, laggy, battery drain
    delay,        // late, delayed
    broken,       // does not work, error, wrong, missing
    freeze,       // freezes, stuck, spins forever
    login,        // cannot log in, logged out
    crash,        // crashes, closes by itself
    billing,      // charged twice, refund
    security,     // hacked, account taken over
    data_loss,    // lost my data, entries disappeared
};

// The signals one text carries, read from its words.
struct TextSignals {
    float severity = 0.0f;  // 0..1: weight of the gravest severity cue, 0 without one
    Problem problem = Problem::none;
    float urgency = 0.0f;     // 0..1: weight of the strongest recency or repetition cue
    bool suggestion = false;  // "please add", "would be nice", "i wish", "feature request"
    bool request = false;     // "please", "can you", "i need", "how do i"
    bool praise = false;      // "love", "great", "thank you" (not after "not" or "never")
};

// What a text says of its subject: praise, a problem, or neither (a question, a wish).
enum class Polarity : std::uint8_t { neither, praise, problem };

// A problem cue makes a problem (also beside praise: "love it but it crashes"); praise without a
// wish or a request makes praise.
inline Polarity polarity_of(const TextSignals& signals) {
    if (signals.severity > 0.0f) return Polarity::problem;
    if (signals.praise && !signals.suggestion && !signals.request) return Polarity::praise;
    return Polarity::neither;
}

// The signals of a text given as its lower-case words in order (stop words included, elided
// articles such as the "l'" of "l'application" already split off).
TextSignals read_signals(const std::vector<std::string_view>& words);

// Which words of a text belong to a cue, as bits: a problem ("crashes", "never arrives"), praise
// ("love", not after "not") or a wish ("please add", "bring back").
inline constexpr std::uint8_t kProblemCue = 1;
inline constexpr std::uint8_t kPraiseCue = 2;
inline constexpr std::uint8_t kWishCue = 4;
std::vector<std::uint8_t> cue_marks(const std::vector<std::string_view>& words);

// The concepts (indices into concept_names()) that the words name, each once, ascending:
// "crashes", "stürzt ab", "plante" and "se cierra" all name the concept "crash".
std::vector<std::uint16_t> read_concepts(const std::vector<std::string_view>& words);

// The concepts' names, such as "crash", "login", "refund".
const std::vector<std::string_view>& concept_names();

}  // namespace vextora::local
