// Fuzz target: the bridge's operations with the arguments a page could pass. One Api, signed in,
// lives in a temporary app root (removed at exit) whose database holds one analysed file: its
// copy under data/uploads, its columns, three clusters and the facts of two rows. Each input is
// JSON (other inputs are skipped):
//   [["get_kpi", {"file_id": "..."}], ["mark_issue_status", "...", "resolved"], ...]
//     a list of calls, each the operation's name and then its arguments, made in order;
//   any other value: every operation of the set is called with it as its argument list.
// Only operations that read, or write nothing beyond the app root, are called; none that opens a
// dialog or runs an analysis. Every operation contains its failures, so an exception out of
// Api::call is a finding, as is a crash or a sanitizer report. The settings file and the
// settings in use are put back after every input that saved settings; the database keeps what
// earlier inputs changed (statuses, column roles), as it would for a page that goes on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include "app/api.h"
#include "app/file_columns.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "fuzz_check.h"
#include "platform/crypto.h"
#include "platform/json_text.h"

namespace fs = std::filesystem;

namespace {

using vextora::Json;

constexpr std::string_view kFileId = "00000000-0000-4000-8000-00000000f001";

// The operations the fuzzer may call: the ones that read, and those that write only the activity
// log, a cluster's status, a file's column roles or the settings file of the app root.
const std::vector<std::string>& fuzzed_operations() {
    static const std::vector<std::string> kOperations = {
        "get_kpi",           "get_issues",          "get_dashboard",       "get_file_columns",
        "get_analysis_info", "log_custom_activity", "mark_issue_status",   "set_file_columns",
        "save_settings",     "get_matrix",          "get_suggestions",     "get_clusters_detail",
        "get_sentiment",     "get_trend",           "get_recommendations", "get_settings",
    };
    return kOperations;
}

bool is_fuzzed_operation(const std::string& name) {
    for (const std::string& operation : fuzzed_operations()) {
        if (operation == name) return true;
    }
    return false;
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct Bridge {
    fs::path root;
    std::unique_ptr<vextora::Api> api;
    size_t inputs = 0;
};

// Made once and kept for the life of the process: libFuzzer ends it with exit(), and an Api torn
// down among the other statics could outlive the storage it uses. The app root goes at exit.
Bridge* bridge = nullptr;

void remove_root() {
    if (bridge == nullptr) return;
    std::error_code error;
    fs::remove_all(bridge->root, error);
}

// The analysed file: a CSV copy with an id, a date, a channel, a rating and the feedback, its
// detected columns, and a stored analysis of it.
void store_analysed_file(const fs::path& root) {
    const fs::path copy = root / "data" / "uploads" / "feedback.csv";
    write_file(copy,
               "review_id,date,channel,rating,feedback\n"
               "R-1001,2026-10-01,App Store,5,\"Love the new streak view, keeps me honest.\"\n"
               "R-1002,2026-10-01,Google Play,4,Would give 5 stars with a home screen widget.\n"
               "R-1003,2026-10-02,App Store,1,The app crashes when I log in\n"
               "R-1004,2026-10-02,Survey,2,\"Reports take forever to load for \"\"Last 12 "
               "months\"\".\"\n");
    vextora::get_connection().run(
        "INSERT INTO files (id, filename, filepath, status) VALUES (?, ?, ?, 'analyzed')", kFileId,
        std::string_view("feedback.csv"), copy.string());
    if (!vextora::save_file_columns(kFileId, vextora::detect_file_columns(copy.string()).columns)) {
        throw std::runtime_error("the columns of the fuzzed file were not stored");
    }

    const auto record = [](const char* id, const char* topic, const char* type, int score,
                           Json indices) {
        return vextora::issue_cluster_from_json(
            Json{{"topic", topic},
                 {"issue_type", type},
                 {"criticality", 8},
                 {"urgency", 7},
                 {"impact", 6.5},
                 {"users_affected_estimate", 40},
                 {"confidence", 0.8},
                 {"reasoning", "Several users say so."},
                 {"recommended_action", "Look into it."},
                 {"feedback_indices", indices},
                 {"frequency", indices.size()},
                 {"original_texts", Json::array({"The app crashes when I log in"})},
                 {"priority_score", score},
                 {"category", "Immediate Action Required"},
                 {"id", id}});
    };
    vextora::IssueClusters clusters = {
        record("00000000-0000-4000-8000-0000000000a1", "Login crash", "Bug", 85, Json::array({2})),
        record("00000000-0000-4000-8000-0000000000a2", "Home screen widget", "Feature Suggestion",
               60, Json::array({1})),
        record("00000000-0000-4000-8000-0000000000a3", "Slow reports", "Performance", 49,
               Json::array({3, 0})),
    };
    vextora::RunMetrics metrics;
    metrics.file_id = std::string(kFileId);
    metrics.tokens_before = 120;
    metrics.tokens_after = 90;
    metrics.reduction_percent = 25.0;
    std::vector<vextora::RowFacts> facts(4);
    facts[0].date = "2026-10-01";
    facts[0].rating = 5.0;
    facts[0].source = "App Store";
    facts[0].row_id = "R-1001";
    facts[2].date = "2026-10-02";
    facts[2].rating = 1.0;
    facts[2].row_id = "R-1003";
    vextora::save_analysis_results(kFileId, clusters, metrics, facts);
}

void set_up() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "vextora-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    bridge = new Bridge{fs::path(pattern), nullptr, 0};
    std::atexit(remove_root);

    // The program's console lines (one per contained failure) would drown libFuzzer's, which go
    // to standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        throw std::runtime_error("cannot silence stdout");
    for (const char* key :
         {"GEMINI_API_KEY", "GEMINI_API_BASE_URL", "DATA_DIR", "BATCH_SIZE",
          "DUPLICATE_SIMILARITY_THRESHOLD", "MIN_FEEDBACK_LENGTH", "IGNORED_PHRASES",
          "LANGUAGE_WHITELIST", "DEFAULT_ADMIN_PASSWORD", "ANALYSIS_ENGINE", "OPENAI_BASE_URL",
          "OPENAI_MODEL", "OPENAI_API_KEY", "FEEDBACK_COLUMNS", "REDACT_PERSONAL_DATA"}) {
        ::unsetenv(key);
    }
    ::setenv("VEXTORA_HOME", bridge->root.c_str(), 1);
    // Saving settings may change the password: the lowest cost keeps that quick.
    vextora::crypto::set_password_hash_cost(vextora::crypto::minimum_password_cost());
    vextora::config::load_configuration();
    vextora::init_db();
    store_analysed_file(bridge->root);

    bridge->api = std::make_unique<vextora::Api>();
    const Json address = bridge->api->create_first_account("fuzz", "fuzz password");
    if (!address.is_string()) throw std::runtime_error("the first account could not be made");
}

// Api::call must contain every failure of the operation it runs.
void call(const std::string& operation, const Json& arguments) {
    try {
        bridge->api->call(operation, arguments);
    } catch (const std::exception& e) {
        vextora::fuzz::check(false, operation + " let an exception out: " + e.what());
    } catch (...) {
        vextora::fuzz::check(false, operation + " let an exception out");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    try {
        set_up();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_bridge_arguments: cannot set up: %s\n", e.what());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json input;
    try {
        input =
            vextora::parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }

    bool saved_settings = false;
    const auto is_call = [](const Json& value) {
        return value.is_array() && !value.empty() && value.front().is_string();
    };
    if (input.is_array() && !input.empty() && is_call(input.front())) {
        for (const Json& entry : input) {
            if (!is_call(entry)) continue;
            const std::string operation = entry.front().get<std::string>();
            if (!is_fuzzed_operation(operation)) continue;
            saved_settings = saved_settings || operation == "save_settings";
            call(operation, Json(entry.begin() + 1, entry.end()));
        }
    } else {
        for (const std::string& operation : fuzzed_operations()) call(operation, input);
        saved_settings = true;
    }

    if (saved_settings) {
        // Back to the start's settings: no settings file, the settings of the environment.
        std::error_code error;
        fs::remove(vextora::ENV_FILE(), error);
        vextora::config::load_configuration();
    }
    // The activity log keeps every entry in memory as well; a long run would fill it.
    if (++bridge->inputs % 1000 == 0) bridge->api->clear_activities();
    return 0;
}
