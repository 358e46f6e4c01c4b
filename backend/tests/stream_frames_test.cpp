// get_frames through the real stream path: a loopback relay, the reader task, the queue, and
// the command's records in one base64 text.
#include "commands/stream.hpp"

#include "base/base64.hpp"
#include "protocol/messages.hpp"
#include "session/message_queue.hpp"
#include "support/ws/stream_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using commands::get_frames;
using test::StreamSession;
using test::video_message;

// One get_frames answer taken apart: the messages in the order of their records, and the two drop
// counters as they stood when the answer was made.
struct Frames {
  std::vector<Bytes> messages;
  std::uint64_t dropped_video = 0;
  std::uint64_t dropped_audio = 0;
};

// Reads an answer back into its messages, checking the record layout and the count on the way.
Frames parse(const Json& answer) {
  // A full answer can hold megabytes of base64, so a failure prints just its first 200 characters.
  EXPECT_TRUE(answer.is_object()) << answer.dump().substr(0, 200);
  Frames frames;
  const auto bytes = base64::decode(answer.at("frames").get<std::string>());
  EXPECT_TRUE(bytes);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the check above goes on
  // after a failure and this return keeps the empty result from being read.
  if (!bytes) return frames;
  // Records lie back to back, each a four-byte length and then that many bytes. A first message of
  // 10 bytes takes offsets 0 to 13, and the next length is read at 14.
  for (std::size_t at = 0; at < bytes->size();) {
    if (bytes->size() - at < 4) {
      ADD_FAILURE() << "record length cut off at " << at;
      break;
    }
    const std::size_t length = protocol::read_u32(*bytes, at);
    at += 4;
    // The bytes left are compared with the length, rather than at + length with the size, so a
    // huge length cannot wrap the sum around and pass.
    if (bytes->size() - at < length) {
      ADD_FAILURE() << "record of " << length << " bytes runs past the end";
      break;
    }
    frames.messages.emplace_back(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes->begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  EXPECT_EQ(answer.at("count").get<std::size_t>(), frames.messages.size());
  frames.dropped_video = answer.at("dropped_video").get<std::uint64_t>();
  frames.dropped_audio = answer.at("dropped_audio").get<std::uint64_t>();
  return frames;
}

// The size counts the type byte, which replaces the first fill byte, so it must be at least 1.
Bytes audio_message(std::size_t size, std::uint8_t fill) {
  Bytes out(size, fill);
  out[0] = static_cast<std::uint8_t>(protocol::MessageType::kAudio);
  return out;
}

// The size is that of the whole message, header included. It must not be below kVideoHeaderSize,
// or the unsigned subtraction wraps to a huge payload.
Bytes key_frame(std::size_t size, std::uint8_t fill) {
  return protocol::encode_video(Bytes(size - protocol::kVideoHeaderSize, fill), true);
}

class StreamFrames : public ::testing::Test {
 protected:
  Json frames() { return session_.ok(get_frames(session_.state), "get_frames"); }

  // Declared before the session and so destroyed after it: lines logged while the session shuts
  // down still have a capture to go to.
  log::LogCapture log_;
  StreamSession session_;
};

TEST_F(StreamFrames, EverythingQueuedComesInOneAnswerInOrderThenNullAtTheEnd) {
  auto peer = session_.start();
  session_.exchange_keys(*peer);
  const std::vector<Bytes> sent = {
      key_frame(3000, 1),  video_message(10, 3), audio_message(3847, 4), protocol::encode_cursor(true, 5, 6),
      Bytes{0x7E},         Bytes{0x02},          video_message(1, 7),    audio_message(8, 8),
  };
  for (const Bytes& m : sent) peer->send(peer->seal(m));
  peer->close();  // answered only after the viewer has read them all

  const Frames got = parse(frames());
  EXPECT_EQ(got.messages, sent);
  EXPECT_EQ(got.dropped_video, 0u);
  EXPECT_EQ(got.dropped_audio, 0u);
  // The stream has ended and its queue is empty. Asking twice shows that the end is a lasting
  // state and not a single null.
  EXPECT_TRUE(frames().is_null());
  EXPECT_TRUE(frames().is_null());
}

TEST_F(StreamFrames, WaitsForTheFirstMessage) {
  auto peer = session_.start();
  auto waiting = session_.client.spawn(get_frames(session_.state));
  const Bytes message = key_frame(500, 9);
  // No keys were exchanged, so the message travels unsealed and must come out byte for byte.
  peer->send(message);
  CommandResult result = test::wait_bounded(waiting, "waiting get_frames");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(parse(result.value()).messages, std::vector<Bytes>{message});

  // Stopping the stream ends a waiting call with null.
  auto again = session_.client.spawn(get_frames(session_.state));
  session_.ok(commands::stop_stream(session_.state), "stop_stream");
  EXPECT_TRUE(test::wait_bounded(again, "get_frames after stop").value().is_null());
}

TEST_F(StreamFrames, AnswerHoldsAtMostTheCapButAlwaysOneMessage) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> counts;  // messages per answer
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The sizes below are built around this value: four messages of 1 MiB fill the cap exactly,
  // while 2 MiB and 2 MiB + 1 pass it by one byte. As the four still come together, the cap counts
  // message bytes without the record lengths or the base64 growth.
  static_assert(commands::kFramesAnswerBytes == 4 * kMiB);
  const Case cases[] = {
      {"exactly the cap, then the rest", {kMiB, kMiB, kMiB, kMiB, kMiB}, {4, 1}},
      {"one byte over the cap", {2 * kMiB, 2 * kMiB + 1}, {1, 1}},
      {"one message larger than the cap", {5 * kMiB, 1000}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSession session;
    auto peer = session.start();
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) sent.push_back(key_frame(c.sizes[i], static_cast<std::uint8_t>(i)));
    std::size_t total = 0;
    for (const Bytes& m : sent) total += m.size();
    ASSERT_LE(total - sent.front().size(), kMessageQueueLimits.bytes);  // nothing here is dropped
    for (const Bytes& m : sent) peer->send(m);
    // Closing before the first read puts the whole backlog in the queue. Read earlier, an answer
    // could hold fewer messages than the cap allows, and the counts would depend on timing.
    peer->close();

    std::vector<Bytes> received;
    std::vector<std::size_t> counts;
    for (Json answer = session.ok(get_frames(session.state), "get_frames"); !answer.is_null();
         answer = session.ok(get_frames(session.state), "get_frames")) {
      Frames got = parse(answer);
      counts.push_back(got.messages.size());
      for (auto& m : got.messages) received.push_back(std::move(m));
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(received, sent);
  }
}

TEST_F(StreamFrames, DropsAreCountedByKindForTheWholeStream) {
  auto peer = session_.start();
  // A full queue of cursor messages: nothing queued can make room.
  for (std::size_t i = 0; i < kMessageQueueLimits.messages; ++i) {
    peer->send(protocol::encode_cursor(true, static_cast<std::int32_t>(i), 0));
  }
  peer->send(video_message(20, 1));   // delta: dropped, the skip starts
  peer->send(audio_message(100, 2));  // dropped
  peer->send(key_frame(200, 3));      // no video to replace: dropped, the skip goes on
  peer->send(video_message(20, 5));   // dropped by the skip
  peer->close();

  std::size_t received = 0;
  Json answer = frames();
  Frames got = parse(answer);
  received += got.messages.size();
  // Two deltas and the key frame make three. The audio message has a counter of its own.
  EXPECT_EQ(got.dropped_video, 3u);
  EXPECT_EQ(got.dropped_audio, 1u);
  EXPECT_EQ(received, kMessageQueueLimits.messages);
  EXPECT_TRUE(frames().is_null());

  // A new stream starts counting afresh.
  auto next = session_.start();
  next->send(audio_message(10, 1));
  next->close();
  got = parse(frames());
  EXPECT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.dropped_video, 0u);
  EXPECT_EQ(got.dropped_audio, 0u);
}

}  // namespace
}  // namespace velmora
