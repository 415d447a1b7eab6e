/*
 * Drives the Gemini engine over HTTP against a scripted local server and checks what it sends, how
 * it reads a reply into clusters, and how a failure looks to the caller and on the console. A test
 * queues an answer, calls the engine, then looks at the returned clusters or at the requests the
 * server recorded. Tests about failures wrap the call in `observe`, which folds the result, the
 * exception and the printed output into one `Outcome`. The fixture hands the key and the server's
 * address over through the environment before each test, and settings saved later in a test take
 * precedence over them.
 */
#include "core/engines/gemini_engine.h"

#include <optional>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/deduplication.h"
#include "support/fake_gemini_server.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using testing::answer_with_clusters;
using testing::answer_with_text;
using testing::blocked_prompt;
using testing::candidate_without_text;
using testing::FakeGeminiServer;
using testing::sample_cluster;
using testing::ScriptedAnswer;
using testing::service_error;
using testing::TempAppRoot;

// The failure tests search the console for this exact text, and the echo test expects it to come
// back as three asterisks.
constexpr const char* kKey = "AIzaSyTest-key-0123456789abcdef";

// The outcome of one call as its caller and the console see it.
struct Outcome {
    // Empty when the call threw. An answer with no clusters still sets it, so it tells failure
    // apart from an empty success.
    std::optional<BatchAnalysisResult> result;
    std::string failure;  // the description, when the call failed
    bool busy = false;    // the service said it is busy: the run waits and asks again
    // Filled from a ServiceError alone; after any other exception it stays empty, as `busy` stays
    // false.
    std::optional<std::chrono::milliseconds> retry_delay;
    // Standard output printed during the call. Standard error is not captured here.
    std::string console;
};

