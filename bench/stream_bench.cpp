// The whole receive path of a stream: a loopback relay sends sealed video messages, the real
// start_stream connection and reader task open and queue them, and get_frame hands them over as
// base64. Printed beside it: what opening and base64 of the same bytes cost on their own, in the
// same run, and the ratio of the two.
// Then round trips: a realistic stream (video plus 100 audio blocks a second) sent in real time,
// taken one message per call with get_frame, or in batches with get_frames the way the page's
// loop takes them; printed: calls per second and the messages lost by kind.
// Then a flood: the relay sends as fast as it can while get_frames takes slowly; the messages
// lost by kind and the process's resident memory are printed as it goes; memory should stay flat.
#include "base/base64.hpp"
#include "base/log.hpp"
#include "commands/stream.hpp"
#include "crypto/e2e_crypto.hpp"
#include "net/websocket_client.hpp"
#include "protocol/messages.hpp"
#include "support/ws/client_runtime.hpp"
#include "support/ws/relay_server.hpp"
#include "stream_model.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using velmora::Bytes;
using velmora::ByteView;
using velmora::SessionState;
using velmora::test::AgentPeer;
using velmora::test::ClientRuntime;
using velmora::test::RelayServer;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stream_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// CPU seconds used so far by this process's threads called `name` (the viewer's runtime
// threads are "viewer-io", the relay's "relay"). Wall time on a shared machine says little.
double cpu_seconds_of(std::string_view name) {
  const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string line;
    std::getline(stat_file, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));  // from field 3 on
    std::string field;
    long user = 0;
    long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stol(field);
      if (i == 15) system = std::stol(field);
    }
    total += static_cast<double>(user + system) / ticks_per_second;
  }
  return total;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Bytes video_of_size(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes access_unit(size - velmora::protocol::kVideoHeaderSize);
  for (auto& b : access_unit) b = static_cast<std::uint8_t>(rng());
  return velmora::protocol::encode_video(access_unit, seed % 30 == 0);
}

// One live stream: relay, agent, the viewer's runtime and state, keys exchanged.
struct Session {
  ClientRuntime client{2};
  RelayServer relay;
  SessionState state{client.io().get_executor()};
  std::shared_ptr<AgentPeer> agent;

  Session() {
    auto started = client.spawn(velmora::commands::start_stream(state, relay.http_url(), "bench-token", "bench"));
    agent = relay.accept();
    if (!velmora::test::wait_bounded(started, "start_stream").ok()) die("start_stream failed");
    const Bytes viewer_key = agent->read_binary();
    agent->send(agent->key_exchange_message());
    if (!agent->complete_key_exchange(viewer_key)) die("key exchange failed");
    const Bytes probe = video_of_size(64, 1);
    agent->send(agent->seal(probe));
    auto frame = client.run(velmora::commands::get_frame(state), "probe");
    if (!frame.ok() || frame.value() != velmora::Json(velmora::base64::encode(probe))) die("probe did not come back");
  }
  ~Session() { (void)client.run(velmora::commands::stop_stream(state), "stop_stream"); }

  // Messages sealed by the agent ahead of time, so its thread only writes.
  std::vector<Bytes> sealed_ring(std::size_t size, std::size_t count) {
    std::vector<Bytes> ring;
    for (std::size_t i = 0; i < count; ++i) ring.push_back(agent->seal(video_of_size(size, static_cast<std::uint32_t>(i + 2))));
    return ring;
  }
};

// Takes `count` messages with get_frame, one a call (the page itself takes pushed bytes, or batches).
asio::awaitable<std::size_t> take(SessionState state, std::size_t count, std::atomic<std::size_t>& taken) {
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto frame = co_await velmora::commands::get_frame(state);
    if (!frame.ok() || frame.value().is_null()) break;
    text_bytes += frame.value().get_ref<const std::string&>().size();
    taken.fetch_add(1, std::memory_order_release);
    taken.notify_one();
  }
  co_return text_bytes;
}

struct Figures {
  double path_us;        // wall time per message, agent to get_frame's text
  double viewer_cpu_us;  // CPU time of the viewer's threads per message
  double receive_us;     // CPU time of the viewer's threads per message, for the WebSocket read alone
  double relay_us;       // CPU time of the relay's thread per message (it shares the machine)
  double raw_us;         // open + base64 of the same bytes, CPU time per message
  double copy_us;        // the reader's one copy, CPU time per message
};

