/*
 * Cuts a request target at its first "?" or "#", leaving the path.
 */
#include "url.hpp"

namespace velmora::devserver {

std::string_view target_path(std::string_view target) {
  const auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

}  // namespace velmora::devserver
