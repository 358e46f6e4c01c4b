#pragma once
// Runs coroutines to their end on a fresh single-threaded io_context, within a bound.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/command_types.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::test {

inline constexpr std::chrono::seconds kRunBound{30};

template <class T>
boost::asio::awaitable<void> keep_outcome(boost::asio::awaitable<T> operation, std::optional<T>& outcome) {
  outcome.emplace(co_await std::move(operation));
}

// All operations run concurrently on one thread; each outcome is nothing if its operation did
// not finish within the bound (a test failure). The context is then kept alive on purpose, since
// a transfer still in flight will post its outcome to it.
template <class T>
std::vector<std::optional<T>> run_all_bounded(std::vector<boost::asio::awaitable<T>> operations,
                                              std::chrono::seconds bound = kRunBound) {
  auto context = std::make_unique<boost::asio::io_context>();
  auto outcomes = std::make_unique<std::vector<std::optional<T>>>(operations.size());
  bool threw = false;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    boost::asio::co_spawn(*context, keep_outcome(std::move(operations[i]), (*outcomes)[i]),
                          [&threw](std::exception_ptr error) { threw = threw || error != nullptr; });
  }
  context->run_for(bound);
  EXPECT_FALSE(threw) << "an operation threw";
  if (!context->stopped()) {
    ADD_FAILURE() << "operations still running after " << bound.count() << " s";
    static_cast<void>(context.release());
    return std::vector<std::optional<T>>(outcomes.release()->size());
  }
  return std::move(*outcomes);
}

template <class T>
std::optional<T> run_bounded(boost::asio::awaitable<T> operation, std::chrono::seconds bound = kRunBound) {
  std::vector<boost::asio::awaitable<T>> one;
  one.push_back(std::move(operation));
  return std::move(run_all_bounded(std::move(one), bound).front());
}

// One command call to its end; one that does not finish fails the test and the call.
inline CommandResult run_command(boost::asio::awaitable<CommandResult> command) {
  auto outcome = run_bounded(std::move(command));
  if (!outcome) return fail("did not finish");
  return std::move(*outcome);
}

}  // namespace velmora::test
