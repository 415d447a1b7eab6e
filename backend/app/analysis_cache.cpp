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
    std::size_t json_hash = 0;
    std::shared_ptr<const IssueCluster> record;
};

struct CachedFile {
    std::string
        key;  // the database file and the file id: tests and a changed data folder use others
    std::unordered_map<std::string, CachedRecord> by_id;
    std::vector<std::string> order;  // the ids in store order, as last loaded
    std::uint64_t content = 0;
    RowFactsStamp facts_stamp;
    std::shared_ptr<const RowTable> rows;
};

// Guards everything below; held only while entries are looked up or replaced, never while the
// database is read or records are parsed.
std::mutex cache_mutex;
std::list<CachedFile> files;  // most recently loaded first
std::uint64_t next_content = 1;
std::list<std::pair<std::pair<std::uint64_t, std::uint64_t>,
                    std::shared_ptr<const std::vector<IssueMatch>>>>
    matches;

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
    std::unordered_map<std::string, CachedRecord> known;
    std::vector<std::string> known_order;
    std::uint64_t known_content = 0;
    std::optional<RowFactsStamp> known_stamp;
    std::shared_ptr<const RowTable> known_rows;
    const std::string key = DB_FILE().string() + '\n' + std::string(file_id);
    {
        std::lock_guard lock(cache_mutex);
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const CachedFile& f) { return f.key == key; });
        if (found != files.end()) {
            known = found->by_id;
            known_order = found->order;
            known_content = found->content;
            known_stamp = found->facts_stamp;
            known_rows = found->rows;
        }
    }

    AnalysisSnapshot snapshot = read_analysis_snapshot(file_id, known_stamp);
    auto analysis = std::make_shared<LoadedAnalysis>();
    analysis->file_id = std::string(file_id);
    analysis->filename = std::move(snapshot.filename);
    analysis->uploaded_at = std::move(snapshot.uploaded_at);
    analysis->uploaded_seconds = snapshot.uploaded_seconds;

    CachedFile entry;
    entry.key = key;
    entry.facts_stamp = snapshot.facts_stamp;
    bool same_records = snapshot.clusters.size() == known_order.size();
    for (size_t i = 0; i < snapshot.clusters.size(); ++i) {
        StoredClusterRow& row = snapshot.clusters[i];
        const std::size_t hash = std::hash<std::string>{}(row.full_json);
        std::shared_ptr<const IssueCluster> record;
        const auto found = known.find(row.id);
        if (found != known.end() && found->second.json_hash == hash) {
            record = found->second.record;
        } else {
            auto parsed = std::make_shared<IssueCluster>(parse_issue_cluster(row.full_json));
            parsed->id = row.id;
            parsed->file_id = analysis->file_id;
            // A status marked changes only the status inside the stored JSON: the matches
            // with other analyses still hold, and recomputing them would cost a refresh about
            // 40 ms for 2,000 issues.
            if (found == known.end() || !same_but_status(*parsed, *found->second.record))
                same_records = false;
            record = std::move(parsed);
        }
        if (same_records && known_order[i] != row.id) same_records = false;
        entry.by_id[row.id] = CachedRecord{hash, record};
        entry.order.push_back(row.id);
        analysis->records.push_back(std::move(record));
        analysis->statuses.push_back(std::move(row.status));
        analysis->marks.push_back(std::move(row.mark));
    }
    analysis->rows = snapshot.facts ? row_table(*snapshot.facts) : known_rows;
    if (!analysis->rows) analysis->rows = std::make_shared<RowTable>();
    entry.rows = analysis->rows;

    std::lock_guard lock(cache_mutex);
    entry.content = same_records && known_content != 0 ? known_content : next_content++;
    analysis->content = entry.content;
    files.remove_if([&](const CachedFile& f) { return f.key == key; });
    files.push_front(std::move(entry));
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
