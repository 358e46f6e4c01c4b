#pragma once
// Process-wide log writer: "time level module: message" lines on standard output,
// info by default, per-module levels from VELMORA_LOG
// (e.g. "info,tarnwick_viewer_lib::commands::stream=debug").
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace velmora::log {

inline constexpr std::string_view kHost = "tarnwick_viewer_lib";
inline constexpr std::string_view kShell = "tarnwick_viewer_lib::shell";
inline constexpr std::string_view kCrypto = "tarnwick_viewer_lib::crypto";
inline constexpr std::string_view kStream = "tarnwick_viewer_lib::commands::stream";
inline constexpr std::string_view kClipboard = "tarnwick_viewer_lib::commands::clipboard";
inline constexpr std::string_view kAuth = "tarnwick_viewer_lib::commands::auth";
inline constexpr std::string_view kMachines = "tarnwick_viewer_lib::commands::machines";

// Installs the writer; reads VELMORA_LOG. Safe to call more than once.
void install();

// The logger of one module, made on first use with the level VELMORA_LOG gives it.
std::shared_ptr<spdlog::logger> get(std::string_view module);

}  // namespace velmora::log
