/*
 * Builds the dashboard's figures, lists and charts as JSON from one loaded analysis and, where
 * there is one, a second to compare it with. load_sources chooses and loads both; the constructor
 * then makes the view (the issues and suggestions that pass the filter, each with its remaining
 * mentions) and the figures of the compared analysis, and the const methods read these. A shown
 * entry points into the loaded records, so the analysis must outlive the view. Its position also
 * indexes the statuses, marks and matches, which must stay parallel to the records. page()
 * computes the trends before the cards, because a card takes its trend state from them.
 */
#include "app/dashboard_query.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/shown_values.h"
#include "core/config.h"
#include "core/language_notice.h"
#include "core/priority.h"
#include "core/storage/database.h"
#include "core/trends.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// Limits issues() alone; clusters_detail() and the cards of page() carry all issues in view.
constexpr size_t kTopIssues = 8;
constexpr size_t kMixIssues = 4;
constexpr size_t kMixLabelLength = 15;
constexpr std::string_view kResolved = "resolved";

long long truncated(double value) {
    return static_cast<long long>(std::trunc(value));
}

// Highest score first; equal scores keep their order.
template <class Item, class Score>
std::vector<const Item*> sorted_by(const std::vector<Item>& items, Score score) {
    // The pointers lead into `items`, so the result holds only while that vector lives unchanged.
    // No record is copied for sorting.
    std::vector<const Item*> sorted;
    sorted.reserve(items.size());
    for (const Item& item : items) sorted.push_back(&item);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const Item* a, const Item* b) { return score(*a) > score(*b); });
    return sorted;
}

// The recommendations know three bands: below 70 is always "medium".
std::string_view recommendation_band(double score) {
    const PriorityBand band = priority_band(score);
    return band_name(band == PriorityBand::low ? PriorityBand::medium : band);
}

// Praise asks for no action: its recommendation says what to keep instead. The model names issue
// types in its own words, so any type that speaks of praise or compliments counts.
bool is_praise(const IssueCluster& issue) {
    // A record without an issue type is read as empty text and so is no praise.
    const std::string type = unicode::to_lower(issue.issue_type.value_or(""));
    return type.find("praise") != std::string::npos || type.find("compliment") != std::string::npos ||
           type.find("positive") != std::string::npos;
}

Json zero_sentiment() {
    return Json{{"positive", 0}, {"neutral", 0}, {"negative", 0}};
}

// Has the same keys as the result of kpi(), which returns this when nothing is in view. A key
// added to one belongs in the other too, or the page would receive two shapes.
Json zero_kpi() {
    Json kpi;
    for (const char* key :
         {"total_feedback", "total_feedback_change", "clusters", "clusters_new", "high_priority",
          "high_priority_change", "immediate_actions", "immediate_actions_change",
          "resolution_rate", "resolution_rate_change", "suggestions_collected"}) {
        kpi[key] = 0;
    }
    return kpi;
}

// The static empty list lets an absent one be returned by reference, so callers can loop and take
// sizes without a test.
const std::vector<std::int64_t>& indices_of(const IssueCluster& record) {
    static const std::vector<std::int64_t> kNone;
    return record.feedback_indices ? *record.feedback_indices : kNone;
}

const std::vector<std::string>& texts_of(const IssueCluster& record) {
    static const std::vector<std::string> kNone;
    return record.original_texts ? *record.original_texts : kNone;
}

// A record's mentions are its positions: feedback_indices[k] is the row of original_texts[k].
size_t mention_positions(const IssueCluster& record) {
    // The longer list counts: 3 rows and 2 texts are 3 mentions, the last with a row and no text.
    // row_at and text_at therefore check k against their own list and return nothing past its end.
    return std::max(indices_of(record).size(), texts_of(record).size());
}

std::optional<std::int64_t> row_at(const IssueCluster& record, size_t k) {
    const auto& indices = indices_of(record);
    return k < indices.size() ? std::optional<std::int64_t>(indices[k]) : std::nullopt;
}

// Points into the record, so it is valid only while the record lives unchanged.
const std::string* text_at(const IssueCluster& record, size_t k) {
    const auto& texts = texts_of(record);
    return k < texts.size() ? &texts[k] : nullptr;
}

// Calls body(k) for each mention of the record in view.
template <class Body>
void for_each_mention(const IssueCluster& record, bool whole,
                      const std::vector<std::uint32_t>& kept, Body&& body) {
    // For a whole record `kept` is empty and is not read. Otherwise it holds the positions in
    // ascending order, as make_view collected them, so either way the mentions come in the
    // record's order.
    if (whole) {
        const size_t n = mention_positions(record);
        for (size_t k = 0; k < n; ++k) body(k);
    } else {
        for (const std::uint32_t k : kept) body(k);
    }
}

// Ratings fall in three bands of the scale they are written on: 1-2, 3 and 4-5 stars, or on a
// 0-10 scale (any rating above 5) the usual 0-6, 7-8 and 9-10.
enum class RatingBand { low, middle, high };
// Ratings between two bands fall in the lower one: 3.5 stars is middle and not high, and on the
// ten-point scale 6.5 is low and 8.5 is middle.
RatingBand rating_band(double rating, bool ten_scale) {
    if (ten_scale)
        return rating < 7 ? RatingBand::low : rating < 9 ? RatingBand::middle : RatingBand::high;
    return rating < 3 ? RatingBand::low : rating < 4 ? RatingBand::middle : RatingBand::high;
}

// The scale is judged for the file and not per row. In a file whose highest rating is 5, a 4 is
// high; a single 6 anywhere in the file makes the same 4 low.
bool ten_point_scale(const RowTable& rows) {
    return rows.highest_rating > 5;
}

