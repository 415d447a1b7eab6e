#include "core/engines/openai_engine.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/engines/model_answer.h"
#include "support/fake_gemini_server.h"
#include "support/fake_openai_server.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using testing::sample_cluster;
using testing::TempAppRoot;
using testing::openai::answer_with_clusters;
using testing::openai::answer_with_text;
using testing::openai::chat_completion_body;
using testing::openai::FakeOpenAiServer;
using testing::openai::RecordedRequest;
using testing::openai::refusal;
using testing::openai::ScriptedAnswer;
using testing::openai::service_error;

constexpr const char* kKey = "sk-test-0123456789abcdefABCDEF";
constexpr const char* kFallbackNote =
    "The model server does not take a JSON schema for its answers; asking it for a JSON object "
    "from now on.\n";

// The outcome of one call as its caller and the console see it.
struct Outcome {
    std::optional<BatchAnalysisResult> result;
    std::string failure;  // the description, when the call failed
    bool busy = false;    // the server said it is busy: the run waits and asks again
    std::optional<std::chrono::milliseconds> retry_delay;
    std::string console;
};

template <class Call>
Outcome observe(Call&& call) {
    Outcome outcome;
    ::testing::internal::CaptureStdout();
    try {
        outcome.result = call();
    } catch (const ServiceError& e) {
        outcome.failure = e.what();
        outcome.busy = e.is_busy();
        outcome.retry_delay = e.retry_delay();
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    outcome.console = ::testing::internal::GetCapturedStdout();
    return outcome;
}

std::string clusters_text(const Json& clusters) {
    return to_json_text(Json{{"clusters", clusters}});
}

// A server that holds no JSON schema to the model: it refuses one with `refusal`, and answers a
// request for a JSON object with one cluster.
FakeOpenAiServer::Responder refusing_json_schema(ScriptedAnswer refusal_answer) {
    return [refusal_answer](const RecordedRequest& request) {
        if (request.format_type() == "json_schema") return refusal_answer;
        return answer_with_clusters(Json::array({sample_cluster("Login", {0})}));
    };
}

class OpenAiClient : public ::testing::Test {
  protected:
    // The server's address, the model and the key as the shell gives them at start.
    void SetUp() override {
        TempAppRoot::set_environment_variable("OPENAI_BASE_URL", server_.base_url() + "/v1");
        TempAppRoot::set_environment_variable("OPENAI_MODEL", "llama3.1");
        TempAppRoot::set_environment_variable("OPENAI_API_KEY", kKey);
        root_.restart();
    }

    Outcome analyze(OpenAiEngine& engine) {
        return observe([&] { return engine.analyze_feedback_batch(engine_texts(texts_)); });
    }
    Outcome analyze() { return analyze(engine_); }

    TempAppRoot root_;
    FakeOpenAiServer server_;
    OpenAiEngine engine_;
    const std::vector<std::string> texts_ = {"App crashes on login", "Love the new layout"};
};

TEST_F(OpenAiClient, AsksTheChatCompletionsEndpointForAnAnswerThatFollowsAStrictSchema) {
    server_.answer_with(answer_with_clusters(Json::array({sample_cluster("Login", {0, 1})})));

    const Outcome outcome = analyze();

    ASSERT_TRUE(outcome.result) << outcome.failure;
    ASSERT_EQ(outcome.result->clusters.size(), 1u);
    EXPECT_EQ(outcome.result->clusters[0].topic, "Login");
    EXPECT_EQ(outcome.result->clusters[0].feedback_indices, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(outcome.console, "");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);

    // The documented fields and nothing else: the model, one user message, the temperature and
    // the response format.
    const Json body = request.json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"model", "messages", "temperature", "response_format"}));
    EXPECT_EQ(body["model"], "llama3.1");
    EXPECT_EQ(body["messages"],
              Json::array({{{"role", "user"}, {"content", build_prompt(engine_texts(texts_))}}}));
    EXPECT_EQ(body["temperature"].get<double>(), 0.1);
    const Json& format = body["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    EXPECT_EQ(format["json_schema"]["name"], "batch_analysis");
    EXPECT_EQ(format["json_schema"]["strict"], true);

    // Strict mode takes only closed objects whose every property is required.
    const Json& schema = format["json_schema"]["schema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["required"], Json::array({"clusters"}));
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["properties"].size(), 1u);
    EXPECT_EQ(schema["properties"]["clusters"]["type"], "array");
    const Json& cluster = schema["properties"]["clusters"]["items"];
    EXPECT_EQ(cluster["type"], "object");
    EXPECT_EQ(cluster["additionalProperties"], false);
    static const struct {
        const char* name;
        const char* type;
    } kFields[] = {
        {"topic", "string"},
        {"issue_type", "string"},
        {"criticality", "integer"},
        {"urgency", "integer"},
        {"impact", "integer"},
        {"users_affected_estimate", "integer"},
        {"confidence", "number"},
        {"reasoning", "string"},
        {"recommended_action", "string"},
        {"feedback_indices", "array"},
    };
    Json names = Json::array();
    for (const auto& f : kFields) {
        names.push_back(f.name);
        EXPECT_EQ(cluster["properties"][f.name]["type"], f.type) << f.name;
    }
    EXPECT_EQ(cluster["properties"].size(), std::size(kFields));
    EXPECT_EQ(cluster["required"], names);
    EXPECT_EQ(cluster["properties"]["feedback_indices"]["items"], Json({{"type", "integer"}}));
    // The descriptions are the model's instructions, sent as written.
    for (const SchemaField& field : schema_fields()) {
        EXPECT_EQ(cluster["properties"][std::string(field.name)]["description"], field.description)
            << field.name;
    }
}

