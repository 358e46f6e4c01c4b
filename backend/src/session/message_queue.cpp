#include "session/message_queue.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <vector>

namespace velmora {

namespace asio = boost::asio;

namespace detail {

// A parked receive. Waiters form a list so that a second receiver is served too, though
// SessionState never lets two wait at once.
struct MessageWaiter {
  virtual ~MessageWaiter() = default;
  virtual void resume() = 0;
  std::unique_ptr<MessageWaiter> next;
};

// A fixed ring of slots: once the first messages have gone through, putting and taking
// allocate nothing.
struct MessageQueueCore {
  explicit MessageQueueCore(std::size_t capacity) : slots(capacity == 0 ? 1 : capacity) {}

  std::mutex mutex;
  std::vector<Bytes> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  bool closed = false;
  std::unique_ptr<MessageWaiter> waiters;
};

}  // namespace detail

namespace {

template <class Handler>
struct ParkedReceive final : detail::MessageWaiter {
  explicit ParkedReceive(Handler h) : handler(std::move(h)) {}
  // Resumed through the receiver's own executor, never inline in the sender.
  void resume() override { asio::post(std::move(handler)); }
  Handler handler;
};

// Called with the queue's lock released.
void wake(std::unique_ptr<detail::MessageWaiter> waiters) {
  while (waiters) {
    auto next = std::move(waiters->next);
    waiters->resume();
    waiters = std::move(next);
  }
}

}  // namespace

MessageSender::MessageSender(std::shared_ptr<detail::MessageQueueCore> core) : core_(std::move(core)) {}

MessageSender& MessageSender::operator=(MessageSender&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

MessageSender::~MessageSender() { close(); }

bool MessageSender::try_send(Bytes message) {
  if (!core_) return false;
  std::unique_ptr<detail::MessageWaiter> woken;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed || core_->count == core_->slots.size()) return false;
    core_->slots[(core_->head + core_->count) % core_->slots.size()] = std::move(message);
    ++core_->count;
    woken = std::move(core_->waiters);
  }
  wake(std::move(woken));
  return true;
}

void MessageSender::close() {
  if (!core_) return;
  std::unique_ptr<detail::MessageWaiter> woken;
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    woken = std::move(core_->waiters);
  }
  core_.reset();
  wake(std::move(woken));
}

MessageReceiver::MessageReceiver(std::shared_ptr<detail::MessageQueueCore> core) : core_(std::move(core)) {}

asio::awaitable<std::optional<Bytes>> MessageReceiver::receive() {
  if (!core_) co_return std::nullopt;
  const std::shared_ptr<detail::MessageQueueCore> core = core_;
  while (true) {
    {
      std::lock_guard lock(core->mutex);
      if (core->count > 0) {
        Bytes message = std::move(core->slots[core->head]);
        core->head = (core->head + 1) % core->slots.size();
        --core->count;
        co_return message;
      }
      if (core->closed) co_return std::nullopt;
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&core](auto handler) {
          std::unique_lock lock(core->mutex);
          if (core->count > 0 || core->closed) {
            lock.unlock();
            asio::post(std::move(handler));
            return;
          }
          auto parked = std::make_unique<ParkedReceive<decltype(handler)>>(std::move(handler));
          parked->next = std::move(core->waiters);
          core->waiters = std::move(parked);
        },
        asio::use_awaitable);
  }
}

std::pair<MessageSender, MessageReceiver> make_message_queue(std::size_t capacity) {
  auto core = std::make_shared<detail::MessageQueueCore>(capacity);
  return {MessageSender(core), MessageReceiver(core)};
}

}  // namespace velmora
