#pragma once
// Wall-clock microseconds, so a process on the other end can compare send and receive times.
#include <chrono>
#include <cstdint>

namespace velmora::devserver {

inline std::uint64_t unix_time_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace velmora::devserver
