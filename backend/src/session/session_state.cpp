#include "session/session_state.hpp"

#include "base/log.hpp"
#include "session/async_mutex.hpp"

#include <atomic>

namespace velmora {

namespace asio = boost::asio;

struct SessionState::Slots {
  std::atomic<Generation> generation{0};

  AsyncMutex writer_lock;
  std::shared_ptr<StreamWriter> writer;
  Generation writer_generation = 0;

  AsyncMutex message_rx_lock;
  std::optional<MessageReceiver> message_rx;

  AsyncMutex message_tx_lock;
  std::optional<MessageSender> message_tx;
  Generation message_tx_generation = 0;

  AsyncMutex crypto_lock;
  std::optional<E2eCrypto> crypto;

  AsyncMutex remote_clipboard_lock;
  std::optional<std::string> remote_clipboard;

  AsyncMutex remote_stats_lock;
  std::optional<RemoteStats> remote_stats;

  bool current(Generation candidate) const { return generation.load() == candidate; }
};

SessionState::SessionState() : slots_(std::make_shared<Slots>()) {}

// crypto slot

asio::awaitable<Bytes> SessionState::init_crypto() {
  // Key generation needs no lock; only the swap does.
  auto fresh = E2eCrypto::generate();
  auto guard = co_await slots_->crypto_lock.lock();
  if (!fresh) {
    slots_->crypto.reset();
    log::get(log::kCrypto)->error("E2E: {}", fresh.error());
    co_return Bytes{};
  }
  Bytes public_key(fresh->public_key().begin(), fresh->public_key().end());
  slots_->crypto.emplace(std::move(fresh).value());
  co_return public_key;
}

asio::awaitable<bool> SessionState::complete_key_exchange(ByteView peer_public_key) {
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->crypto) co_return false;
  co_return slots_->crypto->derive_shared_key(peer_public_key);
}

asio::awaitable<std::optional<Bytes>> SessionState::decrypt_message(Bytes message) {
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->crypto || !slots_->crypto->is_ready()) co_return std::move(message);
  if (!slots_->crypto->decrypt_in_place(message)) co_return std::nullopt;
  co_return std::move(message);
}

asio::awaitable<std::optional<Bytes>> SessionState::encrypt_message(Bytes message) {
  auto guard = co_await slots_->crypto_lock.lock();
  if (!slots_->crypto || !slots_->crypto->is_ready()) co_return std::move(message);
  co_return slots_->crypto->encrypt(message);
}

// message queue slots

std::pair<MessageSender, MessageReceiver> SessionState::new_message_queue() { return make_message_queue(); }

asio::awaitable<bool> SessionState::set_message_queue(MessageSender tx, MessageReceiver rx, Generation generation) {
  {
    auto guard = co_await slots_->message_tx_lock.lock();
    if (!slots_->current(generation)) co_return false;
    slots_->message_tx = std::move(tx);
    slots_->message_tx_generation = generation;
  }
  // Checked again: a disconnect or a newer stream may have come in between, and a stale
  // receiver must not replace the newer one.
  auto guard = co_await slots_->message_rx_lock.lock();
  if (!slots_->current(generation)) co_return false;
  slots_->message_rx = std::move(rx);
  co_return true;
}

asio::awaitable<void> SessionState::close_message_queue(Generation generation) {
  auto guard = co_await slots_->message_tx_lock.lock();
  if (slots_->message_tx && slots_->message_tx_generation == generation) slots_->message_tx.reset();
}

asio::awaitable<void> SessionState::push_message(Bytes message) {
  auto guard = co_await slots_->message_tx_lock.lock();
  if (slots_->message_tx) slots_->message_tx->try_send(std::move(message));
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

// remote_clipboard and remote_stats slots

asio::awaitable<void> SessionState::set_remote_clipboard(std::string text) {
  auto guard = co_await slots_->remote_clipboard_lock.lock();
  slots_->remote_clipboard = std::move(text);
}

asio::awaitable<std::optional<std::string>> SessionState::take_remote_clipboard() {
  auto guard = co_await slots_->remote_clipboard_lock.lock();
  co_return std::exchange(slots_->remote_clipboard, std::nullopt);
}

asio::awaitable<void> SessionState::set_remote_stats(RemoteStats stats) {
  auto guard = co_await slots_->remote_stats_lock.lock();
  slots_->remote_stats = stats;
}

asio::awaitable<std::optional<RemoteStats>> SessionState::latest_remote_stats() {
  auto guard = co_await slots_->remote_stats_lock.lock();
  co_return slots_->remote_stats;
}

// writer slot

Generation SessionState::begin_stream() { return slots_->generation.fetch_add(1) + 1; }

asio::awaitable<bool> SessionState::set_writer(std::shared_ptr<StreamWriter> writer, Generation generation) {
  auto guard = co_await slots_->writer_lock.lock();
  // disconnect moves the generation on under this same lock, so a connection that it
  // overtook is refused here rather than left running.
  if (!slots_->current(generation)) co_return false;
  slots_->writer = std::move(writer);
  slots_->writer_generation = generation;
  co_return true;
}

asio::awaitable<void> SessionState::clear_writer(Generation generation) {
  auto guard = co_await slots_->writer_lock.lock();
  if (slots_->writer && slots_->writer_generation == generation) slots_->writer.reset();
}

asio::awaitable<Status> SessionState::send(ByteView message) {
  // Held across the write: sends never interleave and disconnect waits for them.
  auto guard = co_await slots_->writer_lock.lock();
  if (!slots_->writer) co_return fail("Not connected");
  Status sent = co_await slots_->writer->send_binary(message);
  if (!sent) co_return fail("Send failed: " + sent.error());
  co_return Status{};
}

asio::awaitable<void> SessionState::disconnect() {
  auto writer_guard = co_await slots_->writer_lock.lock();
  slots_->generation.fetch_add(1);
  if (slots_->writer) {
    // A relay that is already gone cannot take the close frame; nothing to do about it.
    (void)co_await slots_->writer->send_close();
    slots_->writer.reset();
  }
  {
    auto guard = co_await slots_->message_tx_lock.lock();
    slots_->message_tx.reset();
  }
  {
    // A waiting recv_message holds this lock; closing the queue above ends its wait.
    auto guard = co_await slots_->message_rx_lock.lock();
    slots_->message_rx.reset();
  }
  {
    auto guard = co_await slots_->crypto_lock.lock();
    slots_->crypto.reset();
  }
  {
    auto guard = co_await slots_->remote_clipboard_lock.lock();
    slots_->remote_clipboard.reset();
  }
}

}  // namespace velmora
