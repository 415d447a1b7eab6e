// The program's storage: the SQLite database DB_FILE with its accounts, file registry, cluster
// store, feedback cache and run metrics. The database owns all persistent state; every
// operation takes its own connection (from the pool, see get_connection), commits what it wrote
// and gives it back before returning, so all of them are safe to call from several threads at
// once (SQLite's locking serialises the writers; a connection waits up to five seconds for a
// lock).
//
// Most operations contain their own failures: each prints one console line
// "<operation text>: <description>" and returns the neutral result named below. The analysis run
// must learn of its failures instead, so the operations it relies on (get_connection, init_db,
// save_analysis_results) throw.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/column_roles.h"
#include "core/feedback_columns.h"
#include "core/issue_cluster.h"
#include "core/run_metrics.h"
#include "platform/json_text.h"
#include "platform/sql.h"

namespace vextora {

// The first account as the settings page sees it. `id` is nullopt when there is no account.
struct UserInfo {
    std::optional<std::string> id;
    std::string username;
};

// One registered feedback file. `created_at` (UTC, YYYY-MM-DD HH:MM:SS) is filled only by
// get_files. A NULL column reads as the empty text.
struct FileRecord {
    std::string id;
    std::string filename;
    std::string filepath;
    std::string status;
    std::optional<std::string> created_at;
};

// The record as a map, entries in the order id, filename, filepath, status[, created_at].
Json to_json(const FileRecord& file);

// One feedback cache entry: a text hash and the cluster, in its cache form, that the text
// fell into.
struct CacheEntry {
    std::string hash;
    IssueCluster cluster;
};

// --- Database and schema ---

// A connection to DB_FILE (app root / data / data.db, whatever DATA_DIR is), or to the
// PostgreSQL database of DATABASE_URL, creating the folder and the file when missing;
// write-ahead logging, a memory map, a five-second busy timeout, foreign keys not enforced. One
// that an earlier operation gave back is handed out again while the store is the same (a
// connection pool; for SQLite until a second has passed without an operation), so an operation's
// connection may not be new: it carries no transaction, but what a statement set for the rest
// of its session may still hold. Throws on failure. After read_database_only, an existing file
// is opened for reading only, on a new connection each time.
sql::Connection get_connection();

// From this call on, every connection of the process reads only: the command line's result
// commands call it first, so that they work on a data folder the user may only read, and can
// never change what they show. A write then fails with SQLite's "attempt to write a readonly
// database". Safe from any thread; there is no way back.
void read_database_only();

// Creates what is missing of the five tables and, while there is no account at all and
// DEFAULT_ADMIN_PASSWORD is non-empty, the account "admin" with that password; adds the
// column file_id to a clusters table of an older version (printing one line when it does).
// All in one transaction. Throws on every failure but that of the file_id migration.
void init_db();

// --- Accounts ---

// The first account (smallest rowid). No account, or failure ("Error getting default user"):
// id nullopt and username "admin".
UserInfo get_default_user();

// Renames the first account and, when `password` is non-empty, gives it that password; with
// no account, creates it when a password is given. False, changing nothing, when there is no
// account and no password (silently) or on failure ("Error updating default user"), such as
// a name that another account holds.
bool update_default_user(std::string_view username,
                         std::optional<std::string_view> password = std::nullopt);

// True when there is at least one account. Throws when the database cannot tell, so that a
// busy or damaged database is never taken for one without accounts.
bool has_account();

// Creates the account with a hash of the password when there is no account yet, checking and
// inserting in one write transaction; false, changing nothing, when an account exists. Throws
// on failure.
bool create_first_account(std::string_view username, std::string_view password);

// True when an account of exactly this name exists and the password matches it. A plain
// (unhashed) stored value is compared as text and, on a match, replaced by a hash. A name
// without an account takes as long to refuse as a wrong password. False on failure
// ("Auth error").
bool authenticate(std::string_view username, std::string_view password);

// --- File registry ---

// Registers a file with a new id and the status "uploaded"; returns the id, or nullopt on
// failure ("Error adding file").
std::optional<std::string> add_file(std::string_view filename, std::string_view filepath);

// Every registered file with its created_at, newest first. Empty on failure
// ("Error getting files").
std::vector<FileRecord> get_files();

// The file without created_at, or nullopt when no file has the id or on failure
// ("Error getting file").
std::optional<FileRecord> get_file_by_id(std::string_view file_id);

// Sets the file's status; an unknown id changes nothing. Failure: "Error updating file status".
void update_file_status(std::string_view file_id, std::string_view status);

// In one transaction removes the file's clusters, its row, its place in its product (a product
// left without files goes) and the whole feedback cache; then
// removes its stored copy when that is a regular file inside app root / data / uploads
// (judged by whole path components after resolving links; copies elsewhere stay). True when
// the file existed and all of this succeeded; a copy that is already gone still gives true.
// False for an unknown id (silently) and on failure ("Error deleting file"); a failure while
// removing the copy comes after the commit.
bool delete_file(std::string_view file_id);

// The columns of a registered file: each with the role detection gave it at upload, the role in
// use, and up to three sample values; `confirmed` once the user has confirmed or changed them.
struct StoredColumn {
    std::string name;
    ColumnRole role = ColumnRole::ignore;
    ColumnRole detected_role = ColumnRole::ignore;
    std::vector<std::string> samples;
};
struct StoredColumns {
    std::vector<StoredColumn> columns;  // in the file's column order
    bool confirmed = false;
};

// The file's stored columns, or nullopt when none are stored (a file registered by an older
// version, or an unknown id). Throws on a database failure or damaged JSON text.
std::optional<StoredColumns> load_file_columns(std::string_view file_id);

// Stores the file's columns; a file id that is not registered changes nothing and gives false.
// Throws on failure.
bool save_file_columns(std::string_view file_id, const StoredColumns& columns);

// Records the number of rows the upload holds, as read at upload. Throws on failure.
void set_file_row_count(std::string_view file_id, std::int64_t rows);

// Sets the file's status to "error" and keeps why its analysis failed, for the window to say
// after a restart; a later successful analysis forgets it. Failure: "Error updating file status".
void record_analysis_failure(std::string_view file_id, std::string_view reason);

// What the file list shows of a file beyond its registration: the rows read at upload (nullopt
// for a file uploaded by an older version) and why its last analysis failed (empty when it did
// not), by file id. Empty on failure ("Error getting files").
struct FileDetails {
    std::optional<std::int64_t> rows;
    std::string last_failure;
};
std::unordered_map<std::string, FileDetails> file_details();

// --- Products ---
//
// Every analysed file belongs to one product (an app, a service): an upload, or a run of the
// command line under its file id. Comparisons, statuses carried over, "new since" and reopenings
// stay within a product, so that one product's export is never read as another's next one. The
// exports of a product are in the order they were placed in it.

struct ProductRef {
    std::string id;
    std::string name;
    bool operator==(const ProductRef&) const = default;
};

struct ProductSummary {
    std::string id;
    std::string name;
    std::string created_at;  // UTC, YYYY-MM-DD HH:MM:SS
    std::int64_t files = 0;
};

// Where place_in_product put a file.
struct ProductPlacement {
    ProductRef product;
    bool joined = false;  // an existing product, rather than a new one
    // The export of the product the name and header matched (empty for a new product or one
    // chosen by name).
    std::string matched_filename;
    // The latest earlier file of the product with the same header (any order of the columns),
    // whose column roles an upload takes over; empty when there is none.
    std::string same_header_file_id;
};

// Places the file in a product: the one named `requested` (compared without case, created when
// none has the name); else the product of the latest earlier file with the same header
// (`columns`, any order) and a similar name (product_names.h); else a new product named from the
// file. A file with unknown columns (nullopt) matches only others with unknown columns. A file
// already placed is placed again. Throws on failure.
ProductPlacement place_in_product(std::string_view file_id, std::string_view filename,
                                  const std::optional<std::vector<std::string>>& columns,
                                  std::optional<std::string_view> requested = std::nullopt);

// Takes a file out of its product (a run of the command line that stored nothing); a product left
// without files goes. Throws on failure.
void forget_product_of(std::string_view file_id);

// The file's product, or nullopt when it has none. Throws on failure.
std::optional<ProductRef> product_of(std::string_view file_id);

// The products with their files counted, by name. Throws on failure.
std::vector<ProductSummary> list_products();

// Each placed file's product, by file id. Empty on failure ("Error getting products").
std::unordered_map<std::string, ProductRef> products_by_file();

// Renames a product. Throws std::invalid_argument for an unknown product, an empty name, or a
// name another product has (compared without case); other failures as they come.
void rename_product(std::string_view product_id, std::string_view name);

// Moves every file of `from` into `into` and removes `from`. Throws std::invalid_argument for an
// unknown product or one merged into itself.
void merge_products(std::string_view from, std::string_view into);

// A new product without files (std::invalid_argument for an empty or taken name); its id.
std::string create_product(std::string_view name);

// Moves the file into the product; a product left without files goes. Throws
// std::invalid_argument for an unknown product or a file that belongs to none.
void move_file_to_product(std::string_view file_id, std::string_view product_id);

// --- Cluster store ---

// Replaces all stored clusters of the file by `clusters`, in one transaction, each with the
// status "pending". Writes each record's `id` (kept when it has one, else a new UUID, added
// as its last member). Without a file id does nothing. On failure ("Error saving clusters")
// the file's earlier clusters remain; the records handled before it keep their new ids.
void save_clusters(IssueClusters& clusters, std::optional<std::string_view> file_id = std::nullopt);

// When a cluster's status was last set, and the feedback time it was decided on: the latest row
// date of its file then (Unix seconds), or the time of marking for a file without dates. Both
// absent while the status was never set (and for clusters stored by older versions).
struct StatusMark {
    std::optional<std::string> changed_at;  // UTC, YYYY-MM-DD HH:MM:SS
    std::optional<std::int64_t> as_of;
    bool operator==(const StatusMark&) const = default;
};

// What a new analysis kept of the statuses set on the clusters it follows: the file's own earlier
// clusters, or, for a file's first analysis, those of its product's export placed just before it.
struct CarriedStatuses {
    size_t triaged = 0;  // earlier clusters with a status other than "pending"
    size_t carried = 0;  // of those, the ones that a new cluster continues and took the status of
    bool from_same_file = true;
    std::string from_filename;  // the earlier file's name, when it was another file