// Takes any callable that returns a BatchAnalysisResult, so it serves the helpers below as well as
// an engine built with its own limits. Standard exceptions end here and become data, which lets a
// table of failures run through one loop.
template <class Call>
Outcome observe(Call&& call) {
    Outcome outcome;
    ::testing::internal::CaptureStdout();
    try {
        outcome.result = call();
    } catch (const ServiceError& e) {
        // This handler stands before the general one because handlers are tried in order, and only
        // here are the busy flag and the delay read.
        outcome.failure = e.what();
        outcome.busy = e.is_busy();
        outcome.retry_delay = e.retry_delay();
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    // Reached after success and after a caught exception alike. The capture has to be closed
    // before the next call, since GoogleTest allows one capture of standard output at a time.
    outcome.console = ::testing::internal::GetCapturedStdout();
    return outcome;
}

// Builds a new engine for each call, so nothing held in an engine object can carry over from one
// call to the next.
BatchAnalysisResult analyze_feedback_batch(const std::vector<EngineText>& batch) {
    return GeminiEngine().analyze_feedback_batch(batch);
}

// The same for bare strings, which bring no frequency of their own; `engine_texts` turns them into
// batch entries.
BatchAnalysisResult analyze_feedback_batch(const std::vector<std::string>& texts) {
    return GeminiEngine().analyze_feedback_batch(engine_texts(texts));
}

// Sets the text and the frequency and leaves the other members as DistinctItem initialises them.
DistinctItem item(std::string text, size_t frequency) {
    DistinctItem distinct;
    distinct.representative_text = std::move(text);
    distinct.frequency = frequency;
    return distinct;
}

// Keeps the order of the items. The position in this vector is the number the prompt prints in
// brackets and the one the model's `feedback_indices` refer to.
std::vector<EngineText> batch_of(const std::vector<DistinctItem>& items) {
    std::vector<EngineText> batch;
    for (const DistinctItem& distinct : items) {
        batch.push_back(EngineText{distinct.representative_text, distinct.frequency, distinct.cleaned_text, "en"});
    }
    return batch;
}

// GoogleTest builds a new fixture for each test, so every test has its own app root and its own
// server, with its own queue of answers and list of requests.
class GeminiClient : public ::testing::Test {
  protected:
    // The key and the address as the shell gives them at start.
    void SetUp() override {
        TempAppRoot::set_environment_variable("GEMINI_API_KEY", kKey);
        TempAppRoot::set_environment_variable("GEMINI_API_BASE_URL", server_.base_url());
        // Comes after both variables are set, so the app starts with them in place. The
        // missing-key test keeps the same order when it changes them.
        root_.restart();
    }

    // Declared before the server and therefore destroyed after it: the server is gone before the
    // app root is.
    TempAppRoot root_;
    FakeGeminiServer server_;
    // Two items, so 0 and 1 are the valid indices in an answer. The first was reported three
    // times, the second once.
    const std::vector<DistinctItem> items_ = {item("App crashes on login", 3),
                                              item("Love the new layout", 1)};
};

TEST_F(GeminiClient, SendsOneRequestWithThePromptSchemaAndKeyAsTheServiceExpects) {
    // Four shapes of item: repeated, single, repeated with a line break inside, and an empty text
    // with frequency 0.
    const std::vector<DistinctItem> items = {item("App crashes on login", 3),
                                             item("Love the new layout", 1),
                                             item("Sync fails\nafter the update", 2), item("", 0)};
    server_.answer_with(answer_with_clusters(Json::array({sample_cluster("Login", {0, 2})})));

    const BatchAnalysisResult result = analyze_feedback_batch(batch_of(items));

    ASSERT_EQ(result.clusters.size(), 1u);
    EXPECT_EQ(result.clusters[0].feedback_indices, (std::vector<std::int64_t>{0, 2}));
    // Kept in a local variable because the reference taken below points into it.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    // The target is compared whole, so a key added to it as a query parameter would fail here. The
    // key belongs in the header checked next.
    EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), kKey);
    EXPECT_EQ(request.header("content-type"), "application/json");
    // A frequency above 1 puts "N users reported:" before the text, while 1 and 0 put nothing. The
    // line break in item 2 goes out unchanged, and the empty item still takes its own number, 3.
    EXPECT_EQ(request.prompt(),
              "You are an advanced Decision Intelligence AI.\n"
              "Group the following batch of feedback comments into meaningful clusters based on "
              "their core topic.\n"
              "For each cluster, calculate the severity scores, provide reasoning, recommend an "
              "action, and list the exact indices of the feedback items that belong to it.\n"
              "\n"
              "Feedback Batch:\n"
              "[0] 3 users reported: App crashes on login\n"
              "[1] Love the new layout\n"
              "[2] 2 users reported: Sync fails\nafter the update\n"
              "[3] \n"
              "\n");

    // Nothing but the prompt and the generation settings.
    const Json body = request.json();
    // The prompt was compared above, so here only its wrapping is under test: one entry with the
    // role "user" and a single text part.
    EXPECT_EQ(
        to_json_text(body["contents"]),
        to_json_text(Json::array({{{"role", "user"}, {"parts", {{{"text", request.prompt()}}}}}})));
    const Json& generation = body["generationConfig"];
    // The complete lists of keys are compared, so a member added to the request fails this test
    // until it is listed here.
    std::vector<std::string> body_keys, generation_keys;
    for (const auto& [key, value] : body.items()) body_keys.push_back(key);
    for (const auto& [key, value] : generation.items()) generation_keys.push_back(key);
    EXPECT_EQ(body_keys, (std::vector<std::string>{"contents", "generationConfig"}));
    EXPECT_EQ(generation_keys,
              (std::vector<std::string>{"responseMimeType", "responseSchema", "temperature"}));
    EXPECT_EQ(generation["responseMimeType"], "application/json");
    // An exact comparison holds because 0.1 read from the body and 0.1 in the source become the
    // same double.
    EXPECT_EQ(generation["temperature"].get<double>(), 0.1);

    const Json& schema = generation["responseSchema"];
    EXPECT_EQ(schema["type"], "OBJECT");
    EXPECT_EQ(schema["required"], Json::array({"clusters"}));
    EXPECT_EQ(schema["properties"]["clusters"]["type"], "ARRAY");
    const Json& cluster = schema["properties"]["clusters"]["items"];
    EXPECT_EQ(cluster["type"], "OBJECT");
    // The order of the rows is part of the check: a new cluster member needs its row at the
    // position the schema gives it, with the same type and description, word for word.
    static const struct {
        const char* name;
        const char* type;
        const char* description;
    } kFields[] = {
        {"topic", "STRING",
         "A short 1-3 word key topic representing the cluster (e.g., 'Cyberbullying', 'Transport "
         "Delays')"},
        {"issue_type", "STRING", "E.g., Complaint, Suggestion, Request, Safety Concern"},
        {"criticality", "INTEGER", "Score from 1-10 on how critical the issue is"},
        {"urgency", "INTEGER", "Score from 1-10 on how quickly it needs to be addressed"},
        {"impact", "INTEGER", "Score from 1-10 on the potential impact of fixing/ignoring it"},
        {"users_affected_estimate", "INTEGER",
         "Estimated number of users affected (e.g. 1, 10, 100) based on context"},
        {"confidence", "NUMBER", "AI confidence score between 0.0 and 1.0 on its analysis"},
        {"reasoning", "STRING",
         "Explanation of why these scores were given, making the priority defensible"},
        {"recommended_action", "STRING", "Actionable recommendation on what to do next"},
        {"feedback_indices", "ARRAY",
         "Indices (starting from 0) of the original feedback items in the provided batch that "
         "belong to this "
         "cluster"},
    };
    // Collects the names in table order. One list then serves three checks: the order in which the
    // properties are written, the required members, and `propertyOrdering`.
    Json names = Json::array();
    std::vector<std::string> property_order;
    for (const auto& [key, value] : cluster["properties"].items()) property_order.push_back(key);
    for (const auto& f : kFields) {
        names.push_back(f.name);
        EXPECT_EQ(cluster["properties"][f.name]["type"], f.type) << f.name;
        EXPECT_EQ(cluster["properties"][f.name]["description"], f.description) << f.name;
    }
    // Arrays compare element by element, so a property that moved, vanished or has no row in the
    // table is caught here, which the loop above could not do for an extra one.
    EXPECT_EQ(Json(property_order), names);
    EXPECT_EQ(cluster["required"], names);
    EXPECT_EQ(cluster["propertyOrdering"], names);
    EXPECT_EQ(cluster["properties"]["feedback_indices"]["items"], Json({{"type", "INTEGER"}}));
}

