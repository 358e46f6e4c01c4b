#pragma once
// Process-wide log writer: "time level module: message" lines on standard output,
// info by default, per-module levels from VELMORA_LOG
// (e.g. "info,tarnwick_viewer_lib::commands::stream=debug"). A module setting also covers
// the modules below it ("tarnwick_viewer_lib=debug" reaches ...::commands::stream); the
// longest matching path wins.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmora::log {

// Module paths as the lines name them. The key exchange and the opening of messages log under
// kCrypto; kClipboard, kAuth and kMachines are kept for those commands, which log nothing yet.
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

// The level's name as lines write it: "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(spdlog::level::level_enum level);

// Adds a sink beside standard output that gets the lines of every logger, current and future
// (after each logger's level); remove_sink takes it away again. Tests record lines this way.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace velmora::log
