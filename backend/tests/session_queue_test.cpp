// What the stream message queue keeps when it is full: the decoder must never see a gap in the
// video, audio goes before video, and every drop is counted by kind.
#include "protocol/messages.hpp"
#include "session/message_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

namespace asio = boost::asio;

// "K7" key frame, "D7" video delta, "A7" audio, "C7" cursor: message number 7 of 100 bytes;
// "K7:900" of 900 bytes. The number sits in the last byte so the label can be read back.
Bytes message(std::string_view token) {
  const auto colon = token.find(':');
  // substr takes a count, not an end: "K7:900" has its colon at 2, so one character, "7", is the
  // number and "900" the size. Without a colon the number runs to the end of the token.
  const int number = std::stoi(std::string(token.substr(1, colon == std::string_view::npos ? colon : colon - 1)));
  const std::size_t size = colon == std::string_view::npos ? 100 : std::stoul(std::string(token.substr(colon + 1)));
  Bytes out;
  switch (token[0]) {
    case 'K':
    case 'D':
      // The payload is the wanted size less the header, so that the encoded message as a whole has
      // that size. The size must not be below kVideoHeaderSize: the subtraction is unsigned and
      // would wrap.
      out = protocol::encode_video(Bytes(size - protocol::kVideoHeaderSize, 0), token[0] == 'K');
      break;
    case 'A':
      out = Bytes(size, 0);
      out[0] = static_cast<std::uint8_t>(protocol::MessageType::kAudio);
      break;
    default:
      out = Bytes(size, 0);
      out[0] = static_cast<std::uint8_t>(protocol::MessageType::kCursor);
      break;
  }
  // Written last, over the filler left by the branches. One byte holds 0 to 255, so a larger
  // number would come back changed.
  out.back() = static_cast<std::uint8_t>(number);
  return out;
}

// Undoes message() for the kind and number, not the size. A first byte that is neither video nor
// audio reads as a cursor. A video message must parse, as the result of read_video is dereferenced
// directly.
std::string label(const Bytes& m) {
  std::string kind = "?";
  if (m[0] == static_cast<std::uint8_t>(protocol::MessageType::kVideo)) {
    kind = protocol::read_video(m)->key_frame ? "K" : "D";
  } else if (m[0] == static_cast<std::uint8_t>(protocol::MessageType::kAudio)) {
    kind = "A";
  } else {
    kind = "C";
  }
  return kind + std::to_string(m.back());
}

std::string join(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : " ") + l;
  return out;
}

// Runs the queue's coroutines on the calling thread: run() polls the context itself, so the
// outcome of a sequence of steps does not depend on timing.
class QueueDriver {
 public:
  explicit QueueDriver(QueueLimits limits) {
    auto [tx, rx] = make_message_queue(limits);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(context_, std::move(operation), asio::use_future);
    // A context that ran out of work in an earlier call is stopped, and poll() would then return
    // without running the new coroutine.
    context_.restart();
    context_.poll();
    // Nothing else drives the context, so get() on a future that is not ready now would block for
    // good. Throwing turns that into a test failure.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      throw std::runtime_error("receive waited on a queue that should not be empty");
    }
    return future.get();
  }

  // Pushes each token; "-" takes one message instead, "X" marks a message lost before it was
  // read. Returns the labels taken.
  std::vector<std::string> play(std::string_view steps) {
    std::vector<std::string> taken;
    std::istringstream tokens{std::string(steps)};
    for (std::string token; tokens >> token;) {
      if (token == "-") {
        taken.push_back(label(*run(rx_.receive())));
      } else if (token == "X") {
        tx_.mark_lost();
      } else {
        tx_.try_send(message(token));
      }
    }
    return taken;
  }

  // Everything still queued, in order.
  std::vector<std::string> rest() {
    tx_ = MessageSender();  // closes: the batch then never waits
    std::vector<std::string> labels;
    // Ends when the closed queue is empty and gives no batch. The driver cannot send after this,
    // as its sender has been replaced.
    while (auto batch = run(rx_.receive_batch(std::size_t{1} << 30))) {
      for (const Bytes& m : batch->messages) labels.push_back(label(m));
    }
    return labels;
  }

  MessageSender& sender() { return tx_; }
  MessageReceiver& receiver() { return rx_; }

 private:
  asio::io_context context_;
  MessageSender tx_;
  MessageReceiver rx_;
};