// Whether an issue resolved on the feedback up to `as_of` has a mention after it: a row dated
// later, or a row without a date in a file uploaded later.
bool came_back(const IssueCluster& record, const StatusMark& mark, const LoadedAnalysis& analysis) {
    // Without this time there is nothing to measure later mentions against, so the issue stays
    // resolved.
    if (!mark.as_of) return false;
    for (const std::int64_t row : indices_of(record)) {
        const RowFacts* facts = analysis.rows->at(row);
        std::optional<std::int64_t> when =
            facts && facts->date_seconds ? facts->date_seconds : analysis.uploaded_seconds;
        // Strictly later: a row dated exactly at as_of was part of the feedback the issue was
        // resolved on. With neither a row date nor an upload time the row is passed over.
        if (when && *when > *mark.as_of) return true;
    }
    return false;
}

// The rows of the mentions in view.
Json source_ids_of(const IssueCluster& issue, bool whole, const std::vector<std::uint32_t>& kept) {
    // A mention without a row adds nothing, so the list can be shorter than the number of
    // mentions.
    Json source_ids = Json::array();
    for_each_mention(issue, whole, kept, [&](size_t k) {
        if (const auto row = row_at(issue, k)) source_ids.push_back(*row);
    });
    return source_ids;
}

}  // namespace

// An early return below leaves `compared` empty, which the rest of the query reads as no
// comparison. The analysis itself is already set by then, except where no file is named.
DashboardQuery::Sources DashboardQuery::load_sources(const DashboardFilter& filter,
                                                     Comparison comparison) {
    Sources sources;
    if (!filter.file_id || filter.file_id->empty()) return sources;
    sources.analysis = load_analysis(*filter.file_id);
    // An analysis without records has nothing to compare, so the second one is neither looked up
    // nor loaded.
    if (comparison == Comparison::none || filter.compare_off || sources.analysis->records.empty())
        return sources;

    std::optional<std::string> other = filter.compare_file_id;
    // Recorded before the checks below, so it can be true although no comparison follows, for
    // instance when the chosen file is the shown one. comparison() reports it only when there is
    // one.
    sources.compared_chosen = other.has_value();
    if (!other) {
        if (const std::optional<FileRecord> previous = previous_analysed_file(*filter.file_id))
            other = previous->id;
    }
    if (!other || *other == *filter.file_id) return sources;
    // Only a file named in the filter needs this check, as the other is looked up as an earlier
    // export of the same product. A file without a product fails it, even when both have none.
    if (sources.compared_chosen) {
        // Another product's export is no earlier state of this one's issues.
        const std::optional<ProductRef> mine = product_of(*filter.file_id);
        const std::optional<ProductRef> theirs = product_of(*other);
        if (!mine || !theirs || mine->id != theirs->id) return sources;
    }
    sources.compared = load_analysis(*other);
    // Compared with an empty analysis, each issue would count as new, so this is treated as no
    // comparison.
    if (sources.compared->records.empty()) sources.compared.reset();
    return sources;
}

DashboardQuery::DashboardQuery(const DashboardFilter& filter, Sources sources)
    : filter_(filter),
      analysis_(std::move(sources.analysis)),
      compared_(std::move(sources.compared)),
      compared_chosen_(sources.compared_chosen) {
    // Without an analysis the view stays empty, and the methods answer with their zero, empty or
    // null forms.
    if (!analysis_) return;
    view_ = make_view(*analysis_, filter_);
    // The mentions of the issues in view, without the suggestions: the whole that with_history
    // takes shares of.
    view_mentions_ = figures_of(view_).total_feedback;
    // The compared_ members and matches_ are filled below this line only, so a method must test
    // compared_ before it reads them.
    if (!compared_) return;
    // One entry per record of the shown analysis, by position; its `earlier` is a position in the
    // compared one.
    matches_ = matches_between(*analysis_, *compared_);
    const View earlier = make_view(*compared_, filter_.for_comparison());
    compared_figures_ = figures_of(earlier);
    compared_issues_ = earlier.issues.size();
    // Stays 0 for suggestions and for issues that the filter leaves out of the compared view, so a
    // match with one of these brings no earlier mentions.
    compared_mentions_.assign(compared_->records.size(), 0);
    for (const Shown& issue : earlier.issues) compared_mentions_[issue.position] = issue.mentions;
    // Ranks among all the earlier analysis's issues, as its own dashboard listed them.
    compared_ranks_.assign(compared_->records.size(), 0);
    // Only issues are ranked. A suggestion keeps rank 0, which previous_rank turns into no rank.
    // Issues at positions 0, 1 and 2 with scores 80, 90 and 90 get ranks 3, 1 and 2: the stable
    // sort leaves equal scores in record order.
    std::vector<size_t> positions;
    for (size_t p = 0; p < compared_->records.size(); ++p) {
        if (!is_suggestion(*compared_->records[p])) positions.push_back(p);
    }
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
        return shown_score(*compared_->records[a]) > shown_score(*compared_->records[b]);
    });
    for (size_t r = 0; r < positions.size(); ++r)
        compared_ranks_[positions[r]] = static_cast<long long>(r + 1);
}

