/*
 * Collects elapsed and CPU time per chosen command and logs a summary each time a batch is full.
 * The list of commands is read from the environment on first use; callers take a mark, do the
 * work, and pass the mark back to be added.
 */
#include "shell/reply_timing.hpp"

#include "base/log.hpp"

#include <time.h>

#include <cstdlib>
#include <deque>

namespace velmora::shell {
namespace {

constexpr int kAnswersPerLine = 100;

// Empty names are skipped, so "a,,b" gives a and b, but spaces are kept: "a, b" would time " b".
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

double ms(std::chrono::nanoseconds spent) { return std::chrono::duration<double, std::milli>(spent).count(); }

}  // namespace

ReplyTiming* ReplyTiming::of(std::string_view command) {
  // Filled once and not resized afterwards, so the returned pointers stay valid for later answers.
  static std::deque<ReplyTiming> timed = read_switch();
  for (ReplyTiming& timing : timed) {
    if (timing.command_ == command) return &timing;
  }
  return nullptr;
}

ReplyTiming::Mark ReplyTiming::now() {
  // This clock counts the calling thread alone, so both marks of a measurement must come from the
  // same thread.
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return {std::chrono::steady_clock::now(), std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec)};
}

void ReplyTiming::Figures::add(std::chrono::nanoseconds spent) {
  total += spent;
  if (spent > longest) longest = spent;
}

void ReplyTiming::add_since(const Mark& began) {
  const Mark ended = now();
  elapsed_.add(ended.elapsed - began.elapsed);
  cpu_.add(ended.cpu - began.cpu);
  // The first 99 answers only add up; the hundredth writes the line.
  if (++answers_ < kAnswersPerLine) return;
  log::get(log::kShell)
      ->info("Reply timing {}: {} answers, main thread mean {:.3f} ms (CPU {:.3f} ms), "
             "longest {:.3f} ms (CPU {:.3f} ms)",
             command_, answers_, ms(elapsed_.total) / answers_, ms(cpu_.total) / answers_, ms(elapsed_.longest),
             ms(cpu_.longest));
  // Starting from zero keeps one slow answer from showing as the longest in later lines.
  answers_ = 0;
  elapsed_ = {};
  cpu_ = {};
}

}  // namespace velmora::shell
