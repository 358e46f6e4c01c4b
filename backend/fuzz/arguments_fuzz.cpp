// The page's argument text as the bridge reads it, then bound as every command binds it.
#include "app/command_host.hpp"
#include "shell/page_arguments.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json args = velmora::shell::parse_page_arguments(text);
  for (const char* key : {"serverUrl", "token", "machineId", "sessionId", "text", "password"}) {
    static_cast<void>(velmora::bind_string(args, key, "fuzz"));
  }
  static_cast<void>(velmora::bind_bytes(args, "eventData", "fuzz"));
  return 0;
}