    // The activity log's sentence, such as "Carried over 3 of 4 issue statuses from the earlier
    // analysis of reviews.csv; 1 issue no longer appears."
    std::string sentence(std::string_view filename) const;
};

// Whether results may be stored under a file id that names no registered file: the command
// line's runs use ids of their own; an upload's run must not outlive the upload's deletion.
enum class Registration { not_required, required };

// The end of a run, in one write transaction: the file's clusters replaced as save_clusters does,
// its rows' facts (date, rating, source, reference; `facts[k]` belongs to row k, and rows without
// any fact are not stored) replaced, the file's status set to "analyzed" (a file id that is not
// registered changes no status) and the metrics row added. All of it or, when anything fails,
// nothing: the file keeps its earlier results. Returns false, storing nothing, when registration
// is required and the file is not (or no longer) registered. Throws on failure (with the
// database's own message).
// Triage lasts: each new cluster that continues an earlier one (match_issues) takes its status
// and status mark, the earlier clusters being the file's own or, when it has none yet, those of
// the product's analysed export placed just before it; the new records' `status` is set where
// one was carried. What was carried is written to `carried` when given.
bool save_analysis_results(std::string_view file_id, IssueClusters& clusters, const RunMetrics& metrics,
                           const std::vector<RowFacts>& facts = {},
                           Registration registration = Registration::not_required,
                           CarriedStatuses* carried = nullptr);

// The facts of the file's rows that have any, by row index. Empty on failure
// ("Error loading rows").
std::unordered_map<std::int64_t, RowFacts> load_row_facts(std::string_view file_id);

// The file's clusters of one kind (suggestions when `suggestions_only`, else issues), of the
// status `filter_status` when that is non-empty, in the order they were saved; each record's
// `status` and `id` set from the row. Empty without a file id and on failure
// ("Error loading clusters").
IssueClusters load_clusters(std::optional<std::string_view> file_id = std::nullopt,
                            std::optional<std::string_view> filter_status = std::nullopt,
                            bool suggestions_only = false);

// Every stored cluster of the file, issues and suggestions alike, in the order they were saved,
// loaded as load_clusters loads them. Empty on failure ("Error loading clusters").
IssueClusters load_all_clusters(std::string_view file_id);

// The topic of the cluster with this id, or nullopt when there is none or on failure
// ("Error loading clusters").
std::optional<std::string> topic_of_cluster(std::string_view cluster_id);

// Sets the cluster's status column and the `status` inside its stored JSON together, with its
// status mark: now, and the latest row date of its file (now for a file without dates), and who
// set it (an account's name; empty when unknown). False, changing nothing, when no cluster has the
// id and on failure ("Error updating status").
bool update_cluster_status(std::string_view cluster_id, std::string_view status, std::string_view set_by = "");

// --- What the dashboard reads of one analysis ---

// One stored cluster: its columns, the digest of its record's JSON text and, unless the reader
// holds that record parsed already, the text itself, unparsed.
struct StoredClusterRow {
    std::string id;
    std::optional<std::string> status;
    StatusMark mark;
    // The SHA-256 of the record's JSON text: stored beside it, or computed from the text for a
    // row stored before the digests were.
    std::string json_digest;
    // Absent when the reader said it holds the record of this id with this digest.
    std::optional<std::string> full_json;
};

// Whether the reader holds the record of the cluster id with this JSON digest parsed already.
using ParsedAlready = std::function<bool(const std::string& id, const std::string& json_digest)>;

// Tells one stored set of a file's row facts from another: every analysis writes its facts
// together with a new metrics row. Both numbers are read from an index, whatever the rows.
struct RowFactsStamp {
    std::int64_t highest_row = -1;  // the highest row index with facts; -1 without any
    std::int64_t latest_run = 0;    // the id of the file's latest metrics row; 0 without one
    bool operator==(const RowFactsStamp&) const = default;
};

// Tells one stored state of a file's analysis from another without reading it.
struct AnalysisStamp {
    // Counted up by the database at every change to the file's clusters (cluster_summaries);
    // absent while none was counted, for clusters stored before the database counted.
    std::optional<std::int64_t> clusters_revision;
    RowFactsStamp facts;
    bool operator==(const AnalysisStamp&) const = default;
};

struct AnalysisSnapshot {
    AnalysisStamp stamp;
    // False when the clusters' revision is the one the reader said it knows: `clusters` is then
    // empty, and the reader's are still the stored ones.
    bool clusters_read = true;
    std::vector<StoredClusterRow> clusters;  // issues and suggestions, in the order they were saved
    // By row index; absent when the facts' stamp is the one the reader said it knows.
    std::optional<std::vector<std::pair<std::int64_t, RowFacts>>> facts;
    // The registry's entry; all absent for a file id that is not registered.
    std::optional<std::string> filename;
    std::optional<std::string> uploaded_at;  // UTC, YYYY-MM-DD HH:MM:SS
    std::optional<std::int64_t> uploaded_seconds;
};

// The file's analysis as stored, read in one read transaction so that all of it belongs to one
// analysis: its stamp and registration always; its clusters unless their revision is the one
// `known` holds; its rows' facts unless their stamp is the one `known` holds. The records' JSON
// texts are read only where `parsed_already` (when given) does not hold them. A refresh of an
// unchanged analysis thus reads three numbers and its registration. Throws on failure.
AnalysisSnapshot read_analysis_snapshot(std::string_view file_id, const std::optional<AnalysisStamp>& known,
                                        const ParsedAlready& parsed_already = nullptr);

// The export of the same product placed last before this one that has stored clusters (an upload,
// or a run of the command line, whose record then holds only its id, name and "analyzed"), or
// nullopt when there is none or the file belongs to no product. Throws on failure.
std::optional<FileRecord> previous_analysed_file(std::string_view file_id);

// --- Feedback cache and run metrics ---

// The cluster cached under the text hash, or nullopt when there is none or on failure
// ("Error getting cached feedback"), which the caller treats as a miss.
std::optional<IssueCluster> get_cached_feedback(std::string_view hash_str);

// Stores the cluster's JSON text under the hash, replacing an older entry whole (with a new
// created_at). On failure ("Error saving cached feedback") the cache is unchanged.
void save_cached_feedback(std::string_view hash_str, const IssueCluster& cluster_data);

// Looks up many hashes on one connection, in one read transaction, so the result is one
// committed state of the cache. Each found record is a value of its own, even where several
// hashes share one entry text. Entry k answers hashes[k]; an entry that is not a whole answer (not
// JSON, or without the ten fields of a cluster with their types) prints its line
// ("Error getting cached feedback") and reads as a miss, so the text is asked again and the new
// answer replaces it. When the database cannot be read at all, one line is printed and every
// entry is a miss.
std::vector<std::optional<IssueCluster>> get_cached_feedback_batch(const std::vector<std::string>& hashes);

// Stores the entries in one write transaction, in order (a later entry for the same hash
// wins): all of them or, on failure ("Error saving cached feedback"), none.
void save_cached_feedback_batch(const std::vector<CacheEntry>& entries);

// A finished run as its metrics row keeps it, with the UTC time it was written.
struct StoredRun {
    RunMetrics metrics;
    std::string finished_at;  // YYYY-MM-DD HH:MM:SS, UTC
};

// The latest finished run of the file, or nullopt when it has none or on failure
// ("Error reading metrics"). A row from before the engine was recorded reads as a Gemini run.
std::optional<StoredRun> latest_run_of(std::string_view file_id);

// An analysis whose results are stored: its latest run, the uploaded file's name when the file id
// is an upload's (a run of the command line registers none), and its issues and suggestions.
struct StoredAnalysis {
    StoredRun run;
    std::optional<std::string> uploaded_name;
    std::int64_t issues = 0;
    std::int64_t suggestions = 0;
};

// Every analysis with stored results, the latest finished first. Throws on failure.
std::vector<StoredAnalysis> stored_analyses();

// The file id of the analysis that finished last (the newest metrics row), or nullopt when no
// analysis has finished or on failure ("Error reading metrics").
std::optional<std::string> latest_analysis_file_id();

// A topic's answer in the feedback cache: the model's answer text ({"clusters": [...]}, the
// clusters' feedback_indices being the topic's samples) under the topic's key, which never
// equals a text's.
struct CachedText {
    std::string key;
    std::string text;
};

// The answer texts under the keys, in order: nullopt for a key without one. A failure prints
// "Error getting cached feedback" and reads as misses.
std::vector<std::optional<std::string>> get_cached_texts(const std::vector<std::string>& keys);

// The cache writes of one analysis run: each call stores its entries as save_cached_feedback_batch
// does, in a transaction of its own that is committed before the call returns, but all calls
// share one connection, opened at the first call and closed with the writer. A run writes once
// per answered batch, and opening and closing a connection each time (with the write-ahead log
// folded back into the database at every close) cost many times the writes themselves.
// One writer belongs to one thread. A failure prints "Error saving cached feedback" and stores
// nothing of that call; the next call opens a new connection.
class CacheWriter {
public:
    CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;
    ~CacheWriter();

