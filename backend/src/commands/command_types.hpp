#pragma once
// What a command hands back to the page: a JSON value, or the plain error string.
// ordered_json keeps record members in the order the page expects them.
#include "base/result.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

using Json = nlohmann::ordered_json;
using CommandResult = Result<Json>;

}  // namespace velmora
