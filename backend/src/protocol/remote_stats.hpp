/*
 * Holds one reading of the remote machine's load, comparable member by member.
 */
#pragma once
#include <cstdint>

namespace velmora {

struct RemoteStats {
  float cpu_percent = 0;
  std::uint64_t mem_used_mb = 0;
  std::uint64_t mem_total_mb = 0;
  std::uint32_t process_count = 0;

  bool operator==(const RemoteStats&) const = default;
};

}  // namespace velmora
