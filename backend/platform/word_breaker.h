// Words of a text by ICU's word break rules (Unicode text segmentation, with ICU's
// dictionaries for Chinese, Japanese, Thai and the like): "l'app crashes, again!" gives
// "l'app", "crashes", "again". A WordBreaker owns its ICU break iterator and is not safe to
// share between threads: one per thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

struct UBreakIterator;
struct UText;

namespace vextora {

class WordBreaker {
  public:
    enum class Kind { number, letters, kana, ideographs };
    struct Word {
        std::string_view text;  // a view into the text handed to words()
        Kind kind;
    };

    // Word rules of the root locale. Throws std::runtime_error with ICU's error name when the
    // iterator cannot be opened.
    WordBreaker();

    // The words of a UTF-8 text in order; spaces, punctuation and symbols (emoji) are no words.
    // Ill-formed bytes are read as U+FFFD. Throws std::invalid_argument for a text of 2 GiB or
    // more and std::runtime_error on an ICU failure.
    std::vector<Word> words(std::string_view text);

  private:
    struct IteratorCloser {
        void operator()(UBreakIterator* iterator) const;
    };
    struct TextCloser {
        void operator()(UText* text) const;
    };
    std::unique_ptr<UBreakIterator, IteratorCloser> iterator_;
    std::unique_ptr<UText, TextCloser> text_;
};

}  // namespace vextora
