// Products: where each upload and command-line analysis is placed (the same columns in any order
// and a like name join an earlier export's product, a product named on the command line is
// found or made), renaming, merging and moving, the places an older database gains at start,
// and the export before within a product.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "support/records.h"
#include "support/storage.h"

namespace vextora {
namespace {

using testing::execute_sql;
using testing::StorageTest;

class Products : public StorageTest {
  protected:
    // Registers an upload and places it as the window does; returns where it went.
    ProductPlacement upload(const std::string& file_id, const std::string& name,
                            std::vector<std::string> columns) {
        execute_sql("INSERT INTO files (id, filename, filepath) VALUES (?, ?, '')",
                    {file_id, name});
        return place_in_product(file_id, name, columns);
    }

    // Stores one issue for the file, as an analysis would.
    static void analysed(const std::string& file_id) {
        IssueClusters clusters =
            testing::records({Json{{"topic", "Crash"}, {"feedback_indices", {0}}}});
        RunMetrics metrics;
        metrics.file_id = file_id;
        ASSERT_TRUE(save_analysis_results(file_id, clusters, metrics));
    }
};

TEST_F(Products, TheSameColumnsAndALikeNameJoinAnEarlierExportsProduct) {
    const std::vector<std::string> browser{"id", "submitted_at", "rating", "channel", "comment"};
    const ProductPlacement march = upload("march", "browser_feedback_march.csv", browser);
    EXPECT_FALSE(march.joined);
    EXPECT_EQ(march.product.name, "Browser feedback");

    static const struct {
        const char* name;
        const char* file;
        std::vector<std::string> columns;
        bool joins;
    } kCases[] = {
        {"the next month, the columns in another order",
         "browser_feedback_april.csv",
         {"comment", "channel", "rating", "submitted_at", "id"},
         true},
        {"a copy with a date and a number", "Browser Feedback 2026-05-01 (1).csv", browser, true},
        {"the same name, other columns", "browser_feedback_june.csv", {"id", "text"}, false},
        {"the same columns, another name", "payments_reviews_march.csv", browser, false},
    };
    int n = 0;
    for (const auto& c : kCases) {
        const ProductPlacement placed = upload("file-" + std::to_string(++n), c.file, c.columns);
        EXPECT_EQ(placed.product.id == march.product.id, c.joins)
            << c.name << ": " << placed.product.name;
        if (c.joins) {
            EXPECT_EQ(placed.same_header_file_id, n == 1 ? "march" : "file-1") << c.name;
        }
    }
    // A new product whose name is taken gets a number.
    EXPECT_EQ(product_of("file-3")->name, "Browser feedback 2");
    EXPECT_EQ(product_of("file-4")->name, "Payments reviews");
    EXPECT_FALSE(product_of("never-placed"));
}

TEST_F(Products, ANamedProductIsFoundWithoutCaseOrMadeAndTheExportBeforeStaysWithinIt) {
    const ProductPlacement bank = upload("bank-1", "reviews.csv", {"review"});
    analysed("bank-1");
    const ProductPlacement app = upload("app-1", "reviews.csv", {"review"});
    EXPECT_EQ(app.product.id, bank.product.id);  // the same columns and name: one product so far
    const ProductPlacement named =
        place_in_product("app-1", "reviews.csv", std::vector<std::string>{"review"},
                         std::string_view("Payments App"));
    EXPECT_FALSE(named.joined);
    EXPECT_EQ(place_in_product("cli-run", "x.csv", std::nullopt, std::string_view(" payments app "))
                  .product.id,
              named.product.id);
    analysed("app-1");
    analysed("cli-run");

    // The export before is the one placed before in the same product, an upload or a run.
    EXPECT_FALSE(previous_analysed_file("app-1"));
    const std::optional<FileRecord> before = previous_analysed_file("cli-run");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->id, "app-1");
    EXPECT_EQ(previous_analysed_file("bank-1"), std::nullopt);

    // A run that stored nothing leaves no place behind, and an emptied product goes.
    forget_product_of("cli-run");
    forget_product_of("app-1");
    EXPECT_EQ(list_products().size(), 1u);
}

TEST_F(Products, RenamingMergingAndMovingKeepNamesApart) {
    const std::string one = upload("a", "alpha.csv", {"x"}).product.id;
    const std::string two = upload("b", "beta.csv", {"x"}).product.id;
    EXPECT_THROW(rename_product(one, "BETA"), std::invalid_argument);
    EXPECT_THROW(rename_product(one, "  "), std::invalid_argument);
    EXPECT_THROW(rename_product("no-such", "Gamma"), std::invalid_argument);
    rename_product(one, "  Alpha app ");
    EXPECT_EQ(product_of("a")->name, "Alpha app");

    const std::string three = create_product("Gamma");
    EXPECT_THROW(create_product("gamma"), std::invalid_argument);
    move_file_to_product("b", three);
    EXPECT_EQ(product_of("b")->id, three);
    EXPECT_THROW(move_file_to_product("not-placed", three), std::invalid_argument);

    EXPECT_THROW(merge_products(one, one), std::invalid_argument);
    merge_products(three, one);
    EXPECT_EQ(product_of("b")->id, one);
    const std::vector<ProductSummary> products = list_products();
    ASSERT_EQ(products.size(),
              1u);  // beta's emptied product went with the move, gamma with the merge
    EXPECT_EQ(products[0].files, 2);
    EXPECT_EQ(products_by_file().at("a").name, "Alpha app");
    EXPECT_NE(products[0].id, two);
}

TEST_F(Products, AnOlderDatabaseGainsItsProductsAtStart) {
    // Files and a command-line run of a version without products.
    execute_sql(
        "INSERT INTO files (id, filename, filepath, created_at, columns_json) VALUES "
        "('m', 'shop_march.csv', '', '2026-03-01 10:00:00', '[{\"name\": \"text\", \"role\": "
        "\"text\", "
        "\"detected_role\": \"text\", \"samples\": []}]'), "
        "('a', 'shop_april.csv', '', '2026-04-01 10:00:00', '[{\"name\": \"text\", \"role\": "
        "\"text\", "
        "\"detected_role\": \"text\", \"samples\": []}]'), "
        "('o', 'app_store.csv', '', '2025-01-01 10:00:00', NULL);"
        "INSERT INTO metrics (file_id, file_name) VALUES ('run-1', 'tickets.csv');");
    init_db();
    EXPECT_EQ(product_of("m")->id, product_of("a")->id);
    EXPECT_EQ(product_of("m")->name, "Shop");
    EXPECT_EQ(product_of("o")->name, "App store");
    EXPECT_EQ(product_of("run-1")->name, "Tickets");
    // The order within the product is the uploads' own.
    analysed("m");
    EXPECT_EQ(previous_analysed_file("a")->id, "m");
    // A second start places nothing twice.
    init_db();
    EXPECT_EQ(list_products().size(), 3u);
}

}  // namespace
}  // namespace vextora
