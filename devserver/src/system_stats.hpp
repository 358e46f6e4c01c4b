#pragma once
// This machine's load, memory and process count, read from /proc, as the agent reports them.
#include <cstdint>

namespace velmora::devserver {

struct SystemFigures {
  std::uint32_t cpu_hundredths = 0;  // percent * 100
  std::uint64_t mem_used_mb = 0;
  std::uint64_t mem_total_mb = 0;
  std::uint32_t process_count = 0;
};

class SystemSampler {
 public:
  SystemSampler();
  // CPU load since the previous sample (the first one: since construction).
  SystemFigures sample();

 private:
  std::uint64_t busy_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace velmora::devserver
