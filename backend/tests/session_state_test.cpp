#include "session/session_state.hpp"

#include "crypto/e2e_crypto.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What run() gives for an operation that finished with `value` (the outer layer is "finished").
template <class T>
std::optional<std::optional<T>> finished(std::optional<T> value) {
  return std::optional<std::optional<T>>(std::in_place, std::move(value));
}

// A stream writer that records what it is asked to send, and reports calls that overlap.
class RecordingWriter final : public StreamWriter {
 public:
  explicit RecordingWriter(std::string failure = {}) : failure_(std::move(failure)) {}

  Status send_binary(Bytes message) override {
    enter();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(message));
    }
    std::this_thread::yield();  // a wider window for an overlapping call
    leave();
    if (!failure_.empty()) return fail(failure_);
    return Status{};
  }

  void close() override {
    enter();
    ++closes_;
    leave();
  }

  std::vector<Bytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  int closes() const { return closes_; }
  bool overlapped() const { return overlapped_; }

 private:
  void enter() {
    if (busy_.exchange(true)) overlapped_ = true;
  }
  void leave() { busy_ = false; }

  std::string failure_;
  mutable std::mutex mutex_;
  std::vector<Bytes> sent_;
  std::atomic<int> closes_{0};
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
};

// A SessionState used from a pool of worker threads, as the commands and the reader task use it.
class SessionStateTest : public ::testing::Test {
 protected:
  SessionStateTest() {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { pool_.run(); });
  }
  ~SessionStateTest() override {
    work_.reset();
    pool_.stop();
    for (auto& thread : threads_) thread.join();
  }

  template <class T>
  std::future<T> spawn(asio::awaitable<T> operation) {
    return asio::co_spawn(pool_, std::move(operation), asio::use_future);
  }

  // The outcome, or nothing (and a failure) when it has not come within the bound.
  template <class T>
  auto run(asio::awaitable<T> operation) {
    auto future = spawn(std::move(operation));
    const bool done = future.wait_for(kBound) == std::future_status::ready;
    if (!done) ADD_FAILURE() << "operation did not finish within the bound";
    if constexpr (std::is_void_v<T>) {
      if (done) future.get();
      return done;
    } else {
      return done ? std::optional<T>(future.get()) : std::nullopt;
    }
  }

  Generation begin() { return run(state_.begin_stream()).value().value(); }

  // A started stream whose message queue is installed.
  Generation start_queue() {
    const Generation generation = begin();
    auto [tx, rx] = SessionState::new_message_queue();
    EXPECT_EQ(run(state_.set_message_queue(std::move(tx), std::move(rx), generation)), true);
    return generation;
  }

  std::shared_ptr<RecordingWriter> connect(std::string failure = {}) {
    auto writer = std::make_shared<RecordingWriter>(std::move(failure));
    live_ = begin();
    EXPECT_EQ(run(state_.set_writer(writer, live_)), true);
    return writer;
  }

  asio::io_context pool_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(pool_);
  std::vector<std::thread> threads_;
  SessionState state_;
  Generation live_ = 0;  // of the last connect()
};

// Frame queue

TEST_F(SessionStateTest, RecvFrameOnFreshRecordReturnsNothingAtOnce) {
  EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(std::nullopt));
}

TEST_F(SessionStateTest, PushBeyondTheBoundIsDroppedAndTheRestComeOutInOrder) {
  const Generation generation = begin();
  auto [tx, rx] = make_message_queue({5, std::size_t{1} << 20});
  ASSERT_EQ(run(state_.set_message_queue(std::move(tx), std::move(rx), generation)), true);
  // Cursor messages: nothing queued may go to make room for them.
  for (std::uint8_t i = 1; i <= 6; ++i) ASSERT_TRUE(run(state_.push_message(Bytes{0x03, i}, generation)));
  for (std::uint8_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(int{i});
    EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(Bytes{0x03, i}));
  }
  // The sixth is gone, not late: after closing, nothing is left.
  ASSERT_TRUE(run(state_.end_stream(generation)));
  EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(std::nullopt));
}

