#include "session/stream_connection.hpp"

#include "base/log.hpp"
#include "net/websocket_client.hpp"
#include "protocol/messages.hpp"
#include "session/viewer_url.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <utility>

namespace velmora {

namespace asio = boost::asio;
using asio::awaitable;
using protocol::MessageType;
using Outcome = StreamStart::Outcome;

StreamConnection::StreamConnection(SessionState state, std::shared_ptr<net::WebSocketConnection> connection,
                                   Generation generation)
    : state_(std::move(state)), connection_(std::move(connection)), generation_(generation),
      log_(log::get(log::kStream)) {}

awaitable<StreamStart> StreamConnection::start(SessionState state, awaitable<std::optional<Generation>> begun,
                                               StreamAddress address) {
  // Ends any stream still live: one stream at a time. Nothing to do when a stop or a newer
  // start was called after this one.
  const std::optional<Generation> begun_generation = co_await std::move(begun);
  if (!begun_generation) co_return StreamStart{Outcome::kSuperseded, {}};
  const Generation generation = *begun_generation;
  const auto log = log::get(log::kStream);

  ViewerUrl url = viewer_url(address.server_url, address.session_id, address.token);
  log->info("Connecting viewer WebSocket to: {}", url.shown);
  auto connected = co_await net::connect_websocket(std::move(url.full));
  if (!connected.ok()) co_return StreamStart{Outcome::kConnectFailed, connected.error()};
  log->info("Viewer WebSocket connected");
  std::shared_ptr<net::WebSocketConnection> connection = std::move(connected).value();

  // Each step is refused once a stop or a newer start has come in: this connection then
  // belongs to nobody, so it goes.
  const auto superseded = [&connection] {
    connection->close();
    return StreamStart{Outcome::kSuperseded, {}};
  };
  if (!co_await state.set_writer(connection, generation)) co_return superseded();

  const std::optional<Bytes> public_key = co_await state.init_crypto(generation);
  if (!public_key) co_return superseded();
  if (public_key->empty()) co_return StreamStart{Outcome::kKeygenFailed, {}};
  Sent sent = co_await state.send(protocol::encode_key_exchange(*public_key), generation);
  switch (sent.outcome) {
    case Sent::Outcome::kSent:
      break;
    case Sent::Outcome::kNotConnected:
      // Nothing has emptied the writer of this generation but a stop or a newer start.
      co_return superseded();
    case Sent::Outcome::kFailed:
      co_return StreamStart{Outcome::kKeySendFailed, std::move(sent.transport_error)};
  }
  log->info("E2E: Sent public key to agent ({} bytes)", public_key->size());

  auto [message_tx, message_rx] = make_message_queue();
  if (!co_await state.set_message_queue(std::move(message_tx), std::move(message_rx), generation)) {
    co_return superseded();
  }

  // Beast wants every operation of a stream started from its strand, reads included.
  const auto strand = connection->strand();
  std::unique_ptr<StreamConnection> stream(new StreamConnection(std::move(state), std::move(connection), generation));
  asio::co_spawn(strand, read_until_end(std::move(stream)), asio::detached);
  co_return StreamStart{Outcome::kStarted, {}};
}

awaitable<void> StreamConnection::read_until_end(std::unique_ptr<StreamConnection> self) {
  using Kind = net::ReadItem::Kind;
  for (bool reading = true; reading;) {
    net::ReadItem item = co_await self->connection_->read();
    switch (item.kind) {
      case Kind::kBinary:
        // After our close frame nothing belongs to a session any more; a late key or message
        // must not reach the state of a stream started since.
        if (!self->connection_->closing()) co_await self->handle(std::move(item.data));
        break;
      case Kind::kText:
        break;
      case Kind::kClosed:
        self->log_->info("WebSocket closed by server");
        reading = false;
        break;
      case Kind::kFailed:
        self->log_->error("WebSocket error: {}", item.error);
        reading = false;
        break;
      case Kind::kEnded:
        reading = false;
        break;
    }
  }
  co_await self->state_.end_stream(self->generation_);
  self->log_->info("Stream reader task ended");
}

awaitable<void> StreamConnection::handle(Bytes message) {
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

}  // namespace velmora