// The order of the tests decides what the resolution rate counts. A record with no mention left by
// the row filter is dropped before the tally, while one refused by status or by reopened_only is
// dropped after it. Moving the status test up would make the rate cover only issues of the status
// asked for.
DashboardQuery::View DashboardQuery::make_view(const LoadedAnalysis& analysis,
                                               const DashboardFilter& filter) {
    View view;
    const bool by_status = filter.status && !filter.status->empty();
    const bool narrows = filter.narrows_rows();
    for (size_t p = 0; p < analysis.records.size(); ++p) {
        const IssueCluster& record = *analysis.records[p];
        Shown shown;
        shown.position = p;
        shown.record = &record;
        shown.status = analysis.statuses[p].value_or(std::string(kShownStatus));
        if (narrows) {
            shown.whole = false;
            const size_t n = mention_positions(record);
            for (size_t k = 0; k < n; ++k) {
                const std::optional<std::int64_t> row = row_at(record, k);
                // A mention without a row is tested with null facts, so a date, rating or source
                // condition refuses it, while a search alone can still find it by its text.
                if (filter.passes(row ? analysis.rows->at(*row) : nullptr, text_at(record, k))) {
                    shown.kept.push_back(static_cast<std::uint32_t>(k));
                }
            }
            if (shown.kept.empty()) continue;
            shown.mentions = static_cast<std::int64_t>(shown.kept.size());
        } else {
            // With no row filter the count is the record's shown frequency; with one it is the
            // number of positions kept.
            shown.mentions = shown_frequency(record);
        }
        const bool suggestion = is_suggestion(record);
        // Judged on all the rows of the record and not on those kept: a later mention that the
        // filter hides still reopens the issue. The status is tested first, so the walk over the
        // rows is made for resolved records only.
        shown.reopened =
            analysis.statuses[p] == kResolved && came_back(record, analysis.marks[p], analysis);
        // Of 4 issues, 3 of them marked resolved and 1 of those reopened, 2 count as resolved,
        // which gives a rate of 50. Suggestions take no part.
        if (!suggestion) {
            ++view.rated_issues;
            if (shown.status == kResolved && !shown.reopened) ++view.resolved_issues;
        }
        // The stored status is compared and not the one shown, so a record without a stored status
        // passes no status filter, even one that asks for the default it is shown with.
        if (by_status && analysis.statuses[p] != *filter.status) continue;
        if (filter.reopened_only && !shown.reopened) continue;
        (suggestion ? view.suggestions : view.issues).push_back(std::move(shown));
    }
    return view;
}

// Used for both analyses, so the changes in kpi() compare figures counted the same way.
// Suggestions enter none of them.
DashboardQuery::Figures DashboardQuery::figures_of(const View& view) {
    Figures figures;
    for (const Shown& issue : view.issues) {
        figures.total_feedback += issue.mentions;
        if (is_high_priority(shown_score(*issue.record))) ++figures.high_priority;
        if (issue.record->category == "Immediate Action Required") ++figures.immediate_actions;
    }
    // The share of the file's issues, whatever status the filter asks for, that are resolved and
    // did not come back.
    figures.resolution_rate = view.rated_issues == 0
                                  ? 0
                                  : truncated(static_cast<double>(view.resolved_issues) /
                                              static_cast<double>(view.rated_issues) * 100.0);
    return figures;
}

Json DashboardQuery::kpi() const {
    if (view_.issues.empty() && view_.suggestions.empty()) return zero_kpi();
    const Figures now = figures_of(view_);
    // The changes stay 0 when nothing is compared. A 0 therefore means no change or no comparison,
    // and comparison() tells which.
    double feedback_change = 0.0;
    long long clusters_new = 0;
    long long high_priority_change = 0;
    long long immediate_actions_change = 0;
    double resolution_rate_change = 0.0;
    if (compared_) {
        const Figures& before = compared_figures_;
        // From a base of 0 no percentage can be formed, so the change stays 0.
        if (before.total_feedback > 0) {
            const double change = static_cast<double>(now.total_feedback - before.total_feedback) /
                                  static_cast<double>(before.total_feedback) * 100.0;
            // Keeps one decimal: from 30 mentions to 40 is 33.33 percent, times ten and rounded
            // 333, shown as 33.3.
            feedback_change = std::round(change * 10.0) / 10.0;
        }
        for (const Shown& issue : view_.issues) {
            // Matches are looked up by the record's position in the analysis; its place in the
            // filtered view would pick another record's match.
            if (!(*matches_)[issue.position].earlier) ++clusters_new;
        }
        // Plain differences, unlike the relative change of the mentions: a rate that goes from 40
        // to 50 changes by 10 points, not by 25 percent.
        high_priority_change = now.high_priority - before.high_priority;
        immediate_actions_change = now.immediate_actions - before.immediate_actions;
        resolution_rate_change = static_cast<double>(now.resolution_rate - before.resolution_rate);
    }
    return Json{
        {"total_feedback", now.total_feedback},
        {"total_feedback_change", feedback_change},
        {"clusters", view_.issues.size()},
        {"clusters_new", clusters_new},
        {"high_priority", now.high_priority},
        {"high_priority_change", high_priority_change},
        {"immediate_actions", now.immediate_actions},
        {"immediate_actions_change", immediate_actions_change},
        {"resolution_rate", now.resolution_rate},
        {"resolution_rate_change", resolution_rate_change},
        {"suggestions_collected", view_.suggestions.size()},
    };
}

Json DashboardQuery::matrix() const {
    Json points = Json::array();
    for (const Shown& shown : view_.issues) {
        const IssueCluster& issue = *shown.record;
        const std::string reasoning = issue.reasoning.value_or("");
        // The axes are tenths of the scores: an urgency of 8 lies at 0.8, and a missing one is
        // placed as a 5, at 0.5.
        points.push_back(Json{
            {"name", issue.topic.value_or("Unassigned Issue")},
            {"x", (issue.urgency ? issue.urgency->value() : 5) / 10.0},
            {"y", (issue.impact ? issue.impact->value() : 5) / 10.0},
            {"score", issue.priority_score.value_or(0)},
            {"severity", band_name(priority_band(shown_score(issue)))},
            {"reasoning", reasoning},
            {"why_it_matters", reasoning},
            {"confidence", shown_confidence_percent(issue)},
        });
    }
    return points;
}

