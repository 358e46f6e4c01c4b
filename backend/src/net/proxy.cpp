/*
 * Decides from environment variables whether a connection goes through an HTTP proxy, and words
 * the failures of that proxy. proxy_for picks the first variable that is set, lets the no_proxy
 * list exempt the host, and only then parses the value into a ProxyChoice. The exemption check
 * compares addresses by prefix when the host is an IP literal and names by suffix otherwise. No
 * state is kept between calls: the environment is read anew through the lookup passed in.
 */
#include "net/proxy.hpp"

#include "base/ascii_case.hpp"
#include "base/failures.hpp"
#include "base/host_port.hpp"
#include "base/query_text.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <span>

namespace velmora::net {
namespace {

namespace ip = boost::asio::ip;

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The error_code overload keeps make_address from throwing, so a host name simply gives nothing.
std::optional<ip::address> address_of(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// The first `bits` bits of both addresses agree; both of one family.
bool same_prefix(const ip::address& a, const ip::address& b, unsigned bits) {
  // An IPv4 address fills the first four bytes and leaves the rest zero, so one comparison serves
  // both families.
  auto bytes_of = [](const ip::address& address) {
    std::array<unsigned char, 16> out{};
    if (address.is_v4()) {
      const auto v4 = address.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), out.begin());
    } else {
      out = address.to_v6().to_bytes();
    }
    return out;
  };
  const auto x = bytes_of(a), y = bytes_of(b);
  for (unsigned i = 0; i < bits / 8; ++i) {
    if (x[i] != y[i]) return false;
  }
  // Must return before the partial byte is read: with 128 bits the index below would be 16, past
  // the end of the array.
  if (bits % 8 == 0) return true;
  // For 20 bits the loop has compared two bytes; 20 % 8 leaves 4, so the mask is 0xf0 and only the
  // upper half of the third byte counts.
  const unsigned mask = (0xffu << (8 - bits % 8)) & 0xffu;
  return (x[bits / 8] & mask) == (y[bits / 8] & mask);
}

// One no_proxy entry against an IP literal: the same address, or inside "address/bits".
bool address_matches(std::string_view entry, const ip::address& host) {
  std::string_view bits_text;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    bits_text = entry.substr(slash + 1);
    entry = entry.substr(0, slash);
  }
  const auto address = address_of(unbracketed(entry));
  // Families must agree before the prefix is compared, since same_prefix sees only bytes.
  if (!address || address->is_v4() != host.is_v4()) return false;
  const unsigned width = host.is_v4() ? 32 : 128;
  unsigned bits = width;
  if (!bits_text.empty()) {
    // The whole text must be a number within the width: "24x" or an IPv4 "/33" makes the entry
    // match nothing. An entry without bits keeps the full width and needs an equal address.
    const auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
    if (ec != std::errc{} || end != bits_text.data() + bits_text.size() || bits > width) return false;
  }
  return same_prefix(*address, host, bits);
}

// One no_proxy entry against a host name: the name itself or any name below it, with or
// without a leading dot; a port after the name is ignored, as curl does.
bool name_matches(std::string_view entry, std::string_view name) {
  if (const auto colon = entry.find(':'); colon != std::string_view::npos) entry = entry.substr(0, colon);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  const std::string wanted = ascii_lowercase(entry);
  if (name == wanted) return true;
  return name.size() > wanted.size() && name.ends_with(wanted) && name[name.size() - wanted.size() - 1] == '.';
}

