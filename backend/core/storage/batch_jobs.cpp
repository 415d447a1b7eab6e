#include "core/storage/database.h"

namespace vextora {

void save_batch_job(const StoredBatchJob& job) {
    auto db = get_connection();
    db.run(
        "INSERT INTO batch_jobs (name, file_id, filepath, state, requests, requests_done) VALUES "
        "(?, ?, ?, ?, ?, ?)",
        job.name, job.file_id, job.filepath, job.state, job.requests, job.requests_done);
}

void update_batch_job(std::string_view name, std::string_view state, std::int64_t requests_done) {
    auto db = get_connection();
    db.run(
        "UPDATE batch_jobs SET state = ?, requests_done = ?, updated_at = CURRENT_TIMESTAMP WHERE "
        "name = ?",
        state, requests_done, name);
}

void close_batch_job(std::string_view name, std::string_view state) {
    auto db = get_connection();
    db.run(
        "UPDATE batch_jobs SET state = ?, collected = 1, updated_at = CURRENT_TIMESTAMP WHERE name "
        "= ?",
        state, name);
}

std::vector<StoredBatchJob> open_batch_jobs() {
    auto db = get_connection();
    auto rows = db.prepare(
        "SELECT name, file_id, filepath, state, requests, requests_done, submitted_at FROM "
        "batch_jobs "
        "WHERE collected = 0 ORDER BY submitted_at, rowid");
    std::vector<StoredBatchJob> jobs;
    while (rows.step()) {
        jobs.push_back(StoredBatchJob{rows.text(0), rows.text(1), rows.text(2), rows.text(3),
                                      rows.integer(4), rows.integer(5), rows.text(6)});
    }
    return jobs;
}

}  // namespace vextora
