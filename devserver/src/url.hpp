#pragma once
// The bits of request-target handling the server needs.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::devserver {

// %XX escapes decoded; a broken escape is kept as it is. '+' stays '+'.
std::string percent_decode(std::string_view text);
std::string_view target_path(std::string_view target);
// The decoded value of the first `name` parameter of the target's query.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace velmora::devserver
