// The language cache: a memo from cleaned text to language code with a fixed capacity, the
// entry used least recently going first. The process-wide instance serves every run.
// Every member function holds the cache's own mutex: safe to call from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vextora {

class LanguageCache {
  public:
    // Texts longer than this many bytes are identified every time, never cached.
    static constexpr size_t kLongestCachedText = 4096;

    using Identifier = std::function<std::string(std::string_view)>;

    LanguageCache(size_t capacity, Identifier identify);
    LanguageCache(const LanguageCache&) = delete;
    LanguageCache& operator=(const LanguageCache&) = delete;

    // The cached code of the text, or the identifier's answer, which is then cached. The
    // identifier runs outside the lock, so two threads can identify at once; its failures
    // travel to the caller and cache nothing.
    std::string language_of(std::string_view text);

    // For many texts at once, under one lock and in order: the cached code of each text, which
    // counts as a use, or nullopt. The caller identifies the others (identify() may be called
    // from several threads) and hands them to remember(), so that no lock is held or fought
    // over while the identifier works.
    std::vector<std::optional<std::string>> cached_languages(
        const std::vector<std::string_view>& texts);
    void remember(const std::vector<std::string_view>& texts,
                  const std::vector<std::string>& languages);
    std::string identify(std::string_view text) const { return identify_(text); }

    size_t size() const;

    // The cache of the program: 10000 entries over identify_language.
    static LanguageCache& process_wide();

  private:
    struct Entry {
        std::string text;
        std::string language;
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    void touch(std::list<Entry>::iterator entry);
    // With mutex_ held.
    void store(std::string_view text, const std::string& language);

    const size_t capacity_;
    const Identifier identify_;
    // Guards recency_ and index_.
    mutable std::mutex mutex_;
    std::list<Entry> recency_;  // most recently used first
    // Keys are views of the entries' own texts, which list nodes keep in place.
    std::unordered_map<std::string_view, std::list<Entry>::iterator, TextHash, std::equal_to<>>
        index_;
};

}  // namespace vextora