// The members that a list entry and a card share. `after_score` is taken by value because its
// values are moved out below.
Json DashboardQuery::issue_members(const Shown& shown, size_t rank, Json after_score) const {
    const IssueCluster& issue = *shown.record;
    const std::string reasoning = issue.reasoning.value_or("");
    Json members{
        {"id", issue.id ? Json(*issue.id) : Json(nullptr)},
        {"rank", rank},
        {"name", issue.topic.value_or("Unknown Cluster")},
        {"category", issue.issue_type.value_or("General feedback")},
        {"mentions", shown.mentions},
        {"score", issue.priority_score.value_or(0)},
    };
    // Json keeps the order of insertion, so these members land between "score" and "status".
    for (auto& [key, value] : after_score.items()) members[key] = std::move(value);
    members["status"] = shown.status;
    members["reasoning"] = reasoning;
    members["why_it_matters"] = reasoning;
    members["confidence"] = shown_confidence_percent(issue);
    members["recommended_action"] = issue.recommended_action.value_or("");
    return members;
}

Json DashboardQuery::issue_item(const Shown& shown, size_t rank) const {
    const IssueCluster& issue = *shown.record;
    Json source_ids = Json::array();
    Json texts = Json::array();
    // A position with only a row or only a text adds to one list alone, so the two lists can
    // differ in length.
    for_each_mention(issue, shown.whole, shown.kept, [&](size_t k) {
        if (const auto row = row_at(issue, k)) source_ids.push_back(*row);
        if (const std::string* text = text_at(issue, k)) texts.push_back(*text);
    });
    return issue_members(shown, rank,
                         Json{{"source_ids", std::move(source_ids)}, {"original_texts", std::move(texts)}});
}

// Ranks are places within the view: under a filter the best issue that remains is number 1.
Json DashboardQuery::issues() const {
    const auto sorted =
        sorted_by(view_.issues, [](const Shown& s) { return shown_score(*s.record); });
    Json issues = Json::array();
    for (size_t i = 0; i < sorted.size() && i < kTopIssues; ++i)
        issues.push_back(issue_item(*sorted[i], i + 1));
    return issues;
}

// Works on a copy, so the loaded analysis stays as it is. The status becomes the one held beside
// the record, and in a narrowed view the rows, texts and frequency are cut together to the kept
// mentions, so that they agree.
IssueCluster DashboardQuery::shown_record(const Shown& shown) const {
    IssueCluster record = *shown.record;
    record.status = analysis_->statuses[shown.position];
    if (!shown.whole) {
        std::vector<std::int64_t> indices;
        std::vector<std::string> texts;
        for (const std::uint32_t k : shown.kept) {
            if (const auto row = row_at(*shown.record, k)) indices.push_back(*row);
            if (const std::string* text = text_at(*shown.record, k)) texts.push_back(*text);
        }
        // An absent list stays absent and is not turned into an empty one.
        if (record.feedback_indices) record.feedback_indices = std::move(indices);
        if (record.original_texts) record.original_texts = std::move(texts);
        record.frequency = shown.mentions;
    }
    return record;
}

Json DashboardQuery::suggestions() const {
    Json suggestions = Json::array();
    for (const Shown* shown :
         sorted_by(view_.suggestions, [](const Shown& s) { return shown_score(*s.record); })) {
        suggestions.push_back(to_json(shown_record(*shown)));
    }
    return suggestions;
}

// In the order of the records, unlike suggestions(), which sorts by score.
Json DashboardQuery::clusters_detail() const {
    Json records = Json::array();
    for (const Shown& shown : view_.issues) records.push_back(to_json(shown_record(shown)));
    return records;
}

// Asks about the mentions in view and not only about the file: when a filter leaves no rated
// mention, the charts fall back to priority bands. sentiment(), trend() and chart_basis() all ask
// here, so the basis named to the page is the one the charts used.
bool DashboardQuery::rating_basis() const {
    if (!analysis_ || !analysis_->rows->has_ratings) return false;
    for (const Shown& shown : view_.issues) {
        bool rated = false;
        for_each_mention(*shown.record, shown.whole, shown.kept, [&](size_t k) {
            const auto row = row_at(*shown.record, k);
            const RowFacts* facts = row ? analysis_->rows->at(*row) : nullptr;
            // The walk over one record has no early exit, so the answer is gathered in a flag. The
            // outer loop stops at the first record with a rated mention.
            rated = rated || (facts && facts->rating);
        });
        if (rated) return true;
    }
    return false;
}

Json DashboardQuery::sentiment() const {
    if (view_.issues.empty()) return zero_sentiment();
    // Measured where the rows carry ratings: the rated mentions by rating band. Otherwise the
    // mentions by their issue's priority band, which the page labels as such.
    double positive = 0;
    double neutral = 0;
    double negative = 0;
    if (rating_basis()) {
        const bool ten = ten_point_scale(*analysis_->rows);
        for (const Shown& shown : view_.issues) {
            for_each_mention(*shown.record, shown.whole, shown.kept, [&](size_t k) {
                const auto row = row_at(*shown.record, k);
                const RowFacts* facts = row ? analysis_->rows->at(*row) : nullptr;
                // Unrated mentions leave the total as well. Of 10 mentions with 4 rated, 3 high
                // and 1 low, the result is 75 positive and 25 negative.
                if (!facts || !facts->rating) return;
                switch (rating_band(*facts->rating, ten)) {
                    case RatingBand::low:
                        negative += 1;
                        break;
                    case RatingBand::middle:
                        neutral += 1;
                        break;
                    case RatingBand::high:
                        positive += 1;
                        break;
                }
            });
        }
    } else {
        for (const Shown& shown : view_.issues) {
            const auto mentions = static_cast<double>(shown.mentions);
            // Urgent issues stand for negative feedback and low ones for positive, weighted by
            // mentions: a high issue with 6 mentions and a low one with 2 give 75 negative and 25
            // positive.
            switch (priority_band(shown_score(*shown.record))) {
                case PriorityBand::critical:
                case PriorityBand::high:
                    negative += mentions;
                    break;
                case PriorityBand::medium:
                    neutral += mentions;
                    break;
                case PriorityBand::low:
                    positive += mentions;
                    break;
            }
        }
    }
    const double total = positive + neutral + negative;
    // Issues whose shown mentions are all 0 lead here; without the test the shares would divide by
    // zero.
    if (total == 0) return zero_sentiment();
    // The shares are cut and not rounded, so they can add up to less than 100: three equal parts
    // give 33, 33 and 33.
    return Json{{"positive", truncated(positive / total * 100.0)},
                {"neutral", truncated(neutral / total * 100.0)},
                {"negative", truncated(negative / total * 100.0)}};
}

