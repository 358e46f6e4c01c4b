/*
 * Runs one io_context on a fixed set of threads; the work guard keeps idle threads from leaving
 * run, and the destructor stops the context before joining, so handlers still queued are not
 * waited for.
 */
#include "app/runtime.hpp"

namespace velmora {

Runtime::Runtime(unsigned thread_count) : io_(static_cast<int>(thread_count)), work_(io_.get_executor()) {
  threads_.reserve(thread_count);
  for (unsigned i = 0; i < thread_count; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace velmora
