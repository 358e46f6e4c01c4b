#pragma once
// The asynchronous runtime: one io_context served by a small pool of worker threads.
// Every command call and every stream reader runs here, never on the GTK main thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <thread>
#include <vector>

namespace velmora {

class Runtime {
 public:
  explicit Runtime(unsigned thread_count);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace velmora
