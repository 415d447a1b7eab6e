/*
 * Checks the two steps that turn feedback text into comparable terms: splitting it into words with
 * WordBreaker and cutting a word down to its stem with Stemmer. The two are tested independently,
 * so a failure points to one of them. A stemmer is bound to one language when it is built, while a
 * single breaker handles texts in several languages.
 */
#include "platform/stemmer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/word_breaker.h"

namespace vextora {
namespace {

// Languages are accepted as a code or as a name, such as "en" and "english". A stem is a key for
// grouping, not always a word: "pedidos" becomes "ped". German loses its umlaut here, while
// Spanish and Portuguese keep their accents.
TEST(Stemmer, StemsWordsInTheirLanguage) {
    static const struct {
        const char* language;
        const char* word;
        const char* stem;
    } kCases[] = {
        {"en", "crashes", "crash"},         {"en", "crashing", "crash"},
        {"en", "notifications", "notif"},   {"english", "payments", "payment"},
        {"de", "abgestürzt", "abgesturzt"}, {"de", "benachrichtigungen", "benachricht"},
        {"fr", "connexions", "connex"},     {"fr", "remboursement", "rembours"},
        {"es", "contraseñas", "contraseñ"}, {"es", "pedidos", "ped"},
        {"pt", "relatórios", "relatóri"},   {"it", "aggiornamento", "aggiorn"},
    };
    for (const auto& c : kCases) {
        Stemmer stemmer(c.language);
        EXPECT_EQ(stemmer.stem(c.word), c.stem) << c.language << " " << c.word;
    }
}

TEST(Stemmer, KnowsWhichLanguagesItHas) {
    for (const char* language : {"en", "de", "fr", "es", "nl", "sv", "ru", "tr"})
        EXPECT_TRUE(Stemmer::has_language(language)) << language;
    // Codes are case-sensitive, so "EN" is unknown although "en" is known.
    for (const char* language : {"unknown", "", "pl", "ja", "EN", "xx"})
        EXPECT_FALSE(Stemmer::has_language(language)) << language;
    // Building a stemmer for an unsupported language throws, so callers with uncertain input need
    // to ask has_language first.
    EXPECT_THROW(Stemmer("ja"), std::invalid_argument);
}

// Copies the texts into strings of their own, which lets the test compare them with plain lists
// and ignore each word's kind.
std::vector<std::string> texts_of(const std::vector<WordBreaker::Word>& words) {
    std::vector<std::string> out;
    for (const auto& word : words) out.emplace_back(word.text);
    return out;
}

TEST(WordBreaker, SplitsWordsByIcuRules) {
    static const struct {
        const char* name;
        const char* text;
        std::vector<std::string> words;
    } kCases[] = {
        {"punctuation and emoji are no words",
         "the app crashes, again!!! \xF0\x9F\x98\xA1",
         {"the", "app", "crashes", "again"}},
        {"apostrophes stay inside words",
         "l'application plante, don\xE2\x80\x99t",
         {"l'application", "plante", "don\xE2\x80\x99t"}},
        {"numbers are words of their own kind",
         "error 401 on v2.3",
         {"error", "401", "on", "v2.3"}},
        {"accents and umlauts",
         "stürzt ab \xC3\xA0 chaque fois",
         {"stürzt", "ab", "\xC3\xA0", "chaque", "fois"}},
        {"Japanese is split by ICU's dictionary",
         "\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x81\x8C\xE8\x90\xBD\xE3\x81\xA1\xE3\x82\x8B",
         {"\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA", "\xE3\x81\x8C",
          "\xE8\x90\xBD\xE3\x81\xA1\xE3\x82\x8B"}},
        {"nothing", "", {}},
        {"only symbols", "!!! ... \xF0\x9F\x91\x8D\xF0\x9F\x91\x8D", {}},
    };
    // One breaker serves all cases, so nothing from an earlier text may leak into the next result,
    // including the empty one.
    WordBreaker breaker;
    for (const auto& c : kCases) EXPECT_EQ(texts_of(breaker.words(c.text)), c.words) << c.name;
}

TEST(WordBreaker, TellsNumbersFromLetters) {
    WordBreaker breaker;
    const auto words = breaker.words("crash 42");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].kind, WordBreaker::Kind::letters);
    EXPECT_EQ(words[1].kind, WordBreaker::Kind::number);
}

}  // namespace
}  // namespace vextora
