#include "shell/reply_timing.hpp"

#include "base/log.hpp"

#include <cstdlib>
#include <deque>

namespace velmora::shell {
namespace {

constexpr int kAnswersPerLine = 100;

std::deque<ReplyTiming> read_switch() {
  std::deque<ReplyTiming> timed;
  const char* names = std::getenv("VELMORA_REPLY_TIMING");
  std::string_view rest = names ? names : "";
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (const std::string_view name = rest.substr(0, comma); !name.empty()) timed.emplace_back(std::string(name));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return timed;
}

double ms(std::chrono::steady_clock::duration spent) {
  return std::chrono::duration<double, std::milli>(spent).count();
}

}  // namespace

ReplyTiming* ReplyTiming::of(std::string_view command) {
  static std::deque<ReplyTiming> timed = read_switch();
  for (ReplyTiming& timing : timed) {
    if (timing.command_ == command) return &timing;
  }
  return nullptr;
}

void ReplyTiming::add(std::chrono::steady_clock::duration spent) {
  ++answers_;
  total_ += spent;
  if (spent > longest_) longest_ = spent;
  if (answers_ < kAnswersPerLine) return;
  log::get(log::kShell)
      ->info("Reply timing {}: {} answers, main thread mean {:.3f} ms, longest {:.3f} ms", command_, answers_,
             ms(total_) / answers_, ms(longest_));
  answers_ = 0;
  total_ = {};
  longest_ = {};
}

}  // namespace velmora::shell
