#include "platform/stemmer.h"

#include <new>
#include <stdexcept>

#include <libstemmer.h>

namespace vextora {
namespace {

// The library takes any of its algorithm names and their 2- or 3-letter codes; anything else,
// such as "unknown" or a code with upper-case letters, is refused up front.
bool plausible_name(std::string_view language) {
    if (language.empty() || language.size() > 20) return false;
    for (const char c : language) {
        if (c < 'a' || c > 'z') return false;
    }
    return language != "unknown";
}

sb_stemmer* open_stemmer(std::string_view language) {
    if (!plausible_name(language)) return nullptr;
    return sb_stemmer_new(std::string(language).c_str(), "UTF_8");
}

}  // namespace

void Stemmer::Deleter::operator()(sb_stemmer* stemmer) const {
    sb_stemmer_delete(stemmer);
}

Stemmer::Stemmer(std::string_view language)
    : language_(language), stemmer_(open_stemmer(language)) {
    if (!stemmer_) {
        throw std::invalid_argument("no Snowball stemmer for language \"" + language_ + "\"");
    }
}

bool Stemmer::has_language(std::string_view language) {
    const std::unique_ptr<sb_stemmer, Deleter> probe(open_stemmer(language));
    return probe != nullptr;
}

std::string Stemmer::stem(std::string_view word) {
    const sb_symbol* stemmed =
        sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                        static_cast<int>(word.size()));
    if (stemmed == nullptr) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(stemmed),
                       static_cast<size_t>(sb_stemmer_length(stemmer_.get())));
}

}  // namespace vextora
