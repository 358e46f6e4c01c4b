#pragma once
// The main thread's time to answer the page's calls of chosen commands, switched on by
// VELMORA_REPLY_TIMING (a comma-separated list of command names, e.g. "get_frames"). Off, it
// costs one null test per call. On, one line per 100 answers of a command gives their mean and
// longest time.
#include <chrono>
#include <string>
#include <string_view>

namespace velmora::shell {

class ReplyTiming {
 public:
  explicit ReplyTiming(std::string command) : command_(std::move(command)) {}

  // Null when the command is not timed. Main thread only.
  static ReplyTiming* of(std::string_view command);

  void add(std::chrono::steady_clock::duration spent);

 private:
  std::string command_;
  int answers_ = 0;
  std::chrono::steady_clock::duration total_{};
  std::chrono::steady_clock::duration longest_{};
};

}  // namespace velmora::shell
