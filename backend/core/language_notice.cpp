/*
 * Measures how many texts the language filter set aside and words the result. A mix is built
 * either from fresh preprocessing counts or from a stored funnel, and both routes sort it the same
 * way. The sentence and the JSON are then derived from the mix alone, so they agree whichever
 * route filled it.
 */
#include "core/language_notice.h"

#include <algorithm>

namespace vextora {
namespace {

void sort_by_texts(std::vector<LanguageCount>& languages) {
    std::sort(languages.begin(), languages.end(),
              [](const LanguageCount& a, const LanguageCount& b) {
                  return a.texts != b.texts ? a.texts > b.texts : a.code < b.code;
              });
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

}  // namespace

// Keeps the order of the mix, so the codes in the notice's advice line up with the counts listed
// before it.
std::vector<std::string> LanguageMix::codes_set_aside() const {
    std::vector<std::string> codes;
    for (const LanguageCount& language : languages) {
        if (!language.analysed) codes.push_back(language.code);
    }
    return codes;
}

LanguageMix language_mix_of(const PreprocessStats& stats, const Settings& settings) {
    LanguageMix mix;
    mix.whitelist = settings.text(LANGUAGE_WHITELIST);
    const std::vector<std::string> dropped = dropped_languages(stats, settings);
    for (const auto& [code, rows] : stats.language_distribution) {
        // A language counts as analysed unless the filter's own list of dropped codes names it.
        const bool analysed = std::find(dropped.begin(), dropped.end(), code) == dropped.end();
        mix.languages.push_back(LanguageCount{code, static_cast<std::int64_t>(rows), analysed});
    }
    sort_by_texts(mix.languages);
    mix.set_aside = static_cast<std::int64_t>(stats.unsupported_lang);
    // Texts removed before the language check don't count: 230 rows less 20 empty or short, 6
    // stock phrases and 4 of symbols leave 200 judged.
    mix.judged = static_cast<std::int64_t>(stats.total_input - stats.empty_or_short -
                                           stats.ignored_phrases - stats.emoji_punct_only);
    return mix;
}

LanguageMix language_mix_of(const Funnel& funnel, std::string whitelist) {
    LanguageMix mix;
    mix.whitelist = std::move(whitelist);
    for (const auto& [code, rows] : funnel.languages_dropped)
        mix.languages.push_back(LanguageCount{code, rows, false});
    sort_by_texts(mix.languages);
    mix.set_aside = funnel.other_languages;
    // The two counts together give the base for the percentage: 22 analysed and 178 set aside make
    // 200.
    mix.judged = funnel.texts_analysed + funnel.other_languages;
    return mix;
}

std::string language_notice(const LanguageMix& mix) {
    std::vector<std::string> counts;
    for (const LanguageCount& language : mix.languages) {
        if (!language.analysed)
            counts.push_back(language.code + " " + std::to_string(language.texts));
    }
    // Without any codes to list, the counts are left out and the advice says "their codes"; an
    // empty whitelist is likewise replaced by a general phrase.
    std::string text =
        "Set aside " + std::to_string(mix.percent_set_aside()) + "% of the texts (" +
        std::to_string(mix.set_aside) + " of " + std::to_string(mix.judged) +
        ") for their language" + (counts.empty() ? "" : ": " + joined(counts, ", ")) +
        ". LANGUAGE_WHITELIST keeps only " +
        (mix.whitelist.empty() ? std::string("the languages it names") : mix.whitelist) + "; add " +
        (counts.empty() ? std::string("their codes") : joined(mix.codes_set_aside(), ",")) +
        " to it, or set it to all, to analyse them too.";
    return text;
}

std::optional<std::string> language_notice_of(const PreprocessStats& stats,
                                              const Settings& settings) {
    const LanguageMix mix = language_mix_of(stats, settings);
    // The limit itself gives no notice: with 200 judged, 40 set aside stays silent and 41 speaks.
    // With nothing judged and nothing set aside there is none either.
    if (!mix.worth_a_notice()) return std::nullopt;
    return language_notice(mix);
}

Json to_json(const LanguageMix& mix) {
    Json languages = Json::array();
    for (const LanguageCount& language : mix.languages) {
        languages.push_back(Json{
            {"code", language.code}, {"texts", language.texts}, {"analysed", language.analysed}});
    }
    // Test the notice for null rather than the percentage, which is rounded down: 41 of 200 shows
    // as 20 yet carries a notice.
    return Json{{"judged", mix.judged},
                {"set_aside", mix.set_aside},
                {"percent_set_aside", mix.percent_set_aside()},
                {"whitelist", mix.whitelist},
                {"languages", std::move(languages)},
                {"notice", mix.worth_a_notice() ? Json(language_notice(mix)) : Json(nullptr)}};
}

}  // namespace vextora