TEST_F(OpenAiClient, ReadsTheAddressModelAndKeyAfreshAndSendsTheKeyOnlyWhenOneIsSet) {
    server_.answer_by_default(answer_with_clusters(Json::array()));
    static const struct {
        const char* name;
        const char* address_after_port;
        const char* model;
        const char* key;
        const char* path;
    } kCases[] = {
        {"a trailing slash", "/v1/", "qwen2.5:7b", kKey, "/v1/chat/completions"},
        {"a local server without a key", "/v1", "llama3.1:8b", "", "/v1/chat/completions"},
        {"a gateway's prefix", "/api/openai/v1", "gpt-4o-mini", kKey,
         "/api/openai/v1/chat/completions"},
    };
    for (const auto& c : kCases) {
        root_.save_setting(OPENAI_BASE_URL, server_.base_url() + c.address_after_port);
        root_.save_setting(OPENAI_MODEL, c.model);
        root_.save_setting(OPENAI_API_KEY, c.key);
        const Outcome outcome = analyze();
        ASSERT_TRUE(outcome.result) << c.name << ": " << outcome.failure;
        const RecordedRequest request = server_.requests().back();
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.json()["model"], c.model) << c.name;
        if (*c.key == '\0') {
            EXPECT_EQ(request.headers.count("authorization"), 0u) << c.name;
        } else {
            EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + c.key) << c.name;
        }
    }
}

TEST_F(OpenAiClient, TakesTheAnswerPlainFencedOrAfterTheModelsThoughts) {
    const std::string answer = clusters_text(Json::array({sample_cluster("Billing", {1})}));
    static const struct {
        const char* name;
        std::string content;
    } kCases[] = {
        {"plain", answer},
        {"in a json fence", "```json\n" + answer + "\n```"},
        {"in a bare fence with blanks around", "\n  ```\n" + answer + "\n```  \n"},
        {"after the model's thoughts", "<think>Two texts, one about billing.</think>\n" + answer},
    };
    for (const auto& c : kCases) {
        server_.answer_with(answer_with_text(c.content));
        const Outcome outcome = analyze();
        ASSERT_TRUE(outcome.result) << c.name << ": " << outcome.failure;
        ASSERT_EQ(outcome.result->clusters.size(), 1u) << c.name;
        EXPECT_EQ(outcome.result->clusters[0].topic, "Billing") << c.name;
        EXPECT_EQ(outcome.result->clusters[0].feedback_indices, (std::vector<std::int64_t>{1}))
            << c.name;
    }

    // Some gateways send the content as a list of text parts.
    const Json message = {
        {"role", "assistant"},
        {"content", Json::array({{{"type", "text"}, {"text", answer.substr(0, 30)}},
                                 {{"type", "text"}, {"text", answer.substr(30)}}})}};
    server_.answer_with(ScriptedAnswer{.body = chat_completion_body(message, "stop")});
    const Outcome parts = analyze();
    ASSERT_TRUE(parts.result) << parts.failure;
    EXPECT_EQ(parts.result->clusters.at(0).topic, "Billing");
}