// A bare string goes out without a "users reported" prefix and keeps its line break. The empty
// list of clusters sent back is a valid answer, not a failure.
TEST_F(GeminiClient, PlainTextsAreItemsOfTheirOwn) {
    server_.answer_with(answer_with_clusters(Json::array()));
    const BatchAnalysisResult result =
        analyze_feedback_batch(std::vector<std::string>{"first", "second\nline"});
    EXPECT_TRUE(result.clusters.empty());
    const std::string prompt = server_.requests().at(0).prompt();
    EXPECT_TRUE(prompt.ends_with("Feedback Batch:\n[0] first\n[1] second\nline\n\n")) << prompt;
}

TEST_F(GeminiClient, TakesTheAnswerAsTheSchemaTypesIt) {
    Json cluster = sample_cluster("Billing", {1, 0});
    // A whole number written as 7.0 counts as the integer 7, and the integer 1 is accepted for the
    // confidence. The failure table below shows the limit: 7.5 for a score is refused. Members the
    // schema does not know, here `severity` and `note`, are passed over.
    cluster["criticality"] = 7.0;
    cluster["confidence"] = 1;
    cluster["severity"] = "extra member";
    const Json second = sample_cluster("Layout", {1});
    // The answer text may come in several parts; only the first candidate counts.
    const std::string text =
        to_json_text(Json{{"clusters", Json::array({cluster, second})}, {"note", "x"}});
    // The cut at byte 40 falls inside the JSON, so the parts have to be joined before parsing. The
    // thought between them must be left out, or its words would land in the middle of the answer.
    const Json part1 = {{"text", text.substr(0, 40)}};
    const Json thought = {{"text", "thinking..."}, {"thought", true}};
    const Json part2 = {{"text", text.substr(40)}};
    // A second candidate whose text is an empty object. Taken instead of the first it would lack
    // `clusters`, and appended to the first it would break the JSON.
    const Json other = {{"content", {{"parts", Json::array({{{"text", "{}"}}})}}}};
    const Json response = {
        {"candidates",
         Json::array({{{"content", {{"parts", Json::array({part1, thought, part2})}}}}, other})}};
    server_.answer_with(ScriptedAnswer{.body = to_json_text(response)});

    const BatchAnalysisResult result = analyze_feedback_batch(batch_of(items_));

    ASSERT_EQ(result.clusters.size(), 2u);
    // Compared as text because that shows the number types: 7.0 has become 7 and 1 has become 1.0.
    // The unknown member is gone, and the indices keep the model's order, 1 before 0.
    EXPECT_EQ(
        to_json_text(to_json(result.clusters[0])),
        "{\"topic\": \"Billing\", \"issue_type\": \"Complaint\", \"criticality\": 7, \"urgency\": "
        "6, "
        "\"impact\": 5, \"users_affected_estimate\": 10, \"confidence\": 1.0, "
        "\"reasoning\": \"Several users describe the same failure.\", "
        "\"recommended_action\": \"Reproduce it and ship a fix.\", \"feedback_indices\": [1, 0]}");
    EXPECT_EQ(result.clusters[1].topic, "Layout");
}

