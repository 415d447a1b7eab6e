/*
 * Stores batch jobs from submission until they are closed, so that the open ones can be listed
 * again with the choices they were submitted with. A job is saved once, then updated by name as
 * its state and request count move on. Closing sets the collected mark, which takes the job out of
 * open_batch_jobs while its row stays. The choices travel as one JSON text, written by
 * choices_text and read by choices_of, so the two must agree on every member.
 */
#include <stdexcept>

#include "core/storage/database.h"

namespace vextora {
namespace {

// The position of a word is the numeric value of its ColumnRequest::Kind: choices_text indexes
// with the kind, and kind_named casts the index back, so "detected" at index 1 is the kind of
// value 1. The order must follow the enum, and a changed word makes rows already stored
// unreadable.
constexpr const char* kKinds[] = {"all_columns", "detected", "named", "assigned"};

ColumnRequest::Kind kind_named(const std::string& word) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        if (word == kKinds[k]) return static_cast<ColumnRequest::Kind>(k);
    }
    throw std::invalid_argument("a batch job's columns are of no known kind: " + word);
}

ColumnRole role_named(const std::string& word) {
    const std::optional<ColumnRole> role = parse_role(word);
    if (!role) throw std::invalid_argument("a batch job's columns hold no known role: " + word);
    return *role;
}

// The one conversion of a job's choices to their stored text, and the one back.
std::string choices_text(const BatchJobChoices& choices) {
    Json settings = Json::object();
    for (const auto& [key, value] : choices.settings) settings[key] = value;
    Json stored{{"settings", std::move(settings)}};
    if (const auto& columns = choices.columns) {
        Json role_columns = Json::object();
        for (const auto& [role, name] : columns->role_columns)
            role_columns[std::string(role_name(role))] = name;
        Json roles = Json::array();
        // Pairs in an array keep the order of the columns and a name that occurs twice; an object
        // keyed by name would hold such a name once.
        for (const auto& [name, role] : columns->roles)
            roles.push_back(Json::array({name, role_name(role)}));
        stored["columns"] = Json{{"kind", kKinds[static_cast<size_t>(columns->kind)]},
                                 {"text_columns", columns->text_columns},
                                 {"role_columns", std::move(role_columns)},
                                 {"roles", std::move(roles)},
                                 {"confirmed", columns->confirmed}};
    }
    return to_json_text(stored);
}

// Strict on purpose of the data: an unknown kind or role throws rather than giving the job other
// choices than those stored, and open_batch_jobs passes the exception on.
BatchJobChoices choices_of(const std::string& text) {
    const Json stored = parse_json_text(text);
    BatchJobChoices choices;
    for (const auto& [key, value] : stored.at("settings").items()) {
        choices.settings.emplace_back(key, value.get<std::string>());
    }
    if (stored.contains("columns")) {
        const Json& columns = stored.at("columns");
        ColumnRequest request;
        request.kind = kind_named(columns.at("kind").get<std::string>());
        request.text_columns = columns.at("text_columns").get<std::vector<std::string>>();
        for (const auto& [role, name] : columns.at("role_columns").items()) {
            request.role_columns.emplace(role_named(role), name.get<std::string>());
        }
        for (const Json& pair : columns.at("roles")) {
            request.roles.emplace_back(pair.at(0).get<std::string>(),
                                       role_named(pair.at(1).get<std::string>()));
        }
        request.confirmed = columns.at("confirmed").get<bool>();
        choices.columns = std::move(request);
    }
    return choices;
}

}  // namespace

void save_batch_job(const StoredBatchJob& job) {
    auto db = get_connection();
    // A job without choices stores NULL, which open_batch_jobs reads back as no choices, distinct
    // from choices that are present but hold no columns.
    const std::optional<std::string> choices =
        job.choices ? std::optional<std::string>(choices_text(*job.choices)) : std::nullopt;
    db.run(
        "INSERT INTO batch_jobs (name, file_id, filepath, state, requests, requests_done, "
        "choices_json) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        job.name, job.file_id, job.filepath, job.state, job.requests, job.requests_done, choices);
}

void update_batch_job(std::string_view name, std::string_view state, std::int64_t requests_done) {
    auto db = get_connection();
    db.run(
        "UPDATE batch_jobs SET state = ?, requests_done = ?, updated_at = CURRENT_TIMESTAMP WHERE "
        "name = ?",
        state, requests_done, name);
}

// Ends a job in a single statement, so its final state and the collected mark appear together; a
// failure noted earlier is cleared.
void close_batch_job(std::string_view name, std::string_view state) {
    auto db = get_connection();
    db.run(
        "UPDATE batch_jobs SET state = ?, collected = 1, last_failure = NULL, updated_at = "
        "CURRENT_TIMESTAMP WHERE name = ?",
        state, name);
}

// Leaves state and collected untouched, so the job stays open after a failure.
void note_batch_job_failure(std::string_view name, std::string_view reason) {
    auto db = get_connection();
    db.run("UPDATE batch_jobs SET last_failure = ?, updated_at = CURRENT_TIMESTAMP WHERE name = ?",
           reason, name);
}

std::vector<StoredBatchJob> open_batch_jobs() {
    auto db = get_connection();
    // Jobs with an equal submitted_at fall back to rowid, which keeps their order fixed.
    auto rows = db.prepare(
        "SELECT name, file_id, filepath, state, requests, requests_done, submitted_at, "
        "choices_json, "
        "last_failure FROM batch_jobs WHERE collected = 0 ORDER BY submitted_at, rowid");
    std::vector<StoredBatchJob> jobs;
    while (rows.step()) {
        StoredBatchJob job{rows.text(0), rows.text(1),    rows.text(2),
                           rows.text(3), rows.integer(4), rows.integer(5),
                           rows.text(6), std::nullopt,    ""};
        if (const std::optional<std::string> choices = rows.optional_text(7))
            job.choices = choices_of(*choices);
        job.last_failure = rows.optional_text(8).value_or("");
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace vextora
