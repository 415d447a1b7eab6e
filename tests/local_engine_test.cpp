/*
 * Runs analyze_locally on small feedback sets and checks the clusters it returns: which texts are
 * grouped, and how groups are labelled, typed, scored and ordered. local_text wraps a sentence,
 * the engine answers with clusters whose members are input positions, and cluster_of turns these
 * into one cluster number per text while checking that none is lost or placed twice. The fixture
 * rows must come first in the input, because cluster_for finds a topic's cluster by their
 * positions. Where exact scores are left open, the tests ask for bounds and shares.
 */
#include "core/engines/local_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engines/local/stop_words.h"
#include "core/engines/local/text_noise.h"
#include "core/preprocessing.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// topic is the expected group and is not handed to the engine; the tests use it to judge the
// result. Only text and language go in.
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

// Fills LocalText in member order. The tests look for quotes in the raw text and for label words
// in the cleaned one, so both forms are needed. frequency is how many times the text was voiced
// and feeds the estimate of affected users.
LocalText local_text(const std::string& text, const std::string& language, size_t frequency = 1) {
    return {text, clean_text(text), language, frequency};
}

// Keeps the table's order, so input position i is row i of kFeedback and its topic can be looked
// up with the same number.
std::vector<LocalText> fixture_texts() {
    std::vector<LocalText> texts;
    for (const auto& row : kFeedback) texts.push_back(local_text(row.text, row.language));
    return texts;
}

// Each input position's cluster; fails the test unless every position is in exactly one.
std::vector<size_t> cluster_of(const std::vector<LocalCluster>& clusters, size_t count) {
    // clusters.size() is one past the last cluster number and marks a position as not yet placed.
    std::vector<size_t> of(count, clusters.size());
    for (size_t c = 0; c < clusters.size(); ++c) {
        EXPECT_TRUE(std::is_sorted(clusters[c].members.begin(), clusters[c].members.end()));
        for (const size_t m : clusters[c].members) {
            EXPECT_LT(m, count);
            // EXPECT_LT records a failure but lets the test run on, so a position out of range has
            // to be skipped before it is used as an index.
            if (m >= count) continue;
            // Still holding the marker means that this is the first cluster to claim the position.
            EXPECT_EQ(of[m], clusters.size()) << "position " << m << " is in two clusters";
            of[m] = c;
        }
    }
    // A position that still holds the marker was claimed by no cluster.
    for (size_t i = 0; i < count; ++i)
        EXPECT_LT(of[i], clusters.size()) << "position " << i << " is in no cluster";
    return of;
}

// The cluster that holds most texts of the topic (the fixture's texts come first).
const LocalCluster& cluster_for(const std::vector<LocalCluster>& clusters, const char* topic) {
    // The member lists together give the number of texts, provided each text sits in one cluster.
    // A doubled position or one out of range is then reported by cluster_of.
    size_t count = 0;
    for (const auto& cluster : clusters) count += cluster.members.size();
    const auto of = cluster_of(clusters, count);
    std::map<size_t, size_t> votes;
    // Only the fixture rows vote, since texts a test appends behind them have no topic in the
    // table.
    for (size_t i = 0; i < std::size(kFeedback); ++i) {
        if (std::string(kFeedback[i].topic) == topic) ++votes[of[i]];
    }
    // With equal votes the lower cluster number wins, as max_element keeps the first of equals. A
    // topic without a row would leave votes empty and best at its end, so callers must pass a
    // topic from the table.
    const auto best =
        std::max_element(votes.begin(), votes.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    // The reference points into the caller's vector, which must outlive it. Tests rely on this
    // when they compare addresses or work out the cluster's number from it.
    return clusters[best->first];
}

// The three scales give up to 80 points at ten each, the number of texts up to 10 and the affected
// users up to 10. Five texts already fill the second part (5 * 2 = 10), and 50 users the third (50
// / 5 = 10).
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
        // home is an element of clusters, so the distance from the first element is its cluster
        // number.
        const auto home_index = static_cast<size_t>(&home - clusters.data());
        for (size_t i = 0; i < std::size(kFeedback); ++i) {
            if (std::string(kFeedback[i].topic) != topic) continue;
            ++texts;
            // One text of each topic may stray: of the seven crash rows at least six must be
            // together, of the six login rows at least five.
            together += of[i] == home_index ? 1 : 0;
        }
        // All English texts of a topic at least, and no other topic's text beside them.
        EXPECT_GE(together, texts - 1) << topic;
        // Indexing the table with a member is valid here because the input is the fixture and
        // nothing else.
        for (const size_t m : home.members)
            EXPECT_EQ(std::string(kFeedback[m].topic), topic) << kFeedback[m].text;
        // insert reports false for a number already present, which means that two topics chose the
        // same cluster.
        EXPECT_TRUE(topic_clusters.insert(home_index).second) << topic << " shares its cluster";
        EXPECT_NE(home.topic, kOtherFeedbackTopic) << topic;
    }
}