// Each row checks the same things: no result, the expected description, one console line built
// from that description, the busy flag, and no key in the output.
TEST_F(GeminiClient, EveryFailureIsPrintedOnceAndReachesTheCallerWithADescriptionThatClassifiesIt) {
    // A valid cluster with one member changed, or removed when `value` is empty.
    const auto with_cluster = [](const char* key, std::optional<Json> value) {
        Json cluster = sample_cluster("Login", {0});
        if (value) {
            cluster[key] = std::move(*value);
        } else {
            cluster.erase(key);
        }
        return answer_with_clusters(Json::array({cluster}));
    };
    // Holds a line break that the description must keep. A gateway's HTML page is treated
    // differently: its runs of white space shrink to single spaces.
    static const char* const kQuota =
        "You exceeded your current quota, please check your plan and billing details.\n* Quota "
        "exceeded for "
        "metric: generativelanguage.googleapis.com/generate_content_free_tier_requests";
    // The rows follow a reply inwards: HTTP errors, replies without a usable answer, then answers
    // that do not fit the schema. Busy goes with the status alone: 429 and 503 are busy, even a
    // 503 without a body, while 502 is not.
    const struct {
        const char* name;
        ScriptedAnswer answer;
        std::string description;  // a description that ends in "..." is matched by its start
        bool busy;
    } kCases[] = {
        {"rate limit", service_error(429, "RESOURCE_EXHAUSTED", kQuota),
         std::string("429 RESOURCE_EXHAUSTED. ") + kQuota, true},
        {"overloaded model",
         service_error(503, "UNAVAILABLE", "The model is overloaded. Please try again later."),
         "503 UNAVAILABLE. The model is overloaded. Please try again later.", true},
        {"bad key",
         service_error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key."),
         "400 INVALID_ARGUMENT. API key not valid. Please pass a valid API key.", false},
        {"no access",
         service_error(403, "PERMISSION_DENIED", "Generative Language API has not been used."),
         "403 PERMISSION_DENIED. Generative Language API has not been used.", false},
        {"a gateway's page",
         ScriptedAnswer{.status = 502,
                        .body = "<html>\n  <b>Bad   gateway</b>\n</html>\n",
                        .content_type = "text/html"},
         "502 Bad Gateway. <html> <b>Bad gateway</b> </html>", false},
        {"a busy gateway without a body", ScriptedAnswer{.status = 503, .body = ""},
         "503 Service Unavailable.", true},
        {"blocked prompt", blocked_prompt("PROHIBITED_CONTENT"),
         "The model gave no answer (block reason: PROHIBITED_CONTENT).", false},
        {"no candidate and no reason", ScriptedAnswer{.body = "{\"candidates\": []}"},
         "The model gave no answer.", false},
        {"candidate without text", candidate_without_text("SAFETY"),
         "The model's answer holds no text (finish reason: SAFETY).", false},
        {"response that is not JSON", ScriptedAnswer{.body = "upstream connect error"},
         "The service's response is not JSON: ...", false},
        {"answer that is not JSON", answer_with_text("Sorry, I cannot group these."),
         "The model's answer is not valid JSON: ...", false},
        {"answer without clusters", answer_with_text("{\"groups\": []}"),
         "The model's answer does not match the schema: the answer has no 'clusters'", false},
        {"missing reasoning", with_cluster("reasoning", std::nullopt),
         "The model's answer does not match the schema: clusters[0] has no 'reasoning'", false},
        {"a word for a score", with_cluster("criticality", "high"),
         "The model's answer does not match the schema: clusters[0].criticality is not an integer",
         false},
        {"a fraction for a score", with_cluster("urgency", 7.5),
         "The model's answer does not match the schema: clusters[0].urgency is not an integer",
         false},
        {"a number written as text", with_cluster("impact", "7"),
         "The model's answer does not match the schema: clusters[0].impact is not an integer",
         false},
        {"a text for the confidence", with_cluster("confidence", "0.9"),
         "The model's answer does not match the schema: clusters[0].confidence is not a number",
         false},
        {"a fraction among the indices", with_cluster("feedback_indices", Json::array({0, 1.5})),
         "The model's answer does not match the schema: clusters[0].feedback_indices[1] is not an "
         "integer",
         false},
        {"a number for a text", with_cluster("topic", 5),
         "The model's answer does not match the schema: clusters[0].topic is not a text", false},
        // Values outside the ranges the schema names: refused, so they can neither overflow a sum
        // nor be cached and served again.
        {"a score below 1", with_cluster("criticality", -9223372036854775807LL),
         "The model's answer does not match the schema: clusters[0].criticality is -9223372036854775807, outside 1 "
         "to 10",
         false},
        {"a score above 10", with_cluster("urgency", 11),
         "The model's answer does not match the schema: clusters[0].urgency is 11, outside 1 to 10", false},
        {"users beyond a billion", with_cluster("users_affected_estimate", 9223372036854775807LL),
         "The model's answer does not match the schema: clusters[0].users_affected_estimate is 9223372036854775807, "
         "outside 0 to 1000000000",
         false},
        {"a negative confidence", with_cluster("confidence", -5.5),
         "The model's answer does not match the schema: clusters[0].confidence is -5.5, outside 0 to 1", false},
    };
    for (const auto& c : kCases) {
        // One answer is queued and one call uses it up, which keeps the answers in step with the
        // rows.
        server_.answer_with(c.answer);
        const Outcome outcome = observe([&] { return analyze_feedback_batch(batch_of(items_)); });
        ASSERT_FALSE(outcome.result) << c.name;
        if (c.description.ends_with("...")) {
            // Cuts off the three dots and compares the fixed beginning; the rest of the message is
            // left open.
            EXPECT_TRUE(
                outcome.failure.starts_with(c.description.substr(0, c.description.size() - 3)))
                << c.name << ": " << outcome.failure;
        } else {
            EXPECT_EQ(outcome.failure, c.description) << c.name;
        }
        // Equality, not a search: a second line or a repeated message would fail here.
        EXPECT_EQ(outcome.console, "Exception in ai_engine: " + outcome.failure + "\n") << c.name;
        EXPECT_EQ(outcome.busy, c.busy) << c.name << ": " << outcome.failure;
        EXPECT_EQ(outcome.console.find(kKey), std::string::npos) << c.name;
    }
    // One request for each row, busy ones included. The engine does not ask again by itself;
    // waiting and retrying belong to its caller.
    EXPECT_EQ(server_.requests().size(), std::size(kCases));
}

