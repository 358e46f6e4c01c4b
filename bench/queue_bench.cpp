// Which bound the stream message queue should have: the real queue, fed a realistic stream on
// a simulated clock and emptied the way the page empties it (get_frames on every tick of its
// loop, up to the answer's cap, with stalls). Prints, per bound, the messages lost by kind, the
// most bytes and messages queued at once, and the longest a message waited.
#include "commands/stream.hpp"
#include "session/message_queue.hpp"
#include "stream_model.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

namespace asio = boost::asio;
using namespace velmora;
using namespace velmora::bench;

// Simulated seconds, not wall time: the loop jumps from one page tick to the next without
// sleeping.
constexpr double kSeconds = 120;
// As a byte limit this can't be reached, so the rows that use it are bounded by message count
// alone.
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

struct Bound {
  const char* name;
  QueueLimits limits;
};

// The sent counts are the denominators of the printed loss percentages. The longest wait covers
// only messages the page received; a dropped one shows up in the drop counts instead.
struct Outcome {
  std::size_t video_sent = 0;
  std::size_t audio_sent = 0;
  DropCounts dropped;
  std::size_t peak_bytes = 0;
  std::size_t peak_messages = 0;
  double longest_wait_ms = 0;
};

// Both seeds are fixed, so each bound meets the same stream and the same page pauses, and rows
// under one heading differ only by the limits.
Outcome simulate(const StreamShape& shape, const PageModel& page, QueueLimits limits) {
  const std::vector<Planned> stream = plan_stream(shape, kSeconds, 11);
  PageClock clock(page, 23);
  asio::io_context context;
  auto [tx, rx] = make_message_queue(limits);
  Outcome out;
  std::size_t next = 0;
  for (double now = 0; now < kSeconds * 1000; now += clock.next_pause()) {
    // Everything that arrived during the last pause is queued before the page takes once. A 300 ms
    // stall at 30 frames a second therefore puts about 9 video and 30 audio messages in at one go.
    for (; next < stream.size() && stream[next].at_ms <= now; ++next) {
      const Planned& planned = stream[next];
      (planned.kind == Kind::kAudio ? out.audio_sent : out.video_sent) += 1;
      tx.try_send(make_message(planned, static_cast<std::uint64_t>(planned.at_ms * 1000)));
      const QueueLimits held = rx.queued();
      out.peak_bytes = std::max(out.peak_bytes, held.bytes);
      out.peak_messages = std::max(out.peak_messages, held.messages);
    }
    // Only the poll below runs the coroutine, on this same thread. If it had to wait for a
    // message, batch.get() would block forever, so an empty queue is skipped.
    if (rx.queued().messages == 0) continue;
    auto batch = asio::co_spawn(context, rx.receive_batch(commands::kFramesAnswerBytes), asio::use_future);
    // A context that ran out of work stays stopped, and poll() would then return without running
    // the new coroutine.
    context.restart();
    context.poll();
    auto taken = batch.get();
    for (const Bytes& m : taken->messages) {
      // Stamps are in microseconds and the clock in milliseconds: a message stamped 10000 and
      // taken at 26 ms waited 16 ms.
      out.longest_wait_ms = std::max(out.longest_wait_ms, now - static_cast<double>(stamp_of(m)) / 1000);
    }
  }
  out.dropped = rx.dropped();
  return out;
}

}  // namespace

int main() {
  // The MiB rows allow 4096 messages so that bytes decide: even a 1.5 s stall at 60 frames and 100
  // audio blocks a second adds only about 240.
  const Bound bounds[] = {
      {"5 messages (before)", {5, kNoCap}},
      {"32 messages", {32, kNoCap}},
      {"128 messages", {128, kNoCap}},
      {"1 MiB", {4096, std::size_t{1} << 20}},
      {"2 MiB", {4096, std::size_t{2} << 20}},
      {"4 MiB", {4096, std::size_t{4} << 20}},
      {"512 messages + 8 MiB", kMessageQueueLimits},
  };
  std::printf("Queue bound: %.0f s of stream per row, the page takes up to %zu MiB per tick\n", kSeconds,
              commands::kFramesAnswerBytes >> 20);
  for (const StreamShape* shape : {&k720p30, &k1080p60}) {
    for (const PageModel* page : {&kKeepsUp, &kStalls, &kLoaded}) {
      std::printf("\n%s + %.0f audio/s, page: %s\n", shape->name, kAudioPerSecond, page->name);
      std::printf("%-22s %10s %8s %10s %8s %9s %9s %11s\n", "bound", "video lost", "%", "audio lost", "%",
                  "peak MiB", "peak msgs", "longest ms");
      for (const Bound& bound : bounds) {
        const Outcome o = simulate(*shape, *page, bound.limits);
        std::printf("%-22s %10llu %7.2f%% %10llu %7.2f%% %9.2f %9zu %11.0f\n", bound.name,
                    static_cast<unsigned long long>(o.dropped.video), 100.0 * o.dropped.video / o.video_sent,
                    static_cast<unsigned long long>(o.dropped.audio), 100.0 * o.dropped.audio / o.audio_sent,
                    o.peak_bytes / 1048576.0, o.peak_messages, o.longest_wait_ms);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
