/*
 * Splits an authority into views of host and port, turns port digits into a number, and puts
 * brackets back around a host. The views point into the caller's text, which must outlive them,
 * and the port comes out unchecked until port_number reads it.
 */
#include "base/host_port.hpp"

#include <charconv>

namespace velmora {

std::optional<HostPort> split_host_port(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    return HostPort{authority.substr(1, close - 1), after.empty() ? after : after.substr(1)};
  }
  const auto colon = authority.rfind(':');
  return HostPort{authority.substr(0, colon),
                  colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1)};
}

std::optional<unsigned> port_number(std::string_view text) {
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first non-digit, so "80a" fails the end test, while "" and
  // "99999999999" fail with an error code.
  if (ec != std::errc{} || end != text.data() + text.size() || number == 0 || number > 65535) return std::nullopt;
  return number;
}

std::string bracketed_host(std::string_view host) {
  return host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
}

}  // namespace velmora
