#include "session/live_stream.hpp"

#include "crypto/short_code.hpp"
#include "session/page_feed.hpp"

#include <utility>

namespace velmora {

namespace asio = boost::asio;
using State = EncryptionStatus::State;
using Reason = EncryptionStatus::Reason;

LiveStream::LiveStream(std::shared_ptr<StreamWriter> writer, E2eCrypto keys, QueueLimits limits)
    : writer_(std::move(writer)), keys_(std::move(keys)), encryption_(std::in_place) {
  auto [sender, receiver] = make_message_queue(limits);
  sender_.emplace(std::move(sender));
  receiver_ = std::move(receiver);
}

// ---- sending ----

Sent LiveStream::send(Bytes message) {
  // The connection only queues the message, so the lock costs no network wait.
  std::lock_guard lock(mutex_);
  if (!writer_) return Sent{Sent::Outcome::kNotConnected, {}};
  if (keys_->is_ready()) {
    auto sealed = keys_->encrypt(message);
    if (!sealed) return Sent{Sent::Outcome::kSealFailed, {}};
    message = std::move(*sealed);
  }
  Status sent = writer_->send_binary(std::move(message));
  if (!sent) return Sent{Sent::Outcome::kFailed, sent.error()};
  return Sent{};
}

// ---- what the reader hands in ----

void LiveStream::mark_not_encrypted(Reason reason) {
  if (encryption_ && encryption_->state != State::kNotEncrypted) {
    encryption_->state = State::kNotEncrypted;
    encryption_->reason = reason;
  }
}

Step LiveStream::complete_key_exchange(ByteView peer_public_key) {
  std::lock_guard lock(mutex_);
  if (!writer_) return Step::kEnded;
  const bool had_key = keys_->is_ready();
  if (!keys_->derive_shared_key(peer_public_key)) {
    // A repeated key after a good one changes nothing: the first key stays in use.
    if (!had_key) mark_not_encrypted(Reason::kKeyExchangeFailed);
    return Step::kRefused;
  }
  if (encryption_->state == State::kPending) encryption_->state = State::kEncrypted;
  auto code = crypto::short_code(keys_->public_key(), peer_public_key);
  if (code) encryption_->short_code = std::move(code).value();
  return Step::kDone;
}

Step LiveStream::open_message(Bytes& message) {
  std::lock_guard lock(mutex_);
  if (!writer_) return Step::kEnded;
  if (!keys_->is_ready()) {
    // The empty message is dropped unread; anything else now runs in the clear.
    if (!message.empty()) mark_not_encrypted(Reason::kNoKeyExchange);
    return Step::kDone;
  }
  if (!keys_->decrypt_in_place(message)) {
    mark_not_encrypted(Reason::kUnsealedMessage);
    return Step::kRefused;
  }
  return Step::kDone;
}

void LiveStream::queue_message(Bytes message, std::int64_t arrived_us) {
  std::lock_guard lock(mutex_);
  if (sender_) sender_->try_send(std::move(message), arrived_us);
}

void LiveStream::mark_message_lost() {
  std::lock_guard lock(mutex_);
  if (sender_) sender_->mark_lost();
}

void LiveStream::set_remote_clipboard(std::string text) {
  std::lock_guard lock(mutex_);
  if (writer_) remote_clipboard_ = std::move(text);
}

void LiveStream::set_remote_stats(RemoteStats stats) {
  std::lock_guard lock(mutex_);
  if (writer_) remote_stats_ = stats;
}

// ---- what the page takes ----

asio::awaitable<std::optional<Bytes>> LiveStream::recv_message() {
  auto guard = co_await receive_lock_.lock();
  if (discarded_) co_return std::nullopt;
  std::optional<Bytes> message = co_await receiver_.receive();
  // A stop while waiting: what came with it is of no use to anyone.
  if (discarded_) co_return std::nullopt;
  co_return message;
}

asio::awaitable<std::optional<MessageBatch>> LiveStream::recv_messages(std::size_t max_bytes) {
  return recv_messages(max_bytes, nullptr);
}

asio::awaitable<std::optional<MessageBatch>> LiveStream::recv_messages(std::size_t max_bytes,
                                                                       std::function<bool()> wanted) {
  auto guard = co_await receive_lock_.lock();
  if (discarded_) co_return std::nullopt;
  // Not a conditional expression around the co_await: GCC 12 destroys its result twice.
  std::optional<MessageBatch> batch = std::exchange(unwanted_, std::nullopt);
  if (!batch) batch = co_await receiver_.receive_batch(max_bytes);
  if (discarded_) co_return std::nullopt;
  if (batch && wanted && !wanted()) {
    unwanted_ = std::move(batch);
    co_return std::nullopt;
  }
  co_return batch;
}

std::shared_ptr<PageFeed> LiveStream::attach_feed(const std::shared_ptr<PageFeed>& feed) {
  std::lock_guard lock(mutex_);
  return std::exchange(feed_, feed).lock();
}

void LiveStream::feed_read(std::uint64_t bytes) {
  std::shared_ptr<PageFeed> feed;
  {
    std::lock_guard lock(mutex_);
    feed = feed_.lock();
  }
  if (feed) feed->read(bytes);
}

std::optional<std::string> LiveStream::take_remote_clipboard() {
  std::lock_guard lock(mutex_);
  return std::exchange(remote_clipboard_, std::nullopt);
}

std::optional<EncryptionStatus> LiveStream::encryption_status() const {
  std::lock_guard lock(mutex_);
  return encryption_;
}

std::optional<RemoteStats> LiveStream::remote_stats() const {
  std::lock_guard lock(mutex_);
  return remote_stats_;
}

// ---- endings ----

void LiveStream::end_locked() {
  writer_.reset();
  // Dropping the key pair cleanses it; the sender's going closes the queue, which ends a
  // receiver's wait once what is queued has been taken.
  keys_.reset();
  encryption_.reset();
  sender_.reset();
}

bool LiveStream::close() {
  std::lock_guard lock(mutex_);
  discarded_ = true;
  remote_clipboard_.reset();
  const bool open = writer_ != nullptr;
  // Never waits: a relay that has stopped reading cannot hold the stop.
  if (open) writer_->close();
  end_locked();
  return open;
}

void LiveStream::end() {
  std::lock_guard lock(mutex_);
  end_locked();
}

}  // namespace velmora
