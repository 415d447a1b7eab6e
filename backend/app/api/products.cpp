// The products operations: list, create, rename, merge, and move a file from one to another.
#include "app/api.h"
#include "app/api/api_support.h"
#include "core/guard.h"
#include "core/storage/database.h"

namespace vextora {
namespace {

using api_support::error_result_on_failure;
using api_support::not_signed_in;
using api_support::status_error;
using api_support::status_success;
using api_support::text_argument;

// A file's name as the log names it: the upload's, or a command-line run's from its product.
std::string file_name_of(const std::string& file_id) {
    // An ID with no record falls back to the ID itself, so the log line can still say which file
    // was meant.
    if (const std::optional<FileRecord> file = get_file_by_id(file_id)) return file->filename;
    return file_id;
}

// Scans the whole product list for the ID and throws when nothing matches. The operations below
// therefore use it both to word the log and, when called before a write, to check that the product
// exists.
std::string product_name_of(const std::string& product_id) {
    for (const ProductSummary& product : list_products()) {
        if (product.id == product_id) return product.name;
    }
    throw std::invalid_argument("No such product.");
}

}  // namespace

Json Api::get_products() {
    // A signed-out caller gets an empty list here, the same shape as a real answer, while the
    // operations that change something return not_signed_in().
    if (!signed_in()) return Json::array();
    return guarded("Error in get_products", Json::array(), [] {
        Json products = Json::array();
        for (const ProductSummary& product : list_products()) {
            products.push_back(Json{{"id", product.id},
                                    {"name", product.name},
                                    {"created_at", product.created_at},
                                    {"files", product.files}});
        }
        return products;
    });
}

Json Api::create_product(const Json& name) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Product error", [&]() -> Json {
        // The vextora:: prefix is needed: inside this member function the bare name would find
        // Api::create_product itself. The rename, merge and move calls below are qualified for the
        // same reason.
        const std::string id = vextora::create_product(text_argument(name, "name"));
        // The name is read back by ID, so the log and the reply carry it as the product list has
        // it, not as the page sent it.
        const std::string created = product_name_of(id);
        log_activity("Created the product " + created + ".");
        return Json{{"status", "success"}, {"product", Json{{"id", id}, {"name", created}}}};
    });
}

Json Api::rename_product(const Json& product_id, const Json& name) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Product error", [&]() -> Json {
        const std::string id = text_argument(product_id, "product_id");
        // Read before the rename, because the log needs the old name and the list will not have it
        // afterwards. An unknown ID also throws here, before anything is changed.
        const std::string before = product_name_of(id);
        vextora::rename_product(id, text_argument(name, "name"));
        log_activity("Renamed the product " + before + " to " + product_name_of(id) + ".");
        return status_success();
    });
}

Json Api::merge_products(const Json& product_id, const Json& into_product_id) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Product error", [&]() -> Json {
        const std::string from = text_argument(product_id, "product_id");
        const std::string into = text_argument(into_product_id, "into_product_id");
        // Both names are looked up before the merge, so an unknown ID on either side stops the
        // operation with nothing merged, and the log line does not depend on what the list holds
        // afterwards.
        const std::string from_name = product_name_of(from);
        const std::string into_name = product_name_of(into);
        vextora::merge_products(from, into);
        log_activity("Merged the product " + from_name + " into " + into_name +
                     ": their exports are compared with one another from now on.");
        return status_success();
    });
}

Json Api::move_file_to_product(const Json& file_id, const Json& product_id) {
    if (!signed_in()) return not_signed_in();
    return error_result_on_failure("Product error", [&]() -> Json {
        const std::string file = text_argument(file_id, "file_id");
        const std::string product = text_argument(product_id, "product_id");
        // Taken before the move, since the log names the product the file came from. A file
        // without a product gets an error status and is not moved.
        const std::optional<ProductRef> before = product_of(file);
        if (!before) return status_error("The file belongs to no product.");
        vextora::move_file_to_product(file, product);
        log_activity("Moved " + file_name_of(file) + " from the product " + before->name + " to " +
                     product_name_of(product) + ".");
        return status_success();
    });
}

}  // namespace vextora