TEST_F(OpenAiClient, AsksForAJsonObjectForTheRestOfTheRunWhenTheServerRefusesJsonSchemas) {
    // How the servers word it (and which status they answer with).
    static const struct {
        const char* name;
        ScriptedAnswer refusal;
    } kServers[] = {
        {"OpenAI, an older model",
         service_error(400, "invalid_request_error",
                       "Invalid parameter: 'response_format' of type 'json_schema' is not "
                       "supported with this model.")},
        {"llama.cpp",
         service_error(400, "invalid_request_error",
                       "response_format type must be one of \"text\" or \"json_object\", but "
                       "got: json_schema",
                       400)},
        {"a llama.cpp build that adds a grammar of its own",
         service_error(400, "invalid_request_error",
                       "Either \"json_schema\" or \"grammar\" can be specified, but not both", 400)},
        {"an older llama.cpp",
         service_error(500, "server_error",
                       "response_format type must be one of \"text\" or \"json_object\", but "
                       "got: json_schema",
                       500)},
        {"an older vLLM",
         ScriptedAnswer{
             .status = 400,
             .body = to_json_text(Json{
                 {"object", "error"},
                 {"message",
                  "[{'type': 'literal_error', 'loc': ('body', 'response_format', 'type'), 'msg': "
                  "\"Input should be 'text' or 'json_object'\", 'input': 'json_schema'}]"},
                 {"type", "BadRequestError"},
                 {"param", nullptr},
                 {"code", 400}})}},
        {"vLLM with a schema its grammar cannot take",
         service_error(400, "BadRequestError",
                       "The provided JSON schema contains features not supported by xgrammar.",
                       400)},
        {"a FastAPI gateway",
         ScriptedAnswer{.status = 422,
                        .body = to_json_text(Json{
                            {"detail", Json::array({{{"loc", {"body", "response_format", "type"}},
                                                     {"msg",
                                                      "Input should be 'text' or "
                                                      "'json_object'"},
                                                     {"type", "literal_error"}}})}})}},
        {"a proxy in plain text",
         ScriptedAnswer{.status = 400,
                        .body = "json_schema response format is not supported",
                        .content_type = "text/plain"}},
    };
    const std::vector<EngineText> batch = engine_texts(texts_);
    for (const auto& s : kServers) {
        FakeOpenAiServer server;
        server.answer_by_default(refusing_json_schema(s.refusal));
        root_.save_setting(OPENAI_BASE_URL, server.base_url() + "/v1");
        OpenAiEngine engine;  // the engine of one run

        const Outcome first = analyze(engine);
        ASSERT_TRUE(first.result) << s.name << ": " << first.failure;
        EXPECT_EQ(first.result->clusters.at(0).topic, "Login") << s.name;
        EXPECT_EQ(first.console, kFallbackNote) << s.name;
        const Outcome next = analyze(engine);
        ASSERT_TRUE(next.result) << s.name << ": " << next.failure;
        EXPECT_EQ(next.console, "") << s.name;

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u) << s.name;
        EXPECT_EQ(requests[0].format_type(), "json_schema") << s.name;
        EXPECT_EQ(requests[1].format_type(), "json_object") << s.name;
        EXPECT_EQ(requests[2].format_type(), "json_object") << s.name;
        // Without a schema to hold it to, the model reads the fields in the prompt.
        EXPECT_EQ(requests[1].json()["response_format"], Json({{"type", "json_object"}}));
        EXPECT_EQ(requests[1].prompt(),
                  build_prompt(batch) +
                      "Answer with one JSON object and nothing else, following this JSON "
                      "Schema:\n" +
                      to_json_text(openai_answer_schema()) + "\n")
            << s.name;
        EXPECT_EQ(requests[2].prompt(), requests[1].prompt()) << s.name;
    }
}

