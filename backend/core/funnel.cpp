/*
 * Derives the counts of one run, words them as a single line and carries them to and from JSON.
 * funnel_of fills the part up to texts_analysed and leaves the merged, issue and suggestion counts
 * at zero, so the caller has to set those before describe_funnel or to_json gives the full
 * picture. to_json and funnel_from_json share their key names and must change together.
 */
#include "core/funnel.h"

#include <algorithm>
#include <stdexcept>

#include "core/preprocessing.h"

namespace vextora {
namespace {

std::string count_of(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Funnel funnel_of(const PreprocessStats& stats, const std::vector<std::string>& dropped) {
    Funnel funnel;
    funnel.rows = static_cast<std::int64_t>(stats.total_input);
    funnel.empty_or_short = static_cast<std::int64_t>(stats.empty_or_short);
    funnel.stock_phrases = static_cast<std::int64_t>(stats.ignored_phrases);
    funnel.symbols_only = static_cast<std::int64_t>(stats.emoji_punct_only);
    funnel.other_languages = static_cast<std::int64_t>(stats.unsupported_lang);
    // The order of the list is that of language_distribution, not of the dropped codes. A dropped
    // code that no row had gets no entry.
    for (const auto& [code, rows] : stats.language_distribution) {
        if (std::find(dropped.begin(), dropped.end(), code) != dropped.end()) {
            funnel.languages_dropped.emplace_back(code, static_cast<std::int64_t>(rows));
        }
    }
    // Obtained by subtraction, so the parts add up to the rows by construction, provided
    // preprocessing counts each row under one filter at most. With 200 rows, 3 too short and 8 in
    // other languages, 189 remain. languages_dropped only details other_languages and is not
    // subtracted again.
    funnel.texts_analysed = funnel.rows - funnel.empty_or_short - funnel.stock_phrases - funnel.symbols_only -
                            funnel.other_languages;
    return funnel;
}

std::string describe_funnel(const Funnel& funnel) {
    std::string text = count_of(funnel.rows, "row", "rows") + " in the file \u2192 " +
                       count_of(funnel.texts_analysed, "text", "texts") + " analysed";
    // Filters that dropped nothing are left out, and when none dropped anything the whole
    // parenthesis is missing. The counts after it are written even when they are zero.
    std::vector<std::string> drops;
    if (funnel.empty_or_short > 0) drops.push_back(std::to_string(funnel.empty_or_short) + " empty or too short");
    if (funnel.stock_phrases > 0) drops.push_back(std::to_string(funnel.stock_phrases) + " stock phrases");
    if (funnel.symbols_only > 0) drops.push_back(std::to_string(funnel.symbols_only) + " symbols only");
    if (funnel.other_languages > 0) {
        std::string languages = std::to_string(funnel.other_languages) + " in other languages";
        // The first language brings the colon, later ones a comma: "8 in other languages: de 5, fr
        // 3". With an empty list the phrase ends without a colon.
        for (size_t i = 0; i < funnel.languages_dropped.size(); ++i) {
            languages += (i == 0 ? ": " : ", ") + funnel.languages_dropped[i].first + " " +
                         std::to_string(funnel.languages_dropped[i].second);
        }
        drops.push_back(std::move(languages));
    }
    if (!drops.empty()) {
        text += " (dropped:";
        for (size_t i = 0; i < drops.size(); ++i) text += (i == 0 ? " " : ", ") + drops[i];
        text += ")";
    }
    text += " \u2192 " + count_of(funnel.duplicates_merged, "near-duplicate", "near-duplicates") + " merged \u2192 " +
            count_of(funnel.texts_in_issues, "text", "texts") + " in issues, " +
            std::to_string(funnel.texts_in_suggestions) + " in suggestions";
    return text;
}

Json to_json(const Funnel& funnel) {
    Json languages = Json::array();
    for (const auto& [code, rows] : funnel.languages_dropped) languages.push_back(Json{{"code", code}, {"rows", rows}});
    return Json{{"rows", funnel.rows},
                {"empty_or_short", funnel.empty_or_short},
                {"stock_phrases", funnel.stock_phrases},
                {"symbols_only", funnel.symbols_only},
                {"other_languages", funnel.other_languages},
                {"languages_dropped", std::move(languages)},
                {"texts_analysed", funnel.texts_analysed},
                {"duplicates_merged", funnel.duplicates_merged},
                {"texts_in_issues", funnel.texts_in_issues},
                {"texts_in_suggestions", funnel.texts_in_suggestions}};
}

// Strict about the nine counters and lenient about the languages: a counter that is missing or not
// whole throws with its key, while a faulty language entry is skipped. Whether the counts are
// plausible or add up is not checked.
Funnel funnel_from_json(const Json& json) {
    if (!json.is_object()) throw std::runtime_error("a funnel must be a JSON object");
    const auto number = [&](const char* key) -> std::int64_t {
        const auto found = json.find(key);
        // A float is refused even when its value is whole, so 5.0 fails where 5 passes.
        if (found == json.end() || !found->is_number_integer()) {
            throw std::runtime_error(std::string("the funnel's '") + key + "' is not a whole number");
        }
        return found->get<std::int64_t>();
    };
    Funnel funnel;
    funnel.rows = number("rows");
    funnel.empty_or_short = number("empty_or_short");
    funnel.stock_phrases = number("stock_phrases");
    funnel.symbols_only = number("symbols_only");
    funnel.other_languages = number("other_languages");
    funnel.texts_analysed = number("texts_analysed");
    funnel.duplicates_merged = number("duplicates_merged");
    funnel.texts_in_issues = number("texts_in_issues");
    funnel.texts_in_suggestions = number("texts_in_suggestions");
    // A missing list, or one that is not an array, leaves languages_dropped empty instead of
    // failing.
    if (const auto languages = json.find("languages_dropped"); languages != json.end() && languages->is_array()) {
        for (const Json& language : *languages) {
            // is_object has to come first, since value() throws on anything else. A missing key
            // yields the null default, which fails the type test, so the const lookups below only
            // meet keys that exist.
            if (language.is_object() && language.value("code", Json()).is_string() &&
                language.value("rows", Json()).is_number_integer()) {
                funnel.languages_dropped.emplace_back(language["code"].get<std::string>(),
                                                      language["rows"].get<std::int64_t>());
            }
        }
    }
    return funnel;
}

}  // namespace vextora
