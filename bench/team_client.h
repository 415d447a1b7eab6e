// One user of the team server as the load benchmark plays it: a signed-in session on a
// connection of its own that stays open between calls, as a browser's does. Each call is timed.
// An object belongs to one thread at a time; several objects run side by side.
#pragma once

#include <httplib.h>

#include <string>

#include "platform/json_text.h"

namespace vextora::bench {

// A call's answer as it arrived, with how long it took.
struct TimedAnswer {
    int status = 0;  // the HTTP status; 0 when no answer came
    std::string body;
    size_t bytes = 0;  // of the body
    double ms = 0;
};

class TeamClient {
  public:
    TeamClient(const std::string& host, int port);
    TeamClient(const TeamClient&) = delete;
    TeamClient& operator=(const TeamClient&) = delete;

    // POST /api/login; keeps the session cookie and the token. Throws when the server refuses.
    void sign_in(const std::string& name, const std::string& password);

    // POST /api/OPERATION with the arguments, as the pages call it.
    TimedAnswer call(const std::string& operation, const Json& arguments = Json::array());
    // The same with the body counted as it arrives and not kept, asking for compressed answers
    // as a browser does: the dashboard's answers run to megabytes, and gathering and unpacking
    // them would make this process, not the server, what is measured.
    TimedAnswer call_counting_body(const std::string& operation, const Json& arguments);

    // POST /upload of the content under the file name, as the page's file picker sends it.
    TimedAnswer upload(const std::string& filename, const std::string& content);

  private:
    httplib::Headers session_headers() const;

    httplib::Client client_;
    std::string cookie_;  // "vextora_session=..."
    std::string csrf_token_;
};

}  // namespace vextora::bench
