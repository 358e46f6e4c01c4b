#include "session/session_state.hpp"

#include "base/failures.hpp"
#include "base/log.hpp"
#include "crypto/short_code.hpp"
#include "session/async_mutex.hpp"

#include <atomic>

namespace velmora {

namespace asio = boost::asio;
using State = EncryptionStatus::State;
using Reason = EncryptionStatus::Reason;

struct SessionState::Slots {
  std::atomic<Generation> generation{0};

  AsyncMutex writer_lock;
  std::shared_ptr<StreamWriter> writer;
  Generation writer_generation = 0;  // whose connection `writer` is

  AsyncMutex message_rx_lock;
  std::optional<MessageReceiver> message_rx;

  AsyncMutex message_tx_lock;
  std::optional<MessageSender> message_tx;

  AsyncMutex crypto_lock;
  std::optional<E2eCrypto> crypto;
  std::optional<EncryptionStatus> encryption;

  AsyncMutex remote_clipboard_lock;
  std::optional<std::string> remote_clipboard;

  AsyncMutex remote_stats_lock;
  std::optional<RemoteStats> remote_stats;

  bool current(Generation candidate) const { return generation.load() == candidate; }

  // The first fault decides; a stream that was ever unsealed stays not encrypted.
  void mark_not_encrypted(Reason reason) {
    if (encryption && encryption->state != State::kNotEncrypted) {
      encryption->state = State::kNotEncrypted;
      encryption->reason = reason;
    }
  }
};

SessionState::SessionState() : slots_(std::make_shared<Slots>()) {}

// ---- lifecycle ----

asio::awaitable<bool> SessionState::end_streams_before(std::shared_ptr<Slots> slots, Generation turn) {
  // Held throughout: a newer lifecycle task waits here, and a newer stream sets nothing before
  // its own begin_stream has passed this lock.
  auto writer_guard = co_await slots->writer_lock.lock();
  const bool newest = slots->current(turn);
  // A newer call whose task already ran has ended everything older than itself, and whatever
  // the slots hold now is its own stream's.
  if (!newest && !(slots->writer && slots->writer_generation < turn)) co_return false;
  if (slots->writer) {
    // Never waits: a relay that has stopped reading cannot hold the stop.
    slots->writer->close();
    slots->writer.reset();
  }
  {
    auto guard = co_await slots->message_tx_lock.lock();
    slots->message_tx.reset();
  }
  {
    // A waiting recv_message holds this lock; closing the queue above ends its wait.
    auto guard = co_await slots->message_rx_lock.lock();
    slots->message_rx.reset();
  }
  {
    auto guard = co_await slots->crypto_lock.lock();
    slots->crypto.reset();
    slots->encryption.reset();
  }
  {
    auto guard = co_await slots->remote_clipboard_lock.lock();
    slots->remote_clipboard.reset();
  }
  co_return newest;
}

asio::awaitable<std::optional<Generation>> SessionState::begin_stream() {
  // Not a coroutine: the generation is taken here, in call order.
  const Generation turn = slots_->generation.fetch_add(1) + 1;
  return [](std::shared_ptr<Slots> slots, Generation turn) -> asio::awaitable<std::optional<Generation>> {
    if (!co_await end_streams_before(std::move(slots), turn)) co_return std::nullopt;
    co_return turn;
  }(slots_, turn);
}

asio::awaitable<void> SessionState::disconnect() {
  const Generation turn = slots_->generation.fetch_add(1) + 1;
  return [](std::shared_ptr<Slots> slots, Generation turn) -> asio::awaitable<void> {
    (void)co_await end_streams_before(std::move(slots), turn);
  }(slots_, turn);
}

asio::awaitable<void> SessionState::end_stream(Generation generation) {
  {
    auto guard = co_await slots_->writer_lock.lock();
    if (slots_->current(generation)) slots_->writer.reset();
  }
  {
    auto guard = co_await slots_->crypto_lock.lock();
    if (slots_->current(generation)) slots_->encryption.reset();
  }
  auto guard = co_await slots_->message_tx_lock.lock();
  if (slots_->current(generation)) slots_->message_tx.reset();
}

// ---- writer slot ----

asio::awaitable<bool> SessionState::set_writer(std::shared_ptr<StreamWriter> writer, Generation generation) {
  auto guard = co_await slots_->writer_lock.lock();
  if (!slots_->current(generation)) co_return false;
  slots_->writer = std::move(writer);
  slots_->writer_generation = generation;
  co_return true;
}

asio::awaitable<Sent> SessionState::send(Bytes message, std::optional<Generation> generation) {
  // The connection only queues the message, so holding the lock costs no network wait, and
  // messages reach the connection in the order their senders took the lock.
  auto guard = co_await slots_->writer_lock.lock();
  if (!slots_->writer || (generation && !slots_->current(*generation))) {
    co_return Sent{Sent::Outcome::kNotConnected, {}};
  }
  Status sent = slots_->writer->send_binary(std::move(message));
  if (!sent) co_return Sent{Sent::Outcome::kFailed, sent.error()};
  co_return Sent{};
}

// ---- crypto slot ----

asio::awaitable<std::optional<Bytes>> SessionState::init_crypto(Generation generation) {
  // Key generation needs no lock; only the swap does.
  auto fresh = E2eCrypto::generate();
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->current(generation)) co_return std::nullopt;
  slots_->encryption.emplace();
  if (!fresh) {
    slots_->crypto.reset();
    log::get(log::kCrypto)->error("E2E: {}", fresh.error());
    co_return Bytes{};
  }
  Bytes public_key(fresh->public_key().begin(), fresh->public_key().end());
  slots_->crypto.emplace(std::move(fresh).value());
  co_return public_key;
}

