/*
 * Pins down how feedback rows turn into items: cleaning, noise detection, hashing, language
 * identification and the pass that joins them. preprocess_feedbacks takes rows and settings,
 * counts dropped rows by reason and groups the others by raw text, so its tests compare counters,
 * row indices and texts. For a large input the expected result comes from step_by_step, a plain
 * loop built on the real helper functions. LanguageCache is tested with small lambdas as
 * identifiers that count or record their calls. The process-wide cache is shared by the tests of
 * one run, and the last test leaves it full.
 */
#include "core/preprocessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/language_cache.h"
#include "platform/language_id.h"
#include "platform/unicode.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

// GoogleTest builds a new fixture object for each TEST_F, so a test may overwrite settings_
// without changing what the next one starts from. root_ is declared first and is therefore
// constructed before settings_ and destroyed after it.
class Preprocessing : public ::testing::Test {
  protected:
    testing::TempAppRoot root_;  // the language cache is process-wide, the settings are the test's own
    Settings settings_;
};

// A run of adjacent marks shrinks to its last one: in "?!. .!?" the space separates two runs,
// which leaves ". ?". A contraction is replaced just where no word character follows, so
// "can't-stop" changes and "don't2" does not. An ending 've is expanded along with won't and
// can't, while "wasn't've" becomes "was not've".
TEST(Cleaning, RawTextsAndTheirCleanedForms) {
    static const struct {
        const char* name;
        const char* raw;
        const char* cleaned;
    } kCases[] = {
        {"question and exclamation", "Why?!", "why!"},
        {"ellipsis", "Hmm...", "hmm."},
        {"mixed run", "Really?!?", "really?"},
        {"only marks", "!!!", "!"},
        {"runs apart", "Great app!!! Love it... ?!. .!?", "great app! love it. . ?"},
        {"single marks stay", "a ! b ? c . d", "a ! b ? c . d"},
        {"'ve before its prefix", "Won't've", "will not have"},
        {"can't've", "I can't've", "i cannot have"},
        {"contraction after lower-casing", "I'M SURE IT'S FINE", "i am sure it is fine"},
        {"several contractions", "it's... isn't it?! Let's go, ma'am",
         "it is. is not it! let us go, madam"},
        {"'ve left over", "wasn't've", "was not've"},
        {"hyphen is no word character", "can't-stop", "cannot-stop"},
        {"inside a word", "scan'tx", "scan'tx"},
        {"underscore is a word character", "don't_", "don't_"},
        {"digit is a word character", "don't2", "don't2"},
        {"typographic apostrophe", "It\xE2\x80\x99s broken, I can\xE2\x80\x99t log in",
         "it\xE2\x80\x99s broken, i can\xE2\x80\x99t log in"},
        {"greek final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},
        {"full lower-case mapping",
         "\xC4\xB0stanbul \xC3\x89"
         "COLE",
         "i\xCC\x87stanbul \xC3\xA9"
         "cole"},
        {"no-break spaces",
         "no\xC2\xA0"
         "break\xE2\x80\xAF"
         "spaces",
         "no break spaces"},
        {"white-space runs", "  lots \t of\n\n white \xE3\x80\x80  space \r\n",
         "lots of white space"},
        {"zero width space is no white space",
         "a\xE2\x80\x8B"
         "b",
         "a\xE2\x80\x8B"
         "b"},
        {"empty", "", ""},
    };
    // EXPECT_EQ lets the loop go on after a failure, and c.name tells which row of the table
    // failed.
    for (const auto& c : kCases) EXPECT_EQ(clean_text(c.raw), c.cleaned) << c.name;
}

// Noise is the absence of word characters, not the presence of marks, so blanks and the empty text
// count as noise too. One letter, number or underscore is enough to make a text pass.
TEST(Cleaning, NoWordCharacterMeansNoise) {
    static const struct {
        const char* text;
        bool noise;
    } kCases[] = {
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true},
        {"!!! ???", true},
        {"  ", true},
        {"", true},
        {"\xCC\x81", true},   // a combining mark alone
        {"_", false},         // the underscore is a word character
        {"\xC2\xBD", false},  // ½ is a number
        {"ok", false},
        {"\xE6\x97\xA5", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(is_emoji_or_punctuation_only(c.text), c.noise) << c.text;
}

// The second text has four code points but five bytes, since its last letter takes two in UTF-8.
// Hashing code points or another encoding would give a different digest.
TEST(Cleaning, HashIsSha256OfTheUtf8Bytes) {
    EXPECT_EQ(generate_hash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(generate_hash("caf\xC3\xA9"),
              "850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e");
}

// The drop reasons are tested in a fixed order, and a row counts under the first that fits. The
// counters for dropped rows add up rows, 4 + 2 + 1 + 2 = 9, while valid_count adds up items. The
// four kept rows 0, 8, 9 and 12 form three items, so the counters together give 12, not the 13 of
// total_input.
TEST_F(Preprocessing, CountsEveryDropReasonAndGroupsRows) {
    const std::vector<std::string> rows{
        "The app crashes when I log in!!!",                  // 0  kept, with row 8
        "",                                                  // 1  blank
        "   \xC2\xA0 \t",                                    // 2  white space only
        "ok",                                                // 3  short
        "Yes",                                               // 4  ignored
        "!!!!",                                              // 5  cleans to "!": short
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",  // 6  emoji only
        "Die App st\xC3\xBCrzt beim Anmelden st\xC3\xA4ndig ab, bitte beheben",  // 7 de
        "The app crashes when I log in!!!",               // 8  same raw text as row 0
        "the app crashes when i log in!",                 // 9  another raw, same cleaned
        "12345",                                          // 10 no letter: unknown
        "Yes",                                            // 11 ignored again
        "Please add a dark mode for the reports screen",  // 12 kept
    };
    const PreprocessResult result = preprocess_feedbacks(rows, settings_);
    const PreprocessStats& stats = result.stats;
    EXPECT_EQ(stats.total_input, 13u);
    // Rows 1, 2, 3 and 5. Length is taken after cleaning: "!!!!" shrinks to one character and so
    // ends here instead of among the marks-only texts.
    EXPECT_EQ(stats.empty_or_short, 4u);
    EXPECT_EQ(stats.ignored_phrases, 2u);
    // Row 6 has exactly three code points, which meets the default minimum length and lets it
    // reach this test.
    EXPECT_EQ(stats.emoji_punct_only, 1u);
    // Rows 7 and 10: a language that is not on the default whitelist, and a text whose language
    // cannot be told.
    EXPECT_EQ(stats.unsupported_lang, 2u);
    EXPECT_EQ(stats.valid_count, 3u);
    // The distribution covers the rows that get as far as language detection, including those
    // dropped for their language: rows 0, 8, 9 and 12 are "en", row 7 is "de", row 10 is
    // "unknown". Codes stand in order of first appearance.
    const std::vector<std::pair<std::string, size_t>> distribution{
        {"en", 4}, {"de", 1}, {"unknown", 1}};
    EXPECT_EQ(stats.language_distribution, distribution);

    // ASSERT, not EXPECT, because the lines below index into the list and would read past its end
    // if items were missing.
    ASSERT_EQ(result.valid_items.size(), 3u);
    const FeedbackItem& first = result.valid_items[0];
    // Indices are zero-based positions in the input, in ascending order, so an item can be traced
    // back to its rows.
    EXPECT_EQ(first.original_indices, (std::vector<size_t>{0, 8}));
    EXPECT_EQ(first.original_text, rows[0]);
    EXPECT_EQ(first.cleaned_text, "the app crashes when i log in!");
    // The hash is taken from the cleaned text, not from original_text, so spellings that clean to
    // the same text share it.
    EXPECT_EQ(first.hash, generate_hash("the app crashes when i log in!"));
    EXPECT_EQ(first.language, "en");
    // Two raw texts, one cleaned text: two items with the same hash.
    const FeedbackItem& second = result.valid_items[1];
    // Row 9 differs from row 0 in its raw form, and grouping compares raw texts, so it gets an
    // item of its own.
    EXPECT_EQ(second.original_indices, (std::vector<size_t>{9}));
    EXPECT_EQ(second.original_text, rows[9]);
    EXPECT_EQ(second.hash, first.hash);
    EXPECT_EQ(result.valid_items[2].original_indices, (std::vector<size_t>{12}));

    EXPECT_EQ(
        format_stats(stats),
        "{'total_input': 13, 'empty_or_short': 4, 'ignored_phrases': 2, 'emoji_punct_only': 1, "
        "'unsupported_lang': 2, 'valid_count': 3, 'language_distribution': {'en': 4, 'de': 1, "
        "'unknown': 1}}");
}

// The preprocessing steps one group after the other, straight from their description, to
// check a large input against (where the work is shared between threads).
PreprocessResult step_by_step(const std::vector<std::string>& rows) {
    PreprocessResult result;
    PreprocessStats& stats = result.stats;
    stats.total_input = rows.size();
    // A vector instead of a map keeps the groups in order of first occurrence. That order carries
    // over to valid_items and to the language distribution, both of which are compared in order.
    std::vector<std::pair<std::string, std::vector<size_t>>> groups;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Blank rows are counted one by one and join no group.
        if (clean_text(rows[i]).empty()) {  // only white space
            ++stats.empty_or_short;
            continue;
        }
        // The search compares raw texts, so "Yes" and "  Yes  " end up in separate groups although
        // they clean to the same text.
        auto found = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == rows[i]; });
        // insert may move the vector's storage and invalidate older iterators, so found takes the
        // iterator that insert returns.
        if (found == groups.end()) found = groups.insert(groups.end(), {rows[i], {}});
        found->second.push_back(i);
    }
    for (const auto& [raw, indices] : groups) {
        const std::string cleaned = clean_text(raw);
        // A drop counts with the number of rows in its group: "Yes" in two rows adds 2 to
        // ignored_phrases.
        const size_t n = indices.size();
        // These phrases and the minimum of 3 below repeat the default settings. If the defaults
        // change, they have to change here too, or the large comparison fails.
        static const std::set<std::string> kIgnored{"ok", "good", "fine", "nice", "yes",
                                                    "no", "n/a",  "-",    "none"};
        // Length is in code points, not bytes: three emoji of four bytes count as 3 and pass. The
        // order of the branches matters as well, since "ok" and "-" are on the phrase list but are
        // counted as short, and "!" is short before it is noise.
        if (unicode::length(cleaned) < 3) {
            stats.empty_or_short += n;
        } else if (kIgnored.contains(cleaned)) {
            stats.ignored_phrases += n;
        } else if (is_emoji_or_punctuation_only(cleaned)) {
            stats.emoji_punct_only += n;
        } else {
            // Detection gets the cleaned text, so rows that differ just in case or spacing are
            // given the same language.
            const std::string language = detect_language(cleaned);
            auto code =
                std::find_if(stats.language_distribution.begin(), stats.language_distribution.end(),
                             [&](const auto& entry) { return entry.first == language; });
            if (code == stats.language_distribution.end()) {
                // A new code goes to the end, which keeps first-appearance order. The entry is
                // made before the whitelist decision, so dropped languages show up in the
                // distribution as well.
                stats.language_distribution.emplace_back(language, n);
            } else {
                code->second += n;
            }
            if (language != "en") {
                stats.unsupported_lang += n;
            } else {
                // The values are matched to the members by position. Several of them are strings,
                // so swapping two would still compile.
                result.valid_items.push_back(
                    FeedbackItem{indices, raw, cleaned, generate_hash(cleaned), language});
            }
        }
    }
    // Counts items, not rows: a group of five equal rows adds 1.
    stats.valid_count = result.valid_items.size();
    return result;
}

