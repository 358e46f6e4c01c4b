/*
 * Carries page commands to the session layer and turns what comes back into JSON or a failure.
 * Commands that fetch frames or send first take the live stream from SessionState; without one, a
 * fetch answers null and a send answers kNotConnected. Starting, stopping and sending input are
 * plain functions that act during the call and return a task for the answer, while the other
 * commands are coroutines whose bodies run when awaited. The order of calls therefore counts for
 * the first group.
 */
#include "commands/stream.hpp"

#include "base/base64.hpp"
#include "base/failures.hpp"
#include "session/page_feed.hpp"
#include "session/stream_connection.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <utility>

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// The double that the float's shortest decimal text denotes: 12.34f shows as 12.34.
double shortest_double(float value) {
  char text[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same float, and
  // no terminator, so written.ptr marks the end. Widening 12.34f directly would give about
  // 12.34000015; parsing "12.34" as a double gives 12.34.
  const auto written = std::to_chars(text, text + sizeof text, value);
  double result = value;
  std::from_chars(text, written.ptr, result);
  return result;
}

CommandResult start_answer(StreamStart start) {
  using Outcome = StreamStart::Outcome;
  switch (start.outcome) {
    // kSuperseded shares null with kStarted, so the page sees no error for a start that gave way
    // to another call.
    case Outcome::kStarted:
    case Outcome::kSuperseded:
      return Json(nullptr);
    case Outcome::kConnectFailed:
      return fail(Failure::kStreamConnectFailed, {start.transport_error});
    case Outcome::kKeygenFailed:
      // The inner failure's text becomes the argument of the outer one, so the page gets both the
      // step and its cause.
      return fail(Failure::kKeyExchangeNotSent, {failure_text(Failure::kKeygenFailed)});
    case Outcome::kKeySendFailed:
      return fail(Failure::kKeyExchangeNotSent, {failure_text(Failure::kSendFailed, {start.transport_error})});
  }
  return fail(Failure::kInternalError, {"start_stream"});
}

// Takes the task by value, so the coroutine's frame owns it until it has been awaited.
awaitable<CommandResult> started(awaitable<StreamStart> start) { co_return start_answer(co_await std::move(start)); }

awaitable<CommandResult> stopped(awaitable<void> disconnect) {
  co_await std::move(disconnect);
  co_return Json(nullptr);
}

}  // namespace

awaitable<CommandResult> answered(CommandResult result) { co_return result; }

CommandResult sent_answer(Sent sent) {
  switch (sent.outcome) {
    case Sent::Outcome::kSent:
      return Json(nullptr);
    case Sent::Outcome::kNotConnected:
      return fail(Failure::kNotConnected);
    case Sent::Outcome::kSealFailed:
      return fail(Failure::kEncryptionFailed);
    case Sent::Outcome::kFailed:
      return fail(Failure::kSendFailed, {sent.transport_error});
  }
  return fail(Failure::kNotConnected);
}

// Must stay a plain function: an Asio awaitable's body does not run until it is awaited, so as a
// coroutine this would call begin_stream() late and lose the order of the page's calls.
// begin_stream() also has to come before `state` is moved from.
awaitable<CommandResult> start_stream(SessionState state, std::string server_url, std::string token,
                                      std::string session_id) {
  // Queued with the stream's owner here, when the page called; the connecting happens in the task.
  auto begun = state.begin_stream();
  StreamAddress address{std::move(server_url), std::move(token), std::move(session_id)};
  return started(StreamConnection::start(std::move(state), std::move(begun), std::move(address)));
}

awaitable<CommandResult> stop_stream(SessionState state) { return stopped(state.disconnect()); }

awaitable<CommandResult> get_frame(SessionState state) {
  // This shared_ptr keeps the stream object alive while the coroutine is suspended, even if the
  // state lets go of it meanwhile.
  const std::shared_ptr<LiveStream> stream = state.live();
  if (!stream) co_return Json(nullptr);
  std::optional<Bytes> message = co_await stream->recv_message();
  if (!message) co_return Json(nullptr);
  co_return Json(base64::encode(*message));
}

