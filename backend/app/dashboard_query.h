// The dashboard's figures for one file: its stored clusters loaded once, and every view the
// dashboard shows made from them (key figures, the priority matrix, top issues, suggestions, the
// split of mentions by priority band, the trend chart and recommendations). A query is a value
// built on one thread; reading it from several is safe.
#pragma once

#include <optional>
#include <string>

#include "core/issue_cluster.h"
#include "platform/json_text.h"

namespace vextora {

class DashboardQuery {
  public:
    // Loads the file's clusters once (none without a file id); the issues and suggestions of the
    // status, when one is given, are the views' data, and all the file's issues serve the
    // resolution rate.
    DashboardQuery(const std::optional<std::string>& file_id, const std::optional<std::string>& status);

    // The views, each in the shape of the bridge operation of the same name.
    Json kpi() const;
    Json matrix() const;
    Json issues() const;           // at most 8, highest priority first
    Json suggestions() const;
    Json clusters_detail() const;
    Json sentiment() const;
    Json trend() const;
    Json recommendations() const;

    // Everything one refresh of the dashboard needs, from the one load:
    // {"kpi", "matrix", "issues", "all_issues", "suggestions", "sentiment", "trend",
    //  "recommendations", "bands", "row_facts", "funnel"}, each member in the shape of its single
    // operation ("all_issues" is clusters_detail's); "bands" the priority bands with their names
    // and labels; "row_facts" the date, rating, source and reference of the rows in the issues and
    // suggestions ({"row index": {"date", "rating", "source", "id"}}, members only where known);
    // "funnel" the numbers of the file's latest analysis from its rows to its issues, or null.
    Json everything() const;

  private:
    Json row_facts() const;
    Json funnel() const;

    std::string file_id_;
    IssueClusters issues_;       // of the filter's status, in store order
    IssueClusters suggestions_;  // of the filter's status, in store order
    size_t all_issues_ = 0;      // the file's issues whatever their status
    size_t resolved_issues_ = 0;
};

// The priority bands as the pages show them: [{"name", "label", "from"}], highest first.
Json priority_bands();

}  // namespace vextora
