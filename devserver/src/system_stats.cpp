/*
 * Reads load, memory and process count from Linux's /proc. CPU load needs two readings, so the
 * sampler stores the last busy and total counters, taken first in the constructor; each sample()
 * measures against them and then replaces them. Memory and process figures are read afresh.
 */
#include "system_stats.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::devserver {
namespace {

// Busy and total jiffies from the first line of /proc/stat.
void read_cpu(std::uint64_t& busy, std::uint64_t& total) {
  std::ifstream in("/proc/stat");
  std::string label;
  in >> label;
  std::uint64_t value = 0;
  std::uint64_t idle = 0;
  busy = total = 0;
  // Stops after steal, the eighth field: guest time follows and is already counted in user time.
  for (int field = 0; field < 8 && in >> value; ++field) {
    total += value;
    if (field == 3 || field == 4) idle += value;  // idle, iowait
  }
  busy = total - idle;
}

std::uint64_t meminfo_kb(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  if (at == std::string::npos) return 0;
  std::istringstream in(text.substr(at + key.size() + 1));
  std::uint64_t kb = 0;
  in >> kb;
  return kb;
}

std::uint32_t count_processes() {
  std::uint32_t count = 0;
  // If /proc cannot be opened, the iterator starts at its end and the count is 0.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++count;
  }
  return count;
}

}  // namespace

SystemSampler::SystemSampler() { read_cpu(busy_, total_); }

SystemFigures SystemSampler::sample() {
  SystemFigures out;
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  read_cpu(busy, total);
  // Counters that stand still or run backwards leave the load at 0 instead of dividing by zero or
  // wrapping. Busy up 50 and total up 200 gives 50 * 10000 / 200 = 2500, that is 25 percent.
  if (total > total_ && busy >= busy_) {
    out.cpu_hundredths = static_cast<std::uint32_t>((busy - busy_) * 10000 / (total - total_));
  }
  busy_ = busy;
  total_ = total;

  std::ifstream in("/proc/meminfo");
  std::stringstream text;
  text << in.rdbuf();
  const std::uint64_t total_kb = meminfo_kb(text.str(), "MemTotal");
  const std::uint64_t available_kb = meminfo_kb(text.str(), "MemAvailable");
  out.mem_total_mb = total_kb / 1024;
  out.mem_used_mb = total_kb > available_kb ? (total_kb - available_kb) / 1024 : 0;
  out.process_count = count_processes();
  return out;
}

}  // namespace velmora::devserver
