#pragma once
// Wide and deep answers a hostile server may send, up to the largest the client accepts.
// Shared by the reader's tests and its benchmark.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

inline constexpr std::string_view kMachineRecord =
    R"({"id":"m","machine_name":"n","os_info":null,"is_online":true,"last_seen":null})";

// "[element,element,...]" of about `bytes` bytes.
inline std::string repeated_array(std::string_view element, std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + element.size() + 2);
  while (out.size() + element.size() + 2 <= bytes) {
    out.append(element);
    out.push_back(',');
  }
  if (out.size() > 1) out.pop_back();
  out.push_back(']');
  return out;
}

inline std::string nested_array(std::size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

struct AnswerShape {
  std::string name;
  std::string body;  // a JSON array
  std::size_t records;  // machine records in it, for the list reader
};

inline std::vector<AnswerShape> wide_and_deep_answers() {
  constexpr std::size_t kCap = 4 * 1024 * 1024;
  const std::string record(kMachineRecord);
  std::vector<AnswerShape> shapes{
      {"flat 292 KiB array", repeated_array("0", 292 * 1024), 0},
      {"586 KiB at depth 60", repeated_array(nested_array(59), 586 * 1024), 0},
      {"4 MiB list of {}", repeated_array("{}", kCap), 0},
      {"4 MiB list of machines", repeated_array(record, kCap), 0},
      {"4 MiB object of distinct members", "[{", 0},
  };
  shapes[3].records = (shapes[3].body.size() - 1) / (record.size() + 1);
  std::string& members = shapes[4].body;
  for (std::size_t i = 0; members.size() + 32 < kCap; ++i) members += "\"k" + std::to_string(i) + "\":0,";
  members.back() = '}';
  members += ']';
  return shapes;
}

}  // namespace velmora::test
