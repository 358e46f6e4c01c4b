/*
 * Fills the marks of a failure's text by position, ignoring the names in the braces: "{detail}
 * (HTTP {status})" with "refused" and "403" gives "refused (HTTP 403)".
 */
#include "base/failures.hpp"

namespace velmora {

std::string failure_text(Failure kind, std::initializer_list<std::string_view> values) {
  const std::string_view text = failure_text(kind);
  std::string out;
  auto value = values.begin();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t mark = text.find('{', at);
    out.append(text.substr(at, mark - at));
    if (mark == std::string_view::npos) break;
    // A mark without a value becomes nothing and surplus values are ignored. Braces inside a value
    // stay as they are, since only the table's text is searched.
    if (value != values.end()) out.append(*value++);
    at = text.find('}', mark) + 1;
  }
  return out;
}

}  // namespace velmora