// The reference calls the real clean_text, detect_language and generate_hash, so this comparison
// is about grouping, counting and order. The tables in the other tests check those helpers
// themselves.
TEST_F(Preprocessing, LargeInputGivesTheStepByStepResult) {
    static const char* const kTexts[] = {
        "The app crashes when I open the {} screen!!!",
        "Sync loses {} entries, please fix...",
        "Die App st\xC3\xBCrzt beim \xC3\x96"
        "ffnen von {} ab",
        "L'application plante sur l'\xC3\xA9"
        "cran {}",
        "I can't log in since update {}",
        "ok",
        "Yes",
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
        "  ",
        "{}",
        "GOOD",
        "Dark mode is unreadable on page {}",
        "\xCE\x97 \xCE\xB5\xCF\x86\xCE\xB1\xCF\x81\xCE\xBC\xCE\xBF\xCE\xB3\xCE\xAE {}"};
    std::vector<std::string> rows;
    for (size_t k = 0; k < 9000; ++k) {
        // There are 13 texts, and 7 shares no factor with 13, so 13 consecutive rows with the same
        // k / 13 use each text once. The k / 13 term shifts the sequence from one block to the
        // next: k = 0 takes entry 0, k = 13 takes entry 1.
        std::string text = kTexts[(k * 7 + k / 13) % std::size(kTexts)];
        const size_t slot = text.find("{}");
        // The number starts again at 0 when k reaches 3700, but lands in another sentence: k = 0
        // fills entry 0, k = 3700 fills entry 2. Repeated raw rows therefore come from the entries
        // without a placeholder, such as "Yes".
        if (slot != std::string::npos) text.replace(slot, 2, std::to_string(k % 3700));
        // Padding makes a raw text that differs but cleans to the same result, which tests that
        // grouping goes by the raw form.
        if (k % 11 == 0) text = "  " + text + "  ";
        rows.push_back(text);
    }
    const PreprocessResult expected = step_by_step(rows);
    const PreprocessResult actual = preprocess_feedbacks(rows, settings_);
    // Comparing the formatted lines checks the counters and the order of the distribution at once
    // and shows both in full on failure.
    EXPECT_EQ(format_stats(actual.stats), format_stats(expected.stats));
    ASSERT_EQ(actual.valid_items.size(), expected.valid_items.size());
    for (size_t i = 0; i < expected.valid_items.size(); ++i) {
        const FeedbackItem& a = actual.valid_items[i];
        const FeedbackItem& e = expected.valid_items[i];
        // ASSERT stops at the first differing item, as one shifted item would otherwise report
        // thousands of failures after it.
        ASSERT_EQ(a.original_indices, e.original_indices) << i;
        ASSERT_EQ(a.original_text, e.original_text) << i;
        ASSERT_EQ(a.cleaned_text, e.cleaned_text) << i;
        ASSERT_EQ(a.hash, e.hash) << i;
        ASSERT_EQ(a.language, e.language) << i;
    }
    EXPECT_GT(expected.valid_items.size(), 2048u);  // enough groups to share between threads
}