// Sends `count` messages from `ring`, never more than a few ahead of what `taken` says was consumed.
std::future<std::size_t> send_windowed(AgentPeer& agent, const std::vector<Bytes>& ring, std::size_t count,
                                       std::atomic<std::size_t>& taken, std::size_t& sent) {
  // At most this many messages ahead of the taker, so the queue (5) never drops one.
  constexpr std::size_t kWindow = 4;
  return agent.send_stream([&ring, count, &taken, &sent]() -> std::optional<ByteView> {
    if (sent == count) return std::nullopt;
    for (std::size_t done = taken.load(std::memory_order_acquire); sent - done >= kWindow;
         done = taken.load(std::memory_order_acquire)) {
      taken.wait(done);
    }
    return ByteView(ring[sent++ % ring.size()]);
  });
}

asio::awaitable<void> read_and_drop(std::shared_ptr<velmora::net::WebSocketConnection> connection, std::size_t count,
                                    std::atomic<std::size_t>& taken) {
  for (std::size_t i = 0; i < count; ++i) {
    auto item = co_await connection->read();
    if (item.kind != velmora::net::ReadItem::Kind::kBinary) break;
    taken.fetch_add(1, std::memory_order_release);
    taken.notify_one();
  }
}

// The viewer's CPU time per message for the WebSocket receive alone (TCP, frame parsing, the copy
// out of the read buffer): what the path costs before it opens, queues or encodes anything.
double receive_cpu_us(const std::vector<Bytes>& ring, std::size_t count) {
  ClientRuntime client{2};
  RelayServer relay;
  auto connected = client.run(
      velmora::net::connect_websocket("ws://127.0.0.1:" + std::to_string(relay.port()) + "/receive"), "connect");
  if (!connected.ok()) die("connect failed: " + connected.error());
  auto agent = relay.accept();
  std::atomic<std::size_t> taken{0};
  std::size_t sent = 0;
  const double cpu_start = cpu_seconds_of("viewer-io");
  auto sending = send_windowed(*agent, ring, count, taken, sent);
  auto reading = asio::co_spawn(connected.value()->strand(), read_and_drop(connected.value(), count, taken),
                                asio::use_future);
  velmora::test::wait_bounded(reading, "receive");
  const double cpu_seconds = cpu_seconds_of("viewer-io") - cpu_start;
  if (velmora::test::wait_bounded(sending, "receive flood") != count || taken.load() != count) die("lost on receive");
  return cpu_seconds / static_cast<double>(count) * 1e6;
}

Figures measure(std::size_t size, std::size_t count) {
  Session session;
  const std::vector<Bytes> ring = session.sealed_ring(size, 16);

  std::atomic<std::size_t> taken{0};
  std::size_t sent = 0;

  const auto start = Clock::now();
  const double viewer_cpu_start = cpu_seconds_of("viewer-io");
  const double relay_cpu_start = cpu_seconds_of("relay");
  auto sending = send_windowed(*session.agent, ring, count, taken, sent);
  const std::size_t text_bytes = session.client.run(take(session.state, count, taken), "take");
  const double path_seconds = seconds_since(start);
  const double viewer_cpu_seconds = cpu_seconds_of("viewer-io") - viewer_cpu_start;
  const double relay_cpu_seconds = cpu_seconds_of("relay") - relay_cpu_start;
  if (velmora::test::wait_bounded(sending, "flood") != count || taken.load() != count) die("messages lost");
  if (text_bytes == 0) die("nothing taken");

  // The same bytes through the same steps without network, queue or coroutines.
  auto viewer = velmora::E2eCrypto::generate().value();
  auto agent = velmora::E2eCrypto::generate().value();
  if (!viewer.derive_shared_key(agent.public_key()) || !agent.derive_shared_key(viewer.public_key())) die("keys");
  std::vector<Bytes> raw_ring;
  for (std::size_t i = 0; i < ring.size(); ++i) raw_ring.push_back(agent.encrypt(video_of_size(size, i + 2)).value());
  std::size_t sink = 0;
  const double raw_start = thread_cpu_seconds();
  for (std::size_t i = 0; i < count; ++i) {
    auto opened = viewer.decrypt(raw_ring[i % raw_ring.size()]);
    if (!opened) die("raw open failed");
    sink += velmora::base64::encode(*opened).size();
  }
  const double raw_seconds = thread_cpu_seconds() - raw_start;

  // The reader's one copy, out of Beast's read buffer into the message's own bytes.
  const double copy_start = thread_cpu_seconds();
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& source = raw_ring[i % raw_ring.size()];
    Bytes copy(source.begin(), source.end());
    sink += copy[copy.size() / 2];
  }
  const double copy_seconds = thread_cpu_seconds() - copy_start;
  if (sink == 0) die("optimised away");

  const double n = static_cast<double>(count);
  return {path_seconds / n * 1e6, viewer_cpu_seconds / n * 1e6, receive_cpu_us(ring, count),
          relay_cpu_seconds / n * 1e6, raw_seconds / n * 1e6, copy_seconds / n * 1e6};
}

