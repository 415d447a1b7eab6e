// The facts of a file's rows (date, rating, source, reference), written by the end of a run and
// read by the dashboard and the exports.
#include "core/guard.h"
#include "core/storage/database.h"

namespace vextora {

std::unordered_map<std::int64_t, RowFacts> load_row_facts(std::string_view file_id) {
    using Facts = std::unordered_map<std::int64_t, RowFacts>;
    return guarded("Error loading rows", Facts(), [&] {
        Facts facts;
        auto db = get_connection();
        auto rows = db.prepare(
            "SELECT row_index, row_id, date, date_seconds, rating, source FROM feedback_rows WHERE file_id = ?");
        rows.bind(1, file_id);
        while (rows.step()) {
            RowFacts fact;
            fact.row_id = rows.optional_text(1);
            fact.date = rows.optional_text(2);
            if (!rows.is_null(3)) fact.date_seconds = rows.integer(3);
            if (!rows.is_null(4)) fact.rating = rows.real(4);
            fact.source = rows.optional_text(5);
            facts.emplace(rows.integer(0), std::move(fact));
        }
        return facts;
    });
}

}  // namespace vextora
