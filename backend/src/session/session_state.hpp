#pragma once
// The one record of the live stream session: six slots, each behind its own async lock.
// Copies share the slots, so the reader task works on a copy and sees what the commands do.
//
// Lock order: only disconnect holds two locks at once, always writer first.
//
// Generations: every start_stream takes a new generation. The reader task of an older
// connection, and a start_stream that a stop_stream or a newer start overtook while it was
// connecting, act only on slots of their own generation and so never touch a newer stream.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/e2e_crypto.hpp"
#include "protocol/remote_stats.hpp"
#include "session/message_queue.hpp"
#include "session/stream_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

using Generation = std::uint64_t;

class SessionState {
 public:
  SessionState();

  // crypto slot
  // A fresh context in place of any earlier one; its public key, or empty bytes (and an
  // empty slot) if key generation failed.
  boost::asio::awaitable<Bytes> init_crypto();
  boost::asio::awaitable<bool> complete_key_exchange(ByteView peer_public_key);
  // Both pass the message through unchanged (moved, not copied) until a key is established;
  // afterwards nothing means the cipher refused or the message did not open.
  boost::asio::awaitable<std::optional<Bytes>> decrypt_message(Bytes message);
  boost::asio::awaitable<std::optional<Bytes>> encrypt_message(Bytes message);

  // message queue slots
  static std::pair<MessageSender, MessageReceiver> new_message_queue();
  // Stores both ends unless `generation` has been superseded; returns whether it stored them.
  boost::asio::awaitable<bool> set_message_queue(MessageSender tx, MessageReceiver rx, Generation generation);
  // Empties message_tx (closing the queue) if it still belongs to `generation`.
  boost::asio::awaitable<void> close_message_queue(Generation generation);
  boost::asio::awaitable<void> push_message(Bytes message);
  boost::asio::awaitable<std::optional<Bytes>> recv_message();
  // Like recv_message for the first message, then every other one queued, up to `max_bytes`
  // of them (at least one); with the stream's drop counts.
  boost::asio::awaitable<std::optional<MessageBatch>> recv_messages(std::size_t max_bytes);

  // remote_clipboard and remote_stats slots
  boost::asio::awaitable<void> set_remote_clipboard(std::string text);
  boost::asio::awaitable<std::optional<std::string>> take_remote_clipboard();
  boost::asio::awaitable<void> set_remote_stats(RemoteStats stats);
  boost::asio::awaitable<std::optional<RemoteStats>> latest_remote_stats();

  // writer slot
  // A new generation for a start_stream that is about to connect.
  Generation begin_stream();
  // Stores the writer unless `generation` has been superseded (by disconnect or a newer
  // begin_stream); returns whether it stored it.
  boost::asio::awaitable<bool> set_writer(std::shared_ptr<StreamWriter> writer, Generation generation);
  // Empties writer if it still belongs to `generation`.
  boost::asio::awaitable<void> clear_writer(Generation generation);
  // "Not connected", or "Send failed: " + the transport's text.
  boost::asio::awaitable<Status> send(ByteView message);
  // Close frame to the relay if connected, then empties everything but remote_stats.
  // Also supersedes the current generation.
  boost::asio::awaitable<void> disconnect();

 private:
  struct Slots;
  std::shared_ptr<Slots> slots_;
};

}  // namespace velmora
