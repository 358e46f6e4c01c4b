#pragma once
// Bounded FIFO of stream messages from the reader task to get_frame.
// Put never waits (a message that finds the queue full is dropped); take waits.
// Dropping the sender closes the queue; the receiver still yields what is queued, then nothing.
#include "base/bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

namespace detail {
struct MessageQueueCore;
}

class MessageSender {
 public:
  MessageSender() = default;
  explicit MessageSender(std::shared_ptr<detail::MessageQueueCore> core);
  MessageSender(MessageSender&&) noexcept = default;
  MessageSender& operator=(MessageSender&& other) noexcept;
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;
  ~MessageSender();

  // Returns false when the message was dropped (queue full or closed).
  bool try_send(Bytes message);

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

 private:
  std::shared_ptr<detail::MessageQueueCore> core_;
};

inline constexpr std::size_t kMessageQueueCapacity = 5;

std::pair<MessageSender, MessageReceiver> make_message_queue(std::size_t capacity = kMessageQueueCapacity);

}  // namespace velmora