TEST_F(SessionStateTest, BatchTakesWhatIsQueuedWithTheDropCounts) {
  const Generation generation = begin();
  auto [tx, rx] = make_message_queue({2, std::size_t{1} << 20});
  ASSERT_EQ(run(state_.set_message_queue(std::move(tx), std::move(rx), generation)), true);
  const Bytes cursor{0x03, 1};
  const Bytes audio{0x02, 2};
  for (const Bytes& m : {audio, cursor, cursor}) ASSERT_TRUE(run(state_.push_message(m, generation)));
  auto batch = run(state_.recv_messages(1000));
  ASSERT_TRUE(batch && *batch);
  EXPECT_EQ((*batch)->messages, (std::vector<Bytes>{cursor, cursor}));
  EXPECT_EQ((*batch)->dropped, (DropCounts{0, 1, 0}));
  ASSERT_TRUE(run(state_.end_stream(generation)));
  auto ended = run(state_.recv_messages(1000));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

TEST_F(SessionStateTest, PushWithoutQueueIsDroppedSilently) {
  ASSERT_TRUE(run(state_.push_message(text("x"), begin())));
  const Generation generation = start_queue();
  ASSERT_TRUE(run(state_.push_message(text("y"), generation)));
  EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(text("y")));
}

// A waiting recv_message must be parked inside the queue before the sender goes. A
// single-threaded context stepped with poll() makes that order certain.
class WaitingReceive : public ::testing::Test {
 protected:
  template <class T>
  std::future<T> start(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(context_, std::move(operation), asio::use_future);
    context_.poll();
    context_.restart();
    return future;
  }
  static bool ready(const auto& future) { return future.wait_for(0s) == std::future_status::ready; }

  asio::io_context context_;
  SessionState state_;
  Generation generation_ = start(state_.begin_stream()).get().value();
};

TEST_F(WaitingReceive, ClosingTheQueueHandsOverQueuedMessagesFirst) {
  auto [tx, rx] = SessionState::new_message_queue();
  ASSERT_TRUE(start(state_.set_message_queue(std::move(tx), std::move(rx), generation_)).get());

  auto first = start(state_.recv_message());
  ASSERT_FALSE(ready(first));  // parked: the queue is empty

  start([](SessionState state, Generation generation) -> asio::awaitable<void> {
    co_await state.push_message(text("a"), generation);
    co_await state.push_message(text("b"), generation);
    co_await state.end_stream(generation);
  }(state_, generation_));
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get(), text("a"));
  EXPECT_EQ(start(state_.recv_message()).get(), text("b"));
  EXPECT_EQ(start(state_.recv_message()).get(), std::nullopt);
}

TEST_F(WaitingReceive, DisconnectReleasesTheWaitAndFinishes) {
  auto [tx, rx] = SessionState::new_message_queue();
  ASSERT_TRUE(start(state_.set_message_queue(std::move(tx), std::move(rx), generation_)).get());
  auto waiting = start(state_.recv_message());
  ASSERT_FALSE(ready(waiting));

  auto disconnect = start(state_.disconnect());
  ASSERT_TRUE(ready(waiting));
  ASSERT_TRUE(ready(disconnect));  // it did not hang on the message_rx lock the receiver held
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(start(state_.recv_message()).get(), std::nullopt);
}

TEST_F(WaitingReceive, NewStreamReplacesTheQueueUnderAWaitingReceive) {
  auto [tx, rx] = SessionState::new_message_queue();
  ASSERT_TRUE(start(state_.set_message_queue(std::move(tx), std::move(rx), generation_)).get());
  auto waiting = start(state_.recv_message());
  ASSERT_FALSE(ready(waiting));

  // A new stream ends the old one first: its sender goes, which ends the wait and frees
  // message_rx for the new receiver.
  auto begun = start(state_.begin_stream());
  ASSERT_TRUE(ready(waiting));
  ASSERT_TRUE(ready(begun));
  EXPECT_EQ(waiting.get(), std::nullopt);
  const Generation next = begun.get().value();
  auto [next_tx, next_rx] = SessionState::new_message_queue();
  EXPECT_TRUE(start(state_.set_message_queue(std::move(next_tx), std::move(next_rx), next)).get());

  start(state_.push_message(text("new"), next));
  EXPECT_EQ(start(state_.recv_message()).get(), text("new"));
}

