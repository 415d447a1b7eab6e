// The products and the files placed in them (tables products and product_files).
#include <algorithm>
#include <stdexcept>

#include "core/guard.h"
#include "core/product_names.h"
#include "core/storage/database.h"
#include "core/storage/product_placement.h"
#include "platform/crypto.h"
#include "platform/json_text.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using sql::Transaction;

// Longer names would not fit the window's file list.
constexpr size_t kLongestProductName = 80;

// Two names are the same product's when their keys match, so " Acme " and "ACME" meet in one key.
// The key is only compared; the stored name keeps its case.
std::string name_key(std::string_view name) {
    return unicode::to_lower(unicode::trim(name));
}

// Compares in C++ because the key folds Unicode case, while SQLite's own lower() folds only ASCII.
// The table has no unique constraint on names, so if two rows share a key the oldest one wins.
std::optional<ProductRef> product_named(sql::Connection& db, std::string_view name) {
    const std::string key = name_key(name);
    auto rows = db.prepare("SELECT id, name FROM products ORDER BY created_at, rowid");
    while (rows.step()) {
        if (name_key(rows.text(1)) == key) return ProductRef{rows.text(0), rows.text(1)};
    }
    return std::nullopt;
}

std::optional<ProductRef> product_by_id(sql::Connection& db, std::string_view product_id) {
    auto row = db.prepare("SELECT id, name FROM products WHERE id = ?");
    if (!row.bind(1, product_id).step()) return std::nullopt;
    return ProductRef{row.text(0), row.text(1)};
}

// A trimmed name that can be a product's; throws std::invalid_argument otherwise.
std::string checked_name(std::string_view name) {
    std::string trimmed(unicode::trim(name));
    if (trimmed.empty()) throw std::invalid_argument("A product needs a name.");
    // Measured after trimming, so spaces around a name do not count towards the limit: exactly 80
    // passes, 81 throws.
    if (unicode::length(trimmed) > kLongestProductName) {
        throw std::invalid_argument("A product's name has at most " +
                                    std::to_string(kLongestProductName) + " characters.");
    }
    for (const char c : trimmed) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there,
        // less than 0x20, and every accented name would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw std::invalid_argument("A product's name must not hold control characters.");
        }
    }
    return trimmed;
}

// Does not look for an equal name itself; callers ask product_named or free_name first, in the
// same transaction. created_at comes from the column's default.
ProductRef insert_product(sql::Connection& db, const std::string& name) {
    const ProductRef product{crypto::random_uuid4(), name};
    db.run("INSERT INTO products (id, name) VALUES (?, ?)", product.id, product.name);
    return product;
}

// A name no product has yet: the name itself, else "Name 2", "Name 3", ...
std::string free_name(sql::Connection& db, const std::string& name) {
    if (!product_named(db, name)) return name;
    // With "Reviews" and "reviews 2" taken, the lookup ignores case and the result is "Reviews 3".
    // The loop ends because the products are finite in number.
    for (int n = 2;; ++n) {
        const std::string candidate = name + " " + std::to_string(n);
        if (!product_named(db, candidate)) return candidate;
    }
}

// Sweeps the whole table, not just the product a caller touched. It has to run after a file's row
// is written, since a product inserted for that file has no row until then and would be deleted.
void drop_products_without_files(sql::Connection& db) {
    db.run(
        "DELETE FROM products WHERE NOT EXISTS (SELECT 1 FROM product_files AS f WHERE "
        "f.product_id = products.id)");
}

// The column names of an upload's stored columns, or nullopt when none are stored.
std::optional<std::string> stored_header(const std::optional<std::string>& columns_json) {
    if (!columns_json) return std::nullopt;
    const Json list = parse_json_text(*columns_json);
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> names;
    // Only the names go into the key; whatever else was stored about a column plays no part in
    // matching.
    for (const Json& column : list) names.push_back(column.at("name").get<std::string>());
    return header_key(std::move(names));
}

}  // namespace

