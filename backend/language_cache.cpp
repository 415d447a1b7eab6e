/*
 * Remembers the languages of recently used texts, dropping the least recently used when full. The
 * list holds the entries, newest first, and the index finds them by views into their texts; one
 * mutex guards both.
 */
#include "language_cache.h"

#include <utility>

#include "platform/language_id.h"

namespace vextora {

LanguageCache::LanguageCache(size_t capacity, Identifier identify)
    : capacity_(capacity), identify_(std::move(identify)) {
    index_.reserve(capacity_ + 1);
}

void LanguageCache::touch(std::list<Entry>::iterator entry) {
    // Splicing relinks the node without copying, so the index's iterators and views stay valid.
    // Callers hold the mutex.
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
    // Runs unlocked so that other lookups need not wait.
    std::string language = identify_(text);
    const std::lock_guard lock(mutex_);
    if (capacity_ == 0) return language;
    // Another thread may have asked for the same text meanwhile; its entry stands.
    if (const auto found = index_.find(text); found != index_.end()) {
        touch(found->second);
        return found->second->language;
    }
    if (recency_.size() >= capacity_) {
        // Erased before pop_back, which destroys the text the key views.
        index_.erase(std::string_view(recency_.back().text));
        recency_.pop_back();
    }
    recency_.push_front(Entry{std::string(text), language});
    // The key views the stored copy, not the caller's text, which may vanish.
    index_.emplace(std::string_view(recency_.front().text), recency_.begin());
    return language;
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