    void save(const std::vector<CacheEntry>& entries);
    // The same for answers kept as text (a topic's answer, as the model gave it).
    void save_texts(const std::vector<CachedText>& entries);

    // The keys of every entry stored so far, in the order stored.
    const std::vector<std::string>& saved_keys() const { return saved_keys_; }

private:
    std::optional<sql::Connection> connection_;
    std::vector<std::string> saved_keys_;
};

// Removes the cache entries under these keys, in one transaction; keys without an entry are
// skipped. Throws on failure.
void delete_cached_feedback(const std::vector<std::string>& hashes);

// Adds one metrics row; the file id need not be registered. Failure: "Error saving metrics",
// no row added.
void save_metrics(const RunMetrics& metrics);

// --- Recent exports ---

// One report or data file the window wrote, as the recent-exports list shows it.
struct ExportRecord {
    std::string filename;
    std::string path;   // absolute
    std::string type;   // "PDF" or "CSV"
    std::string time;   // local time stamp of the export
    std::int64_t count = 0;  // the records exported
};

// Adds the export at the head of the list and keeps only the newest `keep`. Throws on failure.
void remember_export(const ExportRecord& record, size_t keep);

// The list, newest first. Throws on failure.
std::vector<ExportRecord> recent_exports();

// --- The team server's activity log ---

// Adds an entry of the activity log ({"message", "time", ...} as JSON text), naming the account
// it is about, if any. Throws on failure.
void append_activity_entry(std::string_view entry_json, const std::optional<std::string>& username);

// The newest entries, at most `limit`, newest first, as JSON text. Throws on failure.
std::vector<std::string> newest_activity_entries(size_t limit);

// Removes every entry. Throws on failure.
void clear_activity_entries();

// ---- Batch jobs: the runs sent to the service as one job, kept until their answers are in ----

// What shaped a job's batches when it was sent: the columns chosen for the run (none: the
// setting FEEDBACK_COLUMNS decided, and it is among the settings) and the settings that decide
// which texts go into which batch. Picking the job up again rebuilds the batches with these, so
// that every paid answer finds its batch whatever changed in the settings meanwhile.
struct BatchJobChoices {
    std::optional<ColumnRequest> columns;
    std::vector<std::pair<std::string, std::string>> settings;  // key, value
};

struct StoredBatchJob {
    std::string name;  // the service's name of the job, "batches/..."
    std::string file_id;
    std::string filepath;
    std::string state;  // as last seen: "pending", "running", "succeeded", "failed", "expired", "cancelled"
    std::int64_t requests = 0;
    std::int64_t requests_done = 0;
    std::string submitted_at;  // UTC, "YYYY-MM-DD HH:MM:SS"
    // Absent for a job sent by an older version, which picks its batches up as they read now.
    std::optional<BatchJobChoices> choices;
    // Why its answers could not be taken in the last time it was picked up; empty otherwise.
    std::string last_failure;
};

// Records a job just submitted, open. Throws on failure: a job that is not recorded would be
// lost when the program stops.
void save_batch_job(const StoredBatchJob& job);
// Notes what the service said of an open job. Throws on failure.
void update_batch_job(std::string_view name, std::string_view state, std::int64_t requests_done);
// Closes the job: its answers were taken in (or it ended without any). Throws on failure.
void close_batch_job(std::string_view name, std::string_view state);
// Keeps the job open with the reason its answers could not be taken in, for the list of jobs to
// show. Throws on failure.
void note_batch_job_failure(std::string_view name, std::string_view reason);
// The jobs not yet closed, the oldest first.
std::vector<StoredBatchJob> open_batch_jobs();

}  // namespace vextora
