// The names of exports: what is left of a file's name once the words that tell one export from
// the next are gone, when two names are alike, and what a new product is called.
#include "core/product_names.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

TEST(ProductNames, ExportsOfOneProductHaveLikeNames) {
    static const struct {
        const char* a;
        const char* b;
        bool similar;
    } kCases[] = {
        {"browser_feedback_march.csv", "browser_feedback_april.csv", true},
        {"reviews-2024-01.csv", "Reviews 2024-02 (final).csv", true},
        {"app_reviews_before_release.csv", "app_reviews_after_release.json", true},
        {"app reviews.csv", "app review.csv", true},
        {"export (1).csv", "export (2).csv", true},
        {"browser_feedback.csv", "payments_reviews.csv", false},
        {"bank_reviews_fr.csv", "browser_feedback_fr.csv", false},
        {"2024-01.csv", "reviews.csv", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(similar_file_names(c.a, c.b), c.similar) << c.a << " / " << c.b;
}

TEST(ProductNames, ANewProductIsNamedAfterItsFirstFile) {
    EXPECT_EQ(name_stem("browser_feedback_march_2026 (1).csv"), "browser feedback");
    EXPECT_EQ(product_name_from("browser_feedback_march.csv"), "Browser feedback");
    EXPECT_EQ(product_name_from("\xC3\xA9valuations-clients.json"), "\xC3\x89valuations clients");
    EXPECT_EQ(product_name_from("2024-01.csv"), "2024-01");
    EXPECT_EQ(header_key({"b", "a"}), header_key({"a", "b"}));
    EXPECT_NE(header_key({"a", "b"}), header_key({"a", "b", "c"}));
}

}  // namespace
}  // namespace vextora
