#include "commands/stream.hpp"

#include "base/base64.hpp"
#include "base/failures.hpp"
#include "base/log.hpp"
#include "net/websocket_client.hpp"
#include "protocol/messages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using protocol::MessageType;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Everything but RFC 3986's unreserved characters, so a value can never add or change a
// query parameter; the relay decodes the query and sees the value as given.
std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

struct ViewerUrl {
  std::string full;
  std::string shown;  // the same without the token's value, for the log
};

ViewerUrl viewer_url(std::string_view server_url, std::string_view session_id, std::string_view token) {
  std::string base = replace_all(replace_all(std::string(server_url), "http://", "ws://"), "https://", "wss://");
  ViewerUrl url;
  url.shown = std::move(base) + "/ws/viewer?session_id=" + percent_encode(session_id) + "&token=";
  url.full = url.shown + percent_encode(token);
  return url;
}

// The double that the float's shortest decimal text denotes: 12.34f shows as 12.34.
double shortest_double(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double result = value;
  std::from_chars(text, written.ptr, result);
  return result;
}

// One connection's reader: reads every message in arrival order until the connection ends,
// then empties the writer and closes the message queue if they are still this connection's.
class StreamReader {
 public:
  StreamReader(SessionState state, std::shared_ptr<net::WebSocketConnection> connection, Generation generation)
      : state_(std::move(state)), connection_(std::move(connection)), generation_(generation),
        log_(log::get(log::kStream)) {}

  awaitable<void> run() {
    using Kind = net::ReadItem::Kind;
    for (bool reading = true; reading;) {
      net::ReadItem item = co_await connection_->read();
      switch (item.kind) {
        case Kind::kBinary:
          // After our close frame nothing belongs to a session any more; a late key or message
          // must not reach the state of a stream started since.
          if (!connection_->closing()) co_await handle(std::move(item.data));
          break;
        case Kind::kText:
          break;
        case Kind::kClosed:
          log_->info("WebSocket closed by server");
          reading = false;
          break;
        case Kind::kFailed:
          log_->error("WebSocket error: {}", item.error);
          reading = false;
          break;
        case Kind::kEnded:
          reading = false;
          break;
      }
    }
    co_await state_.end_stream(generation_);
    log_->info("Stream reader task ended");
  }

 private:
  awaitable<void> handle(Bytes message) {
    if (protocol::is_key_exchange(message)) {
      const ByteView agent_key = ByteView(message).subspan(1);
      log_->info("E2E: Received agent public key ({} bytes)", agent_key.size());
      switch (co_await state_.complete_key_exchange(agent_key, generation_)) {
        case Step::kDone:
          log_->info("E2E: Key exchange complete - all traffic is now encrypted");
          break;
        case Step::kRefused:
          log_->error("E2E: Key exchange failed!");
          break;
        case Step::kStale:
          break;
      }
      co_return;
    }

    const std::size_t received = message.size();
    switch (co_await state_.open_message(message, generation_)) {
      case Step::kDone:
        break;
      case Step::kRefused:
        log_->warn("E2E: Failed to decrypt ({} bytes)", received);
        // It may have been video: the decoder must not meet the gap.
        co_await state_.mark_message_lost(generation_);
        co_return;
      case Step::kStale:
        co_return;
    }
    if (message.empty()) co_return;

    switch (static_cast<MessageType>(message.front())) {
      case MessageType::kVideo:
        ++video_count_;
        if (video_count_ <= 3 || video_count_ % 100 == 0) {
          log_->info("Frame #{}: {} bytes", video_count_, message.size());
        }
        co_await state_.push_message(std::move(message), generation_);
        break;
      case MessageType::kClipboard:
        if (auto text = protocol::read_clipboard(message)) {
          log_->info("Remote clipboard: {} chars", protocol::utf8_length(*text));
          co_await state_.set_remote_clipboard(std::move(*text), generation_);
        }
        break;
      case MessageType::kRemoteStats:
        if (auto stats = protocol::read_remote_stats(message)) co_await state_.set_remote_stats(*stats, generation_);
        break;
      default:
        co_await state_.push_message(std::move(message), generation_);
        break;
    }
  }

  SessionState state_;
  std::shared_ptr<net::WebSocketConnection> connection_;
  Generation generation_;
  std::shared_ptr<spdlog::logger> log_;
  std::uint64_t video_count_ = 0;
};

awaitable<void> run_reader(std::unique_ptr<StreamReader> reader) { co_await reader->run(); }

