#include "net/http_json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::net {

using nlohmann::json;

bool nests_deeper_than(std::string_view body, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> error_member(std::string_view body) {
  if (nests_deeper_than(body, kMaxJsonDepth)) return std::nullopt;
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

std::optional<json> parse_records(std::string_view body, std::initializer_list<std::string_view> members) {
  if (nests_deeper_than(body, kMaxJsonDepth)) return std::nullopt;
  struct Container {
    bool object;
    bool record;            // an object whose enclosing containers are all arrays
    std::uint64_t seen = 0;  // bit i: members[i] met in this record
  };
  std::vector<Container> open;
  std::size_t objects_open = 0;
  bool repeated = false;

  const auto watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.push_back({true, objects_open == 0});
        ++objects_open;
        break;
      case json::parse_event_t::array_start:
        open.push_back({false, false});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) {
          if (open.back().object) --objects_open;
          open.pop_back();
        }
        break;
      case json::parse_event_t::key:
        if (!open.empty() && open.back().record && parsed.is_string()) {
          const auto& name = parsed.get_ref<const std::string&>();
          const auto found = std::find(members.begin(), members.end(), name);
          if (found != members.end()) {
            const std::uint64_t bit = std::uint64_t{1} << (found - members.begin());
            if (open.back().seen & bit) repeated = true;
            open.back().seen |= bit;
          }
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    return true;
  };

  json parsed = json::parse(body, watch, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

}  // namespace velmora::net
