#pragma once
// The main thread's time to answer the page's calls of chosen commands, switched on by
// VELMORA_REPLY_TIMING (a comma-separated list of command names, e.g. "get_frames"). Off, it
// costs one null test per call. On, one line per 100 answers of a command gives their mean and
// longest time, as elapsed and as the thread's own CPU time (which a loaded machine leaves
// out of its waits for a core).
#include <chrono>
#include <string>
#include <string_view>

namespace velmora::shell {

class ReplyTiming {
 public:
  struct Mark {
    std::chrono::steady_clock::time_point elapsed;
    std::chrono::nanoseconds cpu{};
  };

  explicit ReplyTiming(std::string command) : command_(std::move(command)) {}

  // Null when the command is not timed. Main thread only.
  static ReplyTiming* of(std::string_view command);

  static Mark now();
  void add_since(const Mark& began);

 private:
  struct Figures {
    std::chrono::nanoseconds total{};
    std::chrono::nanoseconds longest{};
    void add(std::chrono::nanoseconds spent);
  };

  std::string command_;
  int answers_ = 0;
  Figures elapsed_;
  Figures cpu_;
};

}  // namespace velmora::shell