// Four messages of 100 bytes come nowhere near 1 MiB, so here the count decides; with
// kThousandBytes the byte cap is reached long before 100 messages.
constexpr QueueLimits kFour{4, std::size_t{1} << 20};
constexpr QueueLimits kThousandBytes{100, 1000};

TEST(MessageQueuePolicy, FullQueueDropsAudioFirstThenWholeVideoTails) {
  struct Case {
    const char* name;
    QueueLimits limits;
    std::string_view steps;
    std::string_view taken;  // by the "-" steps
    std::string_view left;   // still queued at the end
    // In the order video, audio, other.
    DropCounts dropped;
  };
  // Take "K1 D2 D3 D4 D5 - D6 D7": four messages fill the queue, D5 finds no audio to displace and
  // is dropped, and "-" frees a slot by taking K1. D6 and D7 are still dropped, as they follow the
  // lost D5: three video drops. In bytes, "A1:300 A2:300 D3:200 K4:900 D5:50" gives up both audio
  // messages, yet 200 + 900 exceeds 1000, so D3 goes too; K4 and D5 then hold 950.
  const Case cases[] = {
      {"oldest audio makes room for video", kFour, "D1 A2 A3 D4 D5 D6", "", "D1 D4 D5 D6", {0, 2, 0}},
      {"oldest audio makes room for newer audio", kFour, "A1 A2 A3 A4 A5", "", "A2 A3 A4 A5", {0, 1, 0}},
      {"oldest audio makes room for a cursor", kFour, "A1 D2 D3 D4 C5", "", "D2 D3 D4 C5", {0, 1, 0}},
      {"a delta that finds no room starts a skip that room does not end", kFour, "K1 D2 D3 D4 D5 - D6 D7",
       "K1", "D2 D3 D4", {3, 0, 0}},
      {"audio still passes during a skip", kFour, "K1 D2 D3 D4 D5 - A6 D7", "K1", "D2 D3 D4 A6", {2, 0, 0}},
      {"the next key frame ends the skip", kFour, "K1 D2 D3 D4 D5 - - D6 K7 D8", "K1 D2", "D3 D4 K7 D8",
       {2, 0, 0}},
      {"a key frame replaces queued video when no audio is left", kFour, "K1 D2 D3 D4 K5 D6", "", "K5 D6",
       {4, 0, 0}},
      {"a key frame takes audio before video", kFour, "K1 A2 D3 D4 K5 D6", "", "K1 D3 D4 K5", {1, 1, 0}},
      {"a key frame leaves cursors in place", kFour, "C1 D2 C3 D4 K5 D6", "", "C1 C3 K5 D6", {2, 0, 0}},
      {"a key frame with no video to replace is dropped and the skip goes on", kFour,
       "C1 C2 C3 C4 K5 D6 - D7 K8", "C1", "C2 C3 C4 K8", {3, 0, 0}},
      {"a message lost unread skips the deltas after it, with room to spare", kFour, "K1 - X D2 A3 D4 K5 D6",
       "K1", "A3 K5 D6", {2, 0, 0}},
      {"a full queue of cursors drops further cursors", kFour, "C1 C2 C3 C4 C5 A6", "", "C1 C2 C3 C4",
       {0, 1, 1}},
      {"bytes: audio goes until the video fits", kThousandBytes, "A1:300 A2:300 D3:300 D4:300", "",
       "A2:300 D3:300 D4:300", {0, 1, 0}},
      {"bytes: a key frame replaces audio and video", kThousandBytes, "A1:300 A2:300 D3:200 K4:900 D5:50", "",
       "K4:900 D5:50", {1, 2, 0}},
      {"bytes: one message larger than the cap passes an empty queue only", kThousandBytes,
       "K1:5000 D2:20 - D3:20 K4:5000 D5:20", "K1", "K4:5000", {3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDriver queue(c.limits);
    EXPECT_EQ(join(queue.play(c.steps)), c.taken);
    // Copied before rest() closes and drains the queue, so the counts cover the steps alone.
    const DropCounts dropped = queue.receiver().dropped();
    std::vector<std::string> left = queue.rest();
    // Sizes in the expectation only pick the messages; the labels carry no size.
    std::string expected_left;
    std::istringstream tokens{std::string(c.left)};
    for (std::string token; tokens >> token;) {
      expected_left += (expected_left.empty() ? "" : " ") + token.substr(0, token.find(':'));
    }
    EXPECT_EQ(join(left), expected_left);
    EXPECT_EQ(dropped, c.dropped) << "video " << dropped.video << " audio " << dropped.audio << " other "
                                  << dropped.other;
  }
}

TEST(MessageQueuePolicy, BatchTakesUpToTheByteCapAndAtLeastOne) {
  QueueDriver queue(kThousandBytes);
  // 900 bytes in total, under the cap of 1000, so nothing is dropped. A batch of 250 takes K1 and
  // D2, 200 bytes, since D3 would make 300.
  queue.play("K1:100 D2:100 D3:100 K4:600");
  auto first = queue.run(queue.receiver().receive_batch(250));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->messages.size(), 2u);
  EXPECT_EQ(first->bytes, 200u);
  auto second = queue.run(queue.receiver().receive_batch(50));  // D3 alone is already over
  ASSERT_TRUE(second);
  EXPECT_EQ(second->messages.size(), 1u);
  EXPECT_EQ(label(second->messages[0]), "D3");
  EXPECT_EQ(join(queue.rest()), "K4");
  // rest() has closed the queue, so an empty one answers nullopt at once; if it waited, run()
  // would throw.
  EXPECT_EQ(queue.run(queue.receiver().receive_batch(1000)), std::nullopt);
}

TEST(MessageQueuePolicy, WaitingBatchWakesOnTheFirstMessage) {
  // QueueDriver::run() treats waiting as an error, but here the first poll is meant to leave the
  // coroutine waiting, so the test drives a context itself.
  asio::io_context context;
  auto [tx, rx] = make_message_queue(kFour);
  auto batch = asio::co_spawn(context, rx.receive_batch(1000), asio::use_future);
  context.poll();
  ASSERT_NE(batch.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_TRUE(tx.try_send(message("A1")));
  ASSERT_TRUE(tx.try_send(message("A2")));
  context.restart();
  context.poll();
  ASSERT_EQ(batch.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto got = batch.get();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->messages.empty());
  EXPECT_EQ(label(got->messages[0]), "A1");
}

// The relay may send anything, as fast as it likes: what the queue holds stays within its caps.
TEST(MessageQueuePolicy, FloodOfLargeMessagesStaysWithinTheByteCap) {
  QueueDriver queue({64, 10000});
  std::size_t queued = 0;
  for (int i = 0; i < 2000; ++i) {
    const char* kinds[] = {"K", "D", "D", "A", "C"};
    // Sizes run from 500 to 3499, so no single message exceeds the cap, and numbers stay below 250
    // to fit the label byte. For i = 100 the token is "K100:1200": 500 + 3700 % 3000.
    const std::string token = kinds[i % 5] + std::to_string(i % 250) + ":" + std::to_string(500 + (i * 37) % 3000);
    // Counts what was accepted on sending. A later message can still displace it, which is why
    // this total ends above the number taken out.
    queued += queue.sender().try_send(message(token)) ? 1 : 0;
  }
  std::size_t held = 0;
  std::size_t count = 0;
  queue.sender() = MessageSender();
  while (auto batch = queue.run(queue.receiver().receive_batch(std::size_t{1} << 30))) {
    held += batch->bytes;
    count += batch->messages.size();
  }
  EXPECT_LE(held, 10000u);
  EXPECT_LE(count, 64u);
  const DropCounts dropped = queue.receiver().dropped();
  // Every message was either handed over or counted as dropped.
  EXPECT_GT(queued, count);
  EXPECT_EQ(dropped.video + dropped.audio + dropped.other + count, 2000u);
}

}  // namespace
}  // namespace velmora
