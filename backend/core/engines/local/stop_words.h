// Word lists of the local engine: the function words of a language, which say nothing about
// what a text is about and are no terms of the topic features; swear words; and the words of
// feedback that name no subject ("app", "working", "great").
// Immutable tables built on first use: safe to call from several threads.
#pragma once

#include <string_view>

namespace vextora::local {

// Whether the lower-case word is a stop word in the language (ISO 639-1 code). English uses the
// list of the program's TF-IDF vectoriser; German, French, Spanish, Portuguese, Italian and
// Dutch have lists of their own; any other language, and "unknown", uses the English list,
// since short texts the identifier cannot place are mostly English.
// Romanised Hindi function words ("aap", "hai", "nahi") and swear words are stop words in every
// language.
bool is_stop_word(std::string_view language, std::string_view word);

// Whether the lower-case word is a swear word (English, German, French, Spanish, Dutch, Italian,
// Portuguese, Hinglish).
bool is_profanity(std::string_view word);

// Whether the lower-case word names no subject of its own in feedback ("app", "working",
// "properly", "great", "problem", "update"), in English and the commonest such words of the
// other languages with cue lists.
bool is_generic_word(std::string_view word);

}  // namespace vextora::local
