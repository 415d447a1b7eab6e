/*
 * Splits UTF-8 text into typed words with one ICU iterator that is opened once and pointed at a
 * new text on each call. The constructor opens the iterator without text; words() attaches the
 * caller's bytes, walks the boundaries and keeps the segments that ICU classes as words. Each ICU
 * step that reports a status passes it through check(), which turns failures into exceptions.
 */
#include "platform/word_breaker.h"

#include <climits>
#include <stdexcept>
#include <string>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace vextora {
namespace {

// ICU's warnings do not count as failures, so a fallback to default locale data passes; only real
// errors throw.
void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU word break iterator: ") + what + ": " +
                                 u_errorName(status));
    }
}

}  // namespace

// Defined here because the header merely forward-declares the ICU types.
void WordBreaker::IteratorCloser::operator()(UBreakIterator* iterator) const {
    ubrk_close(iterator);
}
void WordBreaker::TextCloser::operator()(UText* text) const {
    utext_close(text);
}

WordBreaker::WordBreaker() {
    UErrorCode status = U_ZERO_ERROR;
    iterator_.reset(ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
    check(status, "open");
}

std::vector<WordBreaker::Word> WordBreaker::words(std::string_view text) {
    std::vector<Word> out;
    if (text.empty()) return out;
    // The iterator's offsets are 32-bit.
    if (text.size() > static_cast<size_t>(INT32_MAX))
        throw std::invalid_argument("text of " + std::to_string(text.size()) +
                                    " bytes is too long to split into words");
    // The UTF-8 text is read in place: its native indices are byte offsets, so the words are
    // views of the caller's string with no UTF-16 copy (a 1 MB text would otherwise need 2 MB).
    UErrorCode status = U_ZERO_ERROR;
    // The previous UText, null on the first call, is released to ICU for reuse and the returned
    // one is owned again.
    text_.reset(
        utext_openUTF8(text_.release(), text.data(), static_cast<int64_t>(text.size()), &status));
    check(status, "open text");
    ubrk_setUText(iterator_.get(), text_.get(), &status);
    check(status, "set text");
    // For "ab, cd" the boundaries are 0, 2, 3, 4 and 6. The segments 0-2 and 4-6 are kept, while
    // the comma and the space are skipped.
    int32_t start = ubrk_first(iterator_.get());
    for (int32_t end = ubrk_next(iterator_.get()); end != UBRK_DONE;
         start = end, end = ubrk_next(iterator_.get())) {
        // The status describes the segment that ends at the current boundary. Values outside the
        // four ranges are skipped, and continue still runs the loop's step, so start moves on.
        const int32_t status_value = ubrk_getRuleStatus(iterator_.get());
        Kind kind;
        if (status_value >= UBRK_WORD_IDEO && status_value < UBRK_WORD_IDEO_LIMIT)
            kind = Kind::ideographs;
        else if (status_value >= UBRK_WORD_KANA && status_value < UBRK_WORD_KANA_LIMIT)
            kind = Kind::kana;
        else if (status_value >= UBRK_WORD_LETTER && status_value < UBRK_WORD_LETTER_LIMIT)
            kind = Kind::letters;
        else if (status_value >= UBRK_WORD_NUMBER && status_value < UBRK_WORD_NUMBER_LIMIT)
            kind = Kind::number;
        else
            continue;
        out.push_back(
            {text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), kind});
    }
    return out;
}

}  // namespace vextora
