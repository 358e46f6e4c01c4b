/*
 * Hands out one spdlog logger per module, all writing through a shared fan-out sink to standard
 * output and to the sinks added later. VELMORA_LOG is parsed into a default level and a list of
 * module levels, kept with the logger table in one registry behind a mutex. The registry is made
 * and reads the variable on first use, so loggers work before install is called; install reads it
 * again and sets the levels of the loggers already made.
 */
#include "base/log.hpp"

#include "base/ascii_case.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::log {
namespace {

using spdlog::level::level_enum;

std::string_view to_view(spdlog::string_view_t text) { return {text.data(), text.size()}; }

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

// "2026-12-15T04:05:06.123456Z INFO module: message". Runs under the sink's lock,
// so the cached date and time of the last second needs no lock of its own.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    const auto since_epoch = msg.time.time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    auto micros = duration_cast<microseconds>(since_epoch - secs).count();
    // A time before 1970 leaves a negative remainder, which would give characters below '0' in the
    // digits.
    if (micros < 0) micros = 0;
    if (secs.count() != cached_second_) {
      cached_second_ = secs.count();
      const std::time_t t = static_cast<std::time_t>(cached_second_);
      std::tm tm{};
      gmtime_r(&t, &tm);
      std::strftime(cached_stamp_, sizeof cached_stamp_, "%Y-%m-%dT%H:%M:%S", &tm);
    }
    append(dest, cached_stamp_);
    char fraction[9];
    fraction[0] = '.';
    // Digits are filled from the right and keep their leading zeros: 1234 microseconds become
    // ".001234Z ".
    for (int i = 6; i >= 1; --i) {
      fraction[i] = static_cast<char>('0' + micros % 10);
      micros /= 10;
    }
    fraction[7] = 'Z';
    fraction[8] = ' ';
    append(dest, {fraction, sizeof fraction});
    append(dest, level_name(msg.level));
    dest.push_back(' ');
    append(dest, to_view(msg.logger_name));
    append(dest, ": ");
    append(dest, to_view(msg.payload));
    dest.push_back('\n');
  }

  // A clone starts with an empty cache of its own, so two sinks never share one formatter's state.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

 private:
  // -1 matches no second from 1970 on, so the first line fills the stamp.
  long long cached_second_ = -1;
  char cached_stamp_[32] = {};
};

// spdlog's critical level has no word here: "critical" gives nothing, and its part counts as
// unreadable.
std::optional<level_enum> parse_level(std::string_view text) {
  const std::string lower = ascii_lowercase(text);
  if (lower == "error") return level_enum::err;
  if (lower == "warn" || lower == "warning") return level_enum::warn;
  if (lower == "info") return level_enum::info;
  if (lower == "debug") return level_enum::debug;
  if (lower == "trace") return level_enum::trace;
  if (lower == "off") return level_enum::off;
  return std::nullopt;
}

// Only the characters are checked, not the "::" structure, so "a:b" passes. Taking unsigned char
// keeps isalnum defined for bytes above 127.
bool valid_module(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':';
  });
}

// Module entries stay in the order of the text, repeats included, and level_for settles which one
// counts. Rejected parts wait in unreadable until install warns about them.
struct Config {
  level_enum default_level = level_enum::info;
  std::vector<std::pair<std::string, level_enum>> modules;
  std::vector<std::string> unreadable;

  // Longest configured module path that is the module itself or one of its ancestors.
  level_enum level_for(std::string_view module) const {
    level_enum level = default_level;
    std::size_t best = 0;
    for (const auto& [path, path_level] : modules) {
      // The "::" test keeps a path from covering a name that merely begins with it: "a::b" covers
      // "a::b::c" but not "a::bc".
      const bool covers = module.size() == path.size()
                              ? module == path
                              : module.size() > path.size() && module.substr(0, path.size()) == path &&
                                    module.substr(path.size(), 2) == "::";
      // With >= the later of two equal paths wins: "a=info,a=debug" gives module a debug.
      if (covers && path.size() >= best) {
        best = path.size();
        level = path_level;
      }
    }
    return level;
  }
};

// Empty parts are skipped, so stray commas change nothing. A part without '=' sets the default,
// the last one winning; a part with '=' adds a module entry. "warn,a::b=debug,x=loud" gives the
// default warn, debug for a::b, and "x=loud" in unreadable.
Config parse_config(const char* env) {
  Config config;
  if (env == nullptr) return config;
  std::string_view rest(env);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view raw = rest.substr(0, comma);
    const std::string_view part = ascii_trim(raw);
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(part)) {
          config.default_level = *level;
        } else {
          config.unreadable.emplace_back(part);
        }
      } else {
        const std::string_view module = ascii_trim(part.substr(0, eq));
        auto level = parse_level(ascii_trim(part.substr(eq + 1)));
        if (level && valid_module(module)) {
          config.modules.emplace_back(std::string(module), *level);
        } else {
          config.unreadable.emplace_back(part);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return config;
}

// is_transparent, together with std::equal_to<>, lets loggers_ be searched by string_view without
// building a std::string for the lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// mutex_ guards loggers_ and config_. fanout_ is set once in the constructor and does its own
// locking, so sinks come and go without taking mutex_.
class Registry {
 public:
  Registry() : fanout_(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    // The formatter belongs to the standard output sink alone; a sink added later keeps the one it
    // brings.
    out->set_formatter(std::make_unique<LineFormatter>());
    fanout_->add_sink(std::move(out));
    config_ = parse_config(std::getenv("VELMORA_LOG"));
  }

  // Lookup and creation happen under one lock, so two threads asking for a new module get the same
  // logger. The logger holds the fan-out, not the sinks behind it, which is why sinks added later
  // receive its lines too.
  std::shared_ptr<spdlog::logger> get(std::string_view module) {
    std::lock_guard lock(mutex_);
    if (auto it = loggers_.find(module); it != loggers_.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(module), fanout_);
    logger->set_level(config_.level_for(module));
    loggers_.emplace(std::string(module), logger);
    return logger;
  }

  void install() {
    // Copied so that the warnings can be logged after the lock is released: get takes the same
    // non-recursive mutex and would deadlock inside the block.
    std::vector<std::string> unreadable;
    {
      std::lock_guard lock(mutex_);
      config_ = parse_config(std::getenv("VELMORA_LOG"));
      for (auto& [name, logger] : loggers_) logger->set_level(config_.level_for(name));
      unreadable = config_.unreadable;
    }
    for (const auto& part : unreadable) {
      get(kHost)->warn("VELMORA_LOG: ignoring unreadable part \"{}\"", part);
    }
  }

  void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { fanout_->add_sink(std::move(sink)); }
  void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { fanout_->remove_sink(sink); }

 private:
  std::mutex mutex_;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout_;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>, StringHash, std::equal_to<>> loggers_;
  Config config_;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Registry& registry() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

std::string_view level_name(level_enum level) {
  switch (level) {
    case level_enum::trace: return "TRACE";
    case level_enum::debug: return "DEBUG";
    case level_enum::info: return "INFO";
    case level_enum::warn: return "WARN";
    case level_enum::err:
    case level_enum::critical: return "ERROR";
    default: return "OFF";
  }
}

void install() { registry().install(); }

std::shared_ptr<spdlog::logger> get(std::string_view module) { return registry().get(module); }

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().remove_sink(sink); }

}  // namespace velmora::log
