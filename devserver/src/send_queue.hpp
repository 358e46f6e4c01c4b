#pragma once
// The outgoing messages of one agent connection, in order, with the rule that keeps a slow
// viewer from holding up the stream: once the queue is backed up, video deltas are dropped
// until the next key frame, and a key frame replaces all video still waiting.
#include "base/bytes.hpp"

#include <cstdint>
#include <deque>
#include <optional>

namespace velmora::devserver {

enum class SendKind : std::uint8_t {
  kControl,     // never dropped: key exchange, clipboard replies, fault messages
  kMedia,       // audio, cursor, statistics: dropped only when the queue is full
  kVideoKey,
  kVideoDelta,
};

struct Outgoing {
  Bytes data;
  SendKind kind = SendKind::kMedia;
  bool seal = true;   // sealed once the key exchange has completed
  bool text = false;  // a text message (fault only)
};

class SendQueue {
 public:
  // Backed up at `backlog` waiting messages; media dropped at `capacity`.
  explicit SendQueue(std::size_t backlog = 16, std::size_t capacity = 256)
      : backlog_(backlog), capacity_(capacity) {}

  // False when the message was dropped.
  bool push(Outgoing message);
  std::optional<Outgoing> pop();

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::size_t backlog() const { return backlog_; }
  // True from a dropped delta until the next key frame is queued.
  bool waiting_for_key() const { return waiting_for_key_; }
  std::uint64_t dropped_video() const { return dropped_video_; }

 private:
  std::deque<Outgoing> items_;
  const std::size_t backlog_;
  const std::size_t capacity_;
  bool waiting_for_key_ = false;
  std::uint64_t dropped_video_ = 0;
};

}  // namespace velmora::devserver