TEST_F(GeminiClient, AMissingKeyFailsWithoutARequest) {
    static const struct {
        const char* name;
        const char* environment;  // nullptr: absent
        // Becomes the `.env` file. In the last row its empty value has to win over the key that
        // stands in the environment, not fall back to it.
        const char* settings_file;
    } kCases[] = {
        {"absent everywhere", nullptr, ""},
        {"empty in the environment", "", ""},
        {"emptied in the settings file", kKey, "GEMINI_API_KEY=\n"},
    };
    for (const auto& c : kCases) {
        // SetUp has already set the variable, so the absent case must remove it.
        if (c.environment == nullptr) {
            ::unsetenv("GEMINI_API_KEY");
        } else {
            TempAppRoot::set_environment_variable("GEMINI_API_KEY", c.environment);
        }
        root_.write_file(".env", c.settings_file);
        // Follows both changes, so that the app starts with this row's environment and file.
        root_.restart();
        const Outcome outcome = observe([&] { return analyze_feedback_batch(batch_of(items_)); });
        EXPECT_EQ(outcome.failure, "GEMINI_API_KEY is not set. Please set it in your .env file.")
            << c.name;
        EXPECT_EQ(outcome.console,
                  "Exception in ai_engine: GEMINI_API_KEY is not set. Please set it in your .env "
                  "file.\n")
            << c.name;
        EXPECT_FALSE(outcome.busy);
    }
    // The server's list grows over all rows, so one check after the loop covers them: the key is
    // looked at before anything is sent.
    EXPECT_TRUE(server_.requests().empty());
}

