#include "platform/http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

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

size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Progress callback: a non-zero answer makes libcurl abandon the transfer.
int ask_abandon(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(abandon))() ? 1 : 0;
}

}  // namespace

Response post(const std::string& url, const std::vector<Header>& headers, std::string_view body,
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
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_HTTPHEADER, header_list.get());
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    if (limits.abandon) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &ask_abandon);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(const_cast<std::function<bool()>*>(&limits.abandon)));
    }
    set(CURLOPT_WRITEFUNCTION, &append_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&response.body));

    check(curl_easy_perform(curl), error_buffer);
    check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status), error_buffer);
    return response;
}

}  // namespace vextora::http
