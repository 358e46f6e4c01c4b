#pragma once
// Small fixtures for the session tests: a stream writer that records what it is asked to do,
// and a pool of worker threads to run coroutines on, as the commands and the reader run.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "net/stream_writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::test {

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What PoolTest::run() gives for an operation that finished with `value` (the outer layer is
// "finished").
template <class T>
std::optional<std::optional<T>> finished(std::optional<T> value) {
  return std::optional<std::optional<T>>(std::in_place, std::move(value));
}

// Records what it is asked to send, and reports calls that overlap.
class RecordingWriter final : public StreamWriter {
 public:
  explicit RecordingWriter(std::string failure = {}) : failure_(std::move(failure)) {}

  Status send_binary(Bytes message) override {
    enter();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(message));
    }
    std::this_thread::yield();  // a wider window for an overlapping call
    leave();
    if (!failure_.empty()) return fail(failure_);
    return Status{};
  }

  void close() override {
    enter();
    ++closes_;
    leave();
  }

  std::vector<Bytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Whether a recorded message is the very buffer at `data` (moved here, not copied).
  bool holds_buffer(const std::uint8_t* data) const {
    std::lock_guard lock(mutex_);
    for (const Bytes& message : sent_) {
      if (message.data() == data) return true;
    }
    return false;
  }
  int closes() const { return closes_; }
  bool overlapped() const { return overlapped_; }

 private:
  void enter() {
    if (busy_.exchange(true)) overlapped_ = true;
  }
  void leave() { busy_ = false; }

  std::string failure_;
  mutable std::mutex mutex_;
  std::vector<Bytes> sent_;
  std::atomic<int> closes_{0};
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
};

// Three worker threads; run() waits for a coroutine within a bound.
class PoolTest : public ::testing::Test {
 protected:
  static constexpr auto kBound = std::chrono::seconds(20);

  PoolTest() {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { pool_.run(); });
  }
  ~PoolTest() override {
    work_.reset();
    pool_.stop();
    for (auto& thread : threads_) thread.join();
  }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(pool_, std::move(operation), boost::asio::use_future);
  }

  // The outcome (true for a void operation), or nothing (and a failure) when it has not come
  // within the bound.
  template <class T>
  auto run(boost::asio::awaitable<T> operation) {
    auto future = spawn(std::move(operation));
    const bool done = future.wait_for(kBound) == std::future_status::ready;
    if (!done) ADD_FAILURE() << "operation did not finish within the bound";
    if constexpr (std::is_void_v<T>) {
      if (done) future.get();
      return done;
    } else {
      return done ? std::optional<T>(future.get()) : std::nullopt;
    }
  }

  boost::asio::io_context pool_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(pool_);
  std::vector<std::thread> threads_;
};

}  // namespace velmora::test
