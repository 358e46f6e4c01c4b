#pragma once
// Reading the JSON bodies of server answers.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

// Deeper nesting than any real answer; such bodies are refused before they are parsed.
inline constexpr int kMaxJsonDepth = 64;

// Both readers first check the body in one pass that keeps no values (syntax, depth, repeated
// members) and build the parsed value only for a body that passed, so their time grows with the
// body's size alone, however wide or deep it is.

// The string member "error" of a failure answer, if it has one. An empty or non-JSON body
// counts as null and has none, and so does one nested too deep; a repeated "error" gives its last value.
std::optional<std::string> error_member(std::string_view body);

// Parses an answer made of records: the top-level object, or the objects of a top-level array.
// Nothing when the body is not JSON, nests deeper than kMaxJsonDepth, when one record gives one of
// `members` twice (a plain parse would keep the last silently) or lacks one of the first
// `required` of them. A record keeps only `members`: others may repeat and are left out.
// At most 64 members.
std::optional<nlohmann::json> parse_records(std::string_view body, std::initializer_list<std::string_view> members,
                                            std::size_t required = 0);

}  // namespace velmora::net
