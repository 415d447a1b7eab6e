// The notice of the languages a run sets aside: said when more than a fifth of the texts whose
// language was judged fall outside LANGUAGE_WHITELIST, naming the share, the languages and the
// setting.
#include "core/language_notice.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

PreprocessStats stats_of(size_t empty, std::vector<std::pair<std::string, size_t>> languages,
                         size_t set_aside) {
    PreprocessStats stats;
    stats.empty_or_short = empty;
    stats.total_input = empty;
    for (const auto& [code, rows] : languages) stats.total_input += rows;
    stats.language_distribution = std::move(languages);
    stats.unsupported_lang = set_aside;
    return stats;
}

TEST(LanguageNotice, SaysWhenMoreThanAFifthOfTheJudgedTextsAreSetAside) {
    Settings settings;
    settings.values[std::string(LANGUAGE_WHITELIST.key)] = "en";
    static const struct {
        const char* name;
        PreprocessStats stats;
        bool notice;
    } kCases[] = {
        {"a bank's reviews in French and Dutch",
         stats_of(5, {{"en", 22}, {"fr", 120}, {"nl", 58}}, 178), true},
        {"exactly a fifth", stats_of(0, {{"en", 80}, {"de", 20}}, 20), false},
        {"just over a fifth; the empty rows are not judged",
         stats_of(50, {{"en", 79}, {"de", 21}}, 21), true},
        {"nothing set aside", stats_of(0, {{"en", 10}}, 0), false},
        {"nothing judged", stats_of(3, {}, 0), false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(language_notice_of(c.stats, settings).has_value(), c.notice) << c.name;
    }
    const LanguageMix bank = language_mix_of(kCases[0].stats, settings);
    EXPECT_EQ(bank.judged, 200);
    EXPECT_EQ(bank.percent_set_aside(), 89);
    EXPECT_EQ(bank.codes_set_aside(), (std::vector<std::string>{"fr", "nl"}));
    EXPECT_EQ(language_notice(bank),
              "Set aside 89% of the texts (178 of 200) for their language: fr 120, nl 58. "
              "LANGUAGE_WHITELIST "
              "keeps only en; add fr,nl to it, or set it to all, to analyse them too.");
    const Json json = to_json(bank);
    EXPECT_EQ(json["languages"][0], (Json{{"code", "fr"}, {"texts", 120}, {"analysed", false}}));
    EXPECT_EQ(json["languages"][2], (Json{{"code", "en"}, {"texts", 22}, {"analysed", true}}));
    EXPECT_EQ(json["notice"], language_notice(bank));

    // The same from a stored funnel, which names the languages it set aside.
    const Funnel funnel = funnel_of(kCases[0].stats, {"fr", "nl"});
    EXPECT_EQ(language_notice(language_mix_of(funnel, "en")), language_notice(bank));
}

}  // namespace
}  // namespace vextora
