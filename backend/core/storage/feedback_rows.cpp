// The facts of a file's rows (date, rating, source, reference), written by the end of a run and
// read by the dashboard and the exports.
#include "core/guard.h"
#include "core/storage/database.h"
#include "core/storage/row_facts_row.h"

namespace vextora {

RowFacts read_row_facts(const sql::Statement& row) {
    RowFacts fact;
    fact.row_id = row.optional_text(1);
    fact.date = row.optional_text(2);
    if (!row.is_null(3)) fact.date_seconds = row.integer(3);
    if (!row.is_null(4)) fact.rating = row.real(4);
    fact.source = row.optional_text(5);
    return fact;
}

std::unordered_map<std::int64_t, RowFacts> load_row_facts(std::string_view file_id) {
    using Facts = std::unordered_map<std::int64_t, RowFacts>;
    return guarded("Error loading rows", Facts(), [&] {
        Facts facts;
        auto db = get_connection();
        std::string sql = "SELECT ";
        sql.append(kRowFactsColumns).append(" FROM feedback_rows WHERE file_id = ?");
        auto rows = db.prepare(sql);
        rows.bind(1, file_id);
        while (rows.step()) facts.emplace(rows.integer(0), read_row_facts(rows));
        return facts;
    });
}

}  // namespace vextora
