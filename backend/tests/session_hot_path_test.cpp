// The stream path allocates nothing per message once warm: sealing, opening, queueing and
// base64. Counts every operator new and every OpenSSL allocation in this process.
#include "base/base64.hpp"
#include "crypto/e2e_crypto.hpp"
#include "protocol/messages.hpp"
#include "session/message_queue.hpp"
#include "session/live_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};

void* counted_malloc(std::size_t n, const char*, int) {
  ++g_allocations;
  return std::malloc(n);
}
void* counted_realloc(void* p, std::size_t n, const char*, int) {
  ++g_allocations;
  return std::realloc(p, n);
}
void plain_free(void* p, const char*, int) { std::free(p); }

// Must run before OpenSSL's first allocation, hence a static initialiser.
const bool g_openssl_counted = CRYPTO_set_mem_functions(counted_malloc, counted_realloc, plain_free) == 1;

}  // namespace

// Replacing the global allocation functions with malloc and free is fine; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmora {
namespace {

namespace asio = boost::asio;

constexpr int kWarmUp = 10;
constexpr int kMessages = 500;

// The reader never sends; nothing here is written.
class NoWriter final : public StreamWriter {
 public:
  Status send_binary(Bytes) override { return Status{}; }
  void close() override {}
};

struct Peers {
  E2eCrypto viewer = E2eCrypto::generate().value();
  E2eCrypto agent = E2eCrypto::generate().value();
  bool ready = viewer.derive_shared_key(agent.public_key()) && agent.derive_shared_key(viewer.public_key());
};

TEST(HotPath, SealAndOpenIntoReusedBuffersAllocateNothing) {
  ASSERT_TRUE(g_openssl_counted);
  Peers peers;
  ASSERT_TRUE(peers.ready);
  const Bytes message(1024, 0x5A);
  Bytes sealed, received;
  received.reserve(message.size() + kSealOverhead);
  auto step = [&] {
    bool ok = peers.viewer.encrypt_into(message, sealed);
    received.assign(sealed.begin(), sealed.end());
    return ok && peers.agent.decrypt_in_place(received) && received == message;
  };
  for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(step());
  const long before = g_allocations;
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(step());
  EXPECT_EQ(g_allocations - before, 0);
}

TEST(HotPath, Base64EncodeIntoReusedTextAllocatesNothing) {
  const Bytes message(65536, 0xC3);
  std::string text;
  text.reserve(base64::encode(message).size());
  const long before = g_allocations;
  for (int i = 0; i < 50; ++i) {
    text.clear();
    base64::encode_into(message, text);
  }
  EXPECT_EQ(g_allocations - before, 0);
}

// The reader's path through a live stream: open, queue, and get_frame's take. The one
// allocation per message, the received buffer itself, is made outside the count.
TEST(HotPath, StreamOpenQueueAndTakeAllocateNothing) {
  asio::io_context context;
  auto outcome = asio::co_spawn(
      context,
      []() -> asio::awaitable<long> {
        auto agent = E2eCrypto::generate().value();
        auto keys = E2eCrypto::generate().value();
        if (!agent.derive_shared_key(keys.public_key())) co_return -1;
        LiveStream stream(std::make_shared<NoWriter>(), std::move(keys));
        if (stream.complete_key_exchange(agent.public_key()) != Step::kDone) co_return -1;

        const Bytes message(1024, 0x11);
        Bytes sealed;
        long counted = 0;
        for (int i = 0; i < kWarmUp + kMessages; ++i) {
          if (!agent.encrypt_into(message, sealed)) co_return -1;
          Bytes received(sealed);
          const long before = g_allocations;
          if (stream.open_message(received) != Step::kDone) co_return -1;
          stream.queue_message(std::move(received));
          auto taken = co_await stream.recv_message();
          if (!taken || *taken != message) co_return -1;
          if (i >= kWarmUp) counted += g_allocations - before;
        }
        co_return counted;
      }(),
      asio::use_future);
  context.run_for(std::chrono::seconds(30));
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), 0);
}

// A full queue making room (audio pushed out, video skipped, queued video replaced by a key
// frame) allocates nothing either; the messages' own buffers are made outside the count.
TEST(HotPath, FullQueueMakingRoomAllocatesNothing) {
  auto [tx, rx] = make_message_queue({8, std::size_t{1} << 20});
  const Bytes key = protocol::encode_video(Bytes(100, 1), true);
  const Bytes delta = protocol::encode_video(Bytes(100, 2), false);
  Bytes audio(64, 3);
  audio[0] = static_cast<std::uint8_t>(protocol::MessageType::kAudio);
  const Bytes* pattern[] = {&key, &audio, &delta, &delta, &audio, &delta, &delta, &audio, &delta, &delta};
  long counted = 0;
  std::size_t queued = 0;
  for (int i = 0; i < kWarmUp + kMessages; ++i) {
    Bytes message = *pattern[i % std::size(pattern)];
    const long before = g_allocations;
    queued += tx.try_send(std::move(message)) ? 1 : 0;
    if (i >= kWarmUp) counted += g_allocations - before;
  }
  EXPECT_EQ(counted, 0);
  EXPECT_GT(rx.dropped().audio, 0u);
  EXPECT_GT(rx.dropped().video, 0u);
  EXPECT_GT(queued, 8u);
}

}  // namespace
}  // namespace velmora
