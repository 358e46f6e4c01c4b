#include "session/viewer_url.hpp"

#include "base/url_text.hpp"

#include <utility>

namespace velmora {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Everything but RFC 3986's unreserved characters, so a value can never add or change a
// query parameter; the relay decodes the query and sees the value as given.
std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

ViewerUrl viewer_url(std::string_view server_url, std::string_view session_id, std::string_view token) {
  std::string base = replace_all(replace_all(std::string(server_url), "http://", "ws://"), "https://", "wss://");
  std::string query = "/ws/viewer?session_id=" + percent_encode(session_id) + "&token=";
  ViewerUrl url;
  url.shown = without_user_info(base) + query;
  url.shown += kHiddenText;
  url.full = std::move(base) + std::move(query) + percent_encode(token);
  return url;
}

}  // namespace velmora
