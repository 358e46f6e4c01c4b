#pragma once
// Process-wide log writer: "time level module: message" lines on standard output,
// info by default, per-module levels from VELMORA_LOG
// (e.g. "info,tarnwick_viewer_lib::commands::stream=debug"). A module setting also covers
// the modules below it ("tarnwick_viewer_lib=debug" reaches ...::commands::stream); the
// longest matching path wins.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::log {

inline constexpr std::string_view kHost = "tarnwick_viewer_lib";
inline constexpr std::string_view kShell = "tarnwick_viewer_lib::shell";
inline constexpr std::string_view kCrypto = "tarnwick_viewer_lib::crypto";
inline constexpr std::string_view kStream = "tarnwick_viewer_lib::commands::stream";
inline constexpr std::string_view kClipboard = "tarnwick_viewer_lib::commands::clipboard";
inline constexpr std::string_view kAuth = "tarnwick_viewer_lib::commands::auth";
inline constexpr std::string_view kMachines = "tarnwick_viewer_lib::commands::machines";

// Installs the writer; reads VELMORA_LOG. Safe to call more than once: each call reads the
// variable again and applies it to every logger made so far. Unreadable parts are skipped
// with a warning line.
void install();

// The logger of one module, made on first use with the level VELMORA_LOG gives it.
std::shared_ptr<spdlog::logger> get(std::string_view module);

// Records every line written while it lives, from all loggers, current and future, as
// "LEVEL module: message" (for example "ERROR tarnwick_viewer_lib::crypto: E2E: ...").
// Lines still pass each logger's level first. Meant for tests.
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
