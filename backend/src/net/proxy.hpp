#pragma once
// Which proxy a connection goes through, decided once for both network clients: the API calls
// (libcurl is handed the answer and decides nothing itself) and the stream (an HTTP CONNECT
// tunnel), so the two always agree. The rules are curl's: https_proxy / HTTPS_PROXY for https
// and wss, http_proxy (lower case only) for http and ws, all_proxy / ALL_PROXY otherwise, and
// no_proxy / NO_PROXY exempting hosts.
#include "base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

struct ProxyChoice {
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string user;  // percent-decoded; empty when the variable gives none
  std::string password;

  // "host:port", bracketed when IPv6: what error texts may name. Never the credentials.
  std::string authority() const;
  // "http://host:port", without the credentials.
  std::string url() const;
};

// An environment variable's value, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The proxy for a connection to `host` (brackets allowed) by `scheme` (http, https, ws, wss),
// or nothing for a direct connection. An error when the variable that applies names a proxy
// this viewer cannot use (another scheme than http, no host, a bad port); its text names the
// variable, never its value.
Result<std::optional<ProxyChoice>> proxy_for(std::string_view scheme, std::string_view host,
                                             const EnvLookup& env = process_env);

// Whether `host` is exempted by a no_proxy list, as curl reads one.
bool no_proxy_matches(std::string_view list, std::string_view host);

// The sentence for a proxy that answered CONNECT with `status` (407: credentials missing or
// not accepted).
std::string proxy_refusal(const ProxyChoice& proxy, unsigned status);
// The sentence for a proxy that could not be reached; `detail` is the transport's text.
std::string proxy_unreachable(const ProxyChoice& proxy, std::string_view detail);

}  // namespace velmora::net
