// Internal to the storage files: placing files in products on a connection the caller holds, so
// that the start-up migration and a file's deletion do it within their own transactions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/storage/database.h"
#include "platform/sql.h"

namespace vextora {

// As place_in_product, on the caller's connection and transaction; `header` is header_key's
// key, or nullopt for unknown columns; `added_at` the time the file counts as placed (now when
// absent).
ProductPlacement place_in_product_on(sql::Connection& db, std::string_view file_id,
                                     std::string_view filename,
                                     const std::optional<std::string>& header,
                                     std::optional<std::string_view> requested,
                                     const std::optional<std::string>& added_at = std::nullopt);

// As forget_product_of, on the caller's connection.
void forget_product_of_on(sql::Connection& db, std::string_view file_id);

// Places every upload, and every analysis of the command line, that belongs to no product yet (of
// an older version), oldest first: an upload by its stored columns when it has them, a command
// line's analysis by its name alone.
void place_files_without_product(sql::Connection& db);

// Whether place_files_without_product would place anything: a start with nothing to place writes
// nothing.
bool has_files_without_product(sql::Connection& db);

}  // namespace vextora
