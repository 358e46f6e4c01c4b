#pragma once
// One HTTP request per call, each on a client and connection of its own: redirects within the
// origin followed, the proxy that net/proxy chooses, the system's trusted roots (SSL_CERT_FILE when set),
// time and size limits. The transfer runs off the caller's threads, so awaiting it never blocks
// an Asio worker.
#include "base/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

enum class HttpMethod { get, post };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  // Sent as "Authorization: Bearer <token>", also when the token is empty. Never sent to
  // another origin (scheme, host, port) after a redirect.
  std::optional<std::string> bearer_token;
  // Sent as the body with "Content-Type: application/json".
  std::optional<std::string> json_body;
};

struct HttpResponse {
  long status = 0;
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
};

struct HttpLimits {
  std::chrono::milliseconds connect{10'000};  // until the connection (and TLS) is up
  std::chrono::milliseconds whole{30'000};    // from start to the last byte of the answer
  std::size_t max_body = 4 * 1024 * 1024;     // far above any real answer
};

// The limits of every call started from now on; tests shorten them.
void set_limits(const HttpLimits& limits);
HttpLimits current_limits();

// The final answer after redirects, whatever its status; an error when no answer arrived:
//   kUnusableUrl                                         the URL cannot be used; nothing was sent
//   kRequestNotSent with the transport's text            resolve, connect, TLS or connection failure
//   "error following redirect for url (<url>): <detail>" a redirect could not be followed
//   kRequestNotSent with kConnectTimedOut                no connection within the limit
//   kRequestNotSent with kAnswerTimedOut                 no whole answer within the limit
//   "redirected to another server (\"<host>:<port>\")"   not followed: nothing goes to another origin
//   kAnswerTooLarge                                      the body passed the limit; reading stopped
// (the kinds are Failure's, base/failures.hpp). An answer the caller cannot read as the record it
// expects is its kUnreadableAnswer.
// The URL in these texts is the request's, with any user name and password in it shown as "***".
boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

}  // namespace velmora::net