Json DashboardQuery::trend() const {
    // One labelled slot of zeros, so the four lists are equally long here too.
    if (view_.issues.empty()) {
        return Json{{"labels", Json::array({"No Data"})},
                    {"positive", Json::array({0})},
                    {"neutral", Json::array({0})},
                    {"negative", Json::array({0})}};
    }
    // The top issues by priority, each with its mentions counted: by rating band where the rows
    // carry ratings, else all of them in the slot of the issue's own priority band.
    const bool by_rating = rating_basis();
    const bool ten = by_rating && ten_point_scale(*analysis_->rows);
    Json trend{{"labels", Json::array()},
               {"positive", Json::array()},
               {"neutral", Json::array()},
               {"negative", Json::array()}};
    const auto sorted =
        sorted_by(view_.issues, [](const Shown& s) { return shown_score(*s.record); });
    // Entry i of all four lists belongs to the same issue, so they must grow together. On the
    // rating basis an issue without any rated mention still takes its slot, with three zeros.
    for (size_t i = 0; i < sorted.size() && i < kMixIssues; ++i) {
        const Shown& shown = *sorted[i];
        long long positive = 0;
        long long neutral = 0;
        long long negative = 0;
        if (by_rating) {
            for_each_mention(*shown.record, shown.whole, shown.kept, [&](size_t k) {
                const auto row = row_at(*shown.record, k);
                const RowFacts* facts = row ? analysis_->rows->at(*row) : nullptr;
                if (!facts || !facts->rating) return;
                const RatingBand band = rating_band(*facts->rating, ten);
                (band == RatingBand::low      ? negative
                 : band == RatingBand::middle ? neutral
                                              : positive) += 1;
            });
        } else {
            const PriorityBand band = priority_band(shown_score(*shown.record));
            (band == PriorityBand::low      ? positive
             : band == PriorityBand::medium ? neutral
                                            : negative) = shown.mentions;
        }
        trend["labels"].push_back(
            unicode::prefix(shown.record->topic.value_or("Topic"), kMixLabelLength));
        trend["positive"].push_back(positive);
        trend["neutral"].push_back(neutral);
        trend["negative"].push_back(negative);
    }
    return trend;
}

Json DashboardQuery::recommendations() const {
    Json recommendations = Json::array();
    // Each issue in view gets an entry, praise included; there is no cut at kTopIssues as in
    // issues().
    for (const Shown* shown :
         sorted_by(view_.issues, [](const Shown& s) { return shown_score(*s.record); })) {
        const IssueCluster& issue = *shown->record;
        recommendations.push_back(Json{
            {"id", issue.id ? Json(*issue.id) : Json(nullptr)},
            {"title", (is_praise(issue) ? "Keep doing: " : "Action Required: ") +
                          issue.topic.value_or("Untitled issue")},
            {"text", issue.recommended_action.value_or("Review this feedback manually.")},
            {"priority", recommendation_band(shown_score(issue))},
            // The band that the matrix and the legends use; "priority" above folds low into medium.
            {"band", band_name(priority_band(shown_score(issue)))},
            {"status", shown->status},
            {"source_ids", source_ids_of(issue, shown->whole, shown->kept)},
        });
    }
    return recommendations;
}

// Carries full records with their rows and texts, where page() sends cards without them. The facts
// of the rows come once, under "row_facts", and are found there by row number.
Json DashboardQuery::everything() const {
    return Json{
        {"kpi", kpi()},
        {"matrix", matrix()},
        {"issues", issues()},
        {"all_issues", clusters_detail()},
        {"suggestions", suggestions()},
        {"sentiment", sentiment()},
        {"trend", trend()},
        {"recommendations", recommendations()},
        {"bands", priority_bands()},
        {"row_facts", row_facts()},
        {"funnel", funnel()},
    };
}

Json DashboardQuery::row_facts() const {
    Json facts = Json::object();
    if (!analysis_) return facts;
    std::vector<std::int64_t> rows;
    for (const std::vector<Shown>* set : {&view_.issues, &view_.suggestions}) {
        for (const Shown& shown : *set) {
            for_each_mention(*shown.record, shown.whole, shown.kept, [&](size_t k) {
                if (const auto row = row_at(*shown.record, k)) rows.push_back(*row);
            });
        }
    }
    // Several records can cite the same row. Sorting and removing duplicates turns 7, 3, 7 into 3,
    // 7, which the append below depends on: it does not look for an existing key.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const std::int64_t row : rows) {
        const RowFacts* fact = analysis_->rows->at(row);
        // Rows with nothing stored get no entry, so a reader must take a missing key as no facts.
        if (fact == nullptr || fact->empty()) continue;
        Json entry = Json::object();
        if (fact->date) entry["date"] = *fact->date;
        if (fact->rating) entry["rating"] = *fact->rating;
        if (fact->source) entry["source"] = *fact->source;
        if (fact->row_id) entry["id"] = *fact->row_id;
        // Each row is named once (the rows are distinct), so it is appended without the
        // ordered map's linear search for the key, which cost 13 s for 100,000 rows.
        facts.get_ref<Json::object_t&>().emplace_back(std::to_string(row), std::move(entry));
    }
    return facts;
}

