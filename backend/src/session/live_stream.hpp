#pragma once
// What one stream owns: the sending half of its connection, its keys and encryption state, its
// message queue and the last clipboard text the remote machine sent. The task reading the
// stream and the commands share it (the commands find it through SessionState), so nothing of
// one stream can reach another: a stream started since is another object.
//
// Two endings: close() is our stop (the connection is closed and whatever is still queued is
// discarded); end() is the far side ending it (nothing more is sent, but what is queued is
// still handed out, then nothing).
#include "base/bytes.hpp"
#include "crypto/e2e_crypto.hpp"
#include "protocol/remote_stats.hpp"
#include "session/async_mutex.hpp"
#include "session/message_queue.hpp"
#include "net/stream_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

class PageFeed;

// Whether the live stream is sealed, as the page shows it.
struct EncryptionStatus {
  enum class State { kPending, kEncrypted, kNotEncrypted };
  enum class Reason { kNone, kKeyExchangeFailed, kNoKeyExchange, kUnsealedMessage };
  State state = State::kPending;
  Reason reason = Reason::kNone;
  std::string short_code;  // set once a key exchange succeeded

  bool operator==(const EncryptionStatus&) const = default;
};

// What became of a send.
struct Sent {
  enum class Outcome {
    kSent,          // handed to the connection
    kNotConnected,  // no live stream
    kSealFailed,    // the cipher refused to seal it
    kFailed,        // the connection refused it; `transport_error` says why
  };
  Outcome outcome = Outcome::kSent;
  std::string transport_error;

  bool ok() const { return outcome == Outcome::kSent; }
};

// What became of a received message or key.
enum class Step {
  kDone,
  kRefused,  // the key was refused, or the message did not open
  kEnded,    // the stream has ended; nothing was done
};

class LiveStream {
 public:
  // `keys` is the key pair whose public half has been sent to the agent.
  LiveStream(std::shared_ptr<StreamWriter> writer, E2eCrypto keys, QueueLimits limits = kMessageQueueLimits);
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // ---- sending ----
  // Seals the message once a key is established (until then it goes as it is, moved, not
  // copied) and hands it to the connection without waiting for the network. Both under one
  // lock: messages are sealed in the order they are handed over, so the nonces rise on the wire.
  Sent send(Bytes message);

  // ---- what the reader hands in ----
  Step complete_key_exchange(ByteView peer_public_key);
  // Opens a received message in place (passed through until a key is established) and keeps
  // the encryption state up to date. `message` holds the result when the step is kDone.
  Step open_message(Bytes& message);
  // Into the queue; dropped when there is no room, or once the stream has ended. `arrived_us`:
  // when it reached the backend (wall_clock_us), 0 when unknown.
  void queue_message(Bytes message, std::int64_t arrived_us = 0);
  // A message was lost before its type could be read.
  void mark_message_lost();
  void set_remote_clipboard(std::string text);
  // The remote machine's figures; kept only until the stream has ended, so that a late reader
  // cannot change them.
  void set_remote_stats(RemoteStats stats);

  // ---- what the page takes ----
  // The next message; nothing once the stream has ended and its queue is empty, or once it was
  // closed. Concurrent callers are served one after another.
  boost::asio::awaitable<std::optional<Bytes>> recv_message();
  // Like recv_message for the first message, then every other one queued, up to `max_bytes`
  // of them (at least one); with the stream's drop counts.
  boost::asio::awaitable<std::optional<MessageBatch>> recv_messages(std::size_t max_bytes);
  // The same for a taker that may stop wanting them while it waits (`wanted` is asked in the
  // taker's own context): a batch that comes when it no longer does is kept for the next taker.
  boost::asio::awaitable<std::optional<MessageBatch>> recv_messages(std::size_t max_bytes,
                                                                    std::function<bool()> wanted);
  // The push path's feed of this stream to the page (session/page_feed): one at a time. Returns
  // the one it replaces, which the caller ends.
  std::shared_ptr<PageFeed> attach_feed(const std::shared_ptr<PageFeed>& feed);
  // The page has taken `bytes` more of the current feed.
  void feed_read(std::uint64_t bytes);
  std::optional<std::string> take_remote_clipboard();
  // Nothing once the stream has ended.
  std::optional<EncryptionStatus> encryption_status() const;
  // The latest figures it was given, also once it has ended.
  std::optional<RemoteStats> remote_stats() const;

  // ---- endings; each is done once, later calls change nothing ----
  // Our stop: the connection is closed (never waiting for a write in progress) and what is
  // queued is discarded. True when this call closed the connection.
  bool close();
  // The far side ended the stream: nothing more is sent or queued, the keys go.
  void end();

 private:
  // The first fault decides; a stream that was ever unsealed stays not encrypted.
  void mark_not_encrypted(EncryptionStatus::Reason reason);
  void end_locked();

  mutable std::mutex mutex_;  // every member below but the receiving side
  std::shared_ptr<StreamWriter> writer_;  // empty once ended
  std::optional<E2eCrypto> keys_;
  std::optional<EncryptionStatus> encryption_;
  std::optional<MessageSender> sender_;
  std::optional<std::string> remote_clipboard_;
  std::optional<RemoteStats> remote_stats_;
  std::weak_ptr<PageFeed> feed_;

  AsyncMutex receive_lock_;  // held while a receiver waits
  MessageReceiver receiver_;
  std::optional<MessageBatch> unwanted_;  // under receive_lock_
  std::atomic<bool> discarded_{false};
};

}  // namespace velmora
