#pragma once
// Reading the JSON bodies of server answers.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

// The string member "error" of a failure answer, if it has one. An empty or non-JSON body
// counts as null and has none; a repeated "error" gives its last value.
std::optional<std::string> error_member(std::string_view body);

// Parses an answer made of records: the top-level object, or the objects of a top-level array.
// Nothing when the body is not JSON or when one record gives one of `members` twice
// (a plain parse would keep the last silently). Other members may repeat; they are ignored later.
std::optional<nlohmann::json> parse_records(std::string_view body,
                                            std::initializer_list<std::string_view> members);

}  // namespace velmora::net