// The run is looked up at the time of the call and is not part of the loaded sources. Null means
// no analysis, no stored run, or a run without funnel figures.
Json DashboardQuery::funnel() const {
    if (!analysis_) return nullptr;
    const std::optional<StoredRun> run = latest_run_of(analysis_->file_id);
    if (!run || !run->metrics.funnel) return nullptr;
    Json funnel = to_json(*run->metrics.funnel);
    funnel["text"] = describe_funnel(*run->metrics.funnel);
    // What the language filter set aside, against the whitelist as it stands now, for the notice
    // that offers to analyse those languages too.
    funnel["languages"] = to_json(language_mix_of(
        *run->metrics.funnel, config::current_settings()->text(LANGUAGE_WHITELIST)));
    return funnel;
}

// Counts the dated mentions of each issue in view per bucket and judges its course. The filter's
// dates cut the file's span, the period follows from that span, and the file's own volume per day
// is gathered before the issues, because the splitter measures them against it.
Json DashboardQuery::issue_trends(PeriodChoice choice) const {
    // The lists are present even here, so page() can loop over "series" without a test.
    const auto empty = [&](TrendPeriod period) {
        return Json{{"period", period_name(period)},
                    {"buckets", Json::array()},
                    {"totals", Json::array()},
                    {"last_quarter_from", nullptr},
                    {"series", Json::array()}};
    };
    // Without a single dated row there is no span to choose a period from, so "auto" is answered
    // as days.
    if (!analysis_ || !analysis_->rows->span)
        return empty(choice == PeriodChoice::week ? TrendPeriod::week : TrendPeriod::day);
    DaySpan span = *analysis_->rows->span;
    // The filter's dates can only shorten the span; a bound outside the file's dates does not
    // stretch the chart.
    if (filter_.day_from) span.first = std::max(span.first, *filter_.day_from);
    if (filter_.day_to) span.last = std::min(span.last, *filter_.day_to);
    const TrendPeriod period = chosen_period(choice, span);
    // A range that misses the data turns the span around: data on days 100 to 200 with a first day
    // of 300 gives 300 to 200. It must end here, before the number of days sizes the lists below.
    if (span.last < span.first) return empty(period);
    span = shown_span(span, period);

    const std::vector<std::int64_t> starts = period_starts(span, period);
    const auto days = static_cast<size_t>(span.days());
    // The file's dated rows per day, of the rating and source in view: what a share is of.
    std::vector<std::int64_t> volume(days, 0);
    const RowTable& rows = *analysis_->rows;
    for (size_t row = 0; row < rows.days.size(); ++row) {
        const std::int64_t day = rows.days[row];
        // The lists have one slot per day of the span, so a day outside it would be written past
        // their ends. In a span that starts on day 100, day 105 goes to slot 5.
        if (day == RowTable::kNoDay || day < span.first || day > span.last) continue;
        if (filter_.passes_rating_and_source(&rows.facts[row]))
            ++volume[static_cast<size_t>(day - span.first)];
    }
    // One splitter serves all issues, so they are judged against the same volume and the same
    // reference day.
    const TrendSplitter splitter(span, period, volume, filter_.reference_day);

    std::vector<long long> totals(starts.size(), 0);
    std::vector<std::int64_t> per_day(days, 0);
    Json series = Json::array();
    for (const Shown* shown :
         sorted_by(view_.issues, [](const Shown& s) { return shown_score(*s.record); })) {
        // The same mentions are tallied twice: by bucket for the chart and by day for the
        // splitter.
        std::vector<long long> counts(starts.size(), 0);
        // The list is reused, so it must be cleared, or the previous issue's mentions would count
        // for this one.
        std::fill(per_day.begin(), per_day.end(), 0);
        for_each_mention(*shown->record, shown->whole, shown->kept, [&](size_t k) {
            const auto row = row_at(*shown->record, k);
            // Mentions without a row or a date can't be placed, so the counts of a series can add
            // up to less than the issue's mentions.
            if (!row) return;
            const std::int64_t day = rows.day(*row);
            if (day == RowTable::kNoDay || day < span.first || day > span.last) return;
            ++counts[period_index(day, span, period)];
            ++per_day[static_cast<size_t>(day - span.first)];
        });
        for (size_t b = 0; b < counts.size(); ++b) totals[b] += counts[b];
        // The split says where this issue's days are divided, the counts give its mentions on both
        // sides, and the state is read from these. Only then may the comparison with the earlier
        // export overrule it.
        const TrendSplit split = splitter.split_of(per_day);
        const SplitCounts judged = splitter.counts_at(split, per_day);
        const HistoryState state = with_history(trend_state(judged), *shown);
        // The counts before and after stay those within this file even where the state comes from
        // the comparison; the basis "export_before" marks that case.
        series.push_back(
            Json{{"id", shown->record->id ? Json(*shown->record->id) : Json(nullptr)},
                 {"topic", shown->record->topic.value_or("Topic")},
                 {"counts", std::move(counts)},
                 {"state", trend_state_name(state.state)},
                 {"from", day_text(split.from)},
                 {"basis", state.since_export_before ? std::string_view("export_before")
                                                     : split_basis_name(split.basis)},
                 {"mentions_before", judged.before},
                 {"mentions_after", judged.after}});
    }
    Json buckets = Json::array();
    for (const std::int64_t start : starts) buckets.push_back(day_text(start));
    // In a shorter span neither the last quarter nor the start of the comparison is given; both
    // are null.
    const bool judged = span.days() >= kShortestTrendSpan;
    // This is the file's split, for the chart as a whole. A series names its own in "from", which
    // can differ.
    const TrendSplit& shaded = splitter.file_split();
    return Json{
        {"period", period_name(period)},
        {"buckets", std::move(buckets)},
        {"totals", std::move(totals)},
        {"last_quarter_from", judged ? Json(day_text(last_quarter_start(span))) : Json(nullptr)},
        {"series", std::move(series)},
        {"reference_date",
         filter_.reference_day ? Json(day_text(*filter_.reference_day)) : Json(nullptr)},
        {"compared_from", judged ? Json(day_text(shaded.from)) : Json(nullptr)},
        {"compared_from_basis", split_basis_name(shaded.basis)}};
}

