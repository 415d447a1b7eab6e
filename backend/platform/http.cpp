#include "platform/http.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "platform/unicode.h"

namespace vextora::http {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl's global set-up is not safe to race; it runs once and lasts the process.
void ensure_global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw TransportError(curl_easy_strerror(result));
}

// The one place where a libcurl code becomes an exception: the detailed message of the error
// buffer when libcurl wrote one, its generic text otherwise.
void check(CURLcode code, const char* error_buffer) {
    if (code == CURLE_OK) return;
    const std::string detail = error_buffer != nullptr ? error_buffer : "";
    throw TransportError(detail.empty() ? curl_easy_strerror(code) : detail);
}

// One header line of the response: "Name: value\r\n". The status line and the blank line at the
// end have no colon and are skipped.
size_t record_header(char* data, size_t size, size_t count, void* target) {
    const std::string_view line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = std::string(value);
    }
    return size * count;
}

// The body as it arrives, up to the largest answer taken.
struct Body {
    std::string text;
    size_t limit = 0;
    bool too_large = false;
};

// Taking less than was offered makes libcurl stop the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    Body& body = *static_cast<Body*>(target);
    if (size * count > body.limit - body.text.size()) {
        body.too_large = true;
        return 0;
    }
    body.text.append(data, size * count);
    return size * count;
}

// "64 MiB", "512 KiB", "1000 bytes": the limits as a person would set them.
std::string size_text(size_t bytes) {
    if (bytes > 0 && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes > 0 && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// "15 minutes", "1 second", "250 milliseconds".
std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    const auto with_unit = [](long long number, const char* unit) {
        return std::to_string(number) + " " + unit + (number == 1 ? "" : "s");
    };
    if (count > 0 && count % 60'000 == 0) return with_unit(count / 60'000, "minute");
    if (count > 0 && count % 1'000 == 0) return with_unit(count / 1'000, "second");
    return with_unit(count, "millisecond");
}

// What the progress callback watches: the end of the time allowed, and the caller's wish.
struct Watch {
    std::chrono::steady_clock::time_point deadline;
    const std::function<bool()>* abandon = nullptr;
    bool too_long = false;
};

// Progress callback, called at least once a second while the request runs (and after each
// piece that arrives): a non-zero answer makes libcurl abandon the transfer. The time limit is
// kept here rather than by CURLOPT_TIMEOUT, whose code libcurl also gives for a connection not
// made in time and for a silence.
int watch_progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Watch& watch = *static_cast<Watch*>(target);
    if (std::chrono::steady_clock::now() >= watch.deadline) {
        watch.too_long = true;
        return 1;
    }
    return watch.abandon != nullptr && (*watch.abandon)() ? 1 : 0;
}

}  // namespace

namespace {

// One request: a POST of `body`, or a GET without one.
Response perform(const std::string& url, const std::vector<Header>& headers, std::optional<std::string_view> body,
                 const Limits& limits) {
    ensure_global_init();
    EasyHandle handle(curl_easy_init());
    if (!handle) throw TransportError("libcurl could not create a request handle");
    CURL* const curl = handle.get();

    char error_buffer[CURL_ERROR_SIZE] = {};
    check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer), nullptr);

    // An empty "Expect:" stops libcurl from waiting for a 100 Continue before larger bodies.
    std::vector<std::string> lines{"Expect:"};
    for (const Header& header : headers) lines.push_back(header.name + ": " + header.value);
    HeaderList header_list;
    for (const std::string& line : lines) {
        curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
        if (extended == nullptr) throw TransportError("libcurl could not hold a request header");
        (void)header_list.release();
        header_list.reset(extended);
    }

    Response response;
    const auto set = [&](CURLoption option, auto value) {
        check(curl_easy_setopt(curl, option, value), error_buffer);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    // http_proxy and its kin would send a request for this computer to the proxy's machine.
    if (is_loopback_address(url)) set(CURLOPT_NOPROXY, "*");
    if (body) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, body->data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_HTTPHEADER, header_list.get());
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    Watch watch{std::chrono::steady_clock::now() + limits.max_total_time,
                limits.abandon ? &limits.abandon : nullptr};
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &watch_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&watch));
    set(CURLOPT_HEADERFUNCTION, &record_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&response.headers));
    Body body_received;
    body_received.limit = limits.max_answer_bytes;
    set(CURLOPT_WRITEFUNCTION, &append_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&body_received));

    const CURLcode code = curl_easy_perform(curl);
    if (body_received.too_large) {
        throw TransportError("The answer exceeds " + size_text(limits.max_answer_bytes) + "; giving up.");
    }
    if (watch.too_long) {
        throw TransportError("The answer took longer than " + duration_text(limits.max_total_time) +
                             " in all; giving up.");
    }
    check(code, error_buffer);
    check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status), error_buffer);
    response.body = std::move(body_received.text);
    return response;
}

}  // namespace

Response post(const std::string& url, const std::vector<Header>& headers, std::string_view body,
              const Limits& limits) {
    return perform(url, headers, body, limits);
}

Response get(const std::string& url, const std::vector<Header>& headers, const Limits& limits) {
    return perform(url, headers, std::nullopt, limits);
}

bool is_loopback_address(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        if (host != "::1") return false;
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    // Only a port may follow the host.
    if (!rest.empty() && (rest.front() != ':' || rest.substr(1).find_first_not_of("0123456789") !=
                                                     std::string_view::npos)) {
        return false;
    }
    if (host == "::1") return true;
    std::string lowered(host);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "localhost") return true;
    // Four decimal numbers 0-255 with dots, the first 127.
    int octets = 0;
    int first = -1;
    for (size_t i = 0; i < host.size();) {
        size_t end = i;
        while (end < host.size() && host[end] >= '0' && host[end] <= '9') ++end;
        if (end == i || end - i > 3) return false;
        const int value = std::stoi(std::string(host.substr(i, end - i)));
        if (value > 255) return false;
        if (octets == 0) first = value;
        ++octets;
        if (end == host.size()) break;
        if (host[end] != '.' || end + 1 == host.size()) return false;
        i = end + 1;
    }
    return octets == 4 && first == 127;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// A body that is not the service's error shape (a gateway's page, say): its start on one line.
std::string body_excerpt(std::string_view body) {
    constexpr size_t kMaxCodePoints = 200;
    std::string excerpt;
    bool blank_pending = false;
    size_t count = 0;
    for (size_t i = 0; i < body.size() && count < kMaxCodePoints;) {
        const size_t start = i;
        const char32_t code_point = unicode::next_code_point(body, i);
        if (unicode::is_white_space(code_point) || code_point < 0x20 || code_point == 0x7F) {
            blank_pending = !excerpt.empty();
            continue;
        }
        if (blank_pending) excerpt += ' ', blank_pending = false, ++count;
        excerpt.append(body.substr(start, i - start));
        ++count;
    }
    return excerpt;
}

std::optional<std::chrono::milliseconds> retry_after(const Response& response) {
    const auto found = response.headers.find("retry-after");
    if (found == response.headers.end()) return std::nullopt;
    const std::string& value = found->second;
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::chrono::seconds(std::stol(value));
}

}  // namespace vextora::http
