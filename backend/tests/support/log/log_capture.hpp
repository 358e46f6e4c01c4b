#pragma once
// A recording sink for tests: keeps every line the process's loggers write while it lives.
#include "base/log.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::log {

// Records every line written while it lives, from all loggers, current and future, as
// "LEVEL module: message" (for example "ERROR tarnwick_viewer_lib::crypto: E2E: ...").
// Lines still pass each logger's level first.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Whether a line with this level ("ERROR", "WARN", "INFO", ...) and exactly this message was
  // written, from any module.
  bool contains(std::string_view level, std::string_view message) const;
  std::size_t count(std::string_view level, std::string_view message) const;
  void clear();

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::log
