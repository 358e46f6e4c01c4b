#pragma once
// Which redirects the HTTP client follows, and how. libcurl follows none itself: it only reads
// the target (resolved against the request's URL, by its own parsing of the answer), and the
// client takes the next hop only within the origin of the call, so a body or a bearer token never
// reaches another server, however the answer is spelled.
#include "net/http_client.hpp"

#include <optional>
#include <string>

namespace velmora::net {

// A redirect loop must end; ten hops is what browsers and most clients allow.
inline constexpr int kMaxRedirects = 10;

// Scheme, lower-case host and port (the scheme's default when none is given).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin&) const = default;
};

// Nothing when the URL cannot be read or has no scheme or host.
std::optional<Origin> origin_of(const std::string& url);

// 301, 302, 303, 307 and 308 send the client on; other answers are final, Location or not.
bool is_followed_redirect(long status);

// The request for the next hop to `target` (an absolute URL) after an answer with `status`, or
// nothing when `target` lies outside `origin`. The target's user name and password are dropped.
// 303, and 301 or 302 after a POST, go on as a GET without a body, as browsers do; 307 and 308
// repeat the method and body. The bearer token goes along: the origin is the same.
std::optional<HttpRequest> next_hop(const HttpRequest& request, const Origin& origin, long status,
                                    const std::string& target);

}  // namespace velmora::net
