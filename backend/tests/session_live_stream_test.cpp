#include "session/live_stream.hpp"

#include "support/session/stream_fixtures.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <vector>

namespace velmora {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::finished;
using test::RecordingWriter;
using test::text;

// One stream over a recording writer, used from the pool as the commands and the reader use it.
class LiveStreamTest : public test::PoolTest {
 protected:
  explicit LiveStreamTest(std::string write_failure = {}, QueueLimits limits = kMessageQueueLimits)
      : writer_(std::make_shared<RecordingWriter>(std::move(write_failure))),
        stream_(writer_, E2eCrypto::generate().value(), limits) {}

  std::shared_ptr<RecordingWriter> writer_;
  LiveStream stream_;
};

// A stream whose key pair the test knows, so that an agent can complete the exchange.
class SealedStreamTest : public test::PoolTest {
 protected:
  SealedStreamTest() {
    E2eCrypto keys = E2eCrypto::generate().value();
    EXPECT_TRUE(agent_.derive_shared_key(keys.public_key()));
    stream_ = std::make_unique<LiveStream>(writer_, std::move(keys));
  }

  Step exchange() { return stream_->complete_key_exchange(agent_.public_key()); }
  // The message as the reader would pass it on, or nothing when it was refused.
  std::optional<Bytes> open(Bytes message) {
    if (stream_->open_message(message) != Step::kDone) return std::nullopt;
    return message;
  }

  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
  E2eCrypto agent_ = E2eCrypto::generate().value();
  std::unique_ptr<LiveStream> stream_;
};

// ---- the queue ----

class SmallQueue : public LiveStreamTest {
 protected:
  SmallQueue() : LiveStreamTest({}, {5, std::size_t{1} << 20}) {}
};

TEST_F(SmallQueue, BeyondTheBoundIsDroppedAndTheRestComeOutInOrder) {
  // Cursor messages: nothing queued may go to make room for them.
  for (std::uint8_t i = 1; i <= 6; ++i) stream_.queue_message(Bytes{0x03, i});
  for (std::uint8_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(int{i});
    EXPECT_EQ(run(stream_.recv_message()), finished<Bytes>(Bytes{0x03, i}));
  }
  // The sixth is gone, not late: once the far side has ended the stream, nothing is left.
  stream_.end();
  EXPECT_EQ(run(stream_.recv_message()), finished<Bytes>(std::nullopt));
}

TEST_F(SmallQueue, ABatchTakesWhatIsQueuedWithTheDropCounts) {
  const Bytes cursor{0x03, 1};
  const Bytes audio{0x02, 2};
  for (int i = 0; i < 5; ++i) stream_.queue_message(cursor);
  stream_.queue_message(audio);  // the queue is full of cursor messages: the audio goes
  auto batch = run(stream_.recv_messages(1000));
  ASSERT_TRUE(batch && *batch);
  EXPECT_EQ((*batch)->messages, std::vector<Bytes>(5, cursor));
  EXPECT_EQ((*batch)->dropped, (DropCounts{0, 1, 0}));
  stream_.end();
  auto ended = run(stream_.recv_messages(1000));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

// A waiting receive must be parked inside the queue before the other side acts. A
// single-threaded context stepped with poll() makes that order certain.
class WaitingReceive : public ::testing::Test {
 protected:
  template <class T>
  std::future<T> start(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(context_, std::move(operation), asio::use_future);
    step();
    return future;
  }
  // Runs whatever is ready to run.
  void step() {
    context_.poll();
    context_.restart();
  }
  static bool ready(const auto& future) { return future.wait_for(0s) == std::future_status::ready; }

  asio::io_context context_;
  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
  LiveStream stream_{writer_, E2eCrypto::generate().value()};
};

TEST_F(WaitingReceive, TheFarSideEndingHandsOverQueuedMessagesFirst) {
  auto first = start(stream_.recv_message());
  ASSERT_FALSE(ready(first));  // parked: the queue is empty
  stream_.queue_message(text("a"));
  stream_.queue_message(text("b"));
  stream_.end();
  step();
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get(), text("a"));
  EXPECT_EQ(start(stream_.recv_message()).get(), text("b"));
  EXPECT_EQ(start(stream_.recv_message()).get(), std::nullopt);
}

TEST_F(WaitingReceive, AStopReleasesTheWaitAndDiscardsWhatCameWithIt) {
  auto waiting = start(stream_.recv_message());
  ASSERT_FALSE(ready(waiting));
  stream_.queue_message(text("late"));
  EXPECT_TRUE(stream_.close());
  step();
  ASSERT_TRUE(ready(waiting));
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(start(stream_.recv_message()).get(), std::nullopt);
}

TEST_F(WaitingReceive, ASecondReceiverWaitsItsTurn) {
  auto first = start(stream_.recv_message());
  auto second = start(stream_.recv_message());
  ASSERT_FALSE(ready(first));
  ASSERT_FALSE(ready(second));
  stream_.queue_message(text("1"));
  step();
  ASSERT_TRUE(ready(first));
  EXPECT_FALSE(ready(second));
  EXPECT_EQ(first.get(), text("1"));
  stream_.queue_message(text("2"));
  step();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get(), text("2"));
}

