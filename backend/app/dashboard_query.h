// The dashboard's figures for one file: its stored analysis loaded once (app/analysis_cache.h),
// narrowed by the filter, compared with an earlier analysis, and every view the dashboard shows
// made from it (key figures, the priority matrix, top issues, suggestions, the split of mentions,
// the mention mix, recommendations, the mentions over time, an issue's original texts) and the
// records the exports write. A query is a value built on one thread; reading it from several is
// safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/analysis_cache.h"
#include "app/dashboard_filter.h"
#include "core/issue_cluster.h"
#include "platform/json_text.h"

namespace vextora {

class DashboardQuery {
  public:
    // Whether the key figures are compared with an earlier analysis (which costs a second load).
    enum class Comparison { none, wanted };

    // The versions (LoadedAnalysis::version) of the analysis and of the one compared with; 0 for
    // none. Two queries of one filter at the same versions give the same views.
    struct Versions {
        std::uint64_t analysis = 0;
        std::uint64_t compared = 0;
        bool operator==(const Versions&) const = default;
    };

    // What a query reads: the filter's file's analysis (none without a file id) and the one it is
    // compared with (none when not wanted, switched off, of another product, or without
    // records). Loading them costs a few small reads while they are unchanged
    // (app/analysis_cache.h), much less than the views made of them.
    struct Sources {
        std::shared_ptr<const LoadedAnalysis> analysis;
        std::shared_ptr<const LoadedAnalysis> compared;
        bool compared_chosen = false;  // by the filter, rather than the upload before
        Versions versions() const {
            return Versions{analysis ? analysis->version : 0, compared ? compared->version : 0};
        }
    };
    // Throws on failure.
    static Sources load_sources(const DashboardFilter& filter, Comparison comparison);

    // Loads the filter's file (nothing without a file id). The issues and suggestions in view are
    // those of the filter's status (and, when asked, only the reopened ones) with at least one
    // mention that passes its row members; each shows only those mentions. All the file's issues
    // with such a mention, whatever their status, serve the resolution rate. Throws on failure.
    explicit DashboardQuery(const DashboardFilter& filter,
                            Comparison comparison = Comparison::none)
        : DashboardQuery(filter, load_sources(filter, comparison)) {}
    // The same on sources loaded already for this filter.
    DashboardQuery(const DashboardFilter& filter, Sources sources);

    // The views, each in the shape of the bridge operation of the same name.
    Json kpi() const;
    Json matrix() const;
    Json issues() const;  // at most 8, highest priority first
    Json suggestions() const;
    Json clusters_detail() const;
    Json sentiment() const;
    Json trend() const;
    Json recommendations() const;

    // get_dashboard's answer: {"kpi", "matrix", "issues", "all_issues", "suggestions", "sentiment",
    // "trend", "recommendations", "bands", "row_facts", "funnel"}, each member in the shape of its
    // single operation ("all_issues" is clusters_detail's); "bands" the priority bands with their
    // names and labels; "row_facts" the date, rating, source and reference of the rows in the
    // issues and suggestions ({"row index": {"date", "rating", "source", "id"}}, members only
    // where known); "funnel" the numbers of the file's latest analysis from its rows to its
    // issues, or null.
    Json everything() const;

    // What one refresh of the dashboard page shows, without the original texts (which
    // issue_texts gives one issue at a time):
    //   kpi, matrix, sentiment, trend, recommendations, bands, funnel: as in everything();
    //   issue_cards, suggestion_cards: every issue (suggestion) in view, highest priority first,
    //     each {"id", "rank", "name", "category", "mentions", "score", "status", "reasoning",
    //     "why_it_matters", "confidence", "recommended_action", "total_mentions" (before the
    //     row filters), "reopened", "new" (no earlier issue continues into it), "previous"
    //     (null, or {"rank", "score", "topic"} of the issue it continues), "trend" (its state
    //     in the mentions over time, or null without dates)};
    //   issue_trends: issue_trends() with the filter's period;
    //   comparison: null, or {"file_id", "filename", "uploaded_at", "chosen" (picked by the user
    //     rather than the upload before), "kpi": {"total_feedback", "clusters", "high_priority",
    //     "immediate_actions", "resolution_rate"} of that analysis under the same filter but its
    //     dates};
    //   reopened: the number of issues in view that came back after their resolution;
    //   chart_basis: {"split": "rating" or "priority", "rating_scale": 5, 10 or null,
    //     "rated_mentions", "mentions"}: what the split and the mix count;
    //   filter_options: {"sources", "first_date", "last_date" (null without dates),
    //     "rating_scale" (null without ratings)}.
    Json page() const;

