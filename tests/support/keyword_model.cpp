/*
 * Recovers the feedback texts from a prompt, sorts them under keyword rules and answers with one
 * cluster for each rule that caught a text. The responder made by keyword_model runs prompt_texts
 * on the request, gathers the positions of the texts per rule, then lays the rule's fields over
 * what sample_cluster gives. browser_rules supplies such a list, whose order decides which rule
 * wins. The rules are moved into the responder and only read there, so one request changes nothing
 * for the next.
 */
#include "support/keyword_model.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace vextora::testing {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<std::string> prompt_texts(const std::string& prompt) {
    std::vector<std::string> texts;
    std::istringstream lines(prompt);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 4 || line[0] != '[') continue;
        const size_t close = line.find("] ");
        // With close at 1 the brackets are empty, and all_of below would accept the empty range as
        // digits.
        if (close == std::string::npos || close < 2) continue;
        if (!std::all_of(line.begin() + 1, line.begin() + static_cast<long>(close),
                         [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        // For "[12] Slow start" close is 3, so the text begins at 5.
        std::string text = line.substr(close + 2);
        const size_t reported = text.find(" users reported: ");
        // Only a count before the phrase makes it a prefix: "3 users reported: Crash" becomes
        // "Crash", while "Many users reported: Crash" stays whole.
        if (reported != std::string::npos &&
            std::all_of(text.begin(), text.begin() + static_cast<long>(reported),
                        [](unsigned char c) { return std::isdigit(c); })) {
            text = text.substr(reported + std::string(" users reported: ").size());
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

FakeGeminiServer::Responder keyword_model(std::vector<KeywordRule> rules) {
    return [rules = std::move(rules)](const RecordedRequest& request) {
        const std::vector<std::string> texts = prompt_texts(request.prompt());
        std::vector<std::vector<long long>> members(rules.size());
        // Members are positions among the recognised texts, counted from 0, not the numbers read
        // in the brackets.
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string text = lower(texts[i]);
            for (size_t r = 0; r < rules.size(); ++r) {
                const auto& words = rules[r].words;
                // The words are compared as they stand with lower-cased text, so a capital letter
                // in a rule's word would never match.
                if (std::any_of(words.begin(), words.end(), [&](const std::string& w) {
                        return text.find(w) != std::string::npos;
                    })) {
                    members[r].push_back(static_cast<long long>(i));
                    break;
                }
            }
        }
        Json clusters = Json::array();
        for (size_t r = 0; r < rules.size(); ++r) {
            if (members[r].empty()) continue;
            Json cluster = sample_cluster(rules[r].topic, members[r]);
            for (const auto& [key, value] : rules[r].fields.items()) cluster[key] = value;
            clusters.push_back(std::move(cluster));
        }
        return answer_with_clusters(clusters);
    };
}

// "Vertical tabs please" has to meet the vertical-tab rule before the crash rule, which also looks
// for "tabs". Praise comes last, so "Great, but pages load slowly" counts as slow pages.
std::vector<KeywordRule> browser_rules(bool april) {
    // The first rule with a word in the text takes it: "download" before "load", bookmarks before
    // the restores they mention.
    return {
        {april ? kBookmarksApril : kBookmarksMarch,
         {"bookmark"},
         Json{{"criticality", 9}, {"urgency", 8}, {"impact", 9}}},
        {kVerticalTabs,
         {"vertical tab"},
         Json{{"issue_type", "Feature Suggestion"},
              {"criticality", 3},
              {"urgency", 2},
              {"impact", 4}}},
        {kDownloads, {"download"}, Json{{"criticality", 8}, {"urgency", 8}, {"impact", 7}}},
        {kTabsCrash,
         {"restor", "session", "tabs"},
         Json{{"criticality", 9}, {"urgency", 9}, {"impact", 8}}},
        {kAdBlocker, {"ad block"}, Json{{"criticality", 6}, {"urgency", 5}, {"impact", 6}}},
        {kAutofill,
         {"autofill", "password", "saved login"},
         Json{{"criticality", 6}, {"urgency", 6}, {"impact", 5}}},
        {kSlowPages, {"slow", "load"}, Json{{"criticality", 5}, {"urgency", 4}, {"impact", 5}}},
        {kPraise,
         {"great", "love it", "thanks"},
         Json{{"issue_type", "Praise"}, {"criticality", 1}, {"urgency", 1}, {"impact", 2}}},
    };
}

}  // namespace vextora::testing