// The reader, a receiver and a stop racing on the pool: every receive ends, and what gets
// through keeps its order.
class LiveStreamRace : public test::PoolTest {};

TEST_F(LiveStreamRace, QueueReceiveAndStopRacing) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto stream = std::make_shared<LiveStream>(std::make_shared<RecordingWriter>(), E2eCrypto::generate().value());
    auto consumer = spawn([](std::shared_ptr<LiveStream> stream) -> asio::awaitable<std::vector<int>> {
      std::vector<int> seen;
      while (auto message = co_await stream->recv_message()) seen.push_back((*message)[0]);
      co_return seen;
    }(stream));
    auto producer = spawn([](std::shared_ptr<LiveStream> stream) -> asio::awaitable<void> {
      for (int i = 0; i < 40; ++i) stream->queue_message(Bytes(1, static_cast<std::uint8_t>(i)));
      stream->close();
      co_return;
    }(stream));
    ASSERT_EQ(producer.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(consumer.wait_for(kBound), std::future_status::ready);
    const auto seen = consumer.get();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

// ---- sending ----

TEST_F(LiveStreamTest, BeforeTheKeyExchangeASendGoesAsItIsMovedNotCopied) {
  Bytes message{0x03, 0x00, 0xFF, 0x10};
  const auto* buffer = message.data();
  EXPECT_TRUE(stream_.send(std::move(message)).ok());
  const auto sent = writer_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x03, 0x00, 0xFF, 0x10}));
  EXPECT_TRUE(writer_->holds_buffer(buffer));
}

class BrokenConnection : public LiveStreamTest {
 protected:
  BrokenConnection() : LiveStreamTest("Broken pipe") {}
};

TEST_F(BrokenConnection, AFailedSendReportsTheTransportTextAndKeepsTheConnection) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Sent sent = stream_.send(text("x"));
    EXPECT_EQ(sent.outcome, Sent::Outcome::kFailed);
    EXPECT_EQ(sent.transport_error, "Broken pipe");
  }
  EXPECT_EQ(writer_->sent().size(), 2u);  // the second still reached the connection
}

TEST_F(LiveStreamTest, EachEndingIsDoneOnceAndAfterItNothingIsSent) {
  EXPECT_TRUE(stream_.close());
  EXPECT_FALSE(stream_.close());
  EXPECT_EQ(writer_->closes(), 1);
  EXPECT_EQ(stream_.send(text("x")).outcome, Sent::Outcome::kNotConnected);
  EXPECT_TRUE(writer_->sent().empty());
}

TEST_F(LiveStreamTest, AStreamTheFarSideEndedIsNotClosedAgain) {
  stream_.end();
  EXPECT_FALSE(stream_.close());
  EXPECT_EQ(writer_->closes(), 0);
  EXPECT_EQ(stream_.send(text("x")).outcome, Sent::Outcome::kNotConnected);
}

TEST_F(SealedStreamTest, ConcurrentSendsNeverInterleaveAndTheirNoncesRiseOnTheWire) {
  ASSERT_EQ(exchange(), Step::kDone);
  constexpr int kSends = 200;
  std::vector<std::future<Sent>> sends;
  for (int i = 0; i < kSends; ++i) {
    sends.push_back(spawn([](LiveStream& stream, int i) -> asio::awaitable<Sent> {
      co_return stream.send(Bytes{static_cast<std::uint8_t>(i), 0xAA});
    }(*stream_, i)));
  }
  // A stop among them never cuts into a send in progress.
  auto stopped = spawn([](LiveStream& stream) -> asio::awaitable<bool> { co_return stream.close(); }(*stream_));
  int ok = 0;
  for (auto& send : sends) {
    ASSERT_EQ(send.wait_for(kBound), std::future_status::ready);
    Sent sent = send.get();
    if (sent.ok()) {
      ++ok;
    } else {
      EXPECT_EQ(sent.outcome, Sent::Outcome::kNotConnected);
    }
  }
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(writer_->overlapped());
  EXPECT_EQ(writer_->closes(), 1);
  const auto sent = writer_->sent();
  EXPECT_EQ(static_cast<int>(sent.size()), ok);
  // The send counter sits in the nonce after its 4-byte prefix, little-endian.
  std::set<Bytes> opened;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::uint64_t counter = 0;
    for (std::size_t b = kNonceSize; b-- > 4;) counter = counter << 8 | sent[i][b];
    if (i > 0) {
      EXPECT_GT(counter, last) << "message " << i;
    }
    last = counter;
    auto plain = agent_.decrypt(sent[i]);
    ASSERT_TRUE(plain);
    opened.insert(*plain);
  }
  EXPECT_EQ(opened.size(), sent.size());
}