    // The mentions per period of every issue in view, highest priority first:
    // {"period": "day" or "week", "buckets": [first day of each period], "totals": [mentions of
    //  all issues per period], "last_quarter_from": its first day or null, "series": [{"id",
    //  "topic", "counts", "state", "from" (the day its state compares from), "basis" (why from
    //  there: "reference", "issue_change", "volume_change", "last_quarter", or "export_before"
    //  when the export compared with decided), "mentions_before", "mentions_after"}],
    //  "reference_date" (the filter's, or null), "compared_from" and "compared_from_basis" (the
    //  split the chart shades)}; without dated mentions the lists are empty and the last three
    //  members absent. A span of more than kMostPeriods periods shows, and judges the states on,
    //  its last ones (trends.h).
    Json issue_trends(PeriodChoice period) const;

    // One issue's original texts that pass the row members, in store order:
    // {"id", "topic", "total" (all its mentions), "texts": [{"row", "text", "date", "rating",
    //  "source", "id"}]} (the facts only where known), or null when the file has no such issue.
    Json issue_texts(std::string_view issue_id) const;

    // The exports' records: the issues in view in store order, then the suggestions, each with
    // its stored status and only the mentions in view. With `reopened`, also whether each came
    // back after its resolution (one flag per record).
    IssueClusters export_records(std::vector<bool>* reopened = nullptr) const;

  private:
    // One record in view.
    struct Shown {
        size_t position = 0;  // in the analysis's records
        const IssueCluster* record = nullptr;
        std::string status;
        bool whole = true;                // every mention passes the row members
        std::vector<std::uint32_t> kept;  // else the positions of those that do
        std::int64_t mentions = 0;
        bool reopened = false;
    };
    struct View {
        std::vector<Shown> issues;       // store order
        std::vector<Shown> suggestions;  // store order
        size_t rated_issues = 0;         // the file's issues with a mention in view, any status
        size_t resolved_issues = 0;      // of those, resolved and not back
    };
    // The key figures of a view, before the changes.
    struct Figures {
        long long total_feedback = 0;
        long long high_priority = 0;
        long long immediate_actions = 0;
        long long resolution_rate = 0;
    };

    static View make_view(const LoadedAnalysis& analysis, const DashboardFilter& filter);
    static Figures figures_of(const View& view);
    IssueCluster shown_record(const Shown& shown) const;
    // The members every view of an issue shares, in their order, with `after_score`'s members
    // placed after "score".
    Json issue_members(const Shown& shown, size_t rank, Json after_score) const;
    Json issue_item(const Shown& shown, size_t rank) const;
    Json card(const Shown& shown, size_t rank, const Json& trend_states) const;
    Json row_facts() const;
    Json funnel() const;
    Json comparison() const;
    Json chart_basis() const;
    Json filter_options() const;
    std::optional<long long> previous_rank(size_t compared_position) const;
    // An issue's trend as its card and the chart's tags show it: its state in the file, but with
    // an export compared with, an issue new since then is new unless it still rises (never
    // falling), and one that continues an earlier issue rises (or, when steady, falls) with its
    // share of the mentions since that export. `since_export_before` when the comparison decided.
    struct HistoryState {
        TrendState state = TrendState::steady;
        bool since_export_before = false;
    };
    HistoryState with_history(TrendState in_file, const Shown& shown) const;
    bool rating_basis() const;

    DashboardFilter filter_;
    std::shared_ptr<const LoadedAnalysis> analysis_;
    View view_;
    std::int64_t view_mentions_ = 0;  // the mentions of the issues in view
    // The analysis compared with, the match of each of this analysis's records in it, and the
    // rank of each of its issues (by position); all empty without a comparison.
    std::shared_ptr<const LoadedAnalysis> compared_;
    bool compared_chosen_ = false;
    std::shared_ptr<const std::vector<IssueMatch>> matches_;
    std::vector<long long> compared_ranks_;
    Figures compared_figures_;
    size_t compared_issues_ = 0;
    std::vector<std::int64_t>
        compared_mentions_;  // by position in the compared analysis; 0 when not in view
};

// The priority bands as the pages show them: [{"name", "label", "from"}], highest first.
Json priority_bands();

}  // namespace vextora