// A proxy variable's value: [http://][user[:password]@]host[:port][/...]. curl's default
// port for a proxy is 1080.
Result<ProxyChoice> parse_proxy(std::string_view value, const char* variable) {
  const auto unusable = [variable](std::string_view what) { return fail(Failure::kProxyUnusable, {what, variable}); };
  if (const auto scheme_end = value.find("://"); scheme_end != std::string_view::npos) {
    if (ascii_lowercase(value.substr(0, scheme_end)) != "http") {
      return unusable("proxy scheme not supported: " + ascii_lowercase(value.substr(0, scheme_end)));
    }
    value.remove_prefix(scheme_end + 3);
  }
  std::string_view authority = value.substr(0, value.find_first_of("/?#"));
  ProxyChoice choice;
  // The last '@' ends the credentials, so "u:p@q@host" gives the password "p@q" and the host
  // "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    const auto colon = user_info.find(':');
    // Split at the first colon before decoding, so an encoded %3A stays part of the user name.
    // Without a colon the whole text is the user.
    choice.user = percent_decode(user_info.substr(0, colon));
    if (colon != std::string_view::npos) choice.password = percent_decode(user_info.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  const auto split = split_host_port(authority);
  if (!split) return unusable("proxy address not valid");
  choice.host = std::string(split->host);
  if (choice.host.empty()) return unusable("proxy address has no host");
  const auto number = split->port.empty() ? std::optional<unsigned>(1080) : port_number(split->port);
  if (!number) return unusable("proxy port not valid");
  choice.port = std::to_string(*number);
  return choice;
}

}  // namespace

std::string ProxyChoice::authority() const {
  return bracketed_host(host) + ":" + port;
}

std::string ProxyChoice::url() const { return "http://" + authority(); }

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  std::string name = ascii_lowercase(unbracketed(host));
  if (name.ends_with('.')) name.pop_back();
  // Decides how every entry is compared: an IP literal is tested only against address entries,
  // anything else only as a name.
  const auto address = address_of(name);
  std::size_t at = 0;
  while (at < list.size()) {
    const auto start = list.find_first_not_of(", \t", at);
    if (start == std::string_view::npos) break;
    // The last entry has no separator after it; min turns npos into the end of the list.
    const auto end = std::min(list.find_first_of(", \t", start), list.size());
    const std::string_view entry = list.substr(start, end - start);
    at = end;
    if (entry == "*") return true;
    if (address ? address_matches(entry, *address) : name_matches(entry, name)) return true;
  }
  return false;
}

Result<std::optional<ProxyChoice>> proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  const std::string kind = ascii_lowercase(scheme);
  const bool secure = kind == "https" || kind == "wss";
  // A variable that is set, even empty, ends the search: empty means no proxy.
  const char* variable = nullptr;
  std::optional<std::string> value;
  static constexpr std::array<const char*, 4> kSecureNames{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static constexpr std::array<const char*, 3> kPlainNames{"http_proxy", "all_proxy", "ALL_PROXY"};
  const auto names = secure ? std::span<const char* const>(kSecureNames) : std::span<const char* const>(kPlainNames);
  for (const char* name : names) {
    value = env(name);
    if (value) {
      variable = name;
      break;
    }
  }
  if (!value || value->empty()) return std::optional<ProxyChoice>{};
  // A no_proxy that is set but empty still hides NO_PROXY, and then exempts nothing.
  auto no_proxy = env("no_proxy");
  if (!no_proxy) no_proxy = env("NO_PROXY");
  // Comes before parsing, so an exempt host connects directly even when the proxy value is
  // unusable.
  if (no_proxy && no_proxy_matches(*no_proxy, host)) return std::optional<ProxyChoice>{};
  auto choice = parse_proxy(*value, variable);
  if (!choice) return Error{choice.error()};
  return std::optional<ProxyChoice>(std::move(choice).value());
}

std::string proxy_refusal(const ProxyChoice& proxy, unsigned status) {
  // Only 407 concerns credentials, and the user name alone decides which text applies: a password
  // without a user still counts as credentials missing.
  const Failure kind = status != 407          ? Failure::kProxyRefused
                       : proxy.user.empty()   ? Failure::kProxyNeedsCredentials
                                              : Failure::kProxyCredentialsRefused;
  return failure_text(kind, {proxy.authority(), std::to_string(status)});
}

std::string proxy_unreachable(const ProxyChoice& proxy, std::string_view detail) {
  return failure_text(Failure::kProxyUnreachable, {proxy.authority(), detail});
}

}  // namespace velmora::net
