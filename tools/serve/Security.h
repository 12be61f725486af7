// The workbench's rules for who may talk to it: only this machine, only with
// the token it printed, only through a name that means this machine (a page
// of another site that had its name resolve to 127.0.0.1 sends that name),
// and changes only from the workbench's own page.
#pragma once

#include <optional>
#include <string>

namespace korvanectl::serve {

// The name of the cookie that carries the token after the first visit.
constexpr const char kTokenCookie[] = "korvane_token";
// The header through which scripts give the token instead.
constexpr const char kTokenHeader[] = "X-Korvane-Token";

// The address to listen on for what was given: 127.0.0.1 for "127.0.0.1" or
// "localhost", ::1 for "::1" or "[::1]". Nothing for any other address;
// `why` then says what is refused.
std::optional<std::string> LoopbackAddress(const std::string& given, std::string& why);

// A new token: 32 random bytes as 64 lower-case hex digits.
std::string NewToken();

// Whether `given` is the token, compared in a time that does not depend on
// where the two first differ.
bool TokenMatches(const std::string& given, const std::string& token);

// Whether a Host header names this machine on `port`: 127.0.0.1, localhost
// or [::1], with the port.
bool HostAllowed(const std::string& host, int port);

// Whether an Origin header is the workbench's own: http:// and an allowed
// host with the port.
bool SameOrigin(const std::string& origin, int port);

// The value of one cookie of a Cookie header, or "".
std::string CookieValue(const std::string& header, const std::string& name);

}  // namespace korvanectl::serve
