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

// Both readers read the body in one pass of the JSON library's events and build only what they
// return, so their time and memory grow with the body's size and what they keep, however wide or
// deep the body is.

// The string member "error" of a failure answer, if it has one. An empty or non-JSON body
// counts as null and has none, and so does one nested too deep; a repeated "error" gives its last value.
std::optional<std::string> error_member(std::string_view body);

// A member that a record keeps, and the JSON kinds it may have (a sum of JsonKind).
enum JsonKind : unsigned { kJsonString = 1, kJsonBoolean = 2, kJsonNull = 4 };
struct RecordMember {
  RecordMember(const char* member_name, unsigned member_kinds = kJsonString) : name(member_name), kinds(member_kinds) {}
  std::string_view name;
  unsigned kinds;
};

// Parses an answer made of records: the top-level object, or the objects of a top-level array.
// Nothing when the body is not JSON, nests deeper than kMaxJsonDepth, when one record gives one of
// `members` twice (a plain parse would keep the last silently), gives one of another kind than it
// allows (refused as it starts, before anything of it is built) or lacks one of the first
// `required` of them. A record keeps only `members`: others may repeat and are left out. Only the
// records are built: any other element of a top-level array reads as null. At most 64 members.
// Members stand in a record in the order the body gives them.
std::optional<nlohmann::ordered_json> parse_records(std::string_view body, std::initializer_list<RecordMember> members,
                                            std::size_t required = 0);

}  // namespace velmora::net