TEST_F(WaitingReceive, SecondReceiverWaitsItsTurn) {
  auto [tx, rx] = SessionState::new_message_queue();
  ASSERT_TRUE(start(state_.set_message_queue(std::move(tx), std::move(rx), generation_)).get());
  auto first = start(state_.recv_message());
  auto second = start(state_.recv_message());
  ASSERT_FALSE(ready(first));
  ASSERT_FALSE(ready(second));
  start(state_.push_message(text("1"), generation_));
  ASSERT_TRUE(ready(first));
  EXPECT_FALSE(ready(second));
  EXPECT_EQ(first.get(), text("1"));
  start(state_.push_message(text("2"), generation_));
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get(), text("2"));
}

// Producer, consumer and a disconnect racing on the pool: every receive ends, and what gets
// through keeps its order.
TEST_F(SessionStateTest, ConcurrentPushReceiveAndDisconnect) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const Generation generation = start_queue();
    auto consumer = spawn([](SessionState state) -> asio::awaitable<std::vector<int>> {
      std::vector<int> seen;
      while (auto message = co_await state.recv_message()) seen.push_back((*message)[0]);
      co_return seen;
    }(state_));
    auto producer = spawn([](SessionState state, Generation generation) -> asio::awaitable<void> {
      for (int i = 0; i < 40; ++i) co_await state.push_message(Bytes(1, static_cast<std::uint8_t>(i)), generation);
      co_await state.disconnect();
    }(state_, generation));
    ASSERT_EQ(producer.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(consumer.wait_for(kBound), std::future_status::ready);
    const auto seen = consumer.get();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

// Writer

TEST_F(SessionStateTest, SendWithoutWriterIsNotConnected) {
  auto sent = run(state_.send(text("x")));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->outcome, Sent::Outcome::kNotConnected);
}

TEST_F(SessionStateTest, SendWritesTheExactBytes) {
  auto writer = connect();
  const Bytes message{0x03, 0x00, 0xFF, 0x10};
  auto sent = run(state_.send(message));
  ASSERT_TRUE(sent && sent->ok());
  EXPECT_EQ(writer->sent(), std::vector<Bytes>{message});
}

TEST_F(SessionStateTest, FailedSendReportsTransportTextAndKeepsWriter) {
  auto writer = connect("Broken pipe");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto sent = run(state_.send(text("x")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->outcome, Sent::Outcome::kFailed);
    EXPECT_EQ(sent->transport_error, "Broken pipe");
  }
  EXPECT_EQ(writer->sent().size(), 2u);  // the second still reached the writer
}

TEST_F(SessionStateTest, DisconnectSendsOneCloseThenNotConnected) {
  auto writer = connect();
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(writer->closes(), 1);
  auto sent = run(state_.send(text("x")));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->outcome, Sent::Outcome::kNotConnected);
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(writer->closes(), 1);
  EXPECT_TRUE(writer->sent().empty());
}

TEST_F(SessionStateTest, DisconnectOnIdleSendsNothing) {
  auto writer = std::make_shared<RecordingWriter>();
  const Generation generation = begin();
  ASSERT_EQ(run(state_.set_writer(writer, generation)), true);
  ASSERT_TRUE(run(state_.end_stream(generation)));  // the far side ended the stream
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(writer->closes(), 0);
}

