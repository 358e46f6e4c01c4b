// The readers of server answers: records with guarded members, and the error text.
#include "net/http_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static_cast<void>(velmora::net::parse_records(body, {"id", "machine_name", "os_info", "is_online", "last_seen"}));
  static_cast<void>(velmora::net::parse_records(body, {"token", "user_id", "username"}));
  static_cast<void>(velmora::net::error_member(body));
  return 0;
}
