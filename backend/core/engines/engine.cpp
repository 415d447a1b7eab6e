/*
 * Turns plain texts into a batch of views, words a service's failure as one line, and blanks a
 * secret out of a text.
 */
#include "core/engines/engine.h"

#include <utility>

namespace vextora {

std::vector<EngineText> engine_texts(const std::vector<std::string>& texts) {
    std::vector<EngineText> batch;
    batch.reserve(texts.size());
    for (const std::string& text : texts) batch.push_back(EngineText{text, 1, text, "unknown"});
    return batch;
}

ServiceError::ServiceError(long http_status, std::string status_word, std::string message,
                           std::optional<std::chrono::milliseconds> retry_delay)
    : std::runtime_error([&] {
          // The base is built before the members, so status_word and message are read here while
          // still whole; they are moved from afterwards.
          std::string description = std::to_string(http_status);
          if (!status_word.empty()) description += " " + status_word;
          description += ".";
          if (!message.empty()) description += " " + message;
          return description;
      }()),
      http_status_(http_status),
      status_word_(std::move(status_word)),
      message_(std::move(message)),
      retry_delay_(retry_delay) {}

std::string mask_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    // The search resumes after the three asterisks, so a secret made of asterisks cannot match its
    // own mask endlessly.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace vextora
