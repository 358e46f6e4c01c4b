#pragma once
// The bits of request-target handling the server needs.
#include "base/query_text.hpp"

#include <string_view>

namespace velmora::devserver {

std::string_view target_path(std::string_view target);

}  // namespace velmora::devserver
