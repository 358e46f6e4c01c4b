#pragma once
// Which stream is live, and the remote machine's latest figures. Copies share one record, so
// the reader task works on a copy and sees what the commands do.
//
// Generations: one stream at a time. begin_stream and disconnect each take a new generation
// the moment they are called, in call order, before their tasks run: the call made last is the
// one that counts, however the tasks interleave on the pool. A start installs its stream only
// while its generation is still the current one, under the same lock that the lifecycle tasks
// end streams under, so a stop or a newer start called after it always wins.
#include "protocol/remote_stats.hpp"
#include "session/live_stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

using Generation = std::uint64_t;

class SessionState {
 public:
  SessionState();

  // ---- lifecycle ----
  // Both take their generation when called (they are plain functions, not coroutines); the
  // returned task does the rest. Call them in the order the page made the calls.
  //
  // For a start_stream about to connect: the task ends every older stream and gives the new
  // generation, or nothing when a later begin_stream or disconnect has been called meanwhile
  // (then there is nothing to connect for).
  boost::asio::awaitable<std::optional<Generation>> begin_stream();
  // Ends every stream older than this call: its connection is closed (a close frame, or cut
  // when a write is stuck) and what it had queued is discarded. The remote figures stay.
  boost::asio::awaitable<void> disconnect();

  // Makes `stream` the live one, unless `generation` has been superseded; says whether it did.
  bool install(std::shared_ptr<LiveStream> stream, Generation generation);
  // The live stream, or nothing. A stream the far side has ended stays here until the next
  // start or stop, so that the page can still take what it had queued.
  std::shared_ptr<LiveStream> live() const;

  // ---- the remote machine's figures ----
  // Stored only while `generation` is the current one.
  void set_remote_stats(RemoteStats stats, Generation generation);
  std::optional<RemoteStats> latest_remote_stats() const;

 private:
  struct Record;
  // Ends the streams older than `turn`; true when `turn` is still the current generation.
  static bool end_streams_before(Record& record, Generation turn);
  std::shared_ptr<Record> record_;
};

}  // namespace velmora
