// A stand-in for the language model that groups the texts of a batch by words, for tests that
// need a real run to store issues of known rows: each rule names a topic and its words, and each
// text of the prompt goes to the first rule with one of its words (case-insensitive); texts of no
// rule are left out. The rules' other fields (scores, issue type) come from the rule.
// Immutable once made; the responder may run on several server threads at once.
#pragma once

#include <string>
#include <vector>

#include "platform/json_text.h"
#include "support/fake_gemini_server.h"

namespace vextora::testing {

struct KeywordRule {
    std::string topic;
    std::vector<std::string> words;  // lower case
    // Fields that replace those of sample_cluster, such as {"criticality": 9, "issue_type":
    // "Suggestion"}.
    Json fields = Json::object();
};

// The texts of a prompt in batch order, without the "N users reported: " of merged duplicates.
std::vector<std::string> prompt_texts(const std::string& prompt);

// Answers every request with the clusters of the rules that some text of its batch falls under.
FakeGeminiServer::Responder keyword_model(std::vector<KeywordRule> rules);

// The browser-feedback exports of tests/fixtures. March spans 2 to 22 March 2026 around release
// 4.2.0 of the 12th, after which session restores crash (rising) and bookmarks vanish in sync
// (new in the last days); the ad blocker's video stutter fades, page loads and password
// autofill stay as they were. April runs from 23 March to 12 April: the crash goes on, bookmarks
// still vanish (the model names them differently), the ad blocker is gone, downloads stall (new).
// Both hold a little praise, which the model gathers as an issue of its own.
inline constexpr const char* kTabsCrash = "Tabs crash when restoring a session";
inline constexpr const char* kBookmarksMarch = "Bookmarks lost after sync";
inline constexpr const char* kBookmarksApril = "Bookmarks vanish after syncing";
inline constexpr const char* kAdBlocker = "Video stutters with the ad blocker";
inline constexpr const char* kSlowPages = "Slow page loads on news sites";
inline constexpr const char* kAutofill = "Password autofill fails";
inline constexpr const char* kDownloads = "Downloads stall at 99%";
inline constexpr const char* kVerticalTabs = "Vertical tabs";
inline constexpr const char* kPraise = "Praise for the browser";

// The model's topics for each export.
std::vector<KeywordRule> browser_rules(bool april);

}  // namespace vextora::testing
