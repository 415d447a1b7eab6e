// The browser-feedback exports of tests/fixtures (support/keyword_model.h) analysed through the
// real bridge, with the keyword model standing in for the language model. One fixture object
// per test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/api.h"
#include "support/fake_gemini_server.h"
#include "support/fake_window.h"
#include "support/keyword_model.h"
#include "support/temp_app_root.h"

namespace vextora::testing {

// A run's waits, skipped.
class NoWaits final : public Sleeper {
  public:
    void sleep_for_seconds(double) override {}
};

// Points the app root's settings at the server, which then answers as the keyword model.
void use_keyword_model(const TempAppRoot& root, const FakeGeminiServer& server);

// Uploads the fixture through the window's open dialog, confirms its columns (id, submitted_at,
// rating, channel, comment; version left out) and analyses it with the keyword model's topics
// for that export; returns the file id. The bridge must be signed in.
std::string analyse_fixture(Api& api, FakeWindow& window, FakeGeminiServer& server,
                            const std::string& fixture_name);

class BrowserFeedback : public ::testing::Test {
  protected:
    void SetUp() override;

    // analyse_fixture through this fixture's bridge.
    std::string analyse(const std::string& fixture_name);

    // The card of the page's refresh with this topic, or null.
    Json card(const Json& view, const std::string& topic) const;

    // Every activity message, oldest first.
    std::vector<std::string> activity_messages() const;

    TempAppRoot root_;
    FakeGeminiServer server_;
    FakeWindow window_;
    NoWaits no_waits_;
    std::unique_ptr<Api> api_;
};

}  // namespace vextora::testing