TEST(LocalEngine, LabelsAreDistinctWordsOfTheTexts) {
    const auto texts = fixture_texts();
    const auto clusters = analyze_locally(texts);
    std::set<std::string> keys;
    for (const auto& cluster : clusters) {
        // Lower case and trimmed ends make labels that differ only in capitals or outer blanks
        // count as the same.
        EXPECT_TRUE(keys.insert(unicode::to_lower(unicode::trim(cluster.topic))).second)
            << cluster.topic;
        if (cluster.topic == kOtherFeedbackTopic) continue;
        // Every word of the label is written as in one of the cluster's texts: "crashes", not
        // the stem "crash" unless a text says "crash".
        std::string words = unicode::to_lower(cluster.topic);
        // Commas become blanks so that one split on blanks finds every word. A comma followed by a
        // blank then leaves an empty word, which is skipped below.
        std::replace(words.begin(), words.end(), ',', ' ');
        size_t start = 0;
        while (start < words.size()) {
            size_t end = words.find(' ', start);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(start, end - start);
            start = end + 1;
            // The middle dot is a separator within labels, not a word, so it need not occur in a
            // text.
            if (word.empty() || word == "\u00b7") continue;
            const bool written =
                std::any_of(cluster.members.begin(), cluster.members.end(), [&](size_t m) {
                    const std::string& cleaned = texts[m].cleaned;
                    // All occurrences are tried, not just the first: a word may first turn up
                    // inside a longer one and stand alone further on.
                    for (size_t at = cleaned.find(word); at != std::string::npos;
                         at = cleaned.find(word, at + 1)) {
                        // No letter may touch the word on either side. In "crashes" an e follows
                        // "crash", so that place does not count. The cast keeps a byte above 127
                        // from being sign-extended where char is signed.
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
        // Raises the crash rows alone to 40 voices each, while the other topics stay at one per
        // text.
        if (std::string(kFeedback[i].topic) == "crash") texts[i].frequency = 40;
    }
    const auto clusters = analyze_locally(texts);
    const LocalCluster& crash = cluster_for(clusters, "crash");
    const LocalCluster& praise = cluster_for(clusters, "praise");
    EXPECT_EQ(crash.issue_type, "Complaint");
    EXPECT_GE(crash.criticality, 8);
    EXPECT_GE(crash.urgency, 6);
    EXPECT_GE(crash.impact, 8);
    // This asks for more than the three minimums above. Scores of 8, 6 and 8 give 28 + 15 + 16 =
    // 59, and full marks for texts and users make 79, so at least one scale has to be higher.
    EXPECT_GE(priority(crash), 85.0) << "a crash voiced by many users calls for immediate action";
    EXPECT_EQ(praise.issue_type, "Praise");
    EXPECT_LE(praise.criticality, 2);
    EXPECT_LE(praise.urgency, 2);
    // Five praise texts of one voice each add 10 + 1 points, and criticality and urgency at 2 add
    // 7 + 5. That makes 23 and leaves room for an impact of 3 at most.
    EXPECT_LE(priority(praise), 30.0);
    EXPECT_NE(crash.recommended_action.find("crash"), std::string::npos)
        << crash.recommended_action;
    EXPECT_NE(praise.recommended_action.find("Keep doing"), std::string::npos)
        << praise.recommended_action;
    // Crashes first: clusters come by total frequency.
    EXPECT_EQ(&clusters.front(), &crash);
    // The estimate is the sum of the frequencies: six crash texts give 240. A text of another
    // topic in the cluster would add 1 instead of 40 and break the equality.
    EXPECT_EQ(crash.users_affected_estimate, 40 * static_cast<std::int64_t>(crash.members.size()));
}

TEST(LocalEngine, SuggestionCuesMakeASuggestion) {
    const auto clusters = analyze_locally(fixture_texts());
    const LocalCluster& dark = cluster_for(clusters, "dark mode");
    EXPECT_EQ(dark.issue_type, "Suggestion");
    EXPECT_LE(dark.criticality, 4);
    EXPECT_NE(dark.recommended_action.find("Consider"), std::string::npos);
    EXPECT_NE(unicode::to_lower(dark.topic).find("dark"), std::string::npos) << dark.topic;
    // Suggestion cues in one cluster must not colour another one from the same run.
    EXPECT_EQ(cluster_for(clusters, "login").issue_type, "Complaint");
}

TEST(LocalEngine, ReasoningCountsTheTextsAndQuotesOne) {
    const auto texts = fixture_texts();
    const auto clusters = analyze_locally(texts);
    for (const auto& cluster : clusters) {
        // Ends in "text" without an s, so the same prefix fits "1 text" and "6 texts".
        const std::string count = std::to_string(cluster.members.size()) + " text";
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(cluster.reasoning.rfind(count, 0), 0u) << cluster.reasoning;
        // The quote must be the raw text of a member, whole and in double quotes. That works
        // because the fixture's texts are short; a very long one has to be cut.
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
    // These lists have 5, 6 and 7 entries, and the divisors used on i below depend on those sizes.
    // A changed list needs its divisors changed with it.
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
        // Frequencies run 1, 2, 3 and start over, which gives clusters unequal totals to be
        // ordered by.
        texts.push_back(local_text(text, "en", 1 + i % 3));
    }
    return texts;
}

TEST(LocalEngine, SameInputSameOutputWhateverTheThreads) {
    const auto texts = many_texts(4'500);  // enough for both threads in every stage
    LocalEngineOptions one_thread;
    one_thread.max_threads = 1;
    // first and again differ in nothing but the run, which exposes results that vary by chance.
    // single exposes results that depend on how the work is split.
    const auto first = analyze_locally(texts);
    const auto again = analyze_locally(texts);
    const auto single = analyze_locally(texts, one_thread);
    for (const auto* other : {&again, &single}) {
        // The loop reads both lists with one index, so unequal sizes must end the test here.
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
            // Compared exactly, not within a tolerance: adding the same fractions in another order
            // on another thread could already change the last digit and fail.
            EXPECT_EQ(a.confidence, b.confidence);
            EXPECT_EQ(a.reasoning, b.reasoning);
            EXPECT_EQ(a.recommended_action, b.recommended_action);
            EXPECT_EQ(a.members, b.members);
        }
    }
    // Called for its checks alone; the returned numbers are not needed.
    cluster_of(first, texts.size());
    // Starts at 1 because each cluster is compared with the one before. Other feedback is exempt
    // from the order by users: it may count more of them than its predecessor and still has to be
    // last.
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
    // The two crash texts share their words in a different order, and the praise between them must
    // not join, although it names the app too.
    EXPECT_EQ(of[0], of[2]);
    EXPECT_NE(of[0], of[1]);
    EXPECT_EQ(clusters[of[1]].issue_type, "Praise");

    // A single text is enough for a cluster, and its three voices count as three users.
    const auto one = analyze_locally({local_text("Crash on start", "en", 3)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].members, std::vector<size_t>{0});
    EXPECT_EQ(one[0].users_affected_estimate, 3);
}

// Twelve wordings of one sentence differ in case, punctuation, word order or a filler word. The
// same few words run through all of them, so being in every text must not disqualify a word as a
// topic.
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
    // Ends the test unless there is one cluster, because the lines below read clusters[0].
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
    // Texts 0 to 2 are about the app freezing while paying, 3 to 5 about logging in.
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    // Texts 0 and 1 differ in word order and one added word, and so do 3 and 4. Texts 2 and 5 use
    // other word forms, and where they land is left open.
    EXPECT_EQ(of[0], of[1]);
    EXPECT_EQ(of[3], of[4]);
    EXPECT_NE(of[0], of[3]);
}

TEST(LocalEngine, TextsWithoutWordsAndAHugeTextAreStillPlaced) {
    // The odd texts are appended behind the fixture, so the positions cluster_for relies on stay
    // as they are.
    auto texts = fixture_texts();
    texts.push_back(local_text("\xF0\x9F\x98\xA1\xF0\x9F\x98\xA1\xF0\x9F\x98\xA1", "unknown"));
    texts.push_back(local_text("!!!", "unknown"));
    texts.push_back({"\xF0\x9F\x91\x8D", "", "unknown", 2});  // no cleaned form handed
    // Grows past 1 << 20 bytes, about a million, by repeating one sentence. It has ordinary words,
    // so size is the only unusual thing about it.
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "The export stops halfway and the screen stays grey. ";
    texts.push_back(local_text(huge, "en"));
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    // Holds for the cluster with the huge text as well, so its reasoning cannot quote that text
    // whole.
    for (const auto& cluster : clusters)
        EXPECT_LT(cluster.reasoning.size(), 1000u) << "quotes stay short";
    // The other texts keep their topics.
    const LocalCluster& crash = cluster_for(clusters, "crash");
    // There are seven crash rows, one of them German; six have to stay together in spite of the
    // added texts.
    EXPECT_GE(crash.members.size(), 6u);
    // Four texts were appended, so the fourth from the end is the row of emoji. It has to be in
    // the last cluster, which the next check identifies.
    EXPECT_EQ(of[texts.size() - 4], clusters.size() - 1)
        << "an emoji-only text goes to Other feedback";
    EXPECT_EQ(clusters.back().topic, kOtherFeedbackTopic);
}

// The written words of a label, "·" aside.
std::vector<std::string> label_words(const std::string& label) {
    std::vector<std::string> words;
    size_t start = 0;
    const std::string lower = unicode::to_lower(label);
    // start may equal the size for one last round: find then gives npos, min turns it into the
    // size, and the empty word is skipped. For "Dark mode" the words end at 4 and 9, start becomes
    // 10 and the loop stops.
    while (start <= lower.size()) {
        const size_t end = std::min(lower.find(' ', start), lower.size());
        const std::string word = lower.substr(start, end - start);
        if (!word.empty() && word != "\u00b7") words.push_back(word);
        start = end + 1;
    }
    return words;
}

// What is wrong with a label by the rules every label keeps, or nothing.
std::string label_fault(const std::string& label, const std::string& language) {
    const std::vector<std::string> words = label_words(label);
    // Has to come first: front(), back() and the look at the second to last word below all need at
    // least two words.
    if (words.size() < 2 || words.size() > 6) return std::to_string(words.size()) + " words";
    for (const std::string& word : words) {
        if (local::is_profanity(word)) return "a swear word";
        // Counts characters rather than bytes, since a lone é already fills two bytes.
        if (unicode::length(word) < 2) return "a lone letter";
        if (word.find_first_of("0123456789") != std::string::npos) return "a number";
        if (word.find("xx") != std::string::npos) return "a mark";
    }
    const std::string& first = words.front();
    const std::string& last = words.back();
    // These are let through at the start because dropping one would turn the meaning round, as in
    // "not working".
    const bool negation = first == "not" || first == "no" || first == "never" || first == "cannot";
    // Short words that complete a verb may end a label: "charged twice", "locked out". "in" is
    // accepted only after "log" or "sign", so "cannot log in" passes and "photos in" does not.
    const bool closing = last == "twice" || last == "again" || last == "off" || last == "out" || last == "up" ||
                         last == "back" || (last == "in" && (words[words.size() - 2] == "log" || words[words.size() - 2] == "sign"));
    if (local::is_stop_word(language, first) && !negation) return "a stop word first";
    if (local::is_stop_word(language, last) && !closing) return "a stop word last";
    return {};
}

// Two problems told with the same redaction marks, amounts, addresses and ids, half of them
// followed by the same reply of the company: none of that joins the two topics or names one.
TEST(LocalEngine, MarksAddressesAndBoilerplateNeitherGroupNorName) {
    // One reply is attached to texts of both problems, so it is a long run of shared words that
    // says nothing about either.
    const char* const kReply =
        " | Thank you for contacting XXXX Bank, we are sorry for the trouble and our team will get back to you "
        "within two business days.";
    const char* const kRefund[] = {
        "I returned the item on xx/xx/xxxx and the refund of {$21.00} never arrived, see https://shop.example.com/orders/88123",
        "XXXX promised a refund of {$89.99} on xx/xx/xxxx, the refund still has not arrived, write to jane@example.com",
        "Refund for order ORD-2026-00042 never arrived although XXXX XXXX confirmed it on xx/xx/xxxx",
        "Still waiting for my refund of {$250.00}, XXXX says it was sent on xx/xx/xxxx but nothing arrived",
        "The refund for my returned parcel never arrived, {$35.00}, case 1234567 opened xx/xx/xxxx",
        "No refund yet for the returned jacket, {$120.00}, XXXX told me on xx/xx/xxxx it was processed",
        "Where is my refund? Returned the shoes xx/xx/xxxx, {$89.00}, nothing arrived, call 555-123-4567",
        "My refund never arrived after I returned the order on xx/xx/xxxx, {$21.00}, XXXX keeps stalling",
    };
    // Amounts, the order id, the case number and the mail address recur from the list above.
    // Grouping by them would tie a declined card to a refund.
    const char* const kDeclined[] = {
        "My card was declined at the till on xx/xx/xxxx for {$21.00}, XXXX gave no reason, see https://bank.example.com/help",
        "XXXX declined my card twice on xx/xx/xxxx for {$89.99}, write to jane@example.com",
        "Card declined at every shop since xx/xx/xxxx although the balance is {$2300.00}, order ORD-2026-00042",
        "Payment with my card declined again, {$250.00}, XXXX XXXX cannot explain it, xx/xx/xxxx",
        "My debit card keeps getting declined at the supermarket, {$35.00} on xx/xx/xxxx, case 1234567",
        "Declined card at the petrol station on xx/xx/xxxx, {$120.00}, the card is valid until 2027",
        "Why is my card declined online? Tried xx/xx/xxxx for {$89.00}, call 555-123-4567",
        "The card was declined for a purchase of {$21.00} on xx/xx/xxxx, XXXX says the card is fine",
    };
    std::vector<LocalText> texts;
    // The reply goes to the even refund texts and, on the next line, to the odd declined ones,
    // four of each. Refunds take positions 0 to 7 and declined cards 8 to 15.
    for (size_t i = 0; i < 8; ++i) texts.push_back(local_text(std::string(kRefund[i]) + (i % 2 == 0 ? kReply : ""), "en"));
    for (size_t i = 0; i < 8; ++i) texts.push_back(local_text(std::string(kDeclined[i]) + (i % 2 == 1 ? kReply : ""), "en"));
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    // Every text is compared with the first of its own half, so both halves must be whole, with no
    // stray allowed.
    for (size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(of[i], of[0]) << kRefund[i];
        EXPECT_EQ(of[8 + i], of[8]) << kDeclined[i];
    }
    EXPECT_NE(of[0], of[8]);
    for (const LocalCluster& cluster : clusters) {
        if (cluster.topic == kOtherFeedbackTopic) continue;
        EXPECT_EQ(label_fault(cluster.topic, "en"), "") << cluster.topic;
        // label_words gives lower case, so the noise words are listed in lower case too.
        for (const std::string& word : label_words(cluster.topic)) {
            for (const char* noise : {"https", "example", "jane", "ord", "thank", "contacting", "sorry", "business"})
                EXPECT_NE(word, noise) << cluster.topic;
        }
    }
}

TEST(LocalEngine, MarksAndCodesAreNoWords) {
    // Two x are a mark but one is not, and words that merely contain an x, such as "extra" and
    // "xerox", stay words. A digit is enough to make a code, as in "v2". The longest entry has
    // neither a digit nor a double x, which leaves its 34 letters as the reason.
    const struct {
        const char* word;
        bool mark;
    } kCases[] = {{"xxxx", true},     {"xx", true},     {"x", false},   {"v2", true},
                  {"137", true},      {"a3f9c2e1", true}, {"refund", false}, {"extra", false},
                  {"xerox", false},   {"supercalifragilisticexpialidocious", true}};
    for (const auto& c : kCases) EXPECT_EQ(local::is_mark_or_code(c.word), c.mark) << c.word;
}

// Every label of feedback in several languages, with swear words and filler among them, keeps
// the rules: two to six words, no swear word, mark, number or lone letter, no stop word at
// either end (but a leading negation), and no two alike.
TEST(LocalEngine, LabelsArePhrasesThatKeepTheRules) {
    auto texts = fixture_texts();
    // All of these are handed in as English, even those wholly or partly in another language, so
    // the label rules must hold under a language tag that does not fit.
    for (const char* text : {"fucking app keeps crashing when I open the camera",
                             "this shit app crashes every time I open the camera",
                             "camera crashes the app, damn it", "Camera crash again, crap app",
                             "The app is properly working et user friendly", "Te rekening klopt niet meer",
                             "aap ka app bahut slow hai", "app bahut slow hai yaar, fix karo"})
        texts.push_back(local_text(text, "en"));
    const auto clusters = analyze_locally(texts);
    std::set<std::string> seen;
    size_t phrases = 0;
    for (const LocalCluster& cluster : clusters) {
        EXPECT_TRUE(seen.insert(unicode::to_lower(cluster.topic)).second) << cluster.topic << " twice";
        if (cluster.topic == kOtherFeedbackTopic) continue;
        EXPECT_EQ(label_fault(cluster.topic, "en"), "") << cluster.topic;
        // A label without the middle dot counts as a phrase; one with it is made of separate
        // parts.
        phrases += cluster.topic.find("\u00b7") == std::string::npos ? 1 : 0;
    }
    // Doubling avoids halving an odd number: of 7 clusters at least 4 need a phrase. Other
    // feedback is part of the total but is not counted as a phrase.
    EXPECT_GE(phrases * 2, clusters.size()) << "most labels are phrases of the texts";
}

// The same three problems, each told in six languages, make three topics; the labels are in
// the file's main language (English: every problem has more English texts than any other).
TEST(LocalEngine, OneTopicAcrossLanguages) {
    // Joining the languages depends on dictionaries installed on the system. Stopping here gives a
    // clear message instead of a row of grouping failures further down.
    ASSERT_TRUE(std::filesystem::exists("/usr/share/dictd/freedict-deu-eng.index"))
        << "the bilingual dictionaries are missing: scripts/setup-deps installs them";
    // Each problem has eight texts: three in English and one in each of the five other languages.
    const struct {
        const char* problem;
        const char* language;
        const char* text;
    } kTexts[] = {
        {"alarm", "en", "The alarm does not ring in the morning"},
        {"alarm", "en", "My alarm did not ring this morning"},
        {"alarm", "en", "Alarm never rings, I overslept"},
        {"alarm", "de", "Der Wecker klingelt morgens nicht"},
        {"alarm", "nl", "De wekker gaat 's ochtends niet af"},
        {"alarm", "it", "La sveglia non suona la mattina"},
        {"alarm", "fr", "Le réveil ne sonne pas le matin"},
        {"alarm", "es", "La alarma no suena por la mañana"},
        {"charge", "en", "I was charged twice for my subscription"},
        {"charge", "en", "Charged twice this month for the subscription, refund please"},
        {"charge", "en", "The subscription was charged twice"},
        {"charge", "de", "Das Abonnement wurde zweimal abgebucht"},
        {"charge", "nl", "Mijn abonnement is twee keer afgeschreven"},
        {"charge", "it", "Mi hanno addebitato due volte l'abbonamento"},
        {"charge", "fr", "J'ai été débité deux fois pour mon abonnement"},
        {"charge", "es", "Me cobraron dos veces la suscripción"},
        {"password", "en", "I forgot my password and the reset email never comes"},
        {"password", "en", "Password reset email never arrives"},
        {"password", "en", "Cannot reset my password, no email arrives"},
        {"password", "de", "Ich habe mein Passwort vergessen und die E-Mail kommt nie"},
        {"password", "nl", "Wachtwoord vergeten en de e-mail komt nooit aan"},
        {"password", "it", "Ho dimenticato la password e l'email non arriva mai"},
        {"password", "fr", "J'ai oublié mon mot de passe et l'e-mail n'arrive jamais"},
        {"password", "es", "Olvidé mi contraseña y el correo nunca llega"},
    };
    std::vector<LocalText> texts;
    for (const auto& row : kTexts) texts.push_back(local_text(row.text, row.language));
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    std::map<std::string, std::map<size_t, size_t>> topics_of_problem;
    // Counts, for each problem, how many of its texts fell into which cluster; new entries start
    // at zero.
    for (size_t i = 0; i < texts.size(); ++i) ++topics_of_problem[kTexts[i].problem][of[i]];
    std::set<size_t> homes;
    for (const auto& [problem, topics] : topics_of_problem) {
        const auto home = std::max_element(topics.begin(), topics.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        // Seven of eight means that at least four of the five foreign texts must join the three
        // English ones.
        EXPECT_GE(home->second, 7u) << problem << ": at most one of eight texts elsewhere";
        EXPECT_NE(clusters[home->first].topic, kOtherFeedbackTopic) << problem;
        // Two problems whose largest group is the same cluster would make the second insert fail.
        EXPECT_TRUE(homes.insert(home->first).second) << problem << " shares its topic";
        const std::string label = unicode::to_lower(clusters[home->first].topic);
        // Any one of these words shows that the label is English; which of them the engine picks
        // is left open.
        const bool english = label.find("alarm") != std::string::npos || label.find("charged") != std::string::npos ||
                             label.find("password") != std::string::npos || label.find("subscription") != std::string::npos ||
                             label.find("email") != std::string::npos || label.find("reset") != std::string::npos;
        EXPECT_TRUE(english) << problem << ": " << clusters[home->first].topic;
    }
}

// A text's kind, in every language the cue lists know: what one text alone is typed as.
TEST(LocalEngine, TypeCuesInEveryLanguage) {
    const struct {
        const char* language;
        const char* text;
        const char* type;
    } kCases[] = {
        {"en", "Please bring back the old search bar", "Suggestion"},
        {"en", "Give me the option to turn off autoplay", "Suggestion"},
        {"en", "Would love a widget for the home screen", "Suggestion"},
        {"de", "Ich wünsche mir einen dunklen Modus", "Suggestion"},
        {"fr", "Il faudrait un mode sombre", "Suggestion"},
        {"nl", "Het zou fijn zijn als er een donkere modus komt", "Suggestion"},
        {"es", "Me gustaría poder exportar a PDF", "Suggestion"},
        {"it", "Mi piacerebbe un tema scuro", "Suggestion"},
        {"en", "Love it, works perfectly", "Praise"},
        {"de", "Perfekt, alles funktioniert, sehr zufrieden", "Praise"},
        {"nl", "Zeer tevreden, goede app", "Praise"},
        {"fr", "Très satisfait, application pratique", "Praise"},
        {"es", "Excelente aplicación, la recomiendo", "Praise"},
        {"it", "Ottima app, funziona benissimo", "Praise"},
        {"en", "Best browser for privacy, thank you", "Praise"},
        {"en", "The app crashes when I open the camera", "Complaint"},
        {"de", "Die App stürzt beim Öffnen ab", "Complaint"},
        {"nl", "De app werkt niet meer na de update", "Complaint"},
        {"it", "L'app non funziona dopo l'aggiornamento", "Complaint"},
        {"en", "After the update all my add-ons were disabled", "Complaint"},
    };
    for (const auto& c : kCases) {
        // A text analysed alone forms its own cluster, so the type is decided by its words and no
        // neighbour can outvote it.
        const auto clusters = analyze_locally({local_text(c.text, c.language)});
        ASSERT_EQ(clusters.size(), 1u) << c.text;
        EXPECT_EQ(clusters[0].issue_type, c.type) << c.text;
    }
}

// Volume counts: a problem that 18% of a file reports ranks above one of the same gravity that
// 3% report, and the texts that fit no topic rank below both.
TEST(LocalEngine, RankingWeighsVolumeAndOtherFeedbackComesLast) {
    // The input is filled up to 100 texts of one voice each, so counts are percentages: 18 upload
    // crashes, 3 export crashes, 6 unrelated texts and 73 of filler.
    std::vector<LocalText> texts;
    for (int i = 0; i < 18; ++i)
        texts.push_back(local_text("The app crashes when I upload a photo #" + std::to_string(i) +
                                       (i % 2 == 0 ? " again" : " every time"), "en"));
    for (int i = 0; i < 3; ++i)
        texts.push_back(local_text("Crashes while exporting the yearly report " + std::string(i == 0 ? "today" : i == 1 ? "again" : "now"), "en"));
    const char* const kUnrelated[] = {"The colours are too bright", "Where do I change my address",
                                      "My cat likes the sounds", "Invoice font is tiny",
                                      "Map shows the wrong city", "Tutorial video is outdated"};
    for (const char* text : kUnrelated) texts.push_back(local_text(text, "en"));
    while (texts.size() < 100) texts.push_back(local_text("Fine overall, nothing to add here " + std::to_string(texts.size()), "en"));
    const auto clusters = analyze_locally(texts);
    const auto of = cluster_of(clusters, texts.size());
    // The clusters are found through known positions, because their labels and order are up to the
    // engine: 0 is the first upload crash, 18 the first export crash.
    const LocalCluster& many = clusters[of[0]];
    const LocalCluster& few = clusters[of[18]];
    // If both names meant one cluster, the comparison of priorities below would say nothing about
    // volume.
    ASSERT_NE(&many, &few);
    // With equal scales volume alone decides: 18 texts give 10 + 3.6 points, 3 texts give 6 + 0.6.
    EXPECT_GT(priority(many), priority(few)) << many.topic << " vs " << few.topic;
    for (const LocalCluster& cluster : clusters) {
        // Applies only if such a cluster came out; the test does not demand one.
        if (cluster.topic != kOtherFeedbackTopic) continue;
        EXPECT_LT(priority(cluster), priority(few)) << "Other feedback ranks below every real issue";
    }
}

TEST(LocalEngine, RefusesTextThatIsNotUtf8) {
    // The second record is built by hand, so its broken bytes reach the engine without passing
    // through clean_text. One bad text is enough to refuse the whole input, the good one included.
    std::vector<LocalText> texts{local_text("fine", "en"), {"bad \xC3", "bad \xC3", "en", 1}};
    EXPECT_THROW(analyze_locally(texts), std::invalid_argument);
}

}  // namespace
}  // namespace vextora
