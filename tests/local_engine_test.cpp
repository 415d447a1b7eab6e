#include "core/engines/local_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "core/preprocessing.h"

namespace vextora {
namespace {

struct Labelled {
    const char* topic;
    const char* language;
    const char* text;
};

// Four topics as customers word them, two texts of one in German and French.
const Labelled kFeedback[] = {
    {"crash", "en", "The app crashes every time I try to pay at checkout"},
    {"crash", "en", "App keeps crashing when I open the payment screen"},
    {"crash", "en", "Crashed twice today while paying, I lost my cart"},
    {"crash", "en", "It crashes at checkout since the last update, please fix"},
    {"crash", "en", "Checkout crashes on my Pixel as soon as I tap pay"},
    {"crash", "en", "Every single payment ends in a crash, the app just closes"},
    {"crash", "de", "Die App stürzt beim Bezahlen jedes Mal ab"},
    {"login", "en", "I can't log in, it says my password is wrong"},
    {"login", "en", "Password reset email never arrives so I cannot log in"},
    {"login", "en", "Can't log in since yesterday, password rejected again"},
    {"login", "en", "Login fails with my correct password every time"},
    {"login", "en", "Locked out: the app rejects my password after the reset"},
    {"login", "fr", "Impossible de me connecter, mot de passe refusé"},
    {"dark mode", "en", "Please add a dark mode, the white screen hurts at night"},
    {"dark mode", "en", "Would love a dark mode option"},
    {"dark mode", "en", "Feature request: dark mode that follows the system"},
    {"dark mode", "en", "I wish the app had a dark mode for evenings"},
    {"dark mode", "en", "Dark mode please, would be nice on OLED screens"},
    {"praise", "en", "Love this app, the delivery is always fast and friendly"},
    {"praise", "en", "Great app, I love how easy ordering is"},
    {"praise", "en", "Love it! Fast delivery and great drivers, thank you"},
    {"praise", "en", "Great service, I love the fresh groceries"},
    {"praise", "en", "Really love this app, always great and fast"},
};

LocalText local_text(const std::string& text, const std::string& language, size_t frequency = 1) {
    return {text, clean_text(text), language, frequency};
}

std::vector<LocalText> fixture_texts() {
    std::vector<LocalText> texts;
    for (const auto& row : kFeedback) texts.push_back(local_text(row.text, row.language));
    return texts;
}

// Each input position's cluster; fails the test unless every position is in exactly one.
std::vector<size_t> cluster_of(const std::vector<LocalCluster>& clusters, size_t count) {
    std::vector<size_t> of(count, clusters.size());
    for (size_t c = 0; c < clusters.size(); ++c) {
        EXPECT_TRUE(std::is_sorted(clusters[c].members.begin(), clusters[c].members.end()));
        for (const size_t m : clusters[c].members) {
            EXPECT_LT(m, count);
            if (m >= count) continue;
            EXPECT_EQ(of[m], clusters.size()) << "position " << m << " is in two clusters";
            of[m] = c;
        }
    }
    for (size_t i = 0; i < count; ++i)
        EXPECT_LT(of[i], clusters.size()) << "position " << i << " is in no cluster";
    return of;
}

// The cluster that holds most texts of the topic (the fixture's texts come first).
const LocalCluster& cluster_for(const std::vector<LocalCluster>& clusters, const char* topic) {
    size_t count = 0;
    for (const auto& cluster : clusters) count += cluster.members.size();
    const auto of = cluster_of(clusters, count);
    std::map<size_t, size_t> votes;
    for (size_t i = 0; i < std::size(kFeedback); ++i) {
        if (std::string(kFeedback[i].topic) == topic) ++votes[of[i]];
    }
    const auto best =
        std::max_element(votes.begin(), votes.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return clusters[best->first];
}

double priority(const LocalCluster& c) {
    const double frequency = static_cast<double>(c.members.size());
    return c.criticality * 3.5 + c.urgency * 2.5 + c.impact * 2 + std::min(frequency * 2, 10.0) +
           std::min(static_cast<double>(c.users_affected_estimate) / 5.0, 10.0);
}

TEST(LocalEngine, GroupsTextsByTheirTopic) {
    const auto clusters = analyze_locally(fixture_texts());
    const auto of = cluster_of(clusters, std::size(kFeedback));
    std::set<size_t> topic_clusters;
    for (const char* topic : {"crash", "login", "dark mode", "praise"}) {
        size_t texts = 0, together = 0;
        const LocalCluster& home = cluster_for(clusters, topic);
        const auto home_index = static_cast<size_t>(&home - clusters.data());
        for (size_t i = 0; i < std::size(kFeedback); ++i) {
            if (std::string(kFeedback[i].topic) != topic) continue;
            ++texts;
            together += of[i] == home_index ? 1 : 0;
        }
        // All English texts of a topic at least, and no other topic's text beside them.
        EXPECT_GE(together, texts - 1) << topic;
        for (const size_t m : home.members)
            EXPECT_EQ(std::string(kFeedback[m].topic), topic) << kFeedback[m].text;
        EXPECT_TRUE(topic_clusters.insert(home_index).second) << topic << " shares its cluster";
        EXPECT_NE(home.topic, kOtherFeedbackTopic) << topic;
    }
}

TEST(LocalEngine, LabelsAreDistinctWordsOfTheTexts) {
    const auto texts = fixture_texts();
    const auto clusters = analyze_locally(texts);
    std::set<std::string> keys;
    for (const auto& cluster : clusters) {
        EXPECT_TRUE(keys.insert(unicode::to_lower(unicode::trim(cluster.topic))).second)
            << cluster.topic;
        if (cluster.topic == kOtherFeedbackTopic) continue;
        // Every word of the label is written as in one of the cluster's texts: "crashes", not
        // the stem "crash" unless a text says "crash".
        std::string words = unicode::to_lower(cluster.topic);
        std::replace(words.begin(), words.end(), ',', ' ');
        size_t start = 0;
        while (start < words.size()) {
            size_t end = words.find(' ', start);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(start, end - start);
            start = end + 1;
            if (word.empty() || word == "\u00b7") continue;
            const bool written =
                std::any_of(cluster.members.begin(), cluster.members.end(), [&](size_t m) {
                    const std::string& cleaned = texts[m].cleaned;
                    for (size_t at = cleaned.find(word); at != std::string::npos;
                         at = cleaned.find(word, at + 1)) {
                        const bool starts =
                            at == 0 ||
                            !unicode::is_letter(static_cast<unsigned char>(cleaned[at - 1]));
                        const size_t after = at + word.size();
                        const bool ends =
                            after == cleaned.size() ||
                            !unicode::is_letter(static_cast<unsigned char>(cleaned[after]));
                        if (starts && ends) return true;
                    }
                    return false;
                });
            EXPECT_TRUE(written) << "\"" << word << "\" of \"" << cluster.topic << "\"";
        }
    }
}

TEST(LocalEngine, CrashesScoreHighAndPraiseLow) {
    auto texts = fixture_texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (std::string(kFeedback[i].topic) == "crash") texts[i].frequency = 40;
    }
    const auto clusters = analyze_locally(texts);
    const LocalCluster& crash = cluster_for(clusters, "crash");
    const LocalCluster& praise = cluster_for(clusters, "praise");
    EXPECT_EQ(crash.issue_type, "Complaint");
    EXPECT_GE(crash.criticality, 8);
    EXPECT_GE(crash.urgency, 6);
    EXPECT_GE(crash.impact, 8);
    EXPECT_GE(priority(crash), 85.0) << "a crash voiced by many users calls for immediate action";
    EXPECT_EQ(praise.issue_type, "Praise");
    EXPECT_LE(praise.criticality, 2);
    EXPECT_LE(praise.urgency, 2);
    EXPECT_LE(priority(praise), 30.0);
    EXPECT_NE(crash.recommended_action.find("crash"), std::string::npos)
        << crash.recommended_action;
    EXPECT_NE(praise.recommended_action.find("Keep doing"), std::string::npos)
        << praise.recommended_action;
    // Crashes first: clusters come by total frequency.
    EXPECT_EQ(&clusters.front(), &crash);
    EXPECT_EQ(crash.users_affected_estimate, 40 * static_cast<std::int64_t>(crash.members.size()));
}

TEST(LocalEngine, SuggestionCuesMakeASuggestion) {
    const auto clusters = analyze_locally(fixture_texts());
    const LocalCluster& dark = cluster_for(clusters, "dark mode");
    EXPECT_EQ(dark.issue_type, "Suggestion");
    EXPECT_LE(dark.criticality, 4);
    EXPECT_NE(dark.recommended_action.find("Consider"), std::string::npos);
    EXPECT_NE(unicode::to_lower(dark.topic).find("dark"), std::string::npos) << dark.topic;
    EXPECT_EQ(cluster_for(clusters, "login").issue_type, "Complaint");
}

TEST(LocalEngine, ReasoningCountsTheTextsAndQuotesOne) {
    const auto texts = fixture_texts();
    const auto clusters = analyze_locally(texts);
    for (const auto& cluster : clusters) {
        const std::string count = std::to_string(cluster.members.size()) + " text";
        EXPECT_EQ(cluster.reasoning.rfind(count, 0), 0u) << cluster.reasoning;
        const bool quotes_a_member =
            std::any_of(cluster.members.begin(), cluster.members.end(), [&](size_t m) {
                return cluster.reasoning.find("\"" + texts[m].text + "\"") != std::string::npos;
            });
        EXPECT_TRUE(quotes_a_member) << cluster.reasoning;
        EXPECT_GE(cluster.confidence, 0.0);
        EXPECT_LE(cluster.confidence, 1.0);
        for (const int scale : {cluster.criticality, cluster.urgency, cluster.impact}) {
            EXPECT_GE(scale, 1);
            EXPECT_LE(scale, 10);
        }
    }
}

// Feedback of many texts: combinations of a few problems, places and devices.
std::vector<LocalText> many_texts(size_t count) {
    static const char* const kProblems[] = {"crashes when I", "is very slow when I",
                                            "logs me out when I", "shows an error when I",
                                            "freezes whenever I"};
    static const char* const kActions[] = {"pay at checkout", "open my reports",
                                           "add a new card",  "search for an order",
                                           "export my data",  "change settings"};
    static const char* const kDevices[] = {"on my iPhone",     "on Android",    "on the tablet",
                                           "since the update", "every morning", "on wifi",
                                           "again and again"};
    std::vector<LocalText> texts;
    for (size_t i = 0; texts.size() < count; ++i) {
        std::string text = std::string("The app ") + kProblems[i % 5] + " " +
                           kActions[(i / 5) % 6] + " " + kDevices[(i / 30) % 7] + " #" +
                           std::to_string(i);
        texts.push_back(local_text(text, "en", 1 + i % 3));
    }
    return texts;
}

TEST(LocalEngine, SameInputSameOutputWhateverTheThreads) {
    const auto texts = many_texts(4'500);  // enough for both threads in every stage
    LocalEngineOptions one_thread;
    one_thread.max_threads = 1;
    const auto first = analyze_locally(texts);
    const auto again = analyze_locally(texts);
    const auto single = analyze_locally(texts, one_thread);
    for (const auto* other : {&again, &single}) {
        ASSERT_EQ(first.size(), other->size());
        for (size_t c = 0; c < first.size(); ++c) {
            const LocalCluster& a = first[c];
            const LocalCluster& b = (*other)[c];
            EXPECT_EQ(a.topic, b.topic);
            EXPECT_EQ(a.issue_type, b.issue_type);
            EXPECT_EQ(a.criticality, b.criticality);
            EXPECT_EQ(a.urgency, b.urgency);
            EXPECT_EQ(a.impact, b.impact);
            EXPECT_EQ(a.users_affected_estimate, b.users_affected_estimate);
            EXPECT_EQ(a.confidence, b.confidence);
            EXPECT_EQ(a.reasoning, b.reasoning);
            EXPECT_EQ(a.recommended_action, b.recommended_action);
            EXPECT_EQ(a.members, b.members);
        }
    }
    cluster_of(first, texts.size());
    for (size_t c = 1; c < first.size(); ++c) {
        if (first[c].topic == kOtherFeedbackTopic)
            EXPECT_EQ(c + 1, first.size()) << "Other feedback comes last";
        else
            EXPECT_GE(first[c - 1].users_affected_estimate, first[c].users_affected_estimate);
    }
}

TEST(LocalEngine, NoTextsGiveNoClusters) {
    EXPECT_TRUE(analyze_locally({}).empty());
}

TEST(LocalEngine, AFewTextsGetOneClusterPerGroup) {
    const std::vector<LocalText> texts{
        local_text("The app crashes at checkout", "en"),
        local_text("Love the app, great job", "en"),
        local_text("Checkout crashes the app every time", "en"),
    };
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    EXPECT_EQ(clusters.size(), 2u);
    EXPECT_EQ(of[0], of[2]);
    EXPECT_NE(of[0], of[1]);
    EXPECT_EQ(clusters[of[1]].issue_type, "Praise");

    const auto one = analyze_locally({local_text("Crash on start", "en", 3)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].members, std::vector<size_t>{0});
    EXPECT_EQ(one[0].users_affected_estimate, 3);
}

TEST(LocalEngine, TextsSayingTheSameThingMakeOneCluster) {
    std::vector<LocalText> texts;
    for (const char* text :
         {"The app crashes at checkout", "the app crashes at checkout!", "App crashes at checkout",
          "THE APP CRASHES AT CHECKOUT", "The app crashes at checkout again",
          "app crashes at the checkout", "The app crashes at checkout.",
          "Again the app crashes at checkout", "the app crashes at checkout...",
          "So the app crashes at checkout", "The app always crashes at checkout",
          "The app crashes at checkout :("})
        texts.push_back(local_text(text, "en"));
    const auto clusters = analyze_locally(texts);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].members.size(), texts.size());
    EXPECT_NE(clusters[0].topic, kOtherFeedbackTopic);
}

TEST(LocalEngine, LanguagesWithoutAStemmerAreClusteredAsWritten) {
    // Polish has no Snowball stemmer: its words are kept as written.
    std::vector<LocalText> texts;
    for (const char* text :
         {"Aplikacja się zawiesza przy płatności", "Aplikacja zawiesza się przy płatności kartą",
          "Płatności nie działają, aplikacja się zawiesza", "Nie mogę się zalogować do konta",
          "Nie mogę zalogować się do mojego konta",
          "Logowanie do konta nie działa, nie mogę się zalogować"})
        texts.push_back(local_text(text, "pl"));
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    EXPECT_EQ(of[0], of[1]);
    EXPECT_EQ(of[3], of[4]);
    EXPECT_NE(of[0], of[3]);
}

TEST(LocalEngine, TextsWithoutWordsAndAHugeTextAreStillPlaced) {
    auto texts = fixture_texts();
    texts.push_back(local_text("\xF0\x9F\x98\xA1\xF0\x9F\x98\xA1\xF0\x9F\x98\xA1", "unknown"));
    texts.push_back(local_text("!!!", "unknown"));
    texts.push_back({"\xF0\x9F\x91\x8D", "", "unknown", 2});  // no cleaned form handed
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "The export stops halfway and the screen stays grey. ";
    texts.push_back(local_text(huge, "en"));
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    for (const auto& cluster : clusters)
        EXPECT_LT(cluster.reasoning.size(), 1000u) << "quotes stay short";
    // The other texts keep their topics.
    const LocalCluster& crash = cluster_for(clusters, "crash");
    EXPECT_GE(crash.members.size(), 6u);
    EXPECT_EQ(of[texts.size() - 4], clusters.size() - 1)
        << "an emoji-only text goes to Other feedback";
    EXPECT_EQ(clusters.back().topic, kOtherFeedbackTopic);
}

TEST(LocalEngine, RefusesTextThatIsNotUtf8) {
    std::vector<LocalText> texts{local_text("fine", "en"), {"bad \xC3", "bad \xC3", "en", 1}};
    EXPECT_THROW(analyze_locally(texts), std::invalid_argument);
}

}  // namespace
}  // namespace vextora
