#include "app/dashboard_pages.h"

#include <algorithm>
#include <future>
#include <list>
#include <mutex>

#include "app/dashboard_query.h"
#include "core/config.h"
#include "platform/gzip.h"

namespace vextora {
namespace {

// A page of a 100,000-row analysis is about 4.4 MB with its compressed form: the pages of a few
// filters of the files in view.
constexpr size_t kPagesKept = 8;

struct PageKey {
    DashboardFilter filter;
    DashboardQuery::Versions versions;
    std::string language_whitelist;
    bool operator==(const PageKey&) const = default;
};

struct KeptPage {
    PageKey key;
    std::shared_future<std::shared_ptr<const DashboardPage>>
        page;  // ready once made; a failure is handed to every waiter
};

// Guards `pages`; never held while a page is made.
std::mutex pages_mutex;
std::list<KeptPage> pages;  // most recently asked for first

}  // namespace

std::shared_ptr<const DashboardPage> dashboard_page(const DashboardFilter& filter) {
    DashboardQuery::Sources sources =
        DashboardQuery::load_sources(filter, DashboardQuery::Comparison::wanted);
    PageKey key{filter, sources.versions(), config::current_settings()->text(LANGUAGE_WHITELIST)};
    std::promise<std::shared_ptr<const DashboardPage>> making;
    std::shared_future<std::shared_ptr<const DashboardPage>> kept;
    {
        std::lock_guard lock(pages_mutex);
        const auto found = std::find_if(pages.begin(), pages.end(),
                                        [&](const KeptPage& p) { return p.key == key; });
        if (found != pages.end()) {
            pages.splice(pages.begin(), pages, found);
            kept = found->page;
        } else {
            pages.push_front(KeptPage{key, making.get_future().share()});
            if (pages.size() > kPagesKept) pages.pop_back();
        }
    }
    // Kept, or being made by another caller: waited for without the lock.
    if (kept.valid()) return kept.get();
    try {
        const DashboardQuery query(filter, std::move(sources));
        auto made = std::make_shared<DashboardPage>();
        made->json = to_json_text(query.page());
        made->gzipped = gzip_compressed(made->json);
        std::shared_ptr<const DashboardPage> page = std::move(made);
        making.set_value(page);
        return page;
    } catch (...) {
        making.set_exception(std::current_exception());
        std::lock_guard lock(pages_mutex);
        pages.remove_if([&](const KeptPage& p) { return p.key == key; });
        throw;
    }
}

}  // namespace vextora