// Runs on the caller's connection and neither begins nor commits, so the delete, the possible new
// product and the insert need a transaction around them. A requested name decides alone; without
// one, header and file name pick the product.
ProductPlacement place_in_product_on(sql::Connection& db, std::string_view file_id,
                                     std::string_view filename,
                                     const std::optional<std::string>& header,
                                     std::optional<std::string_view> requested,
                                     const std::optional<std::string>& added_at) {
    // Placed again: the file's own earlier place is no candidate, and its time stays.
    std::optional<std::string> placed_at = added_at;
    {
        // Must be read before the delete below, which takes the time with it. A time passed by the
        // caller wins over the stored one.
        auto earlier = db.prepare("SELECT added_at FROM product_files WHERE file_id = ?");
        if (!placed_at && earlier.bind(1, file_id).step()) placed_at = earlier.text(0);
    }
    // file_id is the primary key, so the insert further down would fail if the old row stayed. The
    // product itself remains for now, even when this was its last file, so a request naming it
    // still joins it.
    db.run("DELETE FROM product_files WHERE file_id = ?", file_id);

    ProductPlacement placement;
    // A blank request counts as none and falls through to matching by header and file name. Any
    // other name is joined or created regardless of the file's columns.
    if (requested && !unicode::trim(*requested).empty()) {
        const std::string name = checked_name(*requested);
        if (std::optional<ProductRef> existing = product_named(db, name)) {
            placement.product = std::move(*existing);
            placement.joined = true;
        } else {
            placement.product = insert_product(db, name);
        }
    } else {
        // The latest earlier file of the same header (or, unknown, of unknown columns) and a like
        // name.
        auto members = db.prepare(
            "SELECT f.product_id, p.name, f.filename FROM product_files AS f JOIN products AS p ON "
            "p.id = f.product_id "
            "WHERE (f.header_key = CAST(?1 AS TEXT) OR (CAST(?1 AS TEXT) IS NULL AND f.header_key IS NULL)) "
            "ORDER BY f.added_at DESC, f.rowid DESC");
        // One bind fills both uses of ?1. The separate IS NULL arm is needed because NULL = NULL
        // is not true in SQL, and the casts give PostgreSQL a type for the parameter.
        members.bind(1, header);
        // Rows come newest first and the first like name ends the search. CURRENT_TIMESTAMP counts
        // whole seconds, so rowid settles the order of files added within the same one.
        while (members.step()) {
            if (similar_file_names(filename, members.text(2))) {
                placement.product = ProductRef{members.text(0), members.text(1)};
                placement.joined = true;
                placement.matched_filename = members.text(2);
                break;
            }
        }
        if (!placement.joined)
            placement.product = insert_product(db, free_name(db, product_name_from(filename)));
    }
    if (header) {
        // Asked before this file's own row is inserted, so the answer is always another file. It
        // may differ from the matched file, and it is also looked up when the product was
        // requested by name.
        auto same = db.prepare(
            "SELECT file_id FROM product_files WHERE product_id = ? AND header_key = ? "
            "ORDER BY added_at DESC, rowid DESC LIMIT 1");
        if (same.bind(1, placement.product.id).bind(2, *header).step())
            placement.same_header_file_id = same.text(0);
    }
    // The two inserts differ because binding NULL to added_at would store NULL; the column's
    // default applies only when the column is left out.
    if (placed_at) {
        db.run(
            "INSERT INTO product_files (file_id, product_id, filename, header_key, added_at) "
            "VALUES (?, ?, ?, ?, ?)",
            file_id, placement.product.id, filename, header, *placed_at);
    } else {
        db.run(
            "INSERT INTO product_files (file_id, product_id, filename, header_key) VALUES (?, ?, "
            "?, ?)",
            file_id, placement.product.id, filename, header);
    }
    // Removes the product the file has left, if that was its last file.
    drop_products_without_files(db);
    return placement;
}

// Leaves the transaction to the caller. An id without a row deletes nothing, and the sweep still
// runs.
void forget_product_of_on(sql::Connection& db, std::string_view file_id) {
    db.run("DELETE FROM product_files WHERE file_id = ?", file_id);
    drop_products_without_files(db);
}

void place_files_without_product(sql::Connection& db) {
    struct Unplaced {
        std::string id;
        std::string filename;
        std::optional<std::string> header;
        std::string added_at;
    };
    // Gathered in full before the first placement, because placing writes to product_files, which
    // both queries read.
    std::vector<Unplaced> unplaced;
    {
        auto uploads = db.prepare(
            "SELECT id, filename, columns_json, created_at FROM files "
            "WHERE id NOT IN (SELECT file_id FROM product_files) ORDER BY created_at, rowid");
        // Oldest first, so an early upload founds a product and later ones of the same header and
        // a like name join it.
        while (uploads.step()) {
            unplaced.push_back(Unplaced{uploads.text(0), uploads.text(1),
                                        stored_header(uploads.optional_text(2)), uploads.text(3)});
        }
    }
    {
        // A run of the command line is known by its metrics rows alone; its file's columns were
        // never kept.
        auto runs = db.prepare(
            "SELECT file_id, (SELECT m2.file_name FROM metrics AS m2 WHERE m2.file_id = m.file_id "
            "AND m2.file_name IS NOT NULL ORDER BY m2.id DESC LIMIT 1), min(created_at) FROM "
            "metrics AS m "
            "WHERE file_id IS NOT NULL AND file_id NOT IN (SELECT id FROM files) "
            "AND file_id NOT IN (SELECT file_id FROM product_files) GROUP BY file_id ORDER BY "
            "min(id)");
        // Runs follow the uploads and carry no header, so they can only match files whose columns
        // are unknown too.
        while (runs.step())
            unplaced.push_back(Unplaced{runs.text(0), runs.text(1), std::nullopt, runs.text(2)});
    }
    for (const Unplaced& file : unplaced) {
        // Passing the original time keeps the "latest file" order true to when files arrived, not
        // to when this ran.
        place_in_product_on(db, file.id, file.filename, file.header, std::nullopt, file.added_at);
    }
}

