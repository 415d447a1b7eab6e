// Which issue of an earlier analysis a later one continues: by topic, by shared texts, by
// distinctive terms, one to one, never across issues and suggestions.
#include "core/issue_matching.h"

#include <gtest/gtest.h>

#include "support/records.h"

namespace vextora {
namespace {

// Makes a record from three JSON members. The type defaults to a complaint, so only a suggestion
// has to name one.
IssueCluster issue(const std::string& topic, std::vector<std::string> texts,
                   const char* type = "Complaint") {
    return testing::record(Json{{"topic", topic}, {"issue_type", type}, {"original_texts", texts}});
}

// Keeps list order, so position i of the result is record i. The pointers refer into records and
// end with it, which is why callers hold their lists in named variables.
std::vector<const IssueCluster*> pointers(const IssueClusters& records) {
    std::vector<const IssueCluster*> list;
    for (const IssueCluster& record : records) list.push_back(&record);
    return list;
}

TEST(IssueMatching, EachRoundFindsWhatTheOneBeforeCouldNot) {
    // The cases name their expected match by position in this list: 0 the login crash, 1 the
    // checkout, 2 the bookmarks.
    const IssueClusters earlier = {
        issue("Login crash", {"The app crashes when I log in", "Crash at login every morning"}),
        issue("Checkout freezes", {"Payment screen freezes", "Checkout hangs on the card form",
                                   "Paying freezes the app", "The checkout never finishes"}),
        issue("Bookmarks lost after sync",
              {"My bookmarks disappeared after sync, the folder is gone",
               "Sync deleted half of my bookmarks",
               "Bookmarks lost after syncing with my second computer"}),
        issue("Dark mode", {"Please add a dark mode"}, "Feature Suggestion"),
        issue("Slow search", {"Search takes ages", "Searching is slow"}),
    };
    // In the shared-text case three of four texts coincide on both sides. In the refused payments
    // case only one does, out of five later texts and four earlier ones.
    static const struct {
        const char* name;
        IssueCluster later;
        std::optional<size_t> earlier;
        MatchReason reason;
    } kCases[] = {
        {"the same topic, other case and blanks",
         issue("  LOGIN Crash ", {"Something else entirely"}), 0, MatchReason::topic},
        {"renamed, three of four texts shared",
         issue("App freezes while paying",
               {"Payment screen freezes", "Checkout hangs on the card form",
                "Paying freezes the app", "A brand new text"}),
         1, MatchReason::texts},
        {"renamed, other texts, the same distinctive terms",
         issue("Bookmarks vanish after syncing",
               {"Synced bookmarks vanished overnight, the folder is empty",
                "Bookmarks are lost whenever sync runs"}),
         2, MatchReason::terms},
        {"a suggestion never continues an issue", issue("Dark mode", {"Please add a dark mode"}),
         std::nullopt, MatchReason::none},
        {"one shared text of many is no clear overlap",
         issue("Payments", {"Payment screen freezes", "Refund missing", "Card declined twice",
                            "Invoice wrong", "Receipt never arrives"}),
         std::nullopt, MatchReason::none},
        {"nothing in common", issue("Battery drain", {"The phone gets hot and the battery drains"}),
         std::nullopt, MatchReason::none},
    };
    for (const auto& c : kCases) {
        // Each case meets the whole earlier list alone, so no case uses up an issue that another
        // needs.
        const IssueClusters later = {c.later};
        const std::vector<IssueMatch> matches = match_issues(pointers(later), pointers(earlier));
        // Stops the test here on a wrong size, since the next lines read matches[0].
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].earlier, c.earlier) << c.name;
        EXPECT_EQ(matches[0].reason, c.reason) << c.name;
    }
}

TEST(IssueMatching, EveryEarlierIssueIsTakenOnceClosestFirst) {
    const IssueClusters earlier = {issue("Login crash", {"a", "b"}), issue("Login crash", {"c"})};
    // Two later issues of one topic take the two earlier ones in store order; a third finds none.
    const IssueClusters later = {issue("login crash", {"x"}), issue("Login crash", {"y"}),
                                 issue("Login Crash", {"z"})};
    // The topics differ in letter case only and no texts are shared, so three later issues compete
    // for positions 0 and 1 by topic alone.
    const std::vector<IssueMatch> matches = match_issues(pointers(later), pointers(earlier));
    EXPECT_EQ(matches[0].earlier, 0u);
    EXPECT_EQ(matches[1].earlier, 1u);
    EXPECT_FALSE(matches[2].earlier);

    // Texts: the later issue sharing more with the earlier one gets it, whatever the order.
    const IssueClusters before = {issue("Old", {"one", "two", "three", "four"})};
    const IssueClusters after = {issue("A", {"one", "two", "five"}),
                                 issue("B", {"one", "two", "three", "four"})};
    // A shares two texts with the earlier issue, B all four. B wins although it stands second, and
    // A is left without a match.
    const std::vector<IssueMatch> by_texts = match_issues(pointers(after), pointers(before));
    EXPECT_FALSE(by_texts[0].earlier);
    EXPECT_EQ(by_texts[1].earlier, 0u);
    // Results follow the later list, so an empty one gives no entries even with an earlier issue
    // waiting.
    EXPECT_TRUE(match_issues({}, pointers(before)).empty());
}

}  // namespace
}  // namespace vextora