TEST_F(SessionStateTest, ConcurrentSendsNeverInterleave) {
  auto writer = connect();
  constexpr int kSends = 200;
  std::vector<std::future<Sent>> sends;
  std::vector<Bytes> messages;
  for (int i = 0; i < kSends; ++i) messages.push_back(Bytes{static_cast<std::uint8_t>(i), 0xAA});
  for (const auto& message : messages) sends.push_back(spawn(state_.send(message)));
  // A disconnect among them must wait for the send in progress, never cut into it.
  auto disconnect = spawn(state_.disconnect());
  int ok = 0;
  for (auto& send : sends) {
    ASSERT_EQ(send.wait_for(kBound), std::future_status::ready);
    auto status = send.get();
    if (status.ok()) {
      ++ok;
    } else {
      EXPECT_EQ(status.outcome, Sent::Outcome::kNotConnected);
    }
  }
  ASSERT_EQ(disconnect.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(writer->overlapped());
  EXPECT_EQ(writer->closes(), 1);
  const auto sent = writer->sent();
  EXPECT_EQ(static_cast<int>(sent.size()), ok);
  EXPECT_EQ(std::set<Bytes>(sent.begin(), sent.end()).size(), sent.size());
}

// Generations

TEST_F(SessionStateTest, StaleStreamNeverTouchesTheNewerOne) {
  const Generation older = begin();
  auto stale_writer = std::make_shared<RecordingWriter>();
  ASSERT_EQ(run(state_.set_writer(stale_writer, older)), true);
  const Generation newer = begin();
  EXPECT_EQ(stale_writer->closes(), 1);  // the new stream ended the old one
  auto live_writer = std::make_shared<RecordingWriter>();

  EXPECT_EQ(run(state_.set_writer(stale_writer, older)), false);
  EXPECT_EQ(run(state_.init_crypto(older)), finished<Bytes>(std::nullopt));
  EXPECT_EQ(run(state_.set_writer(live_writer, newer)), true);
  const Bytes viewer_key = run(state_.init_crypto(newer)).value().value();
  {
    auto [tx, rx] = SessionState::new_message_queue();
    EXPECT_EQ(run(state_.set_message_queue(std::move(tx), std::move(rx), newer)), true);
  }
  {
    auto [tx, rx] = SessionState::new_message_queue();
    EXPECT_EQ(run(state_.set_message_queue(std::move(tx), std::move(rx), older)), false);
  }

  // Every step of the older reader task is refused and leaves the newer stream as it was.
  auto stranger = E2eCrypto::generate();
  EXPECT_EQ(run(state_.complete_key_exchange(ByteView(stranger->public_key()), older)), Step::kStale);
  Bytes late = text("\x01old");
  EXPECT_EQ(run(state_.open_message(late, older)), Step::kStale);
  ASSERT_TRUE(run(state_.push_message(text("old"), older)));
  ASSERT_TRUE(run(state_.set_remote_clipboard("old", older)));
  ASSERT_TRUE(run(state_.set_remote_stats(RemoteStats{1, 2, 3, 4}, older)));
  EXPECT_EQ(run(state_.send(text("old"), older))->outcome, Sent::Outcome::kNotConnected);
  ASSERT_TRUE(run(state_.end_stream(older)));
  EXPECT_EQ(run(state_.take_remote_clipboard()), finished<std::string>(std::nullopt));
  EXPECT_EQ(run(state_.latest_remote_stats()), finished<RemoteStats>(std::nullopt));

  EXPECT_TRUE(run(state_.send(text("live")))->ok());
  EXPECT_EQ(live_writer->sent(), std::vector<Bytes>{text("live")});
  EXPECT_TRUE(stale_writer->sent().empty());
  ASSERT_TRUE(run(state_.push_message(text("frame"), newer)));
  EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(text("frame")));
  // The newer key pair is still unused.
  auto agent = E2eCrypto::generate();
  ASSERT_TRUE(agent->derive_shared_key(viewer_key));
  EXPECT_EQ(run(state_.complete_key_exchange(ByteView(agent->public_key()), newer)), Step::kDone);

  // Its own reader task ending does clear them.
  ASSERT_TRUE(run(state_.end_stream(newer)));
  EXPECT_EQ(run(state_.send(text("x")))->outcome, Sent::Outcome::kNotConnected);
  EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(std::nullopt));
  EXPECT_EQ(run(state_.encryption_status()), finished<EncryptionStatus>(std::nullopt));
}

TEST_F(SessionStateTest, DisconnectSupersedesAStreamStillConnecting) {
  const Generation connecting = begin();
  ASSERT_TRUE(run(state_.disconnect()));
  auto late = std::make_shared<RecordingWriter>();
  EXPECT_EQ(run(state_.set_writer(late, connecting)), false);
  auto [tx, rx] = SessionState::new_message_queue();
  EXPECT_EQ(run(state_.set_message_queue(std::move(tx), std::move(rx), connecting)), false);
  EXPECT_EQ(run(state_.send(text("x")))->outcome, Sent::Outcome::kNotConnected);
  EXPECT_EQ(run(state_.recv_message()), finished<Bytes>(std::nullopt));
}

