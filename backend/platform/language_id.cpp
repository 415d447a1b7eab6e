#include "platform/language_id.h"

#include <algorithm>
#include <climits>
#include <cstdio>  // the identifier's header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <malloc.h>

#include "platform/unicode.h"

namespace vextora {
namespace {

// Characters that make the identifier refuse the whole text as not "interchange" UTF-8: every
// control character but tab, line feed and carriage return (DEL and C1 included), and the
// noncharacters. A stray one in an English sentence would otherwise make it "unknown".
bool refused_by_identifier(char32_t cp) {
    if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\r';
    if (cp >= 0x7F && cp <= 0x9F) return true;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
    return (cp & 0xFFFE) == 0xFFFE;
}

// The text without the refused characters; a view of the original when it holds none, which
// is the common case.
std::string_view acceptable_text(std::string_view text, std::string& storage) {
    bool has_letter = false;
    bool clean = true;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = unicode::next_code_point(text, i);
        has_letter = has_letter || unicode::is_letter(cp);
        clean = clean && !refused_by_identifier(cp);
    }
    if (!has_letter) return {};
    if (clean) return text;
    storage.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = unicode::next_code_point(text, i);
        if (!refused_by_identifier(cp)) unicode::append_utf8(storage, cp);
    }
    return storage;
}

// The identifier's code in the form the program uses: the part before "-" (zh-Hant gives
// zh), the retired codes iw and jw as he and jv, and its codes for "no language" (un, xxx and
// the script-only xx-Xxxx codes) as "unknown".
std::string program_code(std::string_view code) {
    if (code == "un" || code == "xxx" || code.starts_with("xx-") || code.empty()) return "unknown";
    code = code.substr(0, code.find('-'));
    if (code == "iw") return "he";
    if (code == "jw") return "jv";
    return std::string(code);
}

}  // namespace

void prepare_language_identifier() {
    mallopt(M_TOP_PAD, 1 << 20);
}

std::string identify_language(std::string_view text) {
    std::string storage;
    const std::string_view accepted = acceptable_text(text, storage);
    if (accepted.empty()) return "unknown";
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix_bytes = 0;
    // Best effort: without it most short texts come back unknown. No hints, so that the answer
    // depends on the text alone; the older entry points answer English whenever unsure.
    const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        accepted.data(), static_cast<int>(std::min<size_t>(accepted.size(), INT_MAX)),
        /*is_plain_text=*/true,
        /*cld_hints=*/nullptr, CLD2::kCLDFlagBestEffort, top3, percent3, scores3,
        /*resultchunkvector=*/nullptr, &text_bytes, &reliable, &valid_prefix_bytes);
    return program_code(CLD2::LanguageCode(language));
}

}  // namespace vextora
