#pragma once
// Percent-encoded parts of an address: a proxy's credentials, a request target's query.
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// %XX escapes decoded; a broken escape is kept as it is. '+' stays '+'.
std::string percent_decode(std::string_view text);

// The decoded value of the first `name` parameter of the target's query ("" when it has no
// '='); nothing when absent. A fragment is not part of the query.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace velmora