// Combines the state found within the file with the export before. Rising or new within the file
// stands as it is; the comparison can only turn another state into new, rising or falling, and the
// flag says that it did.
DashboardQuery::HistoryState DashboardQuery::with_history(TrendState in_file,
                                                          const Shown& shown) const {
    if (!compared_) return HistoryState{in_file, false};
    const std::optional<size_t> earlier = (*matches_)[shown.position].earlier;
    if (!earlier) {
        // New since the export before: whatever its last days did, it is no fading issue, and the
        // trend view names it with what is new; one still growing within the file stays rising.
        if (in_file == TrendState::rising || in_file == TrendState::new_issue)
            return HistoryState{in_file, false};
        return HistoryState{TrendState::new_issue, true};
    }
    if (in_file == TrendState::rising || in_file == TrendState::new_issue)
        return HistoryState{in_file, false};
    // Its share of the mentions in issues, now and in the export before: the two exports' sizes
    // differ, their shares compare.
    const std::int64_t before = compared_mentions_[*earlier];
    const std::int64_t before_total = compared_figures_.total_feedback;
    const std::int64_t now = shown.mentions;
    const std::int64_t now_total = view_mentions_;
    // With no mentions on one side there is no share to compare, so the state within the file
    // stands.
    if (before_total <= 0 || now_total <= 0) return HistoryState{in_file, false};
    // At least twice the earlier share, multiplied out to stay in whole numbers. 12 of 100 now
    // against 10 of 200 before: 12 * 200 = 2400 is at least 2 * 10 * 100 = 2000, so it rises,
    // provided 12 reaches kRisingMentions. With no earlier mentions in view, reaching that minimum
    // is enough.
    if (now >= kRisingMentions && now * before_total >= 2 * before * now_total)
        return HistoryState{TrendState::rising, true};
    // At most half the earlier share: 4 of 100 now against 20 of 200 before gives 2 * 4 * 200 =
    // 1600, no more than 20 * 100 = 2000. The minimum applies to the earlier count here, since the
    // present one is expected to be small.
    if (in_file == TrendState::steady && before >= kRisingMentions &&
        2 * now * before_total <= before * now_total)
        return HistoryState{TrendState::falling, true};
    return HistoryState{in_file, false};
}

// Searches all records and not the view, so an issue hidden by the status filter, or a suggestion,
// still gives its texts. The row filter does apply, and "total" counts the mentions without it, so
// the page can tell how many are left out.
Json DashboardQuery::issue_texts(std::string_view issue_id) const {
    if (!analysis_) return nullptr;
    for (size_t p = 0; p < analysis_->records.size(); ++p) {
        const IssueCluster& record = *analysis_->records[p];
        // A record without an id differs from any text and is passed over, so the id can be read
        // without a test below.
        if (record.id != issue_id) continue;
        Json texts = Json::array();
        const size_t n = mention_positions(record);
        for (size_t k = 0; k < n; ++k) {
            const auto row = row_at(record, k);
            const RowFacts* facts = row ? analysis_->rows->at(*row) : nullptr;
            const std::string* text = text_at(record, k);
            if (filter_.narrows_rows() && !filter_.passes(facts, text)) continue;
            // Row and text of one mention stay together: the row is null, or the text empty, where
            // the record holds only the other.
            Json entry{{"row", row ? Json(*row) : Json(nullptr)},
                       {"text", text ? *text : std::string()}};
            if (facts && facts->date) entry["date"] = *facts->date;
            if (facts && facts->rating) entry["rating"] = *facts->rating;
            if (facts && facts->source) entry["source"] = *facts->source;
            if (facts && facts->row_id) entry["id"] = *facts->row_id;
            texts.push_back(std::move(entry));
        }
        return Json{{"id", *record.id},
                    {"topic", record.topic.value_or("Unknown Cluster")},
                    {"total", mention_positions(record)},
                    {"texts", std::move(texts)}};
    }
    return nullptr;
}

// reopened[k] belongs to records[k]: both lists grow in the same step, issues first and then
// suggestions, and the old content is cleared so that it can't shift the pairs. Nothing is sorted
// by rank here.
IssueClusters DashboardQuery::export_records(std::vector<bool>* reopened) const {
    IssueClusters records;
    records.reserve(view_.issues.size() + view_.suggestions.size());
    if (reopened) reopened->clear();
    for (const std::vector<Shown>* set : {&view_.issues, &view_.suggestions}) {
        for (const Shown& shown : *set) {
            records.push_back(shown_record(shown));
            if (reopened) reopened->push_back(shown.reopened);
        }
    }
    return records;
}

// May be called only with a comparison and a position within it, since the ranks are filled only
// then.
std::optional<long long> DashboardQuery::previous_rank(size_t compared_position) const {
    const long long rank = compared_ranks_[compared_position];
    return rank > 0 ? std::optional<long long>(rank) : std::nullopt;
}