// A start or a stop counts from when it is called, whatever order the tasks then run in: the
// tasks here are run in the reverse of the calls.
TEST_F(SessionStateTest, LifecycleCallsCountInCallOrderNotTaskOrder) {
  {
    SCOPED_TRACE("a stop called after a start whose task has not run yet");
    auto begun = state_.begin_stream();
    ASSERT_TRUE(run(state_.disconnect()));
    EXPECT_EQ(run(std::move(begun)), finished<Generation>(std::nullopt));
    EXPECT_EQ(run(state_.send(text("x")))->outcome, Sent::Outcome::kNotConnected);
  }
  {
    SCOPED_TRACE("an older stop whose task runs after a newer start has set up its stream");
    auto stop = state_.disconnect();
    const Generation newer = begin();
    auto writer = std::make_shared<RecordingWriter>();
    ASSERT_EQ(run(state_.set_writer(writer, newer)), true);
    ASSERT_TRUE(run(std::move(stop)));
    EXPECT_EQ(writer->closes(), 0);
    EXPECT_TRUE(run(state_.send(text("live")))->ok());
  }
  {
    SCOPED_TRACE("an older stop whose task runs late still ends the streams before it");
    auto live = connect();
    auto stop = state_.disconnect();
    auto begun = state_.begin_stream();
    ASSERT_TRUE(run(std::move(stop)));
    EXPECT_EQ(live->closes(), 1);
    EXPECT_EQ(run(state_.send(text("x")))->outcome, Sent::Outcome::kNotConnected);
    const auto newest = run(std::move(begun));
    ASSERT_TRUE(newest && *newest);
  }
}

// Crypto slot

class SessionCrypto : public SessionStateTest {
 protected:
  std::optional<Bytes> encrypt(Bytes message) { return run(state_.encrypt_message(std::move(message))).value(); }
  // The message as the reader would pass it on, or nothing when it was refused.
  std::optional<Bytes> decrypt(Bytes message, std::optional<Generation> generation = std::nullopt) {
    if (run(state_.open_message(message, generation.value_or(live_))).value() != Step::kDone) return std::nullopt;
    return message;
  }
  Step exchange(const E2eCrypto& peer, std::optional<Generation> generation = std::nullopt) {
    const auto& key = peer.public_key();
    return run(state_.complete_key_exchange(ByteView(key), generation.value_or(live_))).value();
  }
  Bytes init(std::optional<Generation> generation = std::nullopt) {
    return run(state_.init_crypto(generation.value_or(live_))).value().value();
  }

  SessionCrypto() { live_ = begin(); }
};

TEST_F(SessionCrypto, PassesThroughUntilKeyExchangeCompletes) {
  for (int stage = 0; stage < 2; ++stage) {
    SCOPED_TRACE(stage == 0 ? "no context" : "key not derived");
    if (stage == 1) {
      ASSERT_EQ(init().size(), kPublicKeySize);
    }
    // Moved through, not copied: the very same buffer comes back.
    Bytes message = text("\x02plain");
    const auto* buffer = message.data();
    auto out = run(state_.encrypt_message(std::move(message)));
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(**out, text("\x02plain"));
    EXPECT_EQ((*out)->data(), buffer);
    EXPECT_EQ(decrypt(text("\x02in")), text("\x02in"));
    EXPECT_EQ(decrypt({}), Bytes{});
  }
}

TEST_F(SessionCrypto, KeyExchangeWithoutContextIsRefused) {
  auto agent = E2eCrypto::generate();
  EXPECT_EQ(exchange(*agent), Step::kRefused);
}

