/*
 * Plays one user's session against the team server over HTTP and times each request. sign_in must
 * come first: it stores the cookie and token that session_headers adds to every later request. The
 * calls differ in what they do with the body, but all pass through answer_of, which turns a failed
 * request into status 0 instead of throwing.
 */
#include "team_client.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "bench_support.h"

namespace vextora::bench {
namespace {

TimedAnswer answer_of(const httplib::Result& result, const Stopwatch& watch) {
    TimedAnswer answer;
    // The watch is read before the body is copied, so the copy does not count as the server's
    // time.
    answer.ms = watch.seconds() * 1000.0;
    if (result) {
        answer.status = result->status;
        answer.body = result->body;
        answer.bytes = result->body.size();
    }
    return answer;
}

}  // namespace

TeamClient::TeamClient(const std::string& host, int port) : client_(host, port) {
    client_.set_keep_alive(true);
    // Browsers send without waiting to gather small writes.
    client_.set_tcp_nodelay(true);
    // What arrives compressed is counted as it arrives: a browser unpacks it on its own machine.
    client_.set_decompress(false);
    client_.set_read_timeout(std::chrono::seconds(300));
}

void TeamClient::sign_in(const std::string& name, const std::string& password) {
    auto answer =
        client_.Post("/api/login", Json::array({name, password}).dump(), "application/json");
    if (!answer)
        throw std::runtime_error("the server did not answer the sign-in of " + name + " (" +
                                 httplib::to_string(answer.error()) + ")");
    if (answer->status != 200)
        throw std::runtime_error("the server refused the sign-in of " + name + " (" +
                                 std::to_string(answer->status) + " " + answer->body + ")");
    const std::string set_cookie = answer->get_header_value("Set-Cookie");
    // Only the name and value go back to the server: "vextora_session=abc; Path=/" becomes
    // "vextora_session=abc". Without a semicolon the whole header is kept.
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    csrf_token_ = parse_json_text(answer->body).value("csrf_token", "");
}

httplib::Headers TeamClient::session_headers() const {
    return {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_token_}};
}

TimedAnswer TeamClient::call(const std::string& operation, const Json& arguments) {
    const Stopwatch watch;
    const std::string path = "/api/" + operation;
    httplib::Headers headers = session_headers();
    // The client does not unpack answers, so a compressed body would reach the caller as
    // unreadable bytes.
    headers.emplace("Accept-Encoding", "identity");  // read here
    return answer_of(client_.Post(path.c_str(), headers, arguments.dump(), "application/json"),
                     watch);
}

TimedAnswer TeamClient::call_counting_body(const std::string& operation, const Json& arguments) {
    httplib::Request request;
    request.method = "POST";
    request.path = "/api/" + operation;
    request.headers = session_headers();
    request.headers.emplace("Content-Type", "application/json");
    request.headers.emplace("Accept-Encoding", "gzip, deflate, br");  // as a browser asks
    request.body = arguments.dump();
    size_t bytes = 0;
    // Returning true keeps the transfer going; each piece is counted and dropped.
    request.content_receiver = [&bytes](const char*, size_t length, std::uint64_t, std::uint64_t) {
        bytes += length;
        return true;
    };
    const Stopwatch watch;
    TimedAnswer answer = answer_of(client_.send(request), watch);
    // The receiver took the body, so the size that answer_of read from the result does not count
    // it. After a broken transfer this holds what arrived until then.
    answer.bytes = bytes;
    return answer;
}

TimedAnswer TeamClient::upload(const std::string& filename, const std::string& content) {
    const httplib::MultipartFormDataItems items = {{"file", content, filename, "text/csv"}};
    const Stopwatch watch;
    return answer_of(client_.Post("/upload", session_headers(), items), watch);
}

}  // namespace vextora::bench
