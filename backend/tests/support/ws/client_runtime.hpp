#pragma once
// The viewer's side of a stream test: an io_context served by worker threads, like the real
// runtime, and bounded waits so that a broken path fails the test instead of hanging it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

// Long enough for a loaded machine, short enough that a hang ends the test run.
inline constexpr std::chrono::seconds kWaitBound{15};

// The future's value; throws (failing the test) when it is not ready within kWaitBound.
template <class T>
T wait_bounded(std::future<T>& future, std::string_view what) {
  if (future.wait_for(kWaitBound) != std::future_status::ready) {
    throw std::runtime_error("no answer in time: " + std::string(what));
  }
  return future.get();
}

class ClientRuntime {
 public:
  explicit ClientRuntime(unsigned thread_count = 2);
  // Stops without waiting for what still runs; objects that use io() must be gone first.
  ~ClientRuntime();
  ClientRuntime(const ClientRuntime&) = delete;
  ClientRuntime& operator=(const ClientRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(io_, std::move(operation), boost::asio::use_future);
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation, std::string_view what = "client operation") {
    auto future = spawn(std::move(operation));
    return wait_bounded(future, what);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::test