TEST_F(SessionCrypto, NewStreamReplacesTheKeyPair) {
  const Generation first_stream = live_;
  const Bytes first = init();
  live_ = begin();
  const Bytes second = init();
  ASSERT_EQ(first.size(), kPublicKeySize);
  ASSERT_EQ(second.size(), kPublicKeySize);
  EXPECT_NE(first, second);

  auto agent_of_first = E2eCrypto::generate();
  auto agent_of_second = E2eCrypto::generate();
  ASSERT_TRUE(agent_of_first->derive_shared_key(first));
  ASSERT_TRUE(agent_of_second->derive_shared_key(second));
  // The first stream's agent comes too late: its key never reaches the second key pair.
  EXPECT_EQ(exchange(*agent_of_first, first_stream), Step::kStale);
  ASSERT_EQ(exchange(*agent_of_second), Step::kDone);

  auto sealed = encrypt(text("\x03input"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 6u + kSealOverhead);
  EXPECT_FALSE(agent_of_first->decrypt(*sealed));
  EXPECT_EQ(agent_of_second->decrypt(*sealed), text("\x03input"));
  EXPECT_EQ(decrypt(*agent_of_first->encrypt(text("\x01old")), first_stream), std::nullopt);
}

TEST_F(SessionCrypto, EstablishedKeySealsOpensAndRejects) {
  const Bytes viewer_key = init();
  auto agent = E2eCrypto::generate();
  ASSERT_TRUE(agent->derive_shared_key(viewer_key));
  ASSERT_EQ(exchange(*agent), Step::kDone);

  auto from_agent = agent->encrypt(text("\x01video"));
  EXPECT_EQ(decrypt(*from_agent), text("\x01video"));
  Bytes tampered = *agent->encrypt(text("\x01video"));
  tampered.back() ^= 1;
  EXPECT_EQ(decrypt(tampered), std::nullopt);
  EXPECT_EQ(decrypt(Bytes(27, 0)), std::nullopt);
  EXPECT_EQ(decrypt({}), std::nullopt);

  // A second exchange is refused and the first key stays, with its counter going on.
  auto stranger = E2eCrypto::generate();
  EXPECT_EQ(exchange(*stranger), Step::kRefused);
  auto first = encrypt(text("a"));
  auto second = encrypt(text("b"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)[4], 0);
  EXPECT_EQ((*second)[4], 1);
  EXPECT_EQ(agent->decrypt(*second), text("b"));
}

TEST_F(SessionCrypto, DisconnectDropsTheKey) {
  const Bytes viewer_key = init();
  auto agent = E2eCrypto::generate();
  ASSERT_TRUE(agent->derive_shared_key(viewer_key));
  ASSERT_EQ(exchange(*agent), Step::kDone);
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(encrypt(text("x")), text("x"));
  EXPECT_EQ(exchange(*agent), Step::kStale);
  EXPECT_EQ(run(state_.encryption_status()), finished<EncryptionStatus>(std::nullopt));
}

// Remote clipboard and statistics

TEST_F(SessionStateTest, ClipboardIsTakenOnce) {
  const Generation generation = begin();
  ASSERT_TRUE(run(state_.set_remote_clipboard("first", generation)));
  ASSERT_TRUE(run(state_.set_remote_clipboard("second", generation)));
  EXPECT_EQ(run(state_.take_remote_clipboard()), finished<std::string>("second"));
  EXPECT_EQ(run(state_.take_remote_clipboard()), finished<std::string>(std::nullopt));
}

TEST_F(SessionStateTest, DisconnectEmptiesClipboardButKeepsStats) {
  const RemoteStats stats{12.5f, 2048, 8192, 123};
  EXPECT_EQ(run(state_.latest_remote_stats()), finished<RemoteStats>(std::nullopt));
  connect();
  ASSERT_TRUE(run(state_.set_remote_stats(RemoteStats{1, 1, 1, 1}, live_)));
  ASSERT_TRUE(run(state_.set_remote_stats(stats, live_)));
  ASSERT_TRUE(run(state_.set_remote_clipboard("text", live_)));
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(run(state_.latest_remote_stats()), finished<RemoteStats>(stats));
  EXPECT_EQ(run(state_.latest_remote_stats()), finished<RemoteStats>(stats));
  EXPECT_EQ(run(state_.take_remote_clipboard()), finished<std::string>(std::nullopt));
}

TEST_F(SessionStateTest, CopiesShareTheSlots) {
  SessionState copy = state_;
  ASSERT_TRUE(run(copy.set_remote_clipboard("shared", begin())));
  EXPECT_EQ(run(state_.take_remote_clipboard()), finished<std::string>("shared"));
}

}  // namespace
}  // namespace velmora
