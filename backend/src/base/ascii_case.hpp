#pragma once
// Case folding for protocol words (schemes, host names, option values): ASCII letters only,
// whatever the process's locale says about other bytes.
#include <string>
#include <string_view>

namespace velmora {

std::string ascii_lowercase(std::string_view text);

}  // namespace velmora
