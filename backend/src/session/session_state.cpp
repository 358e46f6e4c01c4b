#include "session/session_state.hpp"

#include <atomic>
#include <mutex>

namespace velmora {

namespace asio = boost::asio;

struct SessionState::Record {
  std::atomic<Generation> generation{0};

  // Held only for moments: nothing under it waits for the network or for another lock but a
  // stream's own.
  mutable std::mutex mutex;
  std::shared_ptr<LiveStream> live;
  Generation live_generation = 0;  // whose stream `live` is
  std::optional<RemoteStats> remote_stats;

  bool current(Generation candidate) const { return generation.load() == candidate; }
};

SessionState::SessionState() : record_(std::make_shared<Record>()) {}

// ---- lifecycle ----

bool SessionState::end_streams_before(Record& record, Generation turn) {
  std::lock_guard lock(record.mutex);
  const bool newest = record.current(turn);
  // A newer call whose task already ran has ended everything older than itself, and whatever
  // is live now is its own stream.
  if (!newest && !(record.live && record.live_generation < turn)) return false;
  if (record.live) {
    record.live->close();
    record.live.reset();
  }
  return newest;
}

asio::awaitable<std::optional<Generation>> SessionState::begin_stream() {
  // Not a coroutine: the generation is taken here, in call order.
  const Generation turn = record_->generation.fetch_add(1) + 1;
  return [](std::shared_ptr<Record> record, Generation turn) -> asio::awaitable<std::optional<Generation>> {
    if (!end_streams_before(*record, turn)) co_return std::nullopt;
    co_return turn;
  }(record_, turn);
}

asio::awaitable<void> SessionState::disconnect() {
  const Generation turn = record_->generation.fetch_add(1) + 1;
  return [](std::shared_ptr<Record> record, Generation turn) -> asio::awaitable<void> {
    (void)end_streams_before(*record, turn);
    co_return;
  }(record_, turn);
}

bool SessionState::install(std::shared_ptr<LiveStream> stream, Generation generation) {
  std::lock_guard lock(record_->mutex);
  if (!record_->current(generation)) return false;
  record_->live = std::move(stream);
  record_->live_generation = generation;
  return true;
}

std::shared_ptr<LiveStream> SessionState::live() const {
  std::lock_guard lock(record_->mutex);
  return record_->live;
}

// ---- the remote machine's figures ----

void SessionState::set_remote_stats(RemoteStats stats, Generation generation) {
  std::lock_guard lock(record_->mutex);
  if (record_->current(generation)) record_->remote_stats = stats;
}

std::optional<RemoteStats> SessionState::latest_remote_stats() const {
  std::lock_guard lock(record_->mutex);
  return record_->remote_stats;
}

}  // namespace velmora