TEST_F(Preprocessing, StatisticsLineOfAFiveRowFile) {
    const PreprocessResult result = preprocess_feedbacks(
        {"The app crashes when I log in", "  ", "fine", "Sync between phone and web loses entries",
         "Please add a widget for the home screen"}, settings_);
    // The blank row is counted as short and "fine" as ignored; the three English rows remain, 1 +
    // 1 + 3 = 5.
    EXPECT_EQ(
        format_stats(result.stats),
        "{'total_input': 5, 'empty_or_short': 1, 'ignored_phrases': 1, 'emoji_punct_only': 0, "
        "'unsupported_lang': 0, 'valid_count': 3, 'language_distribution': {'en': 3}}");
    // No rows is valid input: the counters are zero and the distribution prints as an empty pair
    // of braces.
    EXPECT_EQ(
        format_stats(preprocess_feedbacks({}, settings_).stats),
        "{'total_input': 0, 'empty_or_short': 0, 'ignored_phrases': 0, 'emoji_punct_only': 0, "
        "'unsupported_lang': 0, 'valid_count': 0, 'language_distribution': {}}");
}

TEST_F(Preprocessing, DefaultNoiseWordsFallIntoTheirCounters) {
    // Shorter than three characters: ok, no, "-"; ignored phrases: the rest.
    const PreprocessResult result = preprocess_feedbacks(
        {"ok", "no", "-", "yes", "n/a", "good", "fine", "nice", "none", "Good."}, settings_);
    // These three are on the phrase list too, but the length test comes first and claims them.
    EXPECT_EQ(result.stats.empty_or_short, 3u);
    EXPECT_EQ(result.stats.ignored_phrases, 6u);
    // "good." keeps its full stop, which defeats the phrase test.
    ASSERT_EQ(result.valid_items.size(), 1u);
    EXPECT_EQ(result.valid_items[0].cleaned_text, "good.");
}

