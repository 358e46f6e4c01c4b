/*
 * Splits a ws or wss URL into its connection parts and builds the matching Host header from them.
 * Parsing works from left to right and returns a fixed error text at the first part that fails.
 * The port is filled in even when the URL omits it, and host_header relies on that.
 */
#include "net/websocket_url.hpp"

#include "base/ascii_case.hpp"
#include "base/host_port.hpp"

namespace velmora::net {

std::string WebSocketUrl::host_header() const {
  std::string header = bracketed_host(host);
  if (port != (secure ? "443" : "80")) header += ":" + port;
  return header;
}

Result<WebSocketUrl> parse_websocket_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("URL has no scheme");
  WebSocketUrl parsed;
  const std::string scheme = ascii_lowercase(url.substr(0, scheme_end));
  if (scheme == "wss") {
    parsed.secure = true;
  } else if (scheme != "ws") {
    return fail("URL scheme not supported");
  }

  std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // The npos case is split off because substr(npos) would throw for a URL that ends with its
  // authority.
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  target = target.substr(0, target.find('#'));  // fragments are never sent
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  const auto split = split_host_port(authority);
  if (!split) return fail("URL host is not valid");
  parsed.host = std::string(split->host);
  if (parsed.host.empty()) return fail("URL has no host");

  if (split->port.empty()) {
    parsed.port = parsed.secure ? "443" : "80";
  } else {
    const auto number = port_number(split->port);
    if (!number) return fail("URL port is not valid");
    // Printing the parsed number gives a form without leading zeros, so host_header can compare
    // ports as text.
    parsed.port = std::to_string(*number);
  }

  // A URL ending in host?a=1 yields /?a=1, and a bare host yields /.
  parsed.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return parsed;
}

}  // namespace velmora::net
