#pragma once
// The host and port of an address's authority part, as the stream's URL and a proxy variable
// both give them: "host", "host:port", "[v6]" or "[v6]:port".
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct HostPort {
  std::string_view host;  // without brackets; may be empty
  std::string_view port;  // empty when none is given
};

// Nothing when a '[' has no ']' or anything but ":port" follows the ']'.
std::optional<HostPort> split_host_port(std::string_view authority);

// A port's digits as a number from 1 to 65535; nothing for anything else.
std::optional<unsigned> port_number(std::string_view text);

// The host as an authority writes it: bracketed when it is an IPv6 literal.
std::string bracketed_host(std::string_view host);

}  // namespace velmora
