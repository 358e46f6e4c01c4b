#include "session/session_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <utility>

namespace velmora {

namespace asio = boost::asio;
using asio::awaitable;

struct SessionState::Record {
  explicit Record(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}

  asio::strand<asio::any_io_executor> strand;
  // The start called last, installed or not; the next start or stop cancels it. On the strand only.
  std::shared_ptr<PendingStart> latest;

  // Written on the strand, read by the commands anywhere. Held only for moments: nothing under
  // it waits for the network or for another lock but a stream's own.
  mutable std::mutex mutex;
  std::shared_ptr<LiveStream> live;
  std::optional<RemoteStats> ended_stats;  // of the last ended stream that had figures

  // On the strand: a start or a stop. Cancels the latest start and ends the live stream.
  void end_all() {
    if (latest) cancel(*std::exchange(latest, nullptr));
    std::lock_guard lock(mutex);
    if (!live) return;
    live->close();
    // Closed, so its figures can no longer change.
    if (auto stats = live->remote_stats()) ended_stats = stats;
    live.reset();
  }

  // A task that resumes once every step queued on the strand before it has run.
  static awaitable<void> steps_done(std::shared_ptr<Record> record) {
    co_await asio::post(record->strand, asio::use_awaitable);
  }
};

SessionState::SessionState(asio::any_io_executor executor) : record_(std::make_shared<Record>(std::move(executor))) {}

// ---- lifecycle ----

awaitable<std::shared_ptr<PendingStart>> SessionState::begin_stream() {
  // Not a coroutine: the step is queued here, in call order.
  auto start = std::make_shared<PendingStart>();
  asio::post(record_->strand, [record = record_, start] {
    record->end_all();
    record->latest = start;
  });
  return [](std::shared_ptr<Record> record,
            std::shared_ptr<PendingStart> start) -> awaitable<std::shared_ptr<PendingStart>> {
    co_await Record::steps_done(record);
    if (start->cancelled()) co_return nullptr;
    co_return start;
  }(record_, std::move(start));
}

awaitable<void> SessionState::disconnect() {
  asio::post(record_->strand, [record = record_] { record->end_all(); });
  return Record::steps_done(record_);
}

awaitable<bool> SessionState::install(std::shared_ptr<LiveStream> stream, std::shared_ptr<PendingStart> start) {
  auto step = [record = record_, stream = std::move(stream), start = std::move(start)]() -> awaitable<bool> {
    if (start->cancelled()) co_return false;
    std::lock_guard lock(record->mutex);
    record->live = stream;
    co_return true;
  };
  return asio::co_spawn(record_->strand, std::move(step), asio::use_awaitable);
}

std::shared_ptr<LiveStream> SessionState::live() const {
  std::lock_guard lock(record_->mutex);
  return record_->live;
}

// ---- the remote machine's figures ----

std::optional<RemoteStats> SessionState::latest_remote_stats() const {
  std::lock_guard lock(record_->mutex);
  if (record_->live) {
    if (auto stats = record_->live->remote_stats()) return stats;
  }
  return record_->ended_stats;
}

}  // namespace velmora