// The settings file changes between the calls without a restart, and the next call already uses
// it. A value in the file takes precedence over the one from the environment.
TEST_F(GeminiClient, ReadsTheKeyAndAddressAfreshAtEveryCall) {
    server_.answer_by_default(answer_with_clusters(Json::array()));
    FakeGeminiServer gateway;
    gateway.answer_by_default(answer_with_clusters(Json::array()));

    analyze_feedback_batch(batch_of(items_));  // the key that stands only in the environment
    root_.write_file(".env", "GEMINI_API_KEY=\"saved-on-the-settings-page\"\n");
    analyze_feedback_batch(batch_of(items_));
    root_.write_file(".env", "GEMINI_API_KEY=\"saved-on-the-settings-page\"\nGEMINI_API_BASE_URL=" +
                                 gateway.base_url() + "/\n");
    analyze_feedback_batch(batch_of(items_));

    // Of the three calls, the first two arrive here and the third at the gateway.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("x-goog-api-key"), kKey);
    EXPECT_EQ(requests[1].header("x-goog-api-key"), "saved-on-the-settings-page");
    const auto through_gateway = gateway.requests();
    ASSERT_EQ(through_gateway.size(), 1u);
    // The address in the file ends in a slash, yet the target begins with just one: the engine
    // must not double it when it joins the two.
    EXPECT_EQ(through_gateway[0].target, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(through_gateway[0].header("x-goog-api-key"), "saved-on-the-settings-page");
}

TEST_F(GeminiClient, AKeyEchoedByAServerNeverReachesTheConsoleOrTheCaller) {
    server_.answer_with(
        service_error(400, "INVALID_ARGUMENT", std::string("API key ") + kKey + " not valid."));
    const Outcome outcome = observe([&] { return analyze_feedback_batch(batch_of(items_)); });
    // The key is replaced inside the service's own message, so the rest of the sentence survives
    // for the reader. The exception and the console line carry the same masked text.
    EXPECT_EQ(outcome.failure, "400 INVALID_ARGUMENT. API key *** not valid.");
    EXPECT_EQ(outcome.console,
              "Exception in ai_engine: 400 INVALID_ARGUMENT. API key *** not valid.\n");
}

TEST_F(GeminiClient, TransportFailuresCarryLibcurlsMessage) {
    std::string closed_address;
    {
        // Lives only inside this block. Its address is kept after the server is gone, so nothing
        // listens on that port and the connection is refused.
        FakeGeminiServer gone;
        closed_address = gone.base_url();
    }
    // The saved setting has to win over the address SetUp put in the environment, or the call
    // would reach `server_`.
    root_.save_setting(GEMINI_API_BASE_URL, closed_address);
    Outcome outcome = observe([&] { return analyze_feedback_batch(batch_of(items_)); });
    EXPECT_TRUE(outcome.failure.starts_with("Failed to connect to 127.0.0.1 port"))
        << outcome.failure;
    EXPECT_EQ(outcome.console, "Exception in ai_engine: " + outcome.failure + "\n");

    // libcurl can read local files through this scheme, so the engine has to refuse it. Only the
    // scheme's name is looked for below, not the whole sentence.
    root_.save_setting(GEMINI_API_BASE_URL, "file:///etc");
    outcome = observe([&] { return analyze_feedback_batch(batch_of(items_)); });
    EXPECT_FALSE(outcome.result);
    EXPECT_NE(outcome.failure.find("file"), std::string::npos) << outcome.failure;
}

TEST_F(GeminiClient, ABusyServiceSaysHowLongToWait) {
    // The delay stands in the second entry of `details`, after one of another type, so the engine
    // has to search the list by `@type`. "37s" becomes 37000 milliseconds.
    Json error = {{"error",
                   {{"code", 429},
                    {"message", "Resource has been exhausted."},
                    {"status", "RESOURCE_EXHAUSTED"},
                    {"details", Json::array({{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"}},
                                             {{"@type", "type.googleapis.com/google.rpc.RetryInfo"},
                                              {"retryDelay", "37s"}}})}}}};
    server_.answer_with(ScriptedAnswer{.status = 429, .body = to_json_text(error)});
    const Outcome outcome = observe([&] { return analyze_feedback_batch(batch_of(items_)); });
    EXPECT_EQ(outcome.failure, "429 RESOURCE_EXHAUSTED. Resource has been exhausted.");
    EXPECT_TRUE(outcome.busy);
    EXPECT_EQ(outcome.retry_delay, std::chrono::milliseconds(37000));

    // A refusal that names no wait gives an empty delay, not a delay of zero.
    server_.answer_with(service_error(400, "FAILED_PRECONDITION", "User location is not supported."));
    EXPECT_EQ(observe([&] { return analyze_feedback_batch(batch_of(items_)); }).retry_delay, std::nullopt);
}

TEST_F(GeminiClient, WaitsForASlowAnswerButGivesUpOnASilentConnection) {
    // Short limits stand in for the real ones (30 s to connect, 300 s of silence). libcurl
    // averages the speed over a few seconds, so the silent answer is given up after about six.
    const http::Limits limits{.connect_timeout = std::chrono::seconds(5),
                              .low_speed_bytes = 1,
                              .low_speed_time = std::chrono::seconds(1),
                              .abandon = {}};
    GeminiEngine engine(limits);

    ScriptedAnswer trickle = answer_with_clusters(Json::array({sample_cluster("Login", {0})}));
    // Five pieces 400 ms apart take about 1.6 seconds, longer than the one-second limit, but no
    // single silence lasts that long. The limit is on silence, not on the whole answer.
    trickle.pieces = 5;
    trickle.pause = std::chrono::milliseconds(400);
    server_.answer_with(trickle);
    const Outcome slow = observe([&] { return engine.analyze_feedback_batch(batch_of(items_)); });
    ASSERT_TRUE(slow.result) << slow.failure;
    EXPECT_EQ(slow.result->clusters.size(), 1u);

    // Far longer than the limits above, so the call can only end by giving up.
    server_.answer_with(ScriptedAnswer{.delay = std::chrono::minutes(5)});
    const Outcome silent =
        observe([&] { return engine.analyze_feedback_batch(batch_of(items_)); });
    EXPECT_TRUE(silent.failure.starts_with("Operation too slow")) << silent.failure;
    // A silent connection is not reported as busy, so a run does not wait and ask again because of
    // it.
    EXPECT_FALSE(silent.busy);
}

}  // namespace
}  // namespace vextora
