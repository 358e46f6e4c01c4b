#pragma once
// A mutex for coroutines: a task that waits for it is suspended, it never blocks a worker thread.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock();

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Suspends until the mutex is ours; waiters are served first come, first served.
  boost::asio::awaitable<Guard> lock();

 private:
  void release();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace velmora
