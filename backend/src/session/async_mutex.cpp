#include "session/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace velmora {

namespace asio = boost::asio;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    // Uncontended: no suspension at all.
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  // Contended: park the completion handler. release() hands the mutex over to it, so
  // when it runs the mutex is already ours.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        std::unique_lock lock(mutex_);
        if (!locked_) {
          locked_ = true;
          lock.unlock();
          asio::post(std::move(handler));
          return;
        }
        // std::function needs a copyable target; the handler is move-only.
        auto parked = std::make_shared<decltype(handler)>(std::move(handler));
        waiters_.emplace_back([parked] { asio::post(std::move(*parked)); });
      },
      asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Resumed through its own executor, outside our lock and never inline in the releasing task.
  next();
}

}  // namespace velmora