asio::awaitable<Step> SessionState::complete_key_exchange(ByteView peer_public_key, Generation generation) {
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->current(generation)) co_return Step::kStale;
  if (!slots_->crypto) {
    slots_->mark_not_encrypted(Reason::kKeyExchangeFailed);
    co_return Step::kRefused;
  }
  const bool had_key = slots_->crypto->is_ready();
  if (!slots_->crypto->derive_shared_key(peer_public_key)) {
    // A repeated key after a good one changes nothing: the first key stays in use.
    if (!had_key) slots_->mark_not_encrypted(Reason::kKeyExchangeFailed);
    co_return Step::kRefused;
  }
  if (slots_->encryption) {
    if (slots_->encryption->state == State::kPending) slots_->encryption->state = State::kEncrypted;
    auto code = crypto::short_code(slots_->crypto->public_key(), peer_public_key);
    if (code) slots_->encryption->short_code = std::move(code).value();
  }
  co_return Step::kDone;
}

asio::awaitable<Step> SessionState::open_message(Bytes& message, Generation generation) {
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->current(generation)) co_return Step::kStale;
  if (!slots_->crypto || !slots_->crypto->is_ready()) {
    // The empty message is dropped unread; anything else now runs in the clear.
    if (!message.empty()) slots_->mark_not_encrypted(Reason::kNoKeyExchange);
    co_return Step::kDone;
  }
  if (!slots_->crypto->decrypt_in_place(message)) {
    slots_->mark_not_encrypted(Reason::kUnsealedMessage);
    co_return Step::kRefused;
  }
  co_return Step::kDone;
}

asio::awaitable<std::optional<Bytes>> SessionState::encrypt_message(Bytes message) {
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->crypto || !slots_->crypto->is_ready()) co_return std::move(message);
  co_return slots_->crypto->encrypt(message);
}

asio::awaitable<std::optional<EncryptionStatus>> SessionState::encryption_status() {
  auto guard = co_await slots_->crypto_lock.lock();
  co_return slots_->encryption;
}

// ---- message queue slots ----

std::pair<MessageSender, MessageReceiver> SessionState::new_message_queue() { return make_message_queue(); }

asio::awaitable<bool> SessionState::set_message_queue(MessageSender tx, MessageReceiver rx, Generation generation) {
  {
    auto guard = co_await slots_->message_tx_lock.lock();
    if (!slots_->current(generation)) co_return false;
    slots_->message_tx = std::move(tx);
  }
  // Checked again: a disconnect or a newer stream may have come in between, and a stale
  // receiver must not replace the newer one.
  auto guard = co_await slots_->message_rx_lock.lock();
  if (!slots_->current(generation)) co_return false;
  slots_->message_rx = std::move(rx);
  co_return true;
}

asio::awaitable<void> SessionState::push_message(Bytes message, Generation generation) {
  auto guard = co_await slots_->message_tx_lock.lock();
  if (slots_->message_tx && slots_->current(generation)) slots_->message_tx->try_send(std::move(message));
}

asio::awaitable<void> SessionState::mark_message_lost(Generation generation) {
  auto guard = co_await slots_->message_tx_lock.lock();
  if (slots_->message_tx && slots_->current(generation)) slots_->message_tx->mark_lost();
}

asio::awaitable<std::optional<Bytes>> SessionState::recv_message() {
  // Held while waiting: concurrent callers are served one after another.
  auto guard = co_await slots_->message_rx_lock.lock();
  if (!slots_->message_rx) co_return std::nullopt;
  co_return co_await slots_->message_rx->receive();
}

asio::awaitable<std::optional<MessageBatch>> SessionState::recv_messages(std::size_t max_bytes) {
  auto guard = co_await slots_->message_rx_lock.lock();
  if (!slots_->message_rx) co_return std::nullopt;
  co_return co_await slots_->message_rx->receive_batch(max_bytes);
}

// ---- remote_clipboard and remote_stats slots ----

asio::awaitable<void> SessionState::set_remote_clipboard(std::string text, Generation generation) {
  auto guard = co_await slots_->remote_clipboard_lock.lock();
  if (slots_->current(generation)) slots_->remote_clipboard = std::move(text);
}

asio::awaitable<std::optional<std::string>> SessionState::take_remote_clipboard() {
  auto guard = co_await slots_->remote_clipboard_lock.lock();
  co_return std::exchange(slots_->remote_clipboard, std::nullopt);
}

asio::awaitable<void> SessionState::set_remote_stats(RemoteStats stats, Generation generation) {
  auto guard = co_await slots_->remote_stats_lock.lock();
  if (slots_->current(generation)) slots_->remote_stats = stats;
}

asio::awaitable<std::optional<RemoteStats>> SessionState::latest_remote_stats() {
  auto guard = co_await slots_->remote_stats_lock.lock();
  co_return slots_->remote_stats;
}

}  // namespace velmora
