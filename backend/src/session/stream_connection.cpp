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

StreamConnection::StreamConnection(std::shared_ptr<net::WebSocketConnection> connection,
                                   std::shared_ptr<LiveStream> stream)
    : connection_(std::move(connection)), stream_(std::move(stream)), log_(log::get(log::kStream)) {}

awaitable<StreamStart> StreamConnection::start(SessionState state, awaitable<std::shared_ptr<PendingStart>> begun,
                                               StreamAddress address) {
  // Ends any stream still live: one stream at a time. Nothing to do when a stop or a newer
  // start was called after this one.
  std::shared_ptr<PendingStart> pending = co_await std::move(begun);
  if (!pending) co_return StreamStart{Outcome::kSuperseded, {}};
  const auto log = log::get(log::kStream);

  ViewerUrl url = viewer_url(address.server_url, address.session_id, address.token);
  log->info("Connecting viewer WebSocket to: {}", url.shown);
  auto connected = co_await net::connect_websocket(std::move(url.full));
  if (!connected.ok()) co_return StreamStart{Outcome::kConnectFailed, connected.error()};
  log->info("Viewer WebSocket connected");
  std::shared_ptr<net::WebSocketConnection> connection = std::move(connected).value();

  // From here on a start that does not install its stream closes the connection: nobody
  // else would.
  auto keys = E2eCrypto::generate();
  if (!keys) {
    log::get(log::kCrypto)->error("E2E: {}", keys.error());
    connection->close();
    co_return StreamStart{Outcome::kKeygenFailed, {}};
  }
  Bytes key_message = protocol::encode_key_exchange(keys->public_key());
  auto stream = std::make_shared<LiveStream>(connection, std::move(keys).value());
  const bool installed = co_await state.install(stream, std::move(pending));
  if (!installed) {
    connection->close();
    co_return StreamStart{Outcome::kSuperseded, {}};
  }
  // Installed, so a stop from now on closes it; before the reader starts, so our key is the
  // first message, unsealed.
  const std::size_t key_size = key_message.size() - 1;
  Sent sent = stream->send(std::move(key_message));
  switch (sent.outcome) {
    case Sent::Outcome::kSent:
      break;
    case Sent::Outcome::kNotConnected:
      // Nothing has ended the stream but a stop or a newer start.
      co_return StreamStart{Outcome::kSuperseded, {}};
    case Sent::Outcome::kSealFailed:
    case Sent::Outcome::kFailed:
      stream->close();
      co_return StreamStart{Outcome::kKeySendFailed, std::move(sent.transport_error)};
  }
  log->info("E2E: Sent public key to agent ({} bytes)", key_size);

  // Beast wants every operation of a stream started from its strand, reads included.
  const auto strand = connection->strand();
  std::unique_ptr<StreamConnection> reader(new StreamConnection(std::move(connection), std::move(stream)));
  asio::co_spawn(strand, read_until_end(std::move(reader)), asio::detached);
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
        if (!self->connection_->closing()) self->handle(std::move(item.data), wall_clock_us());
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
  self->stream_->end();
  self->log_->info("Stream reader task ended");
}

void StreamConnection::handle(Bytes message, std::int64_t arrived_us) {
  if (protocol::is_key_exchange(message)) {
    const ByteView agent_key = ByteView(message).subspan(1);
    log_->info("E2E: Received agent public key ({} bytes)", agent_key.size());
    switch (stream_->complete_key_exchange(agent_key)) {
      case Step::kDone:
        log_->info("E2E: Key exchange complete - all traffic is now encrypted");
        break;
      case Step::kRefused:
        log_->error("E2E: Key exchange failed!");
        break;
      case Step::kEnded:
        break;
    }
    return;
  }

  const std::size_t received = message.size();
  switch (stream_->open_message(message)) {
    case Step::kDone:
      break;
    case Step::kRefused:
      log_->warn("E2E: Failed to decrypt ({} bytes)", received);
      // It may have been video: the decoder must not meet the gap.
      stream_->mark_message_lost();
      return;
    case Step::kEnded:
      return;
  }
  if (message.empty()) return;

  switch (static_cast<MessageType>(message.front())) {
    case MessageType::kVideo:
      ++video_count_;
      if (video_count_ <= 3 || video_count_ % 100 == 0) {
        log_->info("Frame #{}: {} bytes", video_count_, message.size());
      }
      stream_->queue_message(std::move(message), arrived_us);
      break;
    case MessageType::kClipboard:
      if (auto text = protocol::read_clipboard(message)) {
        log_->info("Remote clipboard: {} chars", protocol::utf8_length(*text));
        stream_->set_remote_clipboard(std::move(*text));
      }
      break;
    case MessageType::kRemoteStats:
      if (auto stats = protocol::read_remote_stats(message)) stream_->set_remote_stats(*stats);
      break;
    default:
      stream_->queue_message(std::move(message), arrived_us);
      break;
  }
}

}  // namespace velmora