// with returns changed settings that must be assigned back, and the calls build on one another:
// the second keeps the length set by the first.
TEST_F(Preprocessing, SettingsOfEachCallApply) {
    const std::vector<std::string> rows{"Yes", "abcd", "The reports screen is slow"};
    EXPECT_EQ(preprocess_feedbacks(rows, settings_).stats.ignored_phrases, 1u);

    settings_ = settings_.with(MIN_FEEDBACK_LENGTH, " 5 ");  // exactly five code points pass the length test
    settings_ = settings_.with(IGNORED_PHRASES, "OK,the reports screen is slow");
    const PreprocessStats stats = preprocess_feedbacks(rows, settings_).stats;
    // "Yes" has three code points and "abcd" four, both below 5. "Yes" is also no longer an
    // ignored phrase, because the new list replaces the default one.
    EXPECT_EQ(stats.empty_or_short, 2u);
    EXPECT_EQ(stats.ignored_phrases, 1u);  // the list is lower-cased before it is compared

    // With the default minimum "ok" would be counted as short and would not reach the phrase test.
    settings_ = settings_.with(MIN_FEEDBACK_LENGTH, "1");
    settings_ = settings_.with(IGNORED_PHRASES, "OK");
    const PreprocessResult short_ok = preprocess_feedbacks({"ok"}, settings_);
    EXPECT_EQ(short_ok.stats.ignored_phrases, 1u);

    settings_ = settings_.with(IGNORED_PHRASES, "ok, good");  // entries are not trimmed: " good" is no "good"
    EXPECT_EQ(preprocess_feedbacks({"good"}, settings_).stats.ignored_phrases, 0u);
}

