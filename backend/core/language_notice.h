// How much of a file's feedback the language filter sets aside (LANGUAGE_WHITELIST), and the
// notice that says so where the user looks when it is more than a fifth: the run's console line
// after its funnel, the dashboard, the dry run and the column picker. The default whitelist keeps
// English only, which silently left out nine in ten texts of a Belgian bank's reviews.
// Pure functions of their arguments; safe from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/funnel.h"
#include "core/preprocessing.h"
#include "core/settings.h"
#include "platform/json_text.h"

namespace vextora {

struct LanguageCount {
    std::string code;
    std::int64_t texts = 0;
    bool analysed = true;  // the whitelist lets it through
};

struct LanguageMix {
    std::vector<LanguageCount> languages;  // most texts first; equal counts by code
    std::int64_t judged =
        0;  // texts whose language was judged: past the empty, stock-phrase and symbol filters
    std::int64_t set_aside = 0;  // of those, in a language outside the whitelist
    std::string whitelist;       // LANGUAGE_WHITELIST as it stood

    // Whole percent, rounded down: 89 for 178 of 200.
    std::int64_t percent_set_aside() const { return judged == 0 ? 0 : set_aside * 100 / judged; }
    // More than a fifth of the texts set aside.
    bool worth_a_notice() const { return set_aside * 5 > judged; }
    // The codes set aside, most texts first.
    std::vector<std::string> codes_set_aside() const;
};

// The mix of one preprocessing pass under the settings' whitelist.
LanguageMix language_mix_of(const PreprocessStats& stats, const Settings& settings);

// The mix a stored funnel tells: only the languages it set aside are named there.
LanguageMix language_mix_of(const Funnel& funnel, std::string whitelist);

// "Set aside 89% of the texts (178 of 200) for their language: fr 120, nl 58. LANGUAGE_WHITELIST
// keeps only en; add fr,nl to it, or set it to all, to analyse them too."
std::string language_notice(const LanguageMix& mix);

// The notice when the pass set aside more than a fifth of its texts; nothing otherwise.
std::optional<std::string> language_notice_of(const PreprocessStats& stats,
                                              const Settings& settings);

// {"judged", "set_aside", "percent_set_aside", "whitelist", "languages": [{"code", "texts",
//  "analysed"}], "notice" (the sentence, or null when no more than a fifth was set aside)}
Json to_json(const LanguageMix& mix);

}  // namespace vextora
