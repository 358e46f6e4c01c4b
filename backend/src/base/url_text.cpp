/*
 * Masks whatever stands between the start of a URL's authority and the last '@' in it.
 */
#include "base/url_text.hpp"

#include <algorithm>

namespace velmora {

std::string without_user_info(std::string url) {
  const auto scheme_end = url.find("://");
  const auto authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // Searching back from the authority's end ignores an '@' in the path.
  const auto at = url.rfind('@', authority_end);
  if (at == std::string::npos || at < authority) return url;
  return url.replace(authority, at - authority, kHiddenText);
}

}  // namespace velmora
