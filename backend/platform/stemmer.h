// Snowball stemmers (libstemmer): the stem of a word in one language, so that "crashes",
// "crashed" and "crashing" count as one term. A Stemmer owns its sb_stemmer and is not safe to
// share between threads (the library writes into the stemmer on every call): one per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sb_stemmer;

namespace vextora {

class Stemmer {
  public:
    // The stemmer for an ISO 639 code ("en", "de", "fr", "es", ...) or a Snowball algorithm
    // name ("english"). Throws std::invalid_argument when Snowball has no stemmer for it.
    explicit Stemmer(std::string_view language);

    // Whether Snowball has a stemmer for the code or name; "unknown" and "" have none.
    static bool has_language(std::string_view language);

    // The stem of one lower-case UTF-8 word. Throws std::bad_alloc when the library runs out
    // of memory (its only failure).
    std::string stem(std::string_view word);

    const std::string& language() const { return language_; }

  private:
    struct Deleter {
        void operator()(sb_stemmer* stemmer) const;
    };
    std::string language_;
    std::unique_ptr<sb_stemmer, Deleter> stemmer_;
};

}  // namespace vextora
