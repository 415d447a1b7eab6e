// The first stages of a run: the file's texts read and preprocessed, the cache's answers, and
// near-duplicates merged.
#include <algorithm>
#include <unordered_map>

#include "core/analysis_run.h"
#include "core/console.h"
#include "core/funnel.h"
#include "core/language_notice.h"
#include "platform/json_text.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// "Reading columns: feedback, title" and the facts taken beside the text.
std::string columns_line(const std::vector<std::string>& names) {
    std::string line = "Reading columns: ";
    for (size_t i = 0; i < names.size(); ++i) line += (i == 0 ? "" : ", ") + names[i];
    return line;
}

std::string facts_line(const ColumnPlan& plan, const Table& table) {
    static const std::pair<ColumnRole, const char*> kRoles[] = {
        {ColumnRole::date, "date"}, {ColumnRole::rating, "rating"}, {ColumnRole::source, "source"}, {ColumnRole::id, "reference"}};
    std::string parts;
    for (const auto& [role, word] : kRoles) {
        if (const auto column = plan.column_of(role)) {
            parts += std::string(parts.empty() ? "" : ", ") + word + " from '" + table.columns[*column] + "'";
        }
    }
    if (parts.empty()) return "";
    return "Each row's " + parts + "; the other columns are left out of the texts.";
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Which columns make the texts: the caller's choice, else FEEDBACK_COLUMNS, else all of them.
FeedbackRows read_rows(RunContext& run, const Table& table) {
    const ColumnRequest request = run.options().columns
                                      ? *run.options().columns
                                      : ColumnRequest::from_text(run.settings().text(FEEDBACK_COLUMNS));
    ColumnPlan plan = plan_columns(table, request);
    if (plan.all_columns) {
        print_line("Reading all columns from the dataset...");
        // Names, pictures, addresses and the company's replies tell a model nothing about the
        // issues; a model outside this computer gets them only when someone chose them.
        const std::vector<std::string> left_out =
            run.sends_out() ? leave_out_personal_columns(plan, table) : std::vector<std::string>{};
        std::vector<std::string> structured;
        for (std::string& name : structured_column_names(plan.profiles)) {
            if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
                structured.push_back(std::move(name));
            }
        }
        if (!left_out.empty()) {
            run.note("Left out of the texts sent to the model, as names, pictures, addresses or replies: " +
                     joined(left_out) + ". Choose them with --columns to send them.");
        }
        if (!structured.empty()) {
            run.record().notes.push_back(std::string(left_out.empty() ? "Every column" : "Every other column") +
                                         " went into the texts, also " + joined(structured) +
                                         ", which look like ids, dates, numbers or addresses. Choose the "
                                         "feedback columns with "
                                         "--columns auto, --columns NAME,... or the setting FEEDBACK_COLUMNS.");
        }
    } else {
        const std::string line = columns_line(plan.names_of(ColumnRole::text, table));
        print_line(line);
        std::string activity = line + ".";
        if (request.kind == ColumnRequest::Kind::assigned && !request.confirmed) {
            activity += " Nobody confirmed the columns of " + run.name() + ", so the detected roles were used.";
        }
        run.report().activity(activity);
        if (const std::string facts = facts_line(plan, table); !facts.empty()) run.record().notes.push_back(facts);
    }
    return read_feedback_rows(table, plan);
}

}  // namespace

