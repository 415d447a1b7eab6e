/*
 * Keeps the analysis queue in the server_jobs table and moves each row from queued to running to
 * an ended state; a queued job may also be cancelled directly. queue_job adds a row,
 * claim_next_job gives the oldest to a worker, report_job refreshes its heartbeat and brings back
 * the cancel flag, and finish_job writes the outcome. Nothing is remembered between calls, so
 * workers and pages meet only in the rows. There is no separate watchdog here: silent workers are
 * noticed when a worker next asks for a job.
 */
#include "server/server_jobs.h"

#include <stdexcept>

#include "core/storage/database.h"
#include "platform/crypto.h"

namespace vextora {
namespace {

using sql::Transaction;

// A job's columns, as job_of() reads them; the condition follows.
constexpr std::string_view kSelectJobs =
    "SELECT id, file_id, kind, mode, state, started_by, cancel_requested, progress_json, result_json, created_at "
    "FROM server_jobs WHERE ";

// Wall-clock seconds since 1970, because a heartbeat written by one process is compared with the
// clock of another.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Inverts job_state_name by trying each state, so the texts stand in one place. A new state must
// join this list too, or reading its rows throws.
JobState parse_state(std::string_view text) {
    for (const JobState state :
         {JobState::queued, JobState::running, JobState::done, JobState::failed, JobState::cancelled}) {
        if (job_state_name(state) == text) return state;
    }
    throw std::runtime_error("Unknown job state: " + std::string(text));
}

// Searches as parse_state does; a kind absent from this list throws when its row is read.
JobKind parse_kind(std::string_view text) {
    for (const JobKind kind : {JobKind::analysis, JobKind::batch_job, JobKind::batch_job_pickup}) {
        if (job_kind_name(kind) == text) return kind;
    }
    throw std::runtime_error("Unknown job kind: " + std::string(text));
}

// A NULL column and an empty text both become JSON null.
Json parsed_or_null(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    return parse_json_text(*text);
}

// The indexes follow the column order of kSelectJobs: a column inserted there shifts those after
// it here.
ServerJob job_of(const sql::Statement& row) {
    ServerJob job;
    job.id = row.text(0);
    job.file_id = row.text(1);
    job.kind = parse_kind(row.text(2));
    job.mode = row.optional_text(3);
    job.state = parse_state(row.text(4));
    job.started_by = row.text(5);
    job.cancel_requested = row.integer(6) != 0;
    job.progress = parsed_or_null(row.optional_text(7));
    job.result = parsed_or_null(row.optional_text(8));
    job.created_at = row.text(9);
    return job;
}

// `where` becomes part of the SQL as it is, so it must be fixed text with exactly one placeholder;
// the variable part goes in through `value`. Only the first matching row is read.
std::optional<ServerJob> one_job(sql::Connection& db, const std::string& where, std::string_view value) {
    std::string sql(kSelectJobs);
    sql += where;
    auto row = db.prepare(sql);
    if (!row.bind(1, value).step()) return std::nullopt;
    return job_of(row);
}

// Fails the running jobs whose worker has not reported within the limit.
void fail_abandoned_jobs(sql::Connection& db, std::chrono::seconds silence_limit) {
    const Json result{{"status", "error"},
                      {"message", "The server process that ran this analysis stopped before it ended. Analyze the "
                                  "file again; answers received before are kept in the cache."}};
    // The limit itself is still allowed: with 120 seconds at time 1000, a heartbeat of 879 fails
    // the job and one of 880 keeps it.
    db.run("UPDATE server_jobs SET state = 'failed', result_json = ?, finished_at = CURRENT_TIMESTAMP "
           "WHERE state = 'running' AND heartbeat < ?",
           to_json_text(result), now_seconds() - silence_limit.count());
}

}  // namespace

// These texts are stored in the table and read back by parse_kind, so changing one makes existing
// rows unreadable.
std::string_view job_kind_name(JobKind kind) {
    switch (kind) {
        case JobKind::analysis: return "analysis";
        case JobKind::batch_job: return "batch_job";
        case JobKind::batch_job_pickup: return "batch_job_pickup";
    }
    return "analysis";
}

std::string_view job_state_name(JobState state) {
    switch (state) {
        case JobState::queued: return "queued";
        case JobState::running: return "running";
        case JobState::done: return "done";
        case JobState::failed: return "failed";
        case JobState::cancelled: return "cancelled";
    }
    return "failed";
}

Json to_json(const ServerJob& job) {
    return Json{{"id", job.id},
                {"file_id", job.file_id},
                {"kind", job_kind_name(job.kind)},
                {"state", job_state_name(job.state)},
                {"started_by", job.started_by},
                {"cancel_requested", job.cancel_requested},
                {"progress", job.progress},
                {"result", job.result},
                {"created_at", job.created_at}};
}

ServerJob queue_job(std::string_view file_id, JobKind kind, const std::optional<std::string>& mode,
                    std::string_view started_by) {
    auto db = get_connection();
    // The look and the insert share one transaction; apart, two pages asking for the same file at
    // once could both find no active job and both insert one.
    Transaction transaction(db, Transaction::Mode::immediate);
    if (std::optional<ServerJob> active = one_job(db, "file_id = ? AND state IN ('queued', 'running')", file_id)) {
        transaction.commit();
        // The active job comes back unchanged: the kind, mode and account of this call are
        // dropped, and the caller sees who started the earlier one.
        return *active;
    }
    const std::string id = crypto::random_uuid4();
    db.run("INSERT INTO server_jobs (id, file_id, kind, mode, state, started_by) VALUES (?, ?, ?, ?, 'queued', ?)", id,
           file_id, job_kind_name(kind), mode, started_by);
    // Read back for the columns the insert leaves to the database, such as created_at. The
    // dereference below relies on the row having just been inserted in this transaction.
    std::optional<ServerJob> queued = one_job(db, "id = ?", id);
    transaction.commit();
    return *queued;
}

std::optional<ServerJob> claim_next_job(std::string_view worker, std::chrono::seconds silence_limit) {
    auto db = get_connection();
    const bool postgres = db.store() == sql::Store::postgres;
    // On PostgreSQL the oldest queued row is locked, skipping rows that another worker has locked
    // this moment: workers of every process claim different jobs side by side and never wait for
    // each other. SQLite locks the whole file for a writer, so there the write lock is taken
    // before the choice: of two workers asking at once, the second sees the first one's claim.
    Transaction transaction(db, Transaction::Mode::row_locking);
    fail_abandoned_jobs(db, silence_limit);
    std::string id;
    {
        // rowid decides between jobs with the same created_at.
        std::string choice = "SELECT id FROM server_jobs WHERE state = 'queued' ORDER BY created_at, rowid LIMIT 1";
        if (postgres) choice += " FOR UPDATE SKIP LOCKED";
        auto oldest = db.prepare(choice);
        if (!oldest.step()) {
            // Committed although nothing was claimed, to keep the failures fail_abandoned_jobs has
            // just written.
            transaction.commit();
            return std::nullopt;
        }
        id = oldest.text(0);
    }
    // The claim counts as the first report, so the silence limit runs from here and not from the
    // time of queueing.
    db.run("UPDATE server_jobs SET state = 'running', worker = ?, heartbeat = ?, started_at = CURRENT_TIMESTAMP "
           "WHERE id = ? AND state = 'queued'",
           worker, now_seconds(), id);
    std::optional<ServerJob> claimed = one_job(db, "id = ?", id);
    transaction.commit();
    return claimed;
}

std::optional<ServerJob> find_job(std::string_view job_id) {
    auto db = get_connection();
    return one_job(db, "id = ?", job_id);
}

std::optional<ServerJob> active_job_of_file(std::string_view file_id) {
    auto db = get_connection();
    return one_job(db, "file_id = ? AND state IN ('queued', 'running')", file_id);
}

std::optional<ServerJob> latest_active_job() {
    auto db = get_connection();
    std::string sql(kSelectJobs);
    // The comparison sorts running jobs before queued ones. With running jobs last heard from at
    // 500 and 510, the one at 510 is answered; among queued jobs with equal heartbeats the oldest
    // wins.
    sql += "state IN ('queued', 'running') ORDER BY state = 'running' DESC, heartbeat DESC, created_at LIMIT 1";
    auto row = db.prepare(sql);
    if (!row.step()) return std::nullopt;
    return job_of(row);
}

// Without progress only the heartbeat moves, and the progress stored earlier stays.
bool report_job(std::string_view job_id, const Json* progress) {
    auto db = get_connection();
    if (progress != nullptr) {
        db.run("UPDATE server_jobs SET heartbeat = ?, progress_json = ? WHERE id = ?", now_seconds(),
               to_json_text(*progress), job_id);
    } else {
        db.run("UPDATE server_jobs SET heartbeat = ? WHERE id = ?", now_seconds(), job_id);
    }
    auto row = db.prepare("SELECT cancel_requested FROM server_jobs WHERE id = ?");
    // An id without a row answers false, like a job nobody asked to stop.
    return row.bind(1, job_id).step() && row.integer(0) != 0;
}

// Expects an ended state: with queued or running the job would stay active, and queue_job would
// keep answering it for its file.
void finish_job(std::string_view job_id, JobState state, const Json& result) {
    auto db = get_connection();
    db.run("UPDATE server_jobs SET state = ?, result_json = ?, finished_at = CURRENT_TIMESTAMP WHERE id = ?",
           job_state_name(state), to_json_text(result), job_id);
}

bool request_job_cancel(std::string_view job_id, const Json& cancelled_result) {
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    // Each of the two updates names the state it expects, so a job that has ended matches neither
    // and the answer is false.
    db.run("UPDATE server_jobs SET state = 'cancelled', cancel_requested = 1, result_json = ?, "
           "finished_at = CURRENT_TIMESTAMP WHERE id = ? AND state = 'queued'",
           to_json_text(cancelled_result), job_id);
    // Read before the next update, which sets the count anew.
    bool asked = db.changes() > 0;
    // Only raises the flag; the worker learns of it from report_job and ends the job itself.
    db.run("UPDATE server_jobs SET cancel_requested = 1 WHERE id = ? AND state = 'running'", job_id);
    asked = asked || db.changes() > 0;
    transaction.commit();
    return asked;
}

}  // namespace vextora