TEST_F(OpenAiClient, CallsOnSeveralThreadsShareTheFallback) {
    server_.answer_by_default(refusing_json_schema(service_error(
        400, "invalid_request_error", "response_format json_schema is not supported")));
    const std::vector<EngineText> batch = engine_texts(texts_);
    std::vector<std::optional<BatchAnalysisResult>> results(4);
    ::testing::internal::CaptureStdout();
    {
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&] { result = engine_.analyze_feedback_batch(batch); });
        }
    }
    const std::string console = ::testing::internal::GetCapturedStdout();
    for (const auto& result : results) EXPECT_TRUE(result && result->clusters.size() == 1u);
    EXPECT_EQ(console, kFallbackNote);

    const size_t before = server_.requests().size();
    ASSERT_TRUE(analyze().result);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().format_type(), "json_object");
}

TEST_F(OpenAiClient, EveryFailureIsPrintedOnceAndReachesTheCallerWithADescriptionThatClassifiesIt) {
    const auto with_headers = [](ScriptedAnswer answer,
                                 std::vector<std::pair<std::string, std::string>> headers) {
        answer.headers = std::move(headers);
        return answer;
    };
    const auto body_of = [](int status, const Json& body) {
        return ScriptedAnswer{.status = status, .body = to_json_text(body)};
    };
    using std::chrono::milliseconds;
    static const char* const kRateLimit =
        "Rate limit reached for gpt-4o-mini in organization org-x on requests per min (RPM): "
        "Limit 3, Used 3, Requested 1. Please try again in 20s.";
    const struct {
        const char* name;
        ScriptedAnswer answer;
        std::string description;  // a description that ends in "..." is matched by its start
        bool busy;
        std::optional<milliseconds> retry_delay;
    } kCases[] = {
        {"rate limit with Retry-After",
         with_headers(service_error(429, "requests", kRateLimit, "rate_limit_exceeded"),
                      {{"Retry-After", "20"}}),
         std::string("429 rate_limit_exceeded. ") + kRateLimit, true, milliseconds(20000)},
        {"rate limit with the finer retry-after-ms",
         with_headers(service_error(429, "tokens", "Rate limit reached.", "rate_limit_exceeded"),
                      {{"Retry-After", "2"}, {"retry-after-ms", "1500"}}),
         "429 rate_limit_exceeded. Rate limit reached.", true, milliseconds(1500)},
        {"quota used up",
         service_error(429, "insufficient_quota", "You exceeded your current quota.",
                       "insufficient_quota"),
         "429 insufficient_quota. You exceeded your current quota.", true, std::nullopt},
        {"llama.cpp still loading its model",
         service_error(503, "unavailable_error", "Loading model", 503),
         "503 unavailable_error. Loading model", true, std::nullopt},
        {"a busy gateway without a body",
         with_headers(ScriptedAnswer{.status = 503, .body = ""}, {{"Retry-After", "5"}}),
         "503 Service Unavailable.", true, milliseconds(5000)},
        {"bad key",
         service_error(401, "invalid_request_error", "Incorrect API key provided.",
                       "invalid_api_key"),
         "401 invalid_api_key. Incorrect API key provided.", false, std::nullopt},
        {"Ollama without the model",
         service_error(404, "api_error", "model \"llama3.1\" not found, try pulling it first"),
         "404 api_error. model \"llama3.1\" not found, try pulling it first", false, std::nullopt},
        {"too long a batch",
         service_error(400, "invalid_request_error",
                       "This model's maximum context length is 8192 tokens.",
                       "context_length_exceeded"),
         "400 context_length_exceeded. This model's maximum context length is 8192 tokens.", false,
         std::nullopt},
        {"an error as plain text", body_of(500, {{"error", "llama runner process has terminated"}}),
         "500 Internal Server Error. llama runner process has terminated", false, std::nullopt},
        {"an older vLLM's error",
         body_of(404, {{"object", "error"},
                       {"message", "The model `llama3.1` does not exist."},
                       {"type", "NotFoundError"},
                       {"param", nullptr},
                       {"code", 404}}),
         "404 NotFoundError. The model `llama3.1` does not exist.", false, std::nullopt},
        {"FastAPI's detail", body_of(404, {{"detail", "Not Found"}}), "404 Not Found. Not Found",
         false, std::nullopt},
        {"FastAPI's validation",
         body_of(422, {{"detail", Json::array({{{"loc", {"body", "messages", 0}},
                                                {"msg", "Field required"}}})}}),
         "422. body.messages.0: Field required", false, std::nullopt},
        {"a gateway's page",
         ScriptedAnswer{.status = 502,
                        .body = "<html>\n  <b>Bad   gateway</b>\n</html>\n",
                        .content_type = "text/html"},
         "502 Bad Gateway. <html> <b>Bad gateway</b> </html>", false, std::nullopt},
        {"a response that is not JSON", ScriptedAnswer{.body = "upstream connect error"},
         "The service's response is not JSON: ...", false, std::nullopt},
        {"no choices", body_of(200, {{"id", "chatcmpl-7"}, {"choices", Json::array()}}),
         "The model gave no answer (the response holds no choices).", false, std::nullopt},
        {"an upstream error with status 200",
         body_of(200, {{"error", {{"message", "Provider returned error"}, {"code", 502}}}}),
         "The model gave no answer (the response holds no choices): Provider returned error.",
         false, std::nullopt},
        {"content filter", refusal("content_filter", ""),
         "The model refused to answer (finish reason: content_filter).", false, std::nullopt},
        {"a refusal in words", refusal("stop", "I'm sorry, I can't help with that."),
         "The model refused to answer (finish reason: stop). I'm sorry, I can't help with that.",
         false, std::nullopt},
        {"out of tokens before any text",
         ScriptedAnswer{
             .body = chat_completion_body({{"role", "assistant"}, {"content", ""}}, "length")},
         "The model's answer holds no text (finish reason: length).", false, std::nullopt},
        {"an answer that is not JSON", answer_with_text("Sorry, I cannot group these."),
         "The model's answer is not valid JSON: ...", false, std::nullopt},
        {"an answer without clusters", answer_with_text("```json\n{\"groups\": []}\n```"),
         "The model's answer does not match the schema: the answer has no 'clusters'", false,
         std::nullopt},
        {"a fraction for a score", answer_with_text(clusters_text(Json::array({[] {
             Json cluster = sample_cluster("Login", {0});
             cluster["urgency"] = 7.5;
             return cluster;
         }()}))),
         "The model's answer does not match the schema: clusters[0].urgency is not an integer",
         false, std::nullopt},
    };
    for (const auto& c : kCases) {
        server_.answer_with(c.answer);
        const Outcome outcome = analyze();
        ASSERT_FALSE(outcome.result) << c.name;
        if (c.description.ends_with("...")) {
            EXPECT_TRUE(
                outcome.failure.starts_with(c.description.substr(0, c.description.size() - 3)))
                << c.name << ": " << outcome.failure;
        } else {
            EXPECT_EQ(outcome.failure, c.description) << c.name;
        }
        EXPECT_EQ(outcome.console, "Exception in ai_engine: " + outcome.failure + "\n") << c.name;
        EXPECT_EQ(outcome.busy, c.busy) << c.name;
        EXPECT_EQ(outcome.retry_delay, c.retry_delay) << c.name;
    }
    // One request each: none of these is about the response format.
    EXPECT_EQ(server_.requests().size(), std::size(kCases));
    EXPECT_EQ(engine_.answer_format(), AnswerFormat::json_schema);
}

