#pragma once
// The page's command arguments, from the JSON text the web engine makes of them.
#include <nlohmann/json.hpp>

#include <string_view>

namespace velmora::shell {

// The arguments object. JavaScript strings may hold a lone UTF-16 surrogate, which the engine
// writes as a \u escape that no UTF-8 string can carry; each becomes U+FFFD so the rest of the
// call still binds. Text that is not JSON reads as an empty object.
nlohmann::json parse_page_arguments(std::string_view json_text);

}  // namespace velmora::shell
