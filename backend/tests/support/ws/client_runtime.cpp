#include "support/ws/client_runtime.hpp"

#include <pthread.h>

namespace velmora::test {

ClientRuntime::ClientRuntime(unsigned thread_count) : work_(boost::asio::make_work_guard(io_)) {
  for (unsigned i = 0; i < thread_count; ++i) {
    threads_.emplace_back([this] {
      // Named so that a benchmark can tell the viewer's CPU time from the relay's.
      pthread_setname_np(pthread_self(), "viewer-io");
      io_.run();
    });
  }
}

ClientRuntime::~ClientRuntime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace velmora::test
