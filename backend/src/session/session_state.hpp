#pragma once
// The owner of the live stream: which stream is live, the start still on its way, and the
// remote machine's latest figures. Copies share one owner, so the reader task and the commands
// see the same.
//
// Starts and stops reach the owner on its own strand in the order they were called: begin_stream
// and disconnect queue their step there the moment they are called, before their tasks run. A
// start or a stop cancels the start before it, and a start installs its stream only if it was
// not cancelled, so the call made last wins however the tasks interleave on the pool.
#include "protocol/remote_stats.hpp"
#include "session/live_stream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

// A start as the owner knows it; cancelled once a newer start or a stop has been called, whether
// or not it has installed its stream.
class PendingStart {
 public:
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class SessionState;
  std::atomic<bool> cancelled_{false};
};

class SessionState {
 public:
  // The owner's strand runs on `executor`.
  explicit SessionState(boost::asio::any_io_executor executor);

  // ---- lifecycle ----
  // Both queue their step when called (they are plain functions, not coroutines); the returned
  // task waits for it. Call them in the order the page made the calls.
  //
  // For a start_stream about to connect: the step ends the live stream and cancels the start
  // before it; the task gives this start, or nothing when a newer begin_stream or a
  // disconnect has been called meanwhile (then there is nothing to connect for).
  boost::asio::awaitable<std::shared_ptr<PendingStart>> begin_stream();
  // Ends the live stream (its connection is closed, a close frame or cut when a write is stuck,
  // and what it had queued is discarded) and cancels the start before it. The remote
  // figures stay.
  boost::asio::awaitable<void> disconnect();

  // Makes `stream` the live one unless `start` was cancelled; says whether it did.
  boost::asio::awaitable<bool> install(std::shared_ptr<LiveStream> stream, std::shared_ptr<PendingStart> start);
  // The live stream, or nothing. A stream the far side has ended stays here until the next
  // start or stop, so that the page can still take what it had queued.
  std::shared_ptr<LiveStream> live() const;

  // ---- the remote machine's figures ----
  // The live stream's, else those of the last stream that had any.
  std::optional<RemoteStats> latest_remote_stats() const;

 private:
  struct Record;
  static void cancel(PendingStart& start) { start.cancelled_.store(true); }
  std::shared_ptr<Record> record_;
};

}  // namespace velmora
