#pragma once
// Bounded FIFO of stream messages from the reader task to get_frame.
// Put never waits (a message that finds the queue full is dropped); take waits.
// Dropping the sender closes the queue; the receiver still yields what is queued, then nothing.
#include "lib/bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

namespace detail {
struct FrameQueueCore;
}

class FrameSender {
 public:
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<detail::FrameQueueCore> core);
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender();

  // Returns false when the message was dropped (queue full or closed).
  bool try_send(Bytes message);

 private:
  void close();
  std::shared_ptr<detail::FrameQueueCore> core_;
};

class FrameReceiver {
 public:
  FrameReceiver() = default;
  explicit FrameReceiver(std::shared_ptr<detail::FrameQueueCore> core);
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept = default;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;

  // The next message, or nothing once the queue is closed and empty. One receiver waits at a time.
  boost::asio::awaitable<std::optional<Bytes>> receive();

 private:
  std::shared_ptr<detail::FrameQueueCore> core_;
};

inline constexpr std::size_t kFrameQueueCapacity = 5;

std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t capacity = kFrameQueueCapacity);

}  // namespace velmora
