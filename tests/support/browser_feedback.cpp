/*
 * Prepares browser tests that run the real Api against a fake window and a fake Gemini server.
 * SetUp builds a signed-in Api, analyse takes a fixture file through upload, column roles and
 * analysis, and the remaining helpers look up results in a view or the activity log.
 */
#include "support/browser_feedback.h"

#include <fstream>

#include "core/config.h"
#include "core/storage/database.h"

namespace vextora::testing {

void use_keyword_model(const TempAppRoot& root, const FakeGeminiServer& server) {
    root.save_setting(GEMINI_API_KEY, "test-key");
    root.save_setting(GEMINI_API_BASE_URL, server.base_url());
    root.save_setting(LANGUAGE_WHITELIST, "all");
}

std::string analyse_fixture(Api& api, FakeWindow& window, FakeGeminiServer& server,
                            const std::string& fixture_name) {
    // The answers must be in place before the analysis asks for them. A fixture with "april" in
    // its name gets a different set of rules.
    server.answer_by_default(
        keyword_model(browser_rules(fixture_name.find("april") != std::string::npos)));
    const std::filesystem::path fixture =
        std::filesystem::path(VEXTORA_FIXTURES_DIR) / fixture_name;
    // Queues the file choice that upload_csv will ask the window for.
    window.answer_open_with(Json::array({fixture.string()}));
    const Json uploaded = api.upload_csv();
    EXPECT_EQ(uploaded["status"], "success") << uploaded;
    const std::string file_id = uploaded.value("file_id", "");
    const Json roles{{"id", "id"},          {"submitted_at", "date"}, {"rating", "rating"},
                     {"channel", "source"}, {"version", "ignore"},    {"comment", "text"}};
    EXPECT_EQ(api.set_file_columns(file_id, roles), (Json{{"status", "success"}}));
    const Json analysed = api.analyze_file(file_id);
    EXPECT_EQ(analysed["status"], "success") << analysed;
    return file_id;
}

// The account must exist before the login, and a failed ASSERT here keeps the test body from
// running.
void BrowserFeedback::SetUp() {
    init_db();
    ASSERT_TRUE(update_default_user("admin", "correct horse"));
    use_keyword_model(root_, server_);
    api_ = std::make_unique<Api>();
    api_->set_window(&window_);
    RunEnvironment environment;
    // The Api gets a pointer to the fixture's sleeper, so that member must outlive its use.
    environment.sleeper = &no_waits_;
    api_->set_run_environment(environment);
    ASSERT_TRUE(api_->login("admin", "correct horse").is_string());
}

std::string BrowserFeedback::analyse(const std::string& fixture_name) {
    return analyse_fixture(*api_, window_, server_, fixture_name);
}

// Issues are searched before suggestions and the first match wins. A missing list counts as empty,
// and an unknown topic gives null.
Json BrowserFeedback::card(const Json& view, const std::string& topic) const {
    for (const char* list : {"issue_cards", "suggestion_cards"}) {
        for (const Json& card : view.value(list, Json::array())) {
            if (card["name"] == topic) return card;
        }
    }
    return nullptr;
}

// Parses the log as one JSON object per line. If the log cannot be opened, the result is empty.
std::vector<std::string> BrowserFeedback::activity_messages() const {
    std::vector<std::string> messages;
    std::ifstream in(LOG_FILE());
    for (std::string line; std::getline(in, line);)
        messages.push_back(parse_json_text(line)["message"]);
    return messages;
}

}  // namespace vextora::testing
