/*
 * Memoises language codes in a list ordered by recency and an index whose keys view the texts
 * inside the list nodes. A hit moves its node to the front; a miss is identified without the lock,
 * then stored, reusing the back node once the list is full. Batch callers split that path in two:
 * look up all texts, identify the gaps themselves, hand the results back.
 */
#include "core/language_cache.h"

#include <utility>

#include "platform/language_id.h"

namespace vextora {

LanguageCache::LanguageCache(size_t capacity, Identifier identify)
    : capacity_(capacity), identify_(std::move(identify)) {
    index_.reserve(capacity_ + 1);
}

void LanguageCache::touch(std::list<Entry>::iterator entry) {
    // Splicing relinks the node without copying it, so the iterators and text views held by the
    // index stay valid.
    recency_.splice(recency_.begin(), recency_, entry);
}

std::string LanguageCache::language_of(std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = index_.find(text); found != index_.end()) {
            touch(found->second);
            return found->second->language;
        }
    }
    std::string language = identify_(text);
    const std::lock_guard lock(mutex_);
    if (capacity_ == 0) return language;
    // Another thread may have asked for the same text meanwhile; its entry stands.
    if (const auto found = index_.find(text); found != index_.end()) {
        touch(found->second);
        return found->second->language;
    }
    store(text, language);
    return language;
}

void LanguageCache::store(std::string_view text, const std::string& language) {
    // A long text is seldom met twice, and would cost its length again as a key.
    if (capacity_ == 0 || text.size() > kLongestCachedText) return;
    // A repeated text keeps the language stored first; only its recency changes.
    if (const auto found = index_.find(text); found != index_.end()) {
        touch(found->second);
        return;
    }
    if (recency_.size() >= capacity_) {
        // The least recently used entry's node and text buffer are reused for the new one.
        auto oldest = std::prev(recency_.end());
        // The key views this text, so it must leave the index before the buffer is overwritten.
        index_.erase(std::string_view(oldest->text));
        oldest->text.assign(text);
        oldest->language = language;
        touch(oldest);
    } else {
        recency_.push_front(Entry{std::string(text), language});
    }
    // Both branches leave the new entry in front. The key must view the node's text, as the
    // caller's may not outlive the call.
    index_.emplace(std::string_view(recency_.front().text), recency_.begin());
}

std::vector<std::optional<std::string>> LanguageCache::cached_languages(
    const std::vector<std::string_view>& texts) {
    std::vector<std::optional<std::string>> languages(texts.size());
    const std::lock_guard lock(mutex_);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (const auto found = index_.find(texts[i]); found != index_.end()) {
            touch(found->second);
            languages[i] = found->second->language;
        }
    }
    return languages;
}

void LanguageCache::remember(const std::vector<std::string_view>& texts,
                             const std::vector<std::string>& languages) {
    const std::lock_guard lock(mutex_);
    // Needs one language per text, at the same position.
    for (size_t i = 0; i < texts.size(); ++i) store(texts[i], languages[i]);
}

size_t LanguageCache::size() const {
    const std::lock_guard lock(mutex_);
    return recency_.size();
}

LanguageCache& LanguageCache::process_wide() {
    static LanguageCache cache(10000, identify_language);
    return cache;
}

}  // namespace vextora