awaitable<CommandResult> get_frames(SessionState state) {
  const std::shared_ptr<LiveStream> stream = state.live();
  if (!stream) co_return Json(nullptr);
  std::optional<MessageBatch> batch = co_await stream->recv_messages(kFramesAnswerBytes);
  if (!batch) co_return Json(nullptr);
  // Each record: the message's length as u32 little-endian, then the message; all of them
  // encoded in one pass without joining them first.
  std::string text;
  // Three messages of 1000 bytes in total give 1012 raw bytes: 4 more for each length field.
  base64::Encoder encoder(text, batch->bytes + 4 * batch->messages.size());
  for (const Bytes& message : batch->messages) {
    const auto size = static_cast<std::uint32_t>(message.size());
    // A length of 300 is 0x12C and goes out as 2C 01 00 00, whatever the byte order of the
    // machine.
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    encoder.append(length);
    encoder.append(message);
  }
  if (!encoder.finish()) co_return fail(Failure::kInternalError, {"get_frames"});
  Json answer = Json::object();
  answer["frames"] = std::move(text);
  answer["count"] = batch->messages.size();
  answer["dropped_video"] = batch->dropped.video;
  answer["dropped_audio"] = batch->dropped.audio;
  co_return answer;
}

void open_page_feed(const SessionState& state, boost::asio::any_io_executor executor, int fd) {
  PageFeed::start(state.live(), std::move(executor), fd);
}

std::function<void(std::uint64_t bytes)> open_page_feed(const SessionState& state,
                                                        boost::asio::any_io_executor executor,
                                                        std::shared_ptr<FeedSink> sink) {
  // Reports from this page credit this feed alone, not one that replaced it.
  std::weak_ptr<PageFeed> feed = PageFeed::start(state.live(), std::move(executor), std::move(sink));
  // The callback holds a weak reference, so a page that keeps it does not keep the feed alive;
  // once the feed is gone, lock() gives null and the report is dropped.
  return [feed](std::uint64_t bytes) {
    if (auto live = feed.lock()) live->read(bytes);
  };
}

awaitable<CommandResult> stream_read(SessionState state, std::uint64_t bytes) {
  if (const std::shared_ptr<LiveStream> stream = state.live()) stream->feed_read(bytes);
  co_return Json(nullptr);
}

Sent send_on_live_stream(const SessionState& state, Bytes message) {
  const std::shared_ptr<LiveStream> stream = state.live();
  if (!stream) return Sent{Sent::Outcome::kNotConnected, {}};
  return stream->send(std::move(message));
}

awaitable<CommandResult> send_input(SessionState state, Bytes event_data) {
  // Sealed and queued here, when the page called (it never waits for the network): events sent
  // one after another reach the agent in that order, however the answers' tasks then run.
  return answered(sent_answer(send_on_live_stream(state, std::move(event_data))));
}

awaitable<CommandResult> get_stream_status(SessionState state) {
  // The page's names, in the order of the enumerations.
  static constexpr const char* kStates[] = {"pending", "encrypted", "not_encrypted"};
  // Both tables are indexed by the enumerator's value: a new or reordered enumerator needs the
  // same change here, or the lookup gives a wrong name or runs past the end. The null first entry
  // becomes a JSON null reason.
  static constexpr const char* kReasons[] = {nullptr, "key_exchange_failed", "no_key_exchange", "unsealed_message"};
  const std::shared_ptr<LiveStream> stream = state.live();
  std::optional<EncryptionStatus> status = stream ? stream->encryption_status() : std::nullopt;
  if (!status) co_return Json(nullptr);
  const char* reason = kReasons[static_cast<std::size_t>(status->reason)];
  Json record = Json::object();
  record["encryption"] = kStates[static_cast<std::size_t>(status->state)];
  record["reason"] = reason ? Json(reason) : Json(nullptr);
  record["short_code"] = status->short_code.empty() ? Json(nullptr) : Json(std::move(status->short_code));
  co_return record;
}

awaitable<CommandResult> get_remote_stats(SessionState state) {
  std::optional<RemoteStats> stats = state.latest_remote_stats();
  if (!stats) co_return Json(nullptr);
  Json record = Json::object();
  record["cpu_percent"] = shortest_double(stats->cpu_percent);
  record["mem_used_mb"] = stats->mem_used_mb;
  record["mem_total_mb"] = stats->mem_total_mb;
  record["process_count"] = stats->process_count;
  co_return record;
}

}  // namespace velmora::commands