Json DashboardQuery::card(const Shown& shown, size_t rank, const Json& trend_states) const {
    const IssueCluster& issue = *shown.record;
    Json previous = nullptr;
    bool is_new = false;
    // "previous" is null both for a new issue and when nothing is compared; "new" is true only in
    // the first case.
    if (compared_) {
        if (const std::optional<size_t> earlier = (*matches_)[shown.position].earlier) {
            const IssueCluster& before = *compared_->records[*earlier];
            previous = Json{
                {"rank", previous_rank(*earlier) ? Json(*previous_rank(*earlier)) : Json(nullptr)},
                {"score", before.priority_score.value_or(0)},
                {"topic", before.topic.value_or("Unknown Cluster")}};
        } else {
            is_new = true;
        }
    }
    Json trend = nullptr;
    // `trend_states` holds a state per issue id, as page() collects them from the trend series. A
    // card whose id has no entry there gets a null trend.
    if (issue.id) {
        if (const auto found = trend_states.find(*issue.id); found != trend_states.end())
            trend = *found;
    }
    Json card = issue_members(shown, rank, Json::object());
    // Counts all mentions of the record, while "mentions" counts those in view, so a card can say
    // 3 of 12.
    card["total_mentions"] = static_cast<std::int64_t>(mention_positions(issue));
    card["reopened"] = shown.reopened;
    card["new"] = is_new;
    card["previous"] = std::move(previous);
    card["trend"] = std::move(trend);
    return card;
}

// The figures are those of the compared view, under the same filter without its dates: the base
// that the changes in kpi() start from.
Json DashboardQuery::comparison() const {
    if (!compared_) return nullptr;
    return Json{
        {"file_id", compared_->file_id},
        {"filename", compared_->filename ? Json(*compared_->filename) : Json(compared_->file_id)},
        {"uploaded_at", compared_->uploaded_at ? Json(*compared_->uploaded_at) : Json(nullptr)},
        {"chosen", compared_chosen_},
        {"kpi", Json{{"total_feedback", compared_figures_.total_feedback},
                     {"clusters", compared_issues_},
                     {"high_priority", compared_figures_.high_priority},
                     {"immediate_actions", compared_figures_.immediate_actions},
                     {"resolution_rate", compared_figures_.resolution_rate}}}};
}

// Tells the page what sentiment() and trend() are split by. On the rating basis, rated mentions
// against all mentions show how much of the view the charts rest on; on the priority basis the
// rated count stays 0.
Json DashboardQuery::chart_basis() const {
    long long rated = 0;
    long long mentions = 0;
    const bool by_rating = rating_basis();
    for (const Shown& shown : view_.issues) {
        mentions += shown.mentions;
        if (!by_rating) continue;
        for_each_mention(*shown.record, shown.whole, shown.kept, [&](size_t k) {
            const auto row = row_at(*shown.record, k);
            const RowFacts* facts = row ? analysis_->rows->at(*row) : nullptr;
            if (facts && facts->rating) ++rated;
        });
    }
    return Json{{"split", by_rating ? "rating" : "priority"},
                {"rating_scale",
                 by_rating ? Json(ten_point_scale(*analysis_->rows) ? 10 : 5) : Json(nullptr)},
                {"rated_mentions", rated},
                {"mentions", mentions}};
}

// Taken from all rows of the file and not from the view, so the choices offered don't shrink as
// the filter narrows.
Json DashboardQuery::filter_options() const {
    if (!analysis_)
        return Json{{"sources", Json::array()},
                    {"first_date", nullptr},
                    {"last_date", nullptr},
                    {"rating_scale", nullptr}};
    const RowTable& rows = *analysis_->rows;
    return Json{
        {"sources", rows.sources},
        {"first_date", rows.span ? Json(day_text(rows.span->first)) : Json(nullptr)},
        {"last_date", rows.span ? Json(day_text(rows.span->last)) : Json(nullptr)},
        {"rating_scale", rows.has_ratings ? Json(ten_point_scale(rows) ? 10 : 5) : Json(nullptr)}};
}

Json DashboardQuery::page() const {
    // Computed once for two uses: the chart's own data and the states on the cards.
    const Json trends = issue_trends(filter_.period);
    Json states = Json::object();
    for (const Json& series : trends["series"]) {
        // Only issues with an id can be looked up again from a card; a series without one still
        // appears in the chart.
        if (series["id"].is_string()) states[series["id"].get<std::string>()] = series["state"];
    }
    const auto by_score = [](const Shown& s) { return shown_score(*s.record); };
    Json issue_cards = Json::array();
    size_t rank = 0;
    long long reopened = 0;
    for (const Shown* shown : sorted_by(view_.issues, by_score)) {
        issue_cards.push_back(card(*shown, ++rank, states));
        if (shown->reopened) ++reopened;
    }
    Json suggestion_cards = Json::array();
    // Suggestions are ranked among themselves, starting again at 1.
    rank = 0;
    for (const Shown* shown : sorted_by(view_.suggestions, by_score))
        suggestion_cards.push_back(card(*shown, ++rank, states));
    return Json{
        {"kpi", kpi()},
        {"matrix", matrix()},
        {"issue_cards", std::move(issue_cards)},
        {"suggestion_cards", std::move(suggestion_cards)},
        {"sentiment", sentiment()},
        {"trend", trend()},
        {"recommendations", recommendations()},
        {"bands", priority_bands()},
        {"funnel", funnel()},
        {"issue_trends", trends},
        {"comparison", comparison()},
        {"reopened", reopened},
        {"chart_basis", chart_basis()},
        {"filter_options", filter_options()},
    };
}

// From the highest band down, each with the score it starts at, so the page can label scores
// without bounds of its own.
Json priority_bands() {
    Json bands = Json::array();
    for (const auto& [band, from] :
         {std::pair{PriorityBand::critical, kCriticalPriority},
          std::pair{PriorityBand::high, kHighPriority},
          std::pair{PriorityBand::medium, kMediumPriority}, std::pair{PriorityBand::low, 0.0}}) {
        bands.push_back(
            Json{{"name", band_name(band)}, {"label", band_label(band)}, {"from", from}});
    }
    return bands;
}

}  // namespace vextora
