// A small HTTP client over libcurl: one POST with headers and a body (or a GET), answering with the status
// code and the body. Every call makes, uses and frees its own handle, so no connection or state
// outlives it; safe to call from several threads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vextora::http {

struct Header {
    std::string name;
    std::string value;
};

struct Response {
    long status = 0;  // the HTTP status code, whatever its class
    std::map<std::string, std::string> headers;  // names lower-cased; the last of repeated ones
    std::string body;
};

// The client's own limits. A connection that cannot be made, or that has gone silent for
// low_speed_time (under low_speed_bytes per second), is abandoned; so is an answer larger than
// max_answer_bytes (counted as it is decoded), or one that is still arriving after
// max_total_time in all: a byte every few seconds is never silent, and would be waited for
// without end, while a runaway answer would take memory without end.
struct Limits {
    std::chrono::seconds connect_timeout{30};
    long low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{300};
    size_t max_answer_bytes = size_t{64} << 20;
    std::chrono::milliseconds max_total_time = std::chrono::minutes(15);
    // Asked about once a second while the request runs; true abandons it (the program is
    // closing, say). Absent: the request is never abandoned this way.
    std::function<bool()> abandon;
};

// A request that did not bring back a response: the description is libcurl's own message, or
// for a limit of the client, "The answer exceeds 64 MiB; giving up." or "The answer took longer
// than 15 minutes in all; giving up.".
class TransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Sends `body` to `url` (http or https only; redirects are not followed, so headers never travel
// to a second host; a loopback address is never reached through a proxy, which would carry the
// request, text and all, to the proxy's machine) and returns the response of any status. Throws
// TransportError when no response arrives, or none within the limits.
Response post(const std::string& url, const std::vector<Header>& headers, std::string_view body,
              const Limits& limits = {});

// The same for a GET, without a body.
Response get(const std::string& url, const std::vector<Header>& headers, const Limits& limits = {});

// True when the address names this computer itself: its host is a literal IPv4 address in
// 127.0.0.0/8, [::1] or the name localhost (any case). Decided from the text alone, never by
// resolving a name: 127.0.0.1.example.com or 127.attacker.example may point anywhere. Other
// spellings of a loopback address (2130706433, 127.1, [0:0::1]) count as remote, the safe side.
bool is_loopback_address(std::string_view url);

// The standard reason phrase of a status code ("Too Many Requests"), or empty text.
std::string_view reason_phrase(long status);

// The start of a body that is not the service's own error shape (a gateway's page, say), on one
// line: runs of white space and control characters as one blank, at most 200 characters.
std::string body_excerpt(std::string_view body);

// The wait a Retry-After header asks for, in its seconds form; nullopt without one (or in the
// date form, which model services do not send).
std::optional<std::chrono::milliseconds> retry_after(const Response& response);

}  // namespace vextora::http
