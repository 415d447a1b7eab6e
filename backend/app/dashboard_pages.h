// The dashboard page's refresh (get_dashboard_view) as the text the page receives, kept for what
// it was made of: the analysis and the one compared with, each at its version
// (app/analysis_cache.h), the filter, and the one setting the page shows (the language
// whitelist). A team that reads one dashboard shares one making of it, and any change by any
// writer gives a new text at the next refresh. Made once while several callers ask for it at
// the same moment. Process-wide; safe from several threads.
#pragma once

#include <memory>
#include <string>

#include "app/dashboard_filter.h"

namespace vextora {

// The page as it is sent: its JSON text, and the same compressed with gzip for the browsers that
// accept it (a tenth of the size: 4 MB of a 100,000-row analysis become 0.4 MB).
struct DashboardPage {
    std::string json;
    std::string gzipped;
};

// DashboardQuery(filter, Comparison::wanted).page(), made or kept. Throws what the query throws.
std::shared_ptr<const DashboardPage> dashboard_page(const DashboardFilter& filter);

}  // namespace vextora
