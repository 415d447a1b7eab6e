// The team server's sessions: one per sign-in, kept in the database so that every server process
// on it knows them. The session id is a random secret handed to the browser once, in a cookie; the
// database keeps only its SHA-256. A session ends when signed out, when its account is removed,
// or after an idle time. Every function takes its own connection: safe from several threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/team_accounts.h"

namespace vextora {

// A session that has gone unused this long has ended.
inline constexpr std::chrono::seconds kSessionIdleLimit = std::chrono::hours(8);

// Starts a session for the account and returns its id (64 hexadecimal characters), which only the
// caller ever sees. Ended sessions are cleared out on the way. Throws on a database failure.
std::string start_session(const TeamAccount& account);

// The account of a live session, with its current role (a role changed since the sign-in counts
// at once); nullopt for an unknown or ended session, or one whose account was removed. Notes the
// use, so that the idle time starts again. Throws on a database failure.
std::optional<TeamAccount> account_of_session(std::string_view session_id,
                                              std::chrono::seconds idle_limit = kSessionIdleLimit);

// Ends the session (nothing happens for an unknown one). Throws on a database failure.
void end_session(std::string_view session_id);

// The token that state-changing calls of this session carry in X-CSRF-Token: derived from the
// session id, so that it is stored nowhere and ends with the session, and so that knowing it
// tells nothing of the id.
std::string csrf_token_of(std::string_view session_id);

}  // namespace vextora