void throughput(std::size_t only_kib) {
  std::printf("Stream path: relay -> WebSocket -> reader (open) -> message queue -> get_frame (base64)\n");
  std::printf("per message: wall, agent to get_frame text; cpu, the viewer's threads; recv, their cpu for the\n"
              "WebSocket read alone; relay, the sending thread's cpu; raw, open + base64 of the same bytes alone\n"
              "(cpu); copy, the reader's one copy out of the read buffer (cpu)\n");
  std::printf("%-7s %8s %9s %8s %9s %9s %9s %9s %9s %8s %9s %9s %12s\n", "size", "messages", "msg/s", "MB/s", "wall us",
              "cpu us", "recv us", "relay us", "raw us", "copy us", "wall/raw", "cpu/raw", "(cpu-recv)/raw");
  struct Run {
    const char* label;
    std::size_t size;
    std::size_t count;
  };
  for (const Run& run : {Run{"1 KB", 1 << 10, 20000}, Run{"64 KB", 64 << 10, 4000}, Run{"512 KB", 512 << 10, 600}}) {
    if (only_kib != 0 && run.size != only_kib << 10) continue;
    const Figures f = measure(run.size, run.count);
    const double per_second = 1e6 / f.path_us;
    std::printf("%-7s %8zu %9.0f %8.1f %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f %8.2fx %8.2fx %11.2fx\n", run.label,
                run.count, per_second, per_second * static_cast<double>(run.size) / 1e6, f.path_us, f.viewer_cpu_us,
                f.receive_us, f.relay_us, f.raw_us, f.copy_us, f.path_us / f.raw_us, f.viewer_cpu_us / f.raw_us,
                (f.viewer_cpu_us - f.receive_us) / f.raw_us);
    std::fflush(stdout);
  }
}

struct Taken {
  std::size_t calls = 0;
  std::size_t video = 0;
  std::size_t audio = 0;
};

// Takes until the stream ends: with get_frame one message per call and no pause between calls
// (the fastest a page could go), or with get_frames pausing as `page` says between calls.
asio::awaitable<Taken> take_all(SessionState state, bool batches, velmora::bench::PageModel page) {
  namespace protocol = velmora::protocol;
  Taken taken;
  velmora::bench::PageClock clock(page, 5);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  auto count = [&taken](velmora::ByteView message) {
    (message[0] == static_cast<std::uint8_t>(protocol::MessageType::kAudio) ? taken.audio : taken.video) += 1;
  };
  while (true) {
    // Two statements: GCC 12 mishandles co_await inside a conditional expression.
    velmora::CommandResult answer = velmora::Json(nullptr);
    if (batches) {
      answer = co_await velmora::commands::get_frames(state);
    } else {
      answer = co_await velmora::commands::get_frame(state);
    }
    if (!answer.ok() || answer.value().is_null()) break;
    ++taken.calls;
    if (!batches) {
      count(*velmora::base64::decode(answer.value().get_ref<const std::string&>()));
      continue;
    }
    const Bytes records = *velmora::base64::decode(answer.value()["frames"].get_ref<const std::string&>());
    for (std::size_t at = 0; at < records.size(); at += 4 + protocol::read_u32(records, at)) {
      count(velmora::ByteView(records).subspan(at + 4));
    }
    pause.expires_after(std::chrono::microseconds(static_cast<long>(clock.next_pause() * 1000)));
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return taken;
}

void round_trips(double seconds) {
  using namespace velmora::bench;
  std::printf("\nRound trips: %.0f s of each stream sent in real time, sealed, through the real command path\n", seconds);
  std::printf("%-8s %-44s %8s %9s %8s %10s %10s\n", "stream", "taker", "calls/s", "msgs/s", "msgs/call",
              "video lost", "audio lost");
  struct Taker {
    const char* name;
    bool batches;
    PageModel page;
  };
  const Taker takers[] = {
      {"get_frame, next call at once", false, kKeepsUp},
      {"get_frames, batch every 16-40 ms", true, kKeepsUp},
      {"get_frames, + 100-300 ms stall every ~2 s", true, kStalls},
  };
  for (const StreamShape* shape : {&k720p30, &k1080p60}) {
    const std::vector<Planned> stream = plan_stream(*shape, seconds, 3);
    std::size_t video_sent = 0;
    for (const Planned& p : stream) video_sent += p.kind != Kind::kAudio;
    const std::size_t audio_sent = stream.size() - video_sent;
    for (const Taker& taker : takers) {
      Session session;
      std::size_t next = 0;
      Bytes current;
      const auto start = Clock::now();
      auto sending = session.agent->send_stream([&]() -> std::optional<ByteView> {
        if (next == stream.size()) return std::nullopt;
        const Planned& planned = stream[next++];
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(planned.at_ms * 1000)));
        current = session.agent->seal(make_message(planned, next));
        return ByteView(current);
      });
      auto taking = session.client.spawn(take_all(session.state, taker.batches, taker.page));
      (void)velmora::test::wait_bounded(sending, "realistic stream");
      session.agent->close();  // answered once the viewer has read everything
      const Taken taken = velmora::test::wait_bounded(taking, "taker");
      const double elapsed = seconds_since(start);
      std::printf("%-8s %-44s %8.1f %9.1f %8.1f %10zu %10zu\n", shape->name, taker.name, taken.calls / elapsed,
                  (taken.video + taken.audio) / elapsed, static_cast<double>(taken.video + taken.audio) / taken.calls,
                  video_sent - taken.video, audio_sent - taken.audio);
      std::fflush(stdout);
    }
  }
}

