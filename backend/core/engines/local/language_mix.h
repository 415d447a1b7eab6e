// The languages of a run's short texts, judged again against the run itself. The language
// identifier reads each text alone, and a text of five words gives it little to go on: in a file
// of English, German, Dutch and Italian requests a quarter of the short non-English ones come
// back as English or Afrikaans, and are then stemmed and translated as such. Here every text
// is weighed against the words that the run's texts of each language use.
// Pure function of its arguments: safe from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vextora::local {

// Each text's language: as detected, unless the text is short (kShortText tokens or fewer) and
// the words of the run's texts in another of the run's main languages (those of at least 1%
// of the texts, and three) explain it clearly better, by a multinomial model of each main
// language's token counts (the text's own tokens left out). A run of one main language keeps
// every detection. `texts` are lower-case; `detected` holds one code per text.
inline constexpr size_t kShortText = 30;
std::vector<std::string> settle_languages(const std::vector<std::string_view>& texts,
                                          const std::vector<std::string>& detected);

}  // namespace vextora::local
