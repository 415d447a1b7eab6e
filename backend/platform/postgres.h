// PostgreSQL behind the program's database layer (sql.h), through libpq. The program writes its
// statements once, in the SQL both stores read, with SQLite's `?` and `?N` parameters; the few
// spellings that differ are turned into PostgreSQL's here, at prepare time. Values travel as
// text both ways. Writers take turns as they do with SQLite: a writing transaction first takes
// one advisory lock that every writer of the database shares; a reading one sees one snapshot
// (repeatable read).
#pragma once

#include <string>
#include <string_view>

namespace vextora::postgres {

// The statement as PostgreSQL reads it: `?N` becomes `$N` and each bare `?` the next `$k`
// (never inside quotes); CURRENT_TIMESTAMP the UTC time as SQLite writes it
// ("2026-12-16 09:30:00"); in table definitions INTEGER is BIGINT, REAL DOUBLE PRECISION, an
// AUTOINCREMENT key a BIGSERIAL, a TIMESTAMP column TEXT, and every table gains `rowid`, a
// BIGSERIAL in insertion order as SQLite's own.
std::string translate(std::string_view sql);

// Functions of SQLite's that the program's statements use, made in the database:
// strftime('%s', moment) for the Unix seconds of a stored time or of 'now'.
extern const char* const kCompatibilityFunctions;

}  // namespace vextora::postgres
