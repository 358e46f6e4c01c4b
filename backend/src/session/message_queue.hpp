#pragma once
// Bounded FIFO of stream messages from the reader task to get_frame / get_frames.
// Put never waits; take waits. Dropping the sender closes the queue; the receiver still yields
// what is queued, then nothing.
//
// What goes when the queue is full, so that the decoder never sees a gap in the video:
// - audio first: the oldest queued audio makes room for any newer message;
// - a key frame that still finds no room replaces all queued video (it supersedes it);
// - otherwise the new message is dropped.
// Once any video message is dropped, every later video delta is dropped too until the next key
// frame, which ends the skip.
#include "base/bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

namespace detail {
struct MessageQueueCore;
}

// The queue holds at most `messages` messages and, unless it holds just one, at most `bytes`
// bytes of them.
struct QueueLimits {
  std::size_t messages;
  std::size_t bytes;
};

// Room for a page stalled 1.5 s on a 1080p60 stream with its audio, where a bound of 4 MiB or
// 128 messages already loses video (bench/queue_bench prints the figures); the byte cap bounds
// memory whatever the relay sends.
inline constexpr QueueLimits kMessageQueueLimits{512, std::size_t{8} << 20};

// Messages the queue dropped since it was made, by kind.
struct DropCounts {
  std::uint64_t video = 0;
  std::uint64_t audio = 0;
  std::uint64_t other = 0;
  friend bool operator==(const DropCounts&, const DropCounts&) = default;
};

// When a message reached the backend and when it was queued, in microseconds of the wall clock
// (the agent stamps its video with the same clock): where a picture's time goes can be read.
struct StageStamps {
  std::int64_t arrived_us = 0;
  std::int64_t queued_us = 0;
};

// Microseconds since the epoch, now.
std::int64_t wall_clock_us();

// Messages taken in one go, in queue order, with the drop counts at that moment.
struct MessageBatch {
  std::vector<Bytes> messages;
  std::vector<StageStamps> stamps;  // one per message
  std::size_t bytes = 0;
  DropCounts dropped;
};

class MessageSender {
 public:
  MessageSender() = default;
  explicit MessageSender(std::shared_ptr<detail::MessageQueueCore> core);
  MessageSender(MessageSender&&) noexcept = default;
  MessageSender& operator=(MessageSender&& other) noexcept;
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;
  ~MessageSender();

  // Returns false when the message itself was dropped (no room, a video skip, or closed).
  // `arrived_us`: when it reached the backend (wall_clock_us), 0 when unknown.
  bool try_send(Bytes message, std::int64_t arrived_us = 0);
  // A message was lost before it could be read (it did not open): it may have been video, so
  // later deltas are dropped until the next key frame, as for a video message dropped here.
  void mark_lost();

 private:
  void close();
  std::shared_ptr<detail::MessageQueueCore> core_;
};

class MessageReceiver {
 public:
  MessageReceiver() = default;
  explicit MessageReceiver(std::shared_ptr<detail::MessageQueueCore> core);
  MessageReceiver(MessageReceiver&&) noexcept = default;
  MessageReceiver& operator=(MessageReceiver&&) noexcept = default;
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;

  // The next message, or nothing once the queue is closed and empty. One receiver waits at a time.
  boost::asio::awaitable<std::optional<Bytes>> receive();
  // Waits like receive for the first message, then takes every queued one while their sizes add
  // up to at most `max_bytes` (always at least one). Nothing once the queue is closed and empty.
  boost::asio::awaitable<std::optional<MessageBatch>> receive_batch(std::size_t max_bytes);

  DropCounts dropped() const;
  // What is queued now.
  QueueLimits queued() const;

 private:
  boost::asio::awaitable<void> wait_for_message() const;
  std::shared_ptr<detail::MessageQueueCore> core_;
};

std::pair<MessageSender, MessageReceiver> make_message_queue(QueueLimits limits = kMessageQueueLimits);

}  // namespace velmora