awaitable<CommandResult> connect_stream(SessionState state, awaitable<std::optional<Generation>> begun,
                                        std::string server_url, std::string token, std::string session_id) {
  // Ends any stream still live: one stream at a time. Nothing to do when a stop_stream or a
  // newer start_stream was called after this one.
  const std::optional<Generation> begun_generation = co_await std::move(begun);
  if (!begun_generation) co_return Json(nullptr);
  const Generation generation = *begun_generation;
  const auto log = log::get(log::kStream);

  ViewerUrl url = viewer_url(server_url, session_id, token);
  log->info("Connecting viewer WebSocket to: {}", url.shown);
  auto connected = co_await net::connect_websocket(std::move(url.full));
  if (!connected.ok()) co_return fail(Failure::kStreamConnectFailed, {connected.error()});
  log->info("Viewer WebSocket connected");
  std::shared_ptr<net::WebSocketConnection> connection = std::move(connected).value();

  // Each step is refused once a stop_stream or a newer start_stream has come in: this
  // connection then belongs to nobody, so it goes.
  const auto superseded = [&connection]() -> CommandResult {
    connection->close();
    return Json(nullptr);
  };
  if (!co_await state.set_writer(connection, generation)) co_return superseded();

  const std::optional<Bytes> public_key = co_await state.init_crypto(generation);
  if (!public_key) co_return superseded();
  if (public_key->empty()) co_return fail(Failure::kKeyExchangeNotSent, {failure_text(Failure::kKeygenFailed)});
  if (Status sent = co_await state.send(protocol::encode_key_exchange(*public_key), generation); !sent.ok()) {
    // Nothing has emptied the writer of this generation but a stop or a newer start.
    if (sent.error() == failure_text(Failure::kNotConnected)) co_return superseded();
    co_return fail(Failure::kKeyExchangeNotSent, {sent.error()});
  }
  log->info("E2E: Sent public key to agent ({} bytes)", public_key->size());

  auto [message_tx, message_rx] = SessionState::new_message_queue();
  if (!co_await state.set_message_queue(std::move(message_tx), std::move(message_rx), generation)) {
    co_return superseded();
  }

  // Beast wants every operation of a stream started from its strand, reads included.
  auto reader = std::make_unique<StreamReader>(std::move(state), connection, generation);
  asio::co_spawn(connection->strand(), run_reader(std::move(reader)), asio::detached);
  co_return Json(nullptr);
}

awaitable<CommandResult> stopped(awaitable<void> disconnect) {
  co_await std::move(disconnect);
  co_return Json(nullptr);
}

}  // namespace

awaitable<CommandResult> start_stream(SessionState state, std::string server_url, std::string token,
                                      std::string session_id) {
  auto begun = state.begin_stream();
  return connect_stream(std::move(state), std::move(begun), std::move(server_url), std::move(token),
                        std::move(session_id));
}

awaitable<CommandResult> stop_stream(SessionState state) { return stopped(state.disconnect()); }

awaitable<CommandResult> get_frame(SessionState state) {
  std::optional<Bytes> message = co_await state.recv_message();
  if (!message) co_return Json(nullptr);
  co_return Json(base64::encode(*message));
}

awaitable<CommandResult> get_frames(SessionState state) {
  std::optional<MessageBatch> batch = co_await state.recv_messages(kFramesAnswerBytes);
  if (!batch) co_return Json(nullptr);
  // Each record: the message's length as u32 little-endian, then the message; all of them
  // encoded in one pass without joining them first.
  std::string text;
  base64::Encoder encoder(text, batch->bytes + 4 * batch->messages.size());
  for (const Bytes& message : batch->messages) {
    const auto size = static_cast<std::uint32_t>(message.size());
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

awaitable<CommandResult> send_input(SessionState state, Bytes event_data) {
  std::optional<Bytes> message = co_await state.encrypt_message(std::move(event_data));
  if (!message) co_return fail(Failure::kEncryptionFailed);
  if (Status sent = co_await state.send(std::move(*message)); !sent.ok()) co_return fail(sent.error());
  co_return Json(nullptr);
}

awaitable<CommandResult> get_stream_status(SessionState state) {
  // The page's names, in the order of the enumerations.
  static constexpr const char* kStates[] = {"pending", "encrypted", "not_encrypted"};
  static constexpr const char* kReasons[] = {nullptr, "key_exchange_failed", "no_key_exchange", "unsealed_message"};
  std::optional<EncryptionStatus> status = co_await state.encryption_status();
  if (!status) co_return Json(nullptr);
  const char* reason = kReasons[static_cast<std::size_t>(status->reason)];
  Json record = Json::object();
  record["encryption"] = kStates[static_cast<std::size_t>(status->state)];
  record["reason"] = reason ? Json(reason) : Json(nullptr);
  record["short_code"] = status->short_code.empty() ? Json(nullptr) : Json(std::move(status->short_code));
  co_return record;
}

awaitable<CommandResult> get_remote_stats(SessionState state) {
  std::optional<RemoteStats> stats = co_await state.latest_remote_stats();
  if (!stats) co_return Json(nullptr);
  Json record = Json::object();
  record["cpu_percent"] = shortest_double(stats->cpu_percent);
  record["mem_used_mb"] = stats->mem_used_mb;
  record["mem_total_mb"] = stats->mem_total_mb;
  record["process_count"] = stats->process_count;
  co_return record;
}

}  // namespace velmora::commands
