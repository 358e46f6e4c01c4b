#pragma once
// A ws:// or wss:// address taken apart for connecting: what is resolved, verified and asked for.
#include "base/result.hpp"

#include <string>
#include <string_view>

namespace velmora::net {

struct WebSocketUrl {
  bool secure = false;
  std::string host;    // without brackets for IPv6 literals; what is resolved and verified
  std::string port;    // the explicit port, or 80/443
  std::string target;  // path and query, at least "/"
  // The Host header: host, bracketed when IPv6, with ":port" unless it is the default.
  std::string host_header() const;
};

// Errors never repeat the URL: its query carries the session token.
Result<WebSocketUrl> parse_websocket_url(std::string_view url);

}  // namespace velmora::net