// ---- keys and encryption state ----

TEST_F(SealedStreamTest, UntilTheKeyExchangeMessagesPassAsTheyAre) {
  EXPECT_EQ(stream_->encryption_status(), EncryptionStatus{});  // pending
  EXPECT_EQ(open({}), Bytes{});
  EXPECT_EQ(stream_->encryption_status(), EncryptionStatus{});
  EXPECT_EQ(open(text("\x02in")), text("\x02in"));
  EXPECT_EQ(stream_->encryption_status(),
            (EncryptionStatus{EncryptionStatus::State::kNotEncrypted, EncryptionStatus::Reason::kNoKeyExchange, {}}));
}

TEST_F(SealedStreamTest, AnEstablishedKeySealsOpensAndRejects) {
  ASSERT_EQ(exchange(), Step::kDone);
  const auto status = stream_->encryption_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, EncryptionStatus::State::kEncrypted);
  EXPECT_EQ(status->short_code.size(), 19u);  // four groups of four digits

  EXPECT_EQ(open(*agent_.encrypt(text("\x01video"))), text("\x01video"));
  Bytes tampered = *agent_.encrypt(text("\x01video"));
  tampered.back() ^= 1;
  EXPECT_EQ(open(tampered), std::nullopt);
  EXPECT_EQ(open(Bytes(27, 0)), std::nullopt);
  EXPECT_EQ(open({}), std::nullopt);
  EXPECT_EQ(stream_->encryption_status()->reason, EncryptionStatus::Reason::kUnsealedMessage);

  // A second exchange is refused and the first key stays, with its counter going on.
  auto stranger = E2eCrypto::generate();
  EXPECT_EQ(stream_->complete_key_exchange(ByteView(stranger->public_key())), Step::kRefused);
  ASSERT_TRUE(stream_->send(text("a")).ok());
  ASSERT_TRUE(stream_->send(text("b")).ok());
  const auto sent = writer_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][4], 0);  // the counter's low byte
  EXPECT_EQ(sent[1][4], 1);
  EXPECT_EQ(agent_.decrypt(sent[1]), text("b"));
}

TEST_F(SealedStreamTest, ABadAgentKeyMarksTheStreamNotEncrypted) {
  EXPECT_EQ(stream_->complete_key_exchange(Bytes(kPublicKeySize, 0)), Step::kRefused);
  EXPECT_EQ(stream_->encryption_status()->reason, EncryptionStatus::Reason::kKeyExchangeFailed);
}

TEST_F(SealedStreamTest, OnceEndedTheKeysAndTheStateAreGone) {
  ASSERT_EQ(exchange(), Step::kDone);
  stream_->end();
  EXPECT_EQ(stream_->encryption_status(), std::nullopt);
  EXPECT_EQ(exchange(), Step::kEnded);
  Bytes late = *agent_.encrypt(text("\x01late"));
  EXPECT_EQ(stream_->open_message(late), Step::kEnded);
}

// ---- the remote clipboard ----

TEST_F(LiveStreamTest, TheRemoteClipboardIsTakenOnceAndAStopEmptiesIt) {
  stream_.set_remote_clipboard("first");
  stream_.set_remote_clipboard("second");
  EXPECT_EQ(stream_.take_remote_clipboard(), "second");
  EXPECT_EQ(stream_.take_remote_clipboard(), std::nullopt);
  stream_.set_remote_clipboard("third");
  stream_.close();
  EXPECT_EQ(stream_.take_remote_clipboard(), std::nullopt);
  stream_.set_remote_clipboard("late");
  EXPECT_EQ(stream_.take_remote_clipboard(), std::nullopt);
}

}  // namespace
}  // namespace velmora