TEST_F(OpenAiClient, AMissingOrWrongSettingFailsWithoutARequest) {
    const std::string address = server_.base_url() + "/v1";
    static const struct {
        const char* name;
        std::string base_url;
        std::string model;
        std::string description;
    } kCases[] = {
        {"no address", "", "llama3.1", std::string(kMissingBaseUrlMessage)},
        {"blanks for an address", "   ", "llama3.1", std::string(kMissingBaseUrlMessage)},
        {"no model", address, "", std::string(kMissingModelMessage)},
        {"an address without its scheme", "localhost:11434/v1", "llama3.1",
         "OPENAI_BASE_URL must be an http:// or https:// address, e.g. http://localhost:11434/v1, "
         "not \"localhost:11434/v1\". Correct it in the settings."},
        {"another scheme", "ftp://models.example/v1", "llama3.1",
         "OPENAI_BASE_URL must be an http:// or https:// address, e.g. http://localhost:11434/v1, "
         "not \"ftp://models.example/v1\". Correct it in the settings."},
    };
    for (const auto& c : kCases) {
        root_.save_setting(OPENAI_BASE_URL, c.base_url);
        root_.save_setting(OPENAI_MODEL, c.model);
        const Outcome outcome = analyze();
        EXPECT_EQ(outcome.failure, c.description) << c.name;
        EXPECT_EQ(outcome.console, "Exception in ai_engine: " + c.description + "\n") << c.name;
        EXPECT_FALSE(outcome.busy) << c.name;
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OpenAiClient, AKeyEchoedByAServerNeverReachesTheConsoleOrTheCaller) {
    server_.answer_with(service_error(401, "invalid_request_error",
                                      std::string("Incorrect API key provided: ") + kKey + ".",
                                      "invalid_api_key"));
    const Outcome outcome = analyze();
    EXPECT_EQ(outcome.failure, "401 invalid_api_key. Incorrect API key provided: ***.");
    EXPECT_EQ(outcome.console,
              "Exception in ai_engine: 401 invalid_api_key. Incorrect API key provided: ***.\n");
}

TEST_F(OpenAiClient, TransportFailuresCarryLibcurlsMessage) {
    std::string closed_address;
    {
        FakeOpenAiServer gone;
        closed_address = gone.base_url();
    }
    root_.save_setting(OPENAI_BASE_URL, closed_address + "/v1");
    const Outcome outcome = analyze();
    EXPECT_TRUE(outcome.failure.starts_with("Failed to connect to 127.0.0.1 port"))
        << outcome.failure;
    EXPECT_EQ(outcome.console, "Exception in ai_engine: " + outcome.failure + "\n");
    EXPECT_FALSE(outcome.busy);
}

TEST(OpenAiServerDescription, NamesTheHostPortAndModel) {
    static const struct {
        const char* name;
        const char* base_url;
        const char* model;
        const char* description;
    } kCases[] = {
        {"Ollama", "http://localhost:11434/v1", "llama3.1", "localhost:11434, model llama3.1"},
        {"a hosted service", "https://api.openai.com/v1/", "gpt-4o-mini",
         "api.openai.com, model gpt-4o-mini"},
        {"credentials in the address", "http://user:secret@10.0.0.5:8000/v1?x=1", "qwen2.5",
         "10.0.0.5:8000, model qwen2.5"},
        {"IPv6", "http://[::1]:8080", " phi3 ", "[::1]:8080, model phi3"},
        {"nothing set", "", "", "no server address, no model"},
    };
    for (const auto& c : kCases) {
        const Settings settings =
            Settings{}.with(OPENAI_BASE_URL, c.base_url).with(OPENAI_MODEL, c.model);
        EXPECT_EQ(describe_openai_server(settings), c.description) << c.name;
    }
}

}  // namespace
}  // namespace vextora