// Blanks around the number are accepted, as " 5 " in the test above shows, but blanks inside it,
// fractions, words and an empty value throw. The row itself is good feedback, so the exception is
// due to the setting.
TEST_F(Preprocessing, MinimumLengthThatIsNotWholeFailsFirst) {
    for (const char* value : {"3.5", "three", "", "3 4"}) {
        settings_ = settings_.with(MIN_FEEDBACK_LENGTH, value);
        EXPECT_THROW(preprocess_feedbacks({"The app crashes when I log in"}, settings_), std::invalid_argument)
            << value;
    }
}

TEST_F(Preprocessing, LanguageWhitelist) {
    const std::vector<std::string> rows{
        "The app crashes when I log in",
        "Die App st\xC3\xBCrzt beim Anmelden st\xC3\xA4ndig ab, bitte beheben", "12345 67890"};
    static const struct {
        const char* name;
        const char* whitelist;
        size_t kept;
    } kCases[] = {
        {"default", nullptr, 1},
        {"two codes", "en,de", 2},
        {"all, unknown included", "fr,all", 3},
        {"codes are not lower-cased", "EN", 0},
        {"a blank after a comma", "fr, en", 0},
        {"an empty value restricts nothing", "", 3},
    };
    for (const auto& c : kCases) {
        // A null whitelist in the table leaves the setting untouched, which is different from
        // setting it to an empty value: the first keeps one row, the second three.
        const Settings settings = c.whitelist != nullptr ? Settings{}.with(LANGUAGE_WHITELIST, c.whitelist) : Settings{};
        const PreprocessResult result = preprocess_feedbacks(rows, settings);
        EXPECT_EQ(result.valid_items.size(), c.kept) << c.name;
        // The three rows pass the earlier tests, so a row that is not kept must have been dropped
        // for its language: "en,de" keeps 2 and leaves 1.
        EXPECT_EQ(result.stats.unsupported_lang, 3 - c.kept) << c.name;
        // Languages are counted before the whitelist applies, so the three codes appear whatever
        // it allows.
        EXPECT_EQ(result.stats.language_distribution.size(), 3u) << c.name;
    }
}

// Texts of two or three words give an identifier little to go on. With the default whitelist a
// wrong guess here would drop real feedback as unsupported.
TEST(Language, ShortEnglishFeedbackStaysEnglish) {
    for (const char* text :
         {"app keeps crashing", "login fails", "love it", "sync is broken", "charged twice",
          "too many ads", "dark mode please", "great app", "reports are slow", "can't log in",
          "battery drain", "notifications late"}) {
        EXPECT_EQ(detect_language(text), "en") << text;
    }
}

TEST(Language, CodesInTheProgramsForm) {
    static const struct {
        const char* name;
        const char* text;
        const char* code;
    } kCases[] = {
        {"no letters", "12345 !!!", "unknown"},
        {"empty", "", "unknown"},
        {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "unknown"},
        {"German", "die app st\xC3\xBCrzt beim anmelden st\xC3\xA4ndig ab", "de"},
        {"traditional Chinese as zh",
         "\xE9\x80\x99\xE5\x80\x8B\xE6\x87\x89\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBC\x8F"
         "\xE7\xB6\x93\xE5\xB8\xB8\xE7\x95\xB6\xE6\xA9\x9F\xEF\xBC\x8C\xE8\xAB\x8B"
         "\xE7\x9B\xA1\xE5\xBF\xAB\xE4\xBF\xAE\xE5\xBE\xA9",
         "zh"},
        {"Hebrew as he",
         "\xD7\x94\xD7\x90\xD7\xA4\xD7\x9C\xD7\x99\xD7\xA7\xD7\xA6\xD7\x99\xD7\x94 \xD7\xA7\xD7\x95"
         "\xD7\xA8\xD7\xA1\xD7\xAA \xD7\x9B\xD7\x9C \xD7\x94\xD7\x96\xD7\x9E\xD7\x9F",
         "he"},
        // A control character would make the identifier refuse the whole text.
        {"DEL inside", "the app crashes\x7F when i log in", "en"},
        {"C1 inside", "the app\xC2\x85 crashes when i log in", "en"},
        {"noncharacter inside", "the app crashes \xEF\xBF\xBE when i log in", "en"},
    };
    // Calls identify_language directly, whereas the test above goes through detect_language.
    for (const auto& c : kCases) EXPECT_EQ(identify_language(c.text), c.code) << c.name;
}

