#pragma once
// The one record of the live stream session: six slots, each behind its own async lock.
// Copies share the slots, so the reader task works on a copy and sees what the commands do.
//
// Lock order: only the lifecycle steps hold two locks at once, always writer first.
//
// Generations: one stream at a time. begin_stream and disconnect each take a new generation
// the moment they are called, in call order, before their tasks run: the call made last is the
// one that counts, however the tasks interleave on the pool. Every step of a start_stream and
// of a reader task names its generation and acts, under the slot's lock, only while that
// generation is still the current one. Since the generation always moves on before the slots
// are emptied or refilled under those same locks, a step that passes the check acts on its own
// stream's slots, and nothing of an older stream ever reaches a newer one.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/e2e_crypto.hpp"
#include "protocol/remote_stats.hpp"
#include "session/message_queue.hpp"
#include "session/stream_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

using Generation = std::uint64_t;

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
    kNotConnected,  // no live stream, or not the stream the send was meant for
    kFailed,        // the connection refused it; `transport_error` says why
  };
  Outcome outcome = Outcome::kSent;
  std::string transport_error;

  bool ok() const { return outcome == Outcome::kSent; }
};

// What became of a step a reader task asked for.
enum class Step {
  kDone,
  kRefused,  // the key was refused, or the message did not open
  kStale,    // the reader's stream has ended; nothing was done
};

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
  // Ends every stream older than this call: the connection is closed (a close frame, or cut
  // when a write is stuck), then everything but remote_stats is emptied.
  boost::asio::awaitable<void> disconnect();
  // The reader task's end: empties the writer and the encryption state and closes the queue,
  // if they are still `generation`'s.
  boost::asio::awaitable<void> end_stream(Generation generation);

  // ---- writer slot ----
  // Each of the set-up steps stores its part unless `generation` has been superseded, and says
  // whether it did.
  boost::asio::awaitable<bool> set_writer(std::shared_ptr<StreamWriter> writer, Generation generation);
  // Hands the message to the connection without waiting for the network. With a generation,
  // only on that generation's connection (kNotConnected once superseded).
  boost::asio::awaitable<Sent> send(Bytes message, std::optional<Generation> generation = std::nullopt);

  // ---- crypto slot ----
  // A fresh key pair for `generation` and a pending encryption state: its public key, empty
  // bytes (and no key pair) when key generation failed, nothing when superseded.
  boost::asio::awaitable<std::optional<Bytes>> init_crypto(Generation generation);
  boost::asio::awaitable<Step> complete_key_exchange(ByteView peer_public_key, Generation generation);
  // Opens a received message (passed through, moved, until a key is established) and keeps
  // the encryption state up to date. `message` holds the result when the step is kDone.
  boost::asio::awaitable<Step> open_message(Bytes& message, Generation generation);
  // Passes the message through unchanged (moved, not copied) until a key is established;
  // afterwards nothing means the cipher refused.
  boost::asio::awaitable<std::optional<Bytes>> encrypt_message(Bytes message);
  // Nothing when no stream is live.
  boost::asio::awaitable<std::optional<EncryptionStatus>> encryption_status();

  // ---- message queue slots ----
  static std::pair<MessageSender, MessageReceiver> new_message_queue();
  boost::asio::awaitable<bool> set_message_queue(MessageSender tx, MessageReceiver rx, Generation generation);
  // Into the queue only while `generation` is live.
  boost::asio::awaitable<void> push_message(Bytes message, Generation generation);
  // A message of `generation` was lost before its type could be read.
  boost::asio::awaitable<void> mark_message_lost(Generation generation);
  boost::asio::awaitable<std::optional<Bytes>> recv_message();
  // Like recv_message for the first message, then every other one queued, up to `max_bytes`
  // of them (at least one); with the stream's drop counts.
  boost::asio::awaitable<std::optional<MessageBatch>> recv_messages(std::size_t max_bytes);

  // ---- remote_clipboard and remote_stats slots ----
  // Stored only while `generation` is live.
  boost::asio::awaitable<void> set_remote_clipboard(std::string text, Generation generation);
  boost::asio::awaitable<std::optional<std::string>> take_remote_clipboard();
  boost::asio::awaitable<void> set_remote_stats(RemoteStats stats, Generation generation);
  boost::asio::awaitable<std::optional<RemoteStats>> latest_remote_stats();

 private:
  struct Slots;
  // Ends the streams older than `turn`; true when `turn` is still the current generation.
  static boost::asio::awaitable<bool> end_streams_before(std::shared_ptr<Slots> slots, Generation turn);
  std::shared_ptr<Slots> slots_;
};

}  // namespace velmora