struct FloodTaken {
  std::atomic<std::size_t> messages{0};
  std::atomic<std::uint64_t> dropped_video{0};
  std::atomic<std::uint64_t> dropped_audio{0};
};

// get_frames every 40 ms while the relay sends without pause.
asio::awaitable<void> take_slowly(SessionState state, std::atomic<bool>& stop, FloodTaken& taken) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!stop.load()) {
    auto frames = co_await velmora::commands::get_frames(state);
    if (!frames.ok() || frames.value().is_null()) break;
    taken.messages += frames.value()["count"].get<std::size_t>();
    taken.dropped_video = frames.value()["dropped_video"].get<std::uint64_t>();
    taken.dropped_audio = frames.value()["dropped_audio"].get<std::uint64_t>();
    pause.expires_after(std::chrono::milliseconds(40));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

void flood(const char* label, std::size_t size) {
  using namespace velmora::bench;
  std::printf("\nFlood, %s video messages (a key frame every 12) and audio: the relay sends without pause,\n"
              "get_frames takes every 40 ms\n", label);
  std::printf("%8s %12s %10s %12s %12s %10s\n", "seconds", "sent", "taken", "video lost", "audio lost", "RSS MiB");
  auto session = std::make_unique<Session>();
  std::vector<Bytes> ring;
  for (std::size_t i = 0; i < 16; ++i) {
    const Kind kind = i % 4 == 3 ? Kind::kAudio : i == 0 ? Kind::kKeyFrame : Kind::kDelta;
    ring.push_back(session->agent->seal(make_message({0, kind, kind == Kind::kAudio ? kAudioSize : size}, i)));
  }
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  FloodTaken taken;
  auto sending = session->agent->send_stream([&]() -> std::optional<ByteView> {
    if (stop.load()) return std::nullopt;
    return ByteView(ring[sent.fetch_add(1) % ring.size()]);
  });
  auto taking = session->client.spawn(take_slowly(session->state, stop, taken));
  const auto start = Clock::now();
  for (int i = 1; i <= 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("%8.1f %12zu %10zu %12llu %12llu %10.1f\n", seconds_since(start), sent.load(), taken.messages.load(),
                static_cast<unsigned long long>(taken.dropped_video.load()),
                static_cast<unsigned long long>(taken.dropped_audio.load()), rss_kib() / 1024.0);
    std::fflush(stdout);
  }
  stop = true;
  (void)velmora::test::wait_bounded(sending, "flood");
  (void)session->client.run(velmora::commands::stop_stream(session->state), "stop_stream");
  velmora::test::wait_bounded(taking, "slow taker");
}

}  // namespace

// stream_bench [throughput [KiB] | round-trips [seconds] | flood]: all parts by default; one message
// size, or a stream length, on request.
int main(int argc, char** argv) {
  const std::string_view part = argc > 1 ? argv[1] : "";
  const std::size_t only_kib = argc > 2 ? std::stoul(argv[2]) : 0;
  // Only warnings and errors: a line per hundredth picture is not what is measured here.
  velmora::log::install();
  velmora::log::get(velmora::log::kStream)->set_level(spdlog::level::warn);
  velmora::log::get(velmora::log::kCrypto)->set_level(spdlog::level::warn);
  if (part.empty() || part == "throughput") throughput(only_kib);
  if (part.empty() || part == "round-trips") round_trips(argc > 2 && part == "round-trips" ? std::stod(argv[2]) : 10);
  if (part.empty() || part == "flood") {
    flood("64 KB", 64 << 10);
    flood("512 KB", 512 << 10);
  }
  return 0;
}
