// The HTTP client against a real server on 127.0.0.1: answers within the client's limits come
// back whole; one too large, or one that keeps arriving too long, is given up with its reason.
#include "platform/http.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_gemini_server.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using namespace std::chrono_literals;
using testing::FakeGeminiServer;
using testing::ScriptedAnswer;

std::string transport_error_of(const FakeGeminiServer& server, const http::Limits& limits) {
    try {
        http::post(server.base_url() + "/answer", {{"Content-Type", "application/json"}}, "{}",
                   limits);
    } catch (const http::TransportError& e) {
        return e.what();
    }
    return "no error";
}

TEST(HttpPost, AnAnswerLargerThanTheLimitIsGivenUp) {
    FakeGeminiServer server;
    http::Limits limits;
    EXPECT_EQ(limits.max_answer_bytes, size_t{64} << 20);
    // Up to the limit the answer comes back whole, whether in one piece or in many.
    limits.max_answer_bytes = 1 << 20;
    const std::string largest(limits.max_answer_bytes, 'x');
    server.answer_with(ScriptedAnswer{.body = largest});
    server.answer_with(ScriptedAnswer{.body = largest, .pieces = 64});
    for (int round = 0; round < 2; ++round) {
        const http::Response response = http::post(server.base_url() + "/answer", {}, "{}", limits);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, largest) << round;
    }

    static const struct {
        const char* name;
        size_t limit;
        size_t pieces;
        const char* message;
    } kCases[] = {
        {"one byte too many", 1 << 20, 1, "The answer exceeds 1 MiB; giving up."},
        {"one byte too many, in pieces", 1 << 20, 64, "The answer exceeds 1 MiB; giving up."},
        {"a limit in bytes", 1000, 1, "The answer exceeds 1000 bytes; giving up."},
        {"the default limit", size_t{64} << 20, 1, "The answer exceeds 64 MiB; giving up."},
    };
    for (const auto& c : kCases) {
        limits.max_answer_bytes = c.limit;
        server.answer_with(
            ScriptedAnswer{.body = std::string(c.limit + 1, 'x'), .pieces = c.pieces});
        EXPECT_EQ(transport_error_of(server, limits), c.message) << c.name;
    }
}

TEST(HttpPost, AnAnswerThatKeepsArrivingTooLongIsGivenUp) {
    FakeGeminiServer server;
    http::Limits limits;
    EXPECT_EQ(limits.max_total_time, 15min);
    // A piece every 200 ms is never silent for long, and never finishes within the limit:
    // without it the request would wait for all 60 pieces (12 seconds), or for ever.
    limits.max_total_time = 1s;
    server.answer_with(ScriptedAnswer{.body = std::string(60, 'x'), .pieces = 60, .pause = 200ms});
    EXPECT_EQ(transport_error_of(server, limits),
              "The answer took longer than 1 second in all; giving up.");

    // Silence before the first byte counts too.
    limits.max_total_time = 300ms;
    server.answer_with(ScriptedAnswer{.body = "{}", .delay = 10s});
    EXPECT_EQ(transport_error_of(server, limits),
              "The answer took longer than 300 milliseconds in all; giving up.");

    // An answer within the limit is not affected.
    limits.max_total_time = 10s;
    server.answer_with(ScriptedAnswer{.body = "abc", .pieces = 3, .pause = 50ms});
    EXPECT_EQ(http::post(server.base_url() + "/answer", {}, "{}", limits).body, "abc");
}

TEST(HttpAddress, OnlyTheAddressItselfNamesThisComputer) {
    static const struct {
        const char* url;
        bool loopback;
    } kCases[] = {
        {"http://127.0.0.1:11434/v1", true},
        {"http://127.0.0.1/v1", true},
        {"http://127.255.0.9:8080", true},
        {"http://localhost:11434/v1", true},
        {"http://LOCALHOST:8080/v1", true},
        {"http://[::1]:8080/v1", true},
        {"http://user:secret@127.0.0.1:8080/v1", true},
        // Names that only begin like a loopback address point wherever their owner likes.
        {"http://127.0.0.1.example.com/v1", false},
        {"http://127.attacker.example/v1", false},
        {"http://localhost.example.com/v1", false},
        {"http://127.0.0.1@attacker.example/v1", false},
        {"http://attacker.example/127.0.0.1/v1", false},
        {"http://attacker.example?localhost", false},
        {"http://[::1].example/v1", false},
        {"http://[::2]:8080/v1", false},
        {"http://128.0.0.1/v1", false},
        {"http://127.0.0.256/v1", false},
        {"http://127.0.0/v1", false},
        {"http://127.0.0.1:80x/v1", false},
        {"http://10.0.0.5:11434/v1", false},
        {"https://api.openai.com/v1", false},
        {"localhost:11434/v1", false},
        {"", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(http::is_loopback_address(c.url), c.loopback) << c.url;
}

// A proxy would carry a request for this computer, body and all, to the proxy's own machine.
TEST(HttpPost, ALoopbackAddressIsNeverReachedThroughAProxy) {
    FakeGeminiServer server;
    FakeGeminiServer proxy;
    const testing::ScopedEnvironmentVariable http_proxy("http_proxy", proxy.base_url());
    const testing::ScopedEnvironmentVariable no_proxy("no_proxy", std::nullopt);
    const testing::ScopedEnvironmentVariable no_proxy_upper("NO_PROXY", std::nullopt);
    server.answer_by_default(ScriptedAnswer{.body = "direct"});
    proxy.answer_by_default(ScriptedAnswer{.body = "through the proxy"});
    const std::string port = server.base_url().substr(server.base_url().rfind(':'));
    for (const std::string host : {"http://localhost", "http://127.0.0.1"}) {
        EXPECT_EQ(http::post(host + port + "/answer", {}, "{}").body, "direct") << host;
    }
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace vextora
