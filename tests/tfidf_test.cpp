#include "platform/tfidf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace vextora {
namespace {

std::vector<std::string_view> views(const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
}

TEST(Tfidf, TermsAreRunsOfWordCharactersWithALetter) {
    static const struct {
        const char* text;
        std::vector<std::string_view> terms;
    } kCases[] = {
        {"the app crashes", {"the", "app", "crashes"}},
        {"r-1004 | 2026-10-02 | 5 stars", {"stars"}},  // ids, dates and ratings are no terms
        {"a b c x1 2fa 42", {"x1", "2fa"}},            // one character is too short
        {"snake_case and don't", {"snake_case", "and", "don"}},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
         {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}},
        // A combining mark is no word character: it ends the run.
        {"cafe\xCC\x81s", {"cafe"}},
        {"!!! \xF0\x9F\x98\x80", {}},
    };
    for (const auto& c : kCases) EXPECT_EQ(Tfidf::terms(c.text), c.terms) << c.text;
}

TEST(Tfidf, WeightsAreSmoothedIdfOverRawCountsNormalised) {
    const std::vector<std::string> texts{"apple banana banana", "apple cherry", "apple",
                                         "the of and"};
    const Tfidf tfidf(views(texts));
    // Occurrences: apple 3, banana 2, cherry 1; stop words are not counted.
    ASSERT_EQ(tfidf.vocabulary(), (std::vector<std::string>{"apple", "banana", "cherry"}));
    const double n = 4.0;
    EXPECT_DOUBLE_EQ(tfidf.idf(0), std::log((1 + n) / (1 + 3)) + 1);
    EXPECT_DOUBLE_EQ(tfidf.idf(1), std::log((1 + n) / (1 + 1)) + 1);

    const auto first = tfidf.weights(0);
    ASSERT_EQ(first.size(), 2u);
    const double apple = 1 * tfidf.idf(0);
    const double banana = 2 * tfidf.idf(1);
    const double norm = std::sqrt(apple * apple + banana * banana);
    EXPECT_EQ(first[0].term, 0u);
    EXPECT_DOUBLE_EQ(first[0].weight, apple / norm);
    EXPECT_DOUBLE_EQ(first[1].weight, banana / norm);
    EXPECT_EQ(tfidf.dominant_term(0), "banana");
    EXPECT_EQ(tfidf.dominant_term(2), "apple");
    EXPECT_TRUE(tfidf.weights(3).empty());
    EXPECT_EQ(tfidf.dominant_term(3), std::nullopt);
}

TEST(Tfidf, EqualWeightsGoToTheAlphabeticallyFirstTerm) {
    const std::vector<std::string> texts{"lemon kiwi", "kiwi lemon", "melon"};
    const Tfidf tfidf(views(texts));
    EXPECT_EQ(tfidf.dominant_term(0), "kiwi");
    EXPECT_EQ(tfidf.dominant_term(1), "kiwi");
}

TEST(Tfidf, VocabularyKeepsTheMostFrequentTerms) {
    std::vector<std::string> texts;
    // 2100 terms once each, and "zzcommon" in every text: it is kept, and of the others the
    // alphabetically first ones fill the vocabulary.
    for (int k = 0; k < 2100; ++k)
        texts.push_back("zzcommon term" + std::to_string(10000 + k) + "x");
    const Tfidf tfidf(views(texts));
    ASSERT_EQ(tfidf.vocabulary().size(), Tfidf::kMaxVocabulary);
    EXPECT_EQ(tfidf.vocabulary().front(), "zzcommon");
    EXPECT_EQ(tfidf.vocabulary()[1], "term10000x");
    EXPECT_EQ(tfidf.vocabulary().back(), "term11998x");
    // A text whose own term fell out of the vocabulary keeps the common one.
    EXPECT_EQ(tfidf.dominant_term(2099), "zzcommon");
    EXPECT_EQ(tfidf.dominant_term(0), "term10000x");
}

TEST(Tfidf, StopWordsAreCommonFunctionWords) {
    for (const char* word : {"the", "and", "is", "not", "would", "don", "cannot", "please"}) {
        EXPECT_TRUE(Tfidf::is_stop_word(word)) << word;
    }
    for (const char* word : {"app", "crash", "login", "price", "sync", "misc"}) {
        EXPECT_FALSE(Tfidf::is_stop_word(word)) << word;
    }
}

TEST(Tfidf, RefusesTextThatIsNotUtf8) {
    const std::vector<std::string> texts{"fine text", "broken \xFF text"};
    EXPECT_THROW(Tfidf{views(texts)}, std::invalid_argument);
}

}  // namespace
}  // namespace vextora