std::optional<FileTexts> read_texts(RunContext& run) {
    const RunReporter& report = run.report();
    report.stage("loading");
    print_line("Loading data from " + run.filepath() + "...");
    FileTexts file;
    {
        Table table;
        try {
            table = load_file(run.filepath());
        } catch (const FileNotFoundError&) {
            print_line("File " + run.filepath() + " not found.");
            report.activity("Error: File " + run.filepath() + " not found.");
            run.record().failure = "the file " + run.name() + " was not found";
            return std::nullopt;
        }
        FeedbackRows rows = read_rows(run, table);
        file.texts = std::move(rows.texts);
        file.facts = std::move(rows.facts);
    }

    report.stage("preprocessing");
    file.preprocessed = preprocess_feedbacks(file.texts, run.settings());
    const PreprocessStats& stats = file.preprocessed.stats;
    print_line("Preprocessing stats: " + format_stats(stats));
    report.activity("Preprocessing removed " + std::to_string(stats.empty_or_short) + " empty/short, " +
                    std::to_string(stats.ignored_phrases) + " ignored, " + std::to_string(stats.emoji_punct_only) +
                    " noise.");
    const Funnel filtered = funnel_of(stats, dropped_languages(stats, run.settings()));
    if (filtered.other_languages > 0) {
        std::string languages;
        for (const auto& [code, rows] : filtered.languages_dropped) {
            languages += (languages.empty() ? "" : ", ") + code + " " + std::to_string(rows);
        }
        report.activity("Preprocessing set aside " + std::to_string(filtered.other_languages) +
                        (filtered.other_languages == 1 ? " text" : " texts") +
                        " in languages outside the whitelist (" + languages + ") in " + run.name() + ".");
    }
    return file;
}

// One read transaction: a hit becomes a cluster with this file's rows, a miss goes on to the
// engine.
CacheLookup look_up_cache(RunContext& run, std::vector<FeedbackItem> items) {
    run.report().stage("cache");
    CacheLookup lookup;
    // The local engine caches nothing; topics mode caches whole topics, looked up once they are
    // made.
    if (run.engine_choice().kind == EngineKind::local || run.mode() == AnalysisMode::topics) {
        lookup.new_items = std::move(items);
    } else {
        std::vector<std::string> keys;
        keys.reserve(items.size());
        for (const auto& item : items) keys.push_back(run.cache_key_of(item.hash));
        // Every found record is a copy of its own, so it becomes the run's record without another.
        auto cached = get_cached_feedback_batch(keys);
        // The texts one cluster of an answer named are cached with the same record: they become
        // one cluster again, as in the run that asked, so that merging weighs, averages and adds
        // up the same figures (per text, users would add up once for every text, and the
        // confidence would be averaged in another order).
        std::unordered_map<std::string, size_t> cluster_of_record;
        std::vector<FeedbackItem> answered;
        for (size_t k = 0; k < items.size(); ++k) {
            // The lookup reads a damaged entry as a miss: the engine answers the text again.
            if (std::optional<IssueCluster>& entry = cached[k]) {
                const auto [found, added] =
                    cluster_of_record.try_emplace(to_json_text(to_json(*entry)), lookup.answered.size());
                if (added) {
                    IssueCluster copy = std::move(*entry);
                    copy.feedback_indices.emplace();
                    lookup.answered.push_back(std::move(copy));
                }
                std::vector<std::int64_t>& rows = *lookup.answered[found->second].feedback_indices;
                rows.insert(rows.end(), items[k].original_indices.begin(), items[k].original_indices.end());
                answered.push_back(std::move(items[k]));
            } else {
                lookup.new_items.push_back(std::move(items[k]));
            }
        }
        // The run that asked merged near-duplicates among these texts before sending them; the
        // count is that run's again. No line of its own: nothing is sent for them.
        if (!answered.empty()) lookup.answered_duplicates = deduplicate_feedbacks(answered, run.settings()).duplicate_count;
        lookup.answered_items = answered.size();
    }
    print_line("Found " + std::to_string(lookup.answered_items) + " items in cache. " +
               std::to_string(lookup.new_items.size()) + " items need Gemini analysis.");
    return lookup;
}

double DistinctTexts::tokens() const {
    double tokens = 0.0;
    for (const DistinctItem& item : items) tokens += static_cast<double>(unicode::length(item.representative_text)) / 4.0;
    return tokens;
}

DistinctTexts merge_near_duplicates(RunContext& run, std::vector<FeedbackItem> items) {
    run.report().stage("deduplicating");
    // The items' texts move to the distinct items.
    DeduplicationResult deduplicated = deduplicate_feedbacks(std::move(items), run.settings());
    DistinctTexts distinct{std::move(deduplicated.deduplicated_items), deduplicated.duplicate_count};
    print_line("Deduplication merged " + std::to_string(distinct.duplicates_merged) +
               " items. Distinct items to process: " + std::to_string(distinct.items.size()));
    return distinct;
}

}  // namespace vextora
