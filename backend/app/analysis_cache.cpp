#include "app/analysis_cache.h"

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/config.h"

namespace vextora {
namespace {

// The files kept: the one shown, the one it is compared with, and two more for quick switches.
constexpr size_t kFilesKept = 4;
constexpr size_t kMatchesKept = 8;

struct CachedRecord {
    std::string json_digest;  // of the stored JSON text it was parsed from
    std::shared_ptr<const IssueCluster> record;
};
using RecordsById = std::unordered_map<std::string, CachedRecord>;

struct CachedFile {
    std::string
        key;  // the database file and the file id: tests and a changed data folder use others
    std::shared_ptr<const RecordsById> by_id;
    AnalysisStamp stamp;
    // The analysis as last loaded; handed out again while the store holds the same.
    std::shared_ptr<const LoadedAnalysis> loaded;
};

// Guards everything below; held only while entries are looked up or replaced, never while the
// database is read or records are parsed.
std::mutex cache_mutex;
std::list<CachedFile> files;  // most recently loaded first
std::uint64_t next_number = 1;  // for LoadedAnalysis::content and ::version
std::list<std::pair<std::pair<std::uint64_t, std::uint64_t>,
                    std::shared_ptr<const std::vector<IssueMatch>>>>
    matches;

// Whether the snapshot holds exactly what the analysis was loaded from: the clusters unchanged
// (not read again, or read with every record's text, status and mark the same, in the same
// order), the same row facts (not read again) and the same registration.
bool same_as_loaded(const AnalysisSnapshot& snapshot, const LoadedAnalysis& loaded) {
    if (snapshot.facts) return false;
    if (snapshot.filename != loaded.filename || snapshot.uploaded_at != loaded.uploaded_at ||
        snapshot.uploaded_seconds != loaded.uploaded_seconds)
        return false;
    if (!snapshot.clusters_read) return true;
    if (snapshot.clusters.size() != loaded.records.size()) return false;
    for (size_t i = 0; i < snapshot.clusters.size(); ++i) {
        const StoredClusterRow& row = snapshot.clusters[i];
        if (row.full_json || row.id != loaded.records[i]->id || row.status != loaded.statuses[i] ||
            !(row.mark == loaded.marks[i]))
            return false;
    }
    return true;
}

std::shared_ptr<const RowTable> row_table(
    const std::vector<std::pair<std::int64_t, RowFacts>>& stored) {
    auto table = std::make_shared<RowTable>();
    std::int64_t highest_row = -1;
    for (const auto& entry : stored) highest_row = std::max(highest_row, entry.first);
    table->facts.resize(static_cast<size_t>(highest_row + 1));
    table->days.assign(static_cast<size_t>(highest_row + 1), RowTable::kNoDay);
    std::vector<std::string> sources;
    for (const auto& [row, fact] : stored) {
        if (row < 0) continue;
        const auto k = static_cast<size_t>(row);
        table->facts[k] = fact;
        if (fact.date_seconds) {
            const std::int64_t day = day_of_seconds(*fact.date_seconds);
            table->days[k] = day;
            if (!table->span) table->span = DaySpan{day, day};
            table->span->first = std::min(table->span->first, day);
            table->span->last = std::max(table->span->last, day);
        }
        if (fact.rating) {
            table->has_ratings = true;
            table->highest_rating = std::max(table->highest_rating, *fact.rating);
        }
        if (fact.source && !fact.source->empty()) sources.push_back(*fact.source);
    }
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    table->sources = std::move(sources);
    return table;
}

bool same_but_status(const IssueCluster& a, const IssueCluster& b) {
    IssueCluster copy = a;
    copy.status = b.status;
    return copy == b;
}

}  // namespace

std::shared_ptr<const LoadedAnalysis> load_analysis(std::string_view file_id) {
    // What was parsed before for this file, taken out under the lock and used without it.
    std::shared_ptr<const RecordsById> known = std::make_shared<const RecordsById>();
    std::optional<AnalysisStamp> known_stamp;
    std::shared_ptr<const LoadedAnalysis> known_analysis;
    const std::string key = DB_FILE().string() + '\n' + std::string(file_id);
    const auto entry_of_key = [&key](const CachedFile& f) { return f.key == key; };
    {
        std::lock_guard lock(cache_mutex);
        const auto found = std::find_if(files.begin(), files.end(), entry_of_key);
        if (found != files.end()) {
            known = found->by_id;
            known_stamp = found->stamp;
            known_analysis = found->loaded;
        }
    }

    AnalysisSnapshot snapshot = read_analysis_snapshot(
        file_id, known_stamp, [&known](const std::string& id, const std::string& json_digest) {
            const auto found = known->find(id);
            return found != known->end() && found->second.json_digest == json_digest;
        });
    if (known_analysis && same_as_loaded(snapshot, *known_analysis)) {
        std::lock_guard lock(cache_mutex);
        const auto found = std::find_if(files.begin(), files.end(), entry_of_key);
        if (found != files.end()) {
            found->stamp = snapshot.stamp;  // a revision counted for a change undone since
            files.splice(files.begin(), files, found);
        }
        return known_analysis;
    }

    auto analysis = std::make_shared<LoadedAnalysis>();
    analysis->file_id = std::string(file_id);
    analysis->filename = std::move(snapshot.filename);
    analysis->uploaded_at = std::move(snapshot.uploaded_at);
    analysis->uploaded_seconds = snapshot.uploaded_seconds;

    std::shared_ptr<const RecordsById> by_id = known;
    bool same_records = known_analysis != nullptr;
    if (!snapshot.clusters_read) {
        // Unchanged since the load before, which the reader held.
        analysis->records = known_analysis->records;
        analysis->statuses = known_analysis->statuses;
        analysis->marks = known_analysis->marks;
    } else {
        auto read = std::make_shared<RecordsById>();
        same_records = same_records && snapshot.clusters.size() == known_analysis->records.size();
        for (size_t i = 0; i < snapshot.clusters.size(); ++i) {
            StoredClusterRow& row = snapshot.clusters[i];
            std::shared_ptr<const IssueCluster> record;
            const auto found = known->find(row.id);
            if (!row.full_json) {
                record = found->second.record;  // the reader was told it holds this one
            } else {
                auto parsed = std::make_shared<IssueCluster>(parse_issue_cluster(*row.full_json));
                parsed->id = row.id;
                parsed->file_id = analysis->file_id;
                // A status marked changes only the status inside the stored JSON: the matches
                // with other analyses still hold, and recomputing them would cost a refresh about
                // 40 ms for 2,000 issues.
                if (found == known->end() || !same_but_status(*parsed, *found->second.record))
                    same_records = false;
                record = std::move(parsed);
            }
            if (same_records && known_analysis->records[i]->id != row.id) same_records = false;
            (*read)[row.id] = CachedRecord{row.json_digest, record};
            analysis->records.push_back(std::move(record));
            analysis->statuses.push_back(std::move(row.status));
            analysis->marks.push_back(std::move(row.mark));
        }
        by_id = std::move(read);
    }
    analysis->rows = snapshot.facts ? row_table(*snapshot.facts)
                                    : known_analysis ? known_analysis->rows
                                                     : nullptr;
    if (!analysis->rows) analysis->rows = std::make_shared<RowTable>();

    std::lock_guard lock(cache_mutex);
    analysis->content = same_records ? known_analysis->content : next_number++;
    analysis->version = next_number++;
    files.remove_if(entry_of_key);
    files.push_front(CachedFile{key, std::move(by_id), snapshot.stamp, analysis});
    if (files.size() > kFilesKept) files.pop_back();
    return analysis;
}

std::shared_ptr<const std::vector<IssueMatch>> matches_between(const LoadedAnalysis& later,
                                                               const LoadedAnalysis& earlier) {
    const std::pair<std::uint64_t, std::uint64_t> key{later.content, earlier.content};
    {
        std::lock_guard lock(cache_mutex);
        const auto found = std::find_if(matches.begin(), matches.end(),
                                        [&](const auto& m) { return m.first == key; });
        if (found != matches.end()) return found->second;
    }
    std::vector<const IssueCluster*> later_records;
    for (const auto& record : later.records) later_records.push_back(record.get());
    std::vector<const IssueCluster*> earlier_records;
    for (const auto& record : earlier.records) earlier_records.push_back(record.get());
    auto found = std::make_shared<const std::vector<IssueMatch>>(
        match_issues(later_records, earlier_records));
    std::lock_guard lock(cache_mutex);
    matches.remove_if([&](const auto& m) { return m.first == key; });
    matches.emplace_front(key, found);
    if (matches.size() > kMatchesKept) matches.pop_back();
    return found;
}

}  // namespace vextora