// With room for two texts, the least recently used one makes way for a third. The seven lookups
// lead to four identifier calls.
TEST(Language, CacheAsksTheIdentifierOncePerText) {
    // Declared before the cache because the lambda holds a reference to it.
    std::vector<std::string> asked;
    LanguageCache cache(2, [&](std::string_view text) {
        asked.emplace_back(text);
        return std::string(text.substr(0, 2));
    });
    EXPECT_EQ(cache.language_of("en text"), "en");
    EXPECT_EQ(cache.language_of("en text"), "en");
    EXPECT_EQ(cache.language_of("de text"), "de");
    // This hit moves "en text" to the front. Without that, the next new text would push it out
    // instead of "de text".
    EXPECT_EQ(cache.language_of("en text"), "en");  // now the most recently used
    EXPECT_EQ(cache.language_of("fr text"), "fr");  // "de text" goes
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.language_of("en text"), "en");
    // Asked a second time, since "de text" was pushed out; it now takes the place of "fr text".
    EXPECT_EQ(cache.language_of("de text"), "de");
    EXPECT_EQ(asked, (std::vector<std::string>{"en text", "de text", "fr text", "de text"}));
}

TEST(Language, ManyTextsAtOnceAreLookedUpAndRememberedInOrder) {
    int calls = 0;
    LanguageCache cache(3, [&](std::string_view text) {
        ++calls;
        return std::string(text.substr(0, 2));
    });
    EXPECT_EQ(cache.language_of("de one"), "de");
    const std::vector<std::string_view> texts{"en two", "de one", "fr three"};
    // The answers stand at the positions of the texts, with nullopt for a miss. The lookup does
    // not call the identifier, as the count of 3 below confirms.
    const auto cached = cache.cached_languages(texts);
    EXPECT_EQ(cached, (std::vector<std::optional<std::string>>{std::nullopt, "de", std::nullopt}));
    // The two lists are parallel: the first language belongs to the first text. Identifying is a
    // step of its own here, separate from storing.
    cache.remember({"en two", "fr three"}, {cache.identify("en two"), cache.identify("fr three")});
    EXPECT_EQ(calls, 3);
    // Most recent first: fr three, en two, de one. A fourth text pushes out "de one".
    cache.remember({"it four"}, {"it"});
    EXPECT_EQ(cache.cached_languages({"de one", "en two", "fr three", "it four"}),
              (std::vector<std::optional<std::string>>{std::nullopt, "en", "fr", "it"}));
    EXPECT_EQ(cache.size(), 3u);
}

// The first call throws and the second succeeds. Had the failure left an entry behind, the second
// lookup would not reach the identifier and calls would stay at 1.
TEST(Language, IdentifierFailureCachesNothing) {
    int calls = 0;
    LanguageCache cache(10, [&](std::string_view) -> std::string {
        if (++calls == 1) throw std::runtime_error("identifier broke");
        return "en";
    });
    EXPECT_THROW(cache.language_of("text"), std::runtime_error);
    EXPECT_EQ(cache.language_of("text"), "en");
    EXPECT_EQ(calls, 2);
}

// The 10050 texts differ by their number and exceed the limit by 50, so the size ends at exactly
// 10000 whatever earlier tests left in the shared cache.
TEST(Language, ProcessWideCacheHoldsTenThousandTexts) {
    LanguageCache& cache = LanguageCache::process_wide();
    for (int k = 0; k < 10050; ++k)
        detect_language("feedback number " + std::to_string(k) + " about sync");
    EXPECT_EQ(cache.size(), 10000u);
}

}  // namespace
}  // namespace vextora