// Its two conditions mirror the queries of place_files_without_product and must change with them:
// schema_is_current relies on this answer to skip the start's writes.
bool has_files_without_product(sql::Connection& db) {
    if (db.prepare("SELECT 1 FROM files WHERE id NOT IN (SELECT file_id FROM product_files) LIMIT 1")
            .step())
        return true;
    return db
        .prepare("SELECT 1 FROM metrics WHERE file_id IS NOT NULL AND file_id NOT IN (SELECT id FROM "
                 "files) AND file_id NOT IN (SELECT file_id FROM product_files) LIMIT 1")
        .step();
}

ProductPlacement place_in_product(std::string_view file_id, std::string_view filename,
                                  const std::optional<std::vector<std::string>>& columns,
                                  std::optional<std::string_view> requested) {
    auto db = get_connection();
    // Immediate mode takes the write lock before the name lookup, so no other writer can add the
    // same product between the lookup and the insert.
    Transaction transaction(db, Transaction::Mode::immediate);
    const std::optional<std::string> header =
        columns ? std::optional<std::string>(header_key(*columns)) : std::nullopt;
    ProductPlacement placement = place_in_product_on(db, file_id, filename, header, requested);
    transaction.commit();
    return placement;
}

void forget_product_of(std::string_view file_id) {
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    forget_product_of_on(db, file_id);
    transaction.commit();
}

std::optional<ProductRef> product_of(std::string_view file_id) {
    auto db = get_connection();
    auto row = db.prepare(
        "SELECT p.id, p.name FROM product_files AS f JOIN products AS p ON p.id = f.product_id "
        "WHERE f.file_id = ?");
    if (!row.bind(1, file_id).step()) return std::nullopt;
    return ProductRef{row.text(0), row.text(1)};
}

std::vector<ProductSummary> list_products() {
    auto db = get_connection();
    auto rows = db.prepare(
        "SELECT p.id, p.name, p.created_at, (SELECT count(*) FROM product_files AS f WHERE "
        "f.product_id = p.id) "
        "FROM products AS p");
    std::vector<ProductSummary> products;
    while (rows.step())
        products.push_back(
            ProductSummary{rows.text(0), rows.text(1), rows.text(2), rows.integer(3)});
    // Sorted here so the order follows the same folding as name matching; a plain bytewise ORDER
    // BY would put "Zebra" before "apple".
    std::stable_sort(products.begin(), products.end(),
                     [](const ProductSummary& a, const ProductSummary& b) {
                         return name_key(a.name) < name_key(b.name);
                     });
    return products;
}

std::unordered_map<std::string, ProductRef> products_by_file() {
    return guarded("Error getting products", std::unordered_map<std::string, ProductRef>(), [] {
        auto db = get_connection();
        auto rows = db.prepare(
            "SELECT f.file_id, p.id, p.name FROM product_files AS f JOIN products AS p ON p.id = "
            "f.product_id");
        // file_id is unique in product_files, so emplace never meets a key twice.
        std::unordered_map<std::string, ProductRef> products;
        while (rows.step()) products.emplace(rows.text(0), ProductRef{rows.text(1), rows.text(2)});
        return products;
    });
}

void rename_product(std::string_view product_id, std::string_view name) {
    const std::string new_name = checked_name(name);
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    if (!product_by_id(db, product_id)) throw std::invalid_argument("No such product.");
    // Finding the product itself is allowed, which lets "acme" become "Acme" although both have
    // the same key.
    if (const std::optional<ProductRef> other = product_named(db, new_name);
        other && other->id != product_id) {
        throw std::invalid_argument("A product named " + other->name +
                                    " exists already; merge the two instead.");
    }
    db.run("UPDATE products SET name = ? WHERE id = ?", new_name, product_id);
    transaction.commit();
}

void merge_products(std::string_view from, std::string_view into) {
    // Without this check the update would change nothing and the delete would then remove the
    // product from under its files.
    if (from == into) throw std::invalid_argument("A product cannot be merged into itself.");
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    if (!product_by_id(db, from) || !product_by_id(db, into))
        throw std::invalid_argument("No such product.");
    // Files move before their product goes: product_files declares no foreign key, so rows left
    // behind would point at nothing and drop out of the joins. The target keeps its id and name.
    db.run("UPDATE product_files SET product_id = ? WHERE product_id = ?", into, from);
    db.run("DELETE FROM products WHERE id = ?", from);
    transaction.commit();
}

std::string create_product(std::string_view name) {
    const std::string new_name = checked_name(name);
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    // Unlike a requested name in place_in_product_on, an existing name is refused here, not
    // joined.
    if (const std::optional<ProductRef> other = product_named(db, new_name)) {
        throw std::invalid_argument("A product named " + other->name + " exists already.");
    }
    const ProductRef product = insert_product(db, new_name);
    transaction.commit();
    return product.id;
}

void move_file_to_product(std::string_view file_id, std::string_view product_id) {
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    if (!product_by_id(db, product_id)) throw std::invalid_argument("No such product.");
    db.run("UPDATE product_files SET product_id = ? WHERE file_id = ?", product_id, file_id);
    // Read straight after the update, before the sweep runs a statement of its own. Throwing here
    // skips the commit.
    if (db.changes() == 0) throw std::invalid_argument("The file belongs to no product.");
    drop_products_without_files(db);
    transaction.commit();
}

}  // namespace vextora
