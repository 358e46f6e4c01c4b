#pragma once
// Reading answers away from the runtime's workers. The stream commands (get_frames above all)
// need a free worker to resume; an answer of megabytes takes a while to parse, and several can
// arrive at once. Reading them on a thread of their own keeps that time off the workers.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace velmora::net {

// The one thread that reads answers, one at a time.
boost::asio::any_io_executor answer_reader();

// Runs `read` on that thread and resumes the caller on its own executor with the outcome.
// The outcome must be default-constructible (a failure) for the case that `read` throws.
template <class Read>
boost::asio::awaitable<std::invoke_result_t<Read&>> read_aside(Read read) {
  using Outcome = std::invoke_result_t<Read&>;
  // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
  auto reading = [read = std::move(read)]() mutable -> boost::asio::awaitable<Outcome> { co_return read(); };
  const auto reader = answer_reader();
  co_return co_await boost::asio::co_spawn(reader, std::move(reading), boost::asio::use_awaitable);
}

}  // namespace velmora::net
